#include "platform/linux/layer.hpp"

#include <gtest/gtest.h>
#include <objc/runtime.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "menu/icon.hpp"
#include "menu/objc.hpp"

namespace tonvira::platform {
namespace {

using namespace std::chrono_literals;
using objc::cls;
using objc::Owned;
using objc::sel;
using objc::send;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// What the probe objects saw.
struct Log {
    int deallocs = 0;
    bool retain_in_dealloc = false;
    std::vector<id> senders;
    std::vector<Clock::time_point> fired_at;
    std::function<void(id)> on_fire;
};
Log log;

void probe_fire(id, SEL, id sender) {
    log.senders.push_back(sender);
    log.fired_at.push_back(Clock::now());
    if (log.on_fire) log.on_fire(sender);
}

void probe_dealloc(id self, SEL op) {
    ++log.deallocs;
    if (log.retain_in_dealloc) objc_release(objc_retain(self));
    objc::send_super<void>(self, objc_getClass("NSObject"), op);
}

// A subclass made the way the front end makes its target: an ivar of its
// own, a dealloc that ends in NSObject's, and an action method.
Class probe_class() {
    static const Class probe = [] {
        Class made = objc_allocateClassPair(objc_getClass("NSObject"), "LayerTestProbe", 0);
        class_addIvar(made, "value", sizeof(long), 3, "q");
        class_addMethod(made, sel("fire:"),
                        reinterpret_cast<IMP>(reinterpret_cast<void (*)()>(&probe_fire)), "v@:@");
        class_addMethod(made, sel("dealloc"),
                        reinterpret_cast<IMP>(reinterpret_cast<void (*)()>(&probe_dealloc)), "v@:");
        objc_registerClassPair(made);
        return made;
    }();
    return probe;
}

Owned make(id cls_object) {
    return Owned::adopt(send(send(cls_object, sel("alloc")), sel("init")));
}

Owned probe() {
    return make(reinterpret_cast<id>(probe_class()));
}

unsigned long retains(id object) {
    return send<unsigned long>(object, sel("retainCount"));
}

Owned image_with(id data) {
    return Owned::adopt(
        send<id, id>(send(cls("NSImage"), sel("alloc")), sel("initWithData:"), data));
}

Owned image_from(const Bytes& bytes) {
    return image_with(objc::data(bytes).get());
}

// Every test starts with an empty log and an open pool, and must leave no
// object behind once the pool is gone.
class Layer : public testing::Test {
  protected:
    void SetUp() override {
        log = {};
        baseline_ = live_objects();
        pool_.emplace();
    }
    void TearDown() override {
        pool_.reset();
        EXPECT_EQ(live_objects(), baseline_) << "objects left alive";
        log = {};
    }

  private:
    std::size_t baseline_ = 0;
    std::optional<objc::AutoreleasePool> pool_;
};

TEST_F(Layer, CountsReferencesAndDeallocatesOnceAtZero) {
    const std::size_t before = live_objects();
    id object = objc_alloc(probe_class());
    ASSERT_NE(object, nil);
    EXPECT_EQ(send(object, sel("init")), object);
    *reinterpret_cast<long*>(reinterpret_cast<char*>(object) +
                             ivar_getOffset(class_getInstanceVariable(probe_class(), "value"))) =
        -1;
    EXPECT_EQ(live_objects(), before + 1);
    EXPECT_EQ(retains(object), 1u);
    EXPECT_EQ(objc_retain(object), object);
    EXPECT_EQ(retains(object), 2u);
    objc_release(object);
    EXPECT_EQ(log.deallocs, 0);
    EXPECT_EQ(retains(object), 1u);
    objc_release(object);
    EXPECT_EQ(log.deallocs, 1);
    EXPECT_EQ(live_objects(), before);

    // A retain and release inside dealloc must not start a second one.
    log.retain_in_dealloc = true;
    probe().reset();
    EXPECT_EQ(log.deallocs, 2);
}

TEST_F(Layer, PoolsReleaseWhatWasAutoreleasedSinceTheirPush) {
    void* outer = objc_autoreleasePoolPush();
    id kept = send(probe().get(), sel("retain"));
    send(kept, sel("autorelease"));
    void* inner = objc_autoreleasePoolPush();
    send(send(probe().get(), sel("retain")), sel("autorelease"));
    send(objc_retain(kept), sel("autorelease"));
    EXPECT_EQ(retains(kept), 2u);
    objc_autoreleasePoolPop(inner);
    EXPECT_EQ(log.deallocs, 1);
    EXPECT_EQ(retains(kept), 1u);
    objc_autoreleasePoolPop(outer);
    EXPECT_EQ(log.deallocs, 2);

    // Popping a pool closes the pools opened inside it; their tokens then mean nothing.
    outer = objc_autoreleasePoolPush();
    inner = objc_autoreleasePoolPush();
    send(send(probe().get(), sel("retain")), sel("autorelease"));
    objc_autoreleasePoolPop(outer);
    EXPECT_EQ(log.deallocs, 3);
    objc_autoreleasePoolPop(inner);
    objc_autoreleasePoolPop(nullptr);
}

TEST_F(Layer, CountsStayExactAcrossThreads) {
    Owned shared = probe();
    const std::size_t before = live_objects();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([object = shared.get()] {
            for (int i = 0; i < 2000; ++i) {
                objc::AutoreleasePool pool;
                send(objc_retain(object), sel("autorelease"));
                objc_release(objc_retain(object));
                Owned text = objc::string("made on another thread");
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(retains(shared.get()), 1u);
    EXPECT_EQ(live_objects(), before);
}

TEST_F(Layer, StringsRoundTripTheirUtf8Bytes) {
    const std::string texts[] = {"", "tonvira", "Grüße, 漢字, 😀", std::string("a\0b", 3),
                                 "\xf4\x8f\xbf\xbf"};
    for (const auto& text : texts) {
        Owned string = objc::string(text);
        ASSERT_TRUE(string) << text;
        EXPECT_EQ(objc::text(string.get()), text);
        const auto other_length = send<unsigned long, unsigned long>(
            string.get(), sel("lengthOfBytesUsingEncoding:"), 1ul);
        EXPECT_EQ(other_length, 0u) << "only UTF-8 is known";
    }
}

TEST_F(Layer, IllFormedUtf8OrAnotherEncodingGivesNil) {
    const std::string_view invalid[] = {
        "\xff",              // never in UTF-8
        "a\x80",             // continuation without a lead
        "\xc0\xaf",          // overlong two-byte form
        "\xe0\x80\xaf",      // overlong three-byte form
        "\xed\xa0\x80",      // a surrogate
        "\xf4\x90\x80\x80",  // past U+10FFFF
        "\xe2\x82",          // cut short
    };
    for (const auto text : invalid) {
        const std::size_t before = live_objects();
        EXPECT_FALSE(objc::string(text)) << testing::PrintToString(text);
        EXPECT_EQ(live_objects(), before);
    }
    const std::string ascii = "ascii";
    const id refused = send<id, const void*, unsigned long, unsigned long>(
        send(cls("NSString"), sel("alloc")), sel("initWithBytes:length:encoding:"), ascii.data(),
        ascii.size(), 1ul);
    EXPECT_EQ(refused, nil);
}

TEST_F(Layer, DataKeepsItsOwnCopy) {
    Bytes bytes = {1, 2, 0, 255};
    Owned data = objc::data(bytes);
    ASSERT_TRUE(data);
    bytes.assign(bytes.size(), 9);
    const auto* held =
        static_cast<const std::uint8_t*>(send<const void*>(data.get(), sel("bytes")));
    ASSERT_EQ(send<unsigned long>(data.get(), sel("length")), 4u);
    EXPECT_EQ(Bytes(held, held + 4), (Bytes{1, 2, 0, 255}));
    EXPECT_EQ(send<unsigned long>(objc::data({}).get(), sel("length")), 0u);
}

TEST_F(Layer, ImageDecodesPngToRgba) {
    Owned image = image_from(icon::png(model::IconKind::On));
    ASSERT_TRUE(image);
    const Pixels decoded = pixels(image.get());
    EXPECT_EQ(decoded.width, 36u);
    EXPECT_EQ(decoded.height, 36u);
    EXPECT_EQ(decoded.rgba, icon::draw(model::IconKind::On));

    EXPECT_EQ(send<BOOL>(image.get(), sel("isTemplate")), NO);
    send<void, BOOL>(image.get(), sel("setTemplate:"), YES);
    EXPECT_EQ(send<BOOL>(image.get(), sel("isTemplate")), YES);
    EXPECT_EQ(send<objc::Size>(image.get(), sel("size")).width, 36.0);
    send<void, objc::Size>(image.get(), sel("setSize:"), objc::Size{18.0, 18.0});
    const auto size = send<objc::Size>(image.get(), sel("size"));
    EXPECT_EQ(size.width, 18.0);
    EXPECT_EQ(size.height, 18.0);
}

// A PNG whose header claims a picture far too large to be a status picture.
Bytes forged_png() {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const Bytes header = {0, 1, 0x86, 0xa0, 0, 1, 0x86, 0xa0, 8, 6, 0, 0, 0};  // 100000 square
    icon::chunk(out, "IHDR", header);
    icon::chunk(out, "IDAT", icon::zlib_stream(Bytes(64, 0)));
    icon::chunk(out, "IEND", {});
    return out;
}

TEST_F(Layer, ImageIsNilForAnythingButAPngPicture) {
    const Bytes good = icon::png(model::IconKind::Down);
    Bytes corrupt = good;
    corrupt[good.size() / 2] ^= 0xff;
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"text", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}},
        {"signature only", Bytes(good.begin(), good.begin() + 8)},
        {"cut in half", Bytes(good.begin(), good.begin() + good.size() / 2)},
        {"damaged pixel data", corrupt},
        {"forged size", forged_png()},
    };
    for (const auto& row : cases) {
        const std::size_t before = live_objects();
        EXPECT_FALSE(image_from(row.bytes)) << row.name;
        EXPECT_EQ(live_objects(), before) << row.name;
    }
    Owned not_data = objc::string("png");
    EXPECT_FALSE(image_with(nil));
    EXPECT_FALSE(image_with(not_data.get()));
    EXPECT_TRUE(pixels(nil).rgba.empty());
    EXPECT_TRUE(pixels(not_data.get()).rgba.empty());
}

TEST_F(Layer, DesktopSessionIsAbsentUnlessInjected) {
    EXPECT_EQ(CGSessionCopyCurrentDictionary(), nullptr);
    set_desktop_session(true);
    const std::size_t before = live_objects();
    const void* session = CGSessionCopyCurrentDictionary();
    set_desktop_session(false);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(live_objects(), before + 1);
    CFRelease(session);
    EXPECT_EQ(live_objects(), before);
    EXPECT_EQ(CGSessionCopyCurrentDictionary(), nullptr);
}

TEST(LayerThread, MainThreadIsTheProcessItself) {
    EXPECT_EQ(pthread_main_np(), 1);
    int elsewhere = -1;
    std::thread([&] { elsewhere = pthread_main_np(); }).join();
    EXPECT_EQ(elsewhere, 0);
}

}  // namespace
}  // namespace tonvira::platform

// The layer's objects: reference counts and pools, strings, data, images,
// menus and their items, status items and the application.
#include "platform/linux/appkit/layer.hpp"

#include <gtest/gtest.h>
#include <objc/runtime.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/icon.hpp"
#include "front/objc.hpp"
#include "platform/linux/appkit/layer_support.hpp"

namespace tonvira::platform {
namespace {

using namespace std::chrono_literals;
using namespace layer_support;
using objc::cls;
using objc::Owned;
using objc::sel;
using objc::send;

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

TEST_F(Layer, ConvenienceConstructorsAreBalancedOnceThePoolPops) {
    Owned target = probe();
    const std::size_t before = live_objects();
    {
        objc::AutoreleasePool pool;
        id bar = send(cls("NSStatusBar"), sel("systemStatusBar"));
        EXPECT_NE(send(cls("NSMenuItem"), sel("separatorItem")), nil);
        id item = send<id, double>(bar, sel("statusItemWithLength:"), -1.0);
        EXPECT_NE(item, nil);
        id timer = send<id, double, id, SEL, id, BOOL>(
            cls("NSTimer"), sel("scheduledTimerWithTimeInterval:target:selector:userInfo:repeats:"),
            10.0, target.get(), sel("fire:"), nil, YES);
        ASSERT_NE(timer, nil);
        send<void>(timer, sel("invalidate"));
        EXPECT_GT(live_objects(), before);
    }
    EXPECT_EQ(live_objects(), before);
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

TEST_F(Layer, MenuHoldsItsItemsInOrder) {
    Owned menu = Owned::adopt(send(cls("NSMenu"), sel("new")));
    ASSERT_TRUE(menu);
    EXPECT_EQ(send<BOOL>(menu.get(), sel("autoenablesItems")), YES);
    send<void, BOOL>(menu.get(), sel("setAutoenablesItems:"), NO);
    EXPECT_EQ(send<BOOL>(menu.get(), sel("autoenablesItems")), NO);

    Owned first = menu_item("tonvira: On", nullptr);
    Owned last = menu_item("Quit", sel("fire:"));
    id separator = send(cls("NSMenuItem"), sel("separatorItem"));
    for (id item : {first.get(), separator, last.get(), static_cast<id>(nil)})
        send<void, id>(menu.get(), sel("addItem:"), item);
    // An item has one menu at most.
    send<void, id>(menu.get(), sel("addItem:"), first.get());

    ASSERT_EQ(send<long>(menu.get(), sel("numberOfItems")), 3);
    EXPECT_EQ(item_at(menu.get(), 0), first.get());
    EXPECT_EQ(item_at(menu.get(), 1), separator);
    EXPECT_EQ(item_at(menu.get(), 2), last.get());
    EXPECT_EQ(item_at(menu.get(), 3), nil);
    EXPECT_EQ(item_at(menu.get(), -1), nil);
    EXPECT_EQ(retains(first.get()), 2u);

    menu.reset();
    EXPECT_EQ(retains(first.get()), 1u);
    EXPECT_EQ(retains(last.get()), 1u);
}

TEST_F(Layer, MenuItemKeepsWhatItIsGiven) {
    Owned item = menu_item("Pause", sel("fire:"));
    ASSERT_TRUE(item);
    EXPECT_EQ(objc::text(send(item.get(), sel("title"))), "Pause");
    EXPECT_EQ(objc::text(send(item.get(), sel("keyEquivalent"))), "");
    EXPECT_TRUE(sel_isEqual(send<SEL>(item.get(), sel("action")), sel("fire:")));
    EXPECT_EQ(send<long>(item.get(), sel("tag")), 0);
    EXPECT_EQ(send<BOOL>(item.get(), sel("isEnabled")), YES);
    EXPECT_EQ(send<BOOL>(item.get(), sel("isSeparatorItem")), NO);
    send<void, long>(item.get(), sel("setTag:"), 3);
    send<void, BOOL>(item.get(), sel("setEnabled:"), NO);
    EXPECT_EQ(send<long>(item.get(), sel("tag")), 3);
    EXPECT_EQ(send<BOOL>(item.get(), sel("isEnabled")), NO);

    EXPECT_EQ(send<SEL>(menu_item("tonvira: On", nullptr).get(), sel("action")), nullptr);

    id separator = send(cls("NSMenuItem"), sel("separatorItem"));
    EXPECT_EQ(send<BOOL>(separator, sel("isSeparatorItem")), YES);
    EXPECT_EQ(objc::text(send(separator, sel("title"))), "");

    const std::size_t before = live_objects();
    Owned empty = objc::string("");
    const id refused = send<id, id, SEL, id>(send(cls("NSMenuItem"), sel("alloc")),
                                             sel("initWithTitle:action:keyEquivalent:"), nil,
                                             nullptr, empty.get());
    EXPECT_EQ(refused, nil);
    empty.reset();
    EXPECT_EQ(live_objects(), before);
}

TEST_F(Layer, MenuItemTargetIsWeak) {
    Owned item = menu_item("Pause", sel("fire:"));
    Owned target = probe();
    send<void, id>(item.get(), sel("setTarget:"), target.get());
    EXPECT_EQ(send(item.get(), sel("target")), target.get());
    EXPECT_EQ(retains(target.get()), 1u);
    target.reset();
    EXPECT_EQ(send(item.get(), sel("target")), nil);
    EXPECT_FALSE(click(item.get()));
}

TEST_F(Layer, ClickSendsTheActionWithTheItemAsSender) {
    const struct {
        const char* name;
        const char* action;  // or none
        bool enabled;
        bool with_target;
        bool autoenabling_menu;
        bool sent;
    } cases[] = {
        {"enabled", "fire:", true, true, false, true},
        {"disabled", "fire:", false, true, false, false},
        {"no action", nullptr, true, true, false, false},
        {"no target", "fire:", true, false, false, false},
        {"target does not answer", "missing:", true, true, false, false},
        {"disabled in an autoenabling menu", "fire:", false, true, true, true},
        {"unanswered in an autoenabling menu", "missing:", true, true, true, false},
    };
    Owned target = probe();
    for (const auto& row : cases) {
        log.senders.clear();
        Owned menu = Owned::adopt(send(cls("NSMenu"), sel("new")));
        send<void, BOOL>(menu.get(), sel("setAutoenablesItems:"), row.autoenabling_menu);
        Owned item = menu_item(row.name, row.action ? sel(row.action) : nullptr);
        send<void, id>(menu.get(), sel("addItem:"), item.get());
        send<void, BOOL>(item.get(), sel("setEnabled:"), row.enabled);
        if (row.with_target) send<void, id>(item.get(), sel("setTarget:"), target.get());

        EXPECT_EQ(click(item.get()), row.sent) << row.name;
        EXPECT_EQ(log.senders, row.sent ? std::vector<id>{item.get()} : std::vector<id>{})
            << row.name;
    }
    EXPECT_FALSE(click(send(cls("NSMenuItem"), sel("separatorItem"))));
    EXPECT_FALSE(click(target.get()));
}

TEST_F(Layer, StatusItemsJoinAndLeaveTheBar) {
    id bar = send(cls("NSStatusBar"), sel("systemStatusBar"));
    ASSERT_NE(bar, nil);
    EXPECT_EQ(send(cls("NSStatusBar"), sel("systemStatusBar")), bar);

    Owned removed = new_status_item();
    Owned dropped = new_status_item();
    ASSERT_TRUE(removed && dropped);
    EXPECT_EQ(status_items(), (std::vector<id>{removed.get(), dropped.get()}));
    EXPECT_EQ(send<double>(removed.get(), sel("length")), -1.0);
    id button = send(removed.get(), sel("button"));
    EXPECT_TRUE(class_respondsToSelector(object_getClass(button), sel("setImage:")));
    EXPECT_TRUE(class_respondsToSelector(object_getClass(button), sel("setToolTip:")));
    EXPECT_EQ(send(button, sel("image")), nil);
    EXPECT_EQ(send(button, sel("toolTip")), nil);
    EXPECT_EQ(send(removed.get(), sel("menu")), nil);

    send<void, id>(bar, sel("removeStatusItem:"), removed.get());
    EXPECT_EQ(status_items(), std::vector<id>{dropped.get()});
    EXPECT_EQ(retains(removed.get()), 1u);

    // The bar does not keep its items alive: one that goes leaves it.
    dropped.reset();
    EXPECT_TRUE(status_items().empty());
}

TEST_F(Layer, SettersRetainTheNewValueAndReleaseTheOld) {
    Owned item = new_status_item();
    ASSERT_TRUE(item);
    id button = send(item.get(), sel("button"));
    const struct {
        id owner;
        const char* setter;
        const char* getter;
        Owned first;
        Owned second;
    } cases[] = {
        {item.get(), "setMenu:", "menu", Owned::adopt(send(cls("NSMenu"), sel("new"))),
         Owned::adopt(send(cls("NSMenu"), sel("new")))},
        {button, "setImage:", "image", image_from(icon::png(model::IconKind::Paused)),
         image_from(icon::png(model::IconKind::Off))},
        {button, "setToolTip:", "toolTip", objc::string("tonvira: On"),
         objc::string("tonvira: Paused")},
    };
    for (const auto& row : cases) {
        ASSERT_TRUE(row.first && row.second) << row.setter;
        send<void, id>(row.owner, sel(row.setter), row.first.get());
        EXPECT_EQ(retains(row.first.get()), 2u) << row.setter;
        send<void, id>(row.owner, sel(row.setter), row.second.get());
        EXPECT_EQ(send(row.owner, sel(row.getter)), row.second.get()) << row.setter;
        EXPECT_EQ(retains(row.first.get()), 1u) << row.setter;
        EXPECT_EQ(retains(row.second.get()), 2u) << row.setter;

        // Setting again what the owner alone holds must not let it go first.
        send<void, id>(row.owner, sel(row.setter), probe().get());
        send<void, id>(row.owner, sel(row.setter), send(row.owner, sel(row.getter)));
        EXPECT_EQ(log.deallocs, 0) << row.setter;
        EXPECT_EQ(retains(row.second.get()), 1u) << row.setter;
    }
    // The item's button and all they hold go with the item.
    item.reset();
    EXPECT_EQ(log.deallocs, 3);
}

TEST_F(Layer, ApplicationIsSharedAndTakesKnownPolicies) {
    id app = send(cls("NSApplication"), sel("sharedApplication"));
    ASSERT_NE(app, nil);
    EXPECT_EQ(send(cls("NSApplication"), sel("sharedApplication")), app);
    EXPECT_EQ((send<BOOL, long>(app, sel("setActivationPolicy:"), 1)), YES);
    EXPECT_EQ(send<long>(app, sel("activationPolicy")), 1);
    EXPECT_EQ((send<BOOL, long>(app, sel("setActivationPolicy:"), 7)), NO);
    EXPECT_EQ(send<long>(app, sel("activationPolicy")), 1);
    send<BOOL, long>(app, sel("setActivationPolicy:"), 0);
}

}  // namespace
}  // namespace tonvira::platform

// The front end's own modes against the Linux layer: the target class made
// once, the GUI check, the menu-bar mode's refusals and its loop, and how the
// check quotes what it read.
#include "front/appkit.hpp"
#include "front/gui_check.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/appkit/layer.hpp"
#include "support/fake_service.hpp"
#include "support/words.hpp"

namespace tonvira::appkit {
namespace {

using objc::cls;
using objc::sel;
using objc::send;
using test::FakeService;
using test::Reply;
using namespace std::chrono_literals;

TEST(TargetClass, ASecondClassOfTheNameStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Class other = objc_allocateClassPair(reinterpret_cast<Class>(cls("NSObject")),
                                                 "TonviraMenuTarget", 0);
            objc_registerClassPair(other);
            Target::make(std::make_shared<shared::Shared>());
        },
        "a class named TonviraMenuTarget already exists");
}

struct Output {
    int status;
    std::string out;
    std::string err;
};

Output captured(const std::function<int()>& body) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = body();
    std::string out = testing::internal::GetCapturedStdout();
    return Output{status, std::move(out), testing::internal::GetCapturedStderr()};
}

Output on_another_thread(const std::function<int()>& body) {
    Output output{};
    std::thread([&] { output = captured(body); }).join();
    return output;
}

constexpr const char* skip = test::no_session_skip;

TEST(GuiCheck, SkipsWithoutADesktopSessionOnAnyThread) {
    platform::set_desktop_session(false);
    for (const Output& output : {captured(gui_check), on_another_thread(gui_check)}) {
        EXPECT_EQ(output.status, 0);
        EXPECT_EQ(output.out, skip);
        EXPECT_EQ(output.err, "");
    }
}

TEST(GuiCheck, MakesReadsBackAndRemovesTheStatusItem) {
    platform::set_desktop_session(true);
    const std::size_t before = platform::live_objects();
    const Output main = captured(gui_check);
    EXPECT_EQ(
        main.out,
        "gui-check ok: status item with a template picture and a menu of 3 rows, read back\n");
    EXPECT_EQ(main.err, "");
    EXPECT_EQ(main.status, 0);
    EXPECT_TRUE(platform::status_items().empty());
    EXPECT_EQ(platform::live_objects(), before);

    const Output other = on_another_thread(gui_check);
    EXPECT_EQ(other.out, "");
    EXPECT_EQ(other.err, "gui-check: not on the main thread\n");
    EXPECT_EQ(other.status, 1);
    platform::set_desktop_session(false);
}

TEST(Run, RefusesOffTheMainThreadThenWithoutASession) {
    for (bool session : {false, true}) {
        platform::set_desktop_session(session);
        const Output other = on_another_thread([] { return appkit::run(); });
        EXPECT_EQ(other.err, "tonvira-menu: not on the main thread\n");
        EXPECT_EQ(other.status, 1);
    }
    platform::set_desktop_session(false);
    const Output main = captured([] { return appkit::run(); });
    EXPECT_EQ(main.err,
              "tonvira-menu: no desktop session; the icon is for the person logged in at the "
              "screen\n");
    EXPECT_EQ(main.out, "");
    EXPECT_EQ(main.status, 1);
    EXPECT_TRUE(platform::status_items().empty());
}

// The whole menu-bar mode: the polling thread's answer reaches the status item.
TEST(Run, FollowsTheServiceUntilTheLoopStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FakeService service(Reply::line(R"({"t":"state","state":"paused","linked":true})"));
            ::setenv("TONVIRA_MENU_SOCKET", service.path().c_str(), 1);
            platform::set_desktop_session(true);
            std::string tip;
            // Reads the tool tip back from inside the loop, then stops it.
            platform::after(1200ms, [&] {
                const std::vector<id> items = platform::status_items();
                if (items.size() == 1) {
                    tip = objc::text(send(send(items[0], sel("button")), sel("toolTip")));
                }
                send<void, id>(send(cls("NSApplication"), sel("sharedApplication")), sel("stop:"),
                               nullptr);
            });
            const int status = appkit::run();
            std::_Exit(status == 0 && tip == "tonvira: Paused" && service.connections() >= 1 ? 0
                                                                                             : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Quote, EscapesWhatCannotBeSeen) {
    struct Case {
        std::string text;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"", R"("")"},
        {"tonvira: On", R"("tonvira: On")"},
        {"say \"hi\" it's", R"("say \"hi\" it's")"},
        {"a\\b", R"("a\\b")"},
        {"\t\r\n", R"("\t\r\n")"},
        {std::string("a\0b", 3), R"("a\0b")"},
        {"\x1b[2J", R"("\u{1b}[2J")"},
        {"\xC2\x85", R"("\u{85}")"},  // a C1 control
        {"a\xE2\x80\xAE"
         "b",
         R"("a\u{202e}b")"},                // right-to-left override (Cf)
        {"\xE2\x80\xA8", R"("\u{2028}")"},  // line separator
        {"\xE2\x80\xA9", R"("\u{2029}")"},  // paragraph separator
        {"a\xC2\xA0"
         "b",
         R"("a\u{a0}b")"},                             // no-break space
        {"\xEE\x80\x80", R"("\u{e000}")"},             // private use
        {"\xF0\x90\x80\x80", "\"\xF0\x90\x80\x80\""},  // an assigned supplementary letter
        {"\xCD\xB8", R"("\u{378}")"},                  // unassigned
        {"e\xCC\x81", R"("e\u{301}")"},                // combining acute accent
        {"\xE2\x80\x8D", R"("\u{200d}")"},             // zero-width joiner
        {"caf\xC3\xA9 \xE6\x97\xA5", "\"caf\xC3\xA9 \xE6\x97\xA5\""},
        {"\xFF", R"("\u{fffd}")"},
    };
    for (const Case& c : cases) EXPECT_EQ(quote(c.text), c.want) << c.want;
}

}  // namespace
}  // namespace tonvira::appkit

// The icon as a process of its own in a session with a private bus: one icon
// per session, whichever copy is held up and for how long, and its end when
// the bus goes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/tray/bus.hpp"
#include "platform/linux/tray/sd.hpp"
#include "platform/linux/tray/session.hpp"
#include "support/fake_service.hpp"
#include "support/icon_process.hpp"
#include "support/process.hpp"
#include "support/tray_bus.hpp"

namespace tonvira::platform {
namespace {

using namespace bus_test;
using namespace std::chrono_literals;

constexpr const char* icon_name = "org.tonvira.Menu";

struct Icon : test::IconProcess {
    explicit Icon(const std::string& socket = "/nonexistent/tonvira.sock",
                  const std::vector<test::EnvChange>& env = {})
        : IconProcess(TONVIRA_MENU_BINARY, socket, env) {}
};

// Whether the watcher took an item of the process.
bool shows(const FakeWatcher& watcher, pid_t pid) {
    return std::find(watcher.pids.begin(), watcher.pids.end(), pid) != watcher.pids.end();
}

// What an icon said after the line that says which tray it is in, which
// comes first when the watcher's answer reached it in time.
std::string after_tray_line(std::string said) {
    const std::string in_tray =
        "tonvira-menu: the icon is in the system tray (StatusNotifierItem)\n";
    if (said.rfind(in_tray, 0) == 0) said.erase(0, in_tray.size());
    return said;
}

// Of two copies, exactly one ends within `within`, saying that the icon
// already runs, and the other stays.
void expect_one_stays(Icon& first, Icon& second, std::chrono::milliseconds within) {
    int ended = -1;
    ASSERT_TRUE(eventually(
        main_event(),
        [&] {
            if (first.status() == 0) ended = 0;
            if (second.status() == 0) ended = 1;
            return ended >= 0;
        },
        within))
        << "both stay: " << first.err() << second.err();
    Icon& gone = ended == 0 ? first : second;
    Icon& icon = ended == 0 ? second : first;
    EXPECT_EQ(after_tray_line(gone.err()),
              "tonvira-menu: the icon is already running in this session\n");
    run_for(300ms);
    EXPECT_EQ(icon.status(), -1) << icon.err();
}

TEST_F(Tray, TheSessionHasOneIcon) {
    {
        const auto first = tray::Claim::make(main_event(), icon_name, {});
        ASSERT_TRUE(first);
        EXPECT_FALSE(first->behind());
        EXPECT_TRUE(host_->has_owner(icon_name));
    }
    EXPECT_TRUE(eventually([&] { return !host_->has_owner(icon_name); }))
        << "the name goes with its connection";

    // A name held by something that is not the icon does not keep it away.
    ASSERT_TRUE(host_->own(icon_name));
    Icon icon;
    ASSERT_TRUE(eventually([&] { return !watcher_->items.empty(); })) << icon.err();

    // A second copy finds the icon behind it: it says so on standard error
    // and in a passing notice that is out before it ends, ends well, shows no
    // icon and asks the service nothing.
    test::FakeService service(test::Reply::line(R"({"t":"state","state":"on"})"));
    Peer desktop(loop());
    FakeNotifications notifications(desktop, {"body", "actions"});
    Icon second(service.path());
    int status = -1;
    ASSERT_TRUE(eventually([&] { return (status = second.status()) != -1; })) << second.err();
    EXPECT_EQ(second.err(), "tonvira-menu: the icon is already running in this session\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(notifications.calls,
              std::vector<std::string>{
                  "Notify 0 The tonvira menu icon is already running /  [] urgency=1 expiry=-1"});
    EXPECT_EQ(service.connections(), 0u) << "the copy that gives up asks the service nothing";
    run_for(100ms);
    EXPECT_EQ(watcher_->items.size(), 1u);
    EXPECT_EQ(icon.status(), -1) << icon.err();

    // Without a display there is no desktop session, bus or not.
    const test::Run headless = test::run({TONVIRA_MENU_BINARY}, {{"DISPLAY", std::nullopt}});
    EXPECT_EQ(headless.err,
              "tonvira-menu: no desktop session; the icon is for the person logged in at the "
              "screen\n");
    EXPECT_EQ(headless.status, 1);
}

// A second copy's notice goes to a service that answers it late, or never:
// the copy ends once the answer came, or once its one bound has passed,
// counted from the notice (the wait for the answer and the process's end
// share it), never later.
TEST_F(Tray, ASecondCopyWaitsForItsNoticeWithinOneBound) {
    Icon icon;
    ASSERT_TRUE(eventually([&] { return !watcher_->items.empty(); })) << icon.err();
    using Late = FakeNotifications::Lateness;
    struct Case {
        const char* what;
        FakeNotifications::Answers answers;
        Late late;
        std::chrono::milliseconds at_least;
    };
    const Case cases[] = {
        {"late within the bound", FakeNotifications::Answers::Ids, Late{400ms}, 400ms},
        {"never", FakeNotifications::Answers::Nothing, Late{}, 1000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Peer desktop(loop());
        FakeNotifications notifications(desktop, {"body"}, c.answers, c.late);
        Icon second("/nonexistent/tonvira.sock", {{"TONVIRA_TEST_LAST_NOTICE_MS", "1000"}});
        ASSERT_TRUE(eventually([&] { return !notifications.calls.empty(); }, 10s)) << second.err();
        const auto notified = std::chrono::steady_clock::now();
        ASSERT_TRUE(eventually([&] { return second.status() != -1; }, 10s)) << second.err();
        const auto waited = std::chrono::steady_clock::now() - notified;
        EXPECT_EQ(second.status(), 0) << second.err();
        EXPECT_EQ(second.err(), "tonvira-menu: the icon is already running in this session\n");
        // A little early at most: the notice reached this end a moment after it left.
        EXPECT_GE(waited, c.at_least - 100ms);
        // Waiting out the bound twice, once for the answer and again at the
        // end, would take 2 s.
        EXPECT_LT(waited, 1800ms);
        EXPECT_EQ(notifications.calls.size(), 1u);
    }
    EXPECT_EQ(icon.status(), -1) << icon.err();
}

// The copy that holds the name is held up (a loaded login, a slow display)
// for longer than a later copy waits for it: the later copy shows its icon
// meanwhile, and once both run, exactly one of them stays, and so does
// exactly one viewing notice.
TEST_F(Tray, ACopyHeldUpPastTheWaitLeavesOneIconOnceItRuns) {
    // One for each copy, so that the one held up holds up nobody else.
    const auto viewing =
        test::Reply::line(R"({"t":"state","state":"on","linked":true,"viewing":true})");
    test::FakeService service(viewing);
    test::FakeService other_service(viewing);
    Peer desktop(loop());
    FakeNotifications notifications(desktop, {"body", "actions"});
    for (const auto held : {4s, 10s}) {
        SCOPED_TRACE(held.count());
        watcher_->forget();
        Icon first(service.path());
        ASSERT_TRUE(eventually([&] { return host_->has_owner(icon_name); })) << first.err();
        first.signal(SIGSTOP);
        const auto stopped = std::chrono::steady_clock::now();
        Icon second(other_service.path());
        ASSERT_TRUE(eventually([&] { return shows(*watcher_, second.pid()); }, held))
            << "the later copy goes on without the silent one: " << second.err();
        const auto left = held - (std::chrono::steady_clock::now() - stopped);
        if (left > 0s) pump(std::chrono::ceil<std::chrono::milliseconds>(left));
        first.signal(SIGCONT);

        expect_one_stays(first, second, 10s);
        // Each copy showed its notice; the one that left took its own back.
        const auto shown = [&] {
            return std::count_if(notifications.calls.begin(), notifications.calls.end(),
                                 [](const std::string& call) {
                                     return call.find("Someone is viewing") != std::string::npos;
                                 });
        };
        EXPECT_TRUE(eventually([&] { return shown() >= 2 && notifications.on_screen.size() == 1; }))
            << shown() << " shown, " << notifications.on_screen.size() << " on screen";
        // The one that stays takes its own notice with it.
        first.signal(SIGKILL);
        second.signal(SIGKILL);
        first.status();
        second.status();
        notifications.on_screen.clear();
        notifications.calls.clear();
    }
}

// Claimants that hold their place in the queue and never answer, as copies
// stopped at a slow login would: one bounded wait for all of them, not one
// each, then the icon goes on and tells each of them so.
TEST_F(Tray, SilentClaimantsCostOneBoundedWaitAndHearThatTheIconWentOn) {
    struct Silent {
        sd::Bus bus;
        std::vector<std::string> heard;
    };
    std::vector<std::unique_ptr<Silent>> silent;
    for (int index = 0; index < 5; ++index) {
        auto each = std::make_unique<Silent>();
        ASSERT_GE(sd_bus_open_user(each->bus.out()), 0);
        ASSERT_EQ(tray::request_name(each->bus.get(), icon_name, true),
                  index == 0 ? tray::name_had : tray::name_queued);
        silent.push_back(std::move(each));
    }
    // A short bound, so that one wait for each claimant could not pass for
    // one wait for all.
    const auto started = std::chrono::steady_clock::now();
    Icon icon("/nonexistent/tonvira.sock", {{"TONVIRA_TEST_ANSWER_MS", "1000"}});
    ASSERT_TRUE(eventually([&] { return shows(*watcher_, icon.pid()); }, 10s)) << icon.err();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, 4s) << "five waits of a second each, one after another";
    std::printf("the icon was up %lld ms after it started, with five silent claimants\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

    // Each claimant, once it runs again, finds the question and the news.
    for (auto& each : silent) {
        auto note = [](sd_bus_message* message, void* data, sd_bus_error*) -> int {
            auto& heard = static_cast<Silent*>(data)->heard;
            std::uint32_t pid = 0;
            if (sd_bus_message_is_method_call(message, icon_name, "Running"))
                heard.push_back("Running");
            if (sd_bus_message_is_method_call(message, icon_name, "WentOn") &&
                sd_bus_message_read(message, "u", &pid) >= 0)
                heard.push_back("WentOn " + std::to_string(pid));
            return 0;
        };
        sd::Slot filter;
        ASSERT_GE(sd_bus_add_filter(each->bus.get(), filter.out(), note, each.get()), 0);
        while (sd_bus_process(each->bus.get(), nullptr) > 0) {
        }
        EXPECT_EQ(each->heard,
                  (std::vector<std::string>{"Running", "WentOn " + std::to_string(icon.pid())}));
    }
    EXPECT_EQ(icon.status(), -1) << icon.err();
}

TEST_F(Tray, TheIconEndsWithStatusOneWhenItsBusGoes) {
    Icon icon;
    ASSERT_TRUE(eventually([&] { return !watcher_->items.empty(); })) << icon.err();
    EXPECT_EQ(icon.status(), -1) << icon.err();

    const auto stopped = std::chrono::steady_clock::now();
    bus_.stop();
    int status = -1;
    while ((status = icon.status()) == -1 &&
           std::chrono::steady_clock::now() - stopped < std::chrono::seconds(10))
        std::this_thread::sleep_for(5ms);
    const auto took = std::chrono::steady_clock::now() - stopped;
    const std::string err = after_tray_line(icon.err());
    EXPECT_EQ(status, 1) << err;
    EXPECT_LT(took, std::chrono::seconds(2)) << err;
    EXPECT_EQ(err.rfind("tonvira-menu: ", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    watcher_.reset();
    host_.reset();
}

// Two copies started at once, as a login may start one and the person
// another: one shows the icon, the other says so and ends well.
TEST_F(Tray, TwoCopiesStartedTogetherLeaveOneIcon) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        watcher_->forget();
        Icon first;
        Icon second;
        expect_one_stays(first, second, 5s);
        ASSERT_TRUE(eventually([&] { return !watcher_->items.empty(); }));
        EXPECT_EQ(watcher_->items.size(), 1u);
    }
}

}  // namespace
}  // namespace tonvira::platform

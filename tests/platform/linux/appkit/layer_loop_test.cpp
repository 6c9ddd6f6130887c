// The layer's main loop: timers, the run loop, the desktop session and the
// main thread.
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

// Runs the main loop until the condition holds, for five seconds at most.
bool run_until(const std::function<bool()>& condition) {
    const auto deadline = Clock::now() + 5s;
    // The condition is tested before the deadline, so one that already holds returns true without
    // running the loop, and one that comes true in the last slice still counts.
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        run_for(5ms);
    }
    return true;
}

TEST_F(Layer, RepeatingTimerFiresOnTimeUntilInvalidated) {
    Owned target = probe();
    Owned info = objc::string("info");
    const auto start = Clock::now();
    Owned timer = schedule(0.05, target.get(), "fire:", true, info.get());
    ASSERT_TRUE(timer);
    // Two references each: the test's own and the one the timer holds until it is invalidated.
    EXPECT_EQ(retains(target.get()), 2u);
    EXPECT_EQ(retains(info.get()), 2u);
    EXPECT_EQ(retains(timer.get()), 2u) << "the main loop keeps a valid timer";

    // However loaded the machine: three firings come, and never more than
    // the time that passed allows (a late loop skips what it missed).
    ASSERT_TRUE(run_until([] { return log.fired_at.size() >= 3; }));
    // Two more periods, in which a timer that fires too often would pass the limit below.
    run_for(100ms);
    // The clock started before the timer was made, so whole periods since then bound the firings:
    // after 230 ms, 230 / 50 gives at most 4.
    const auto allowed = static_cast<std::size_t>((Clock::now() - start) / 50ms);
    EXPECT_LE(log.fired_at.size(), allowed);
    EXPECT_GE(log.fired_at.front() - start, 50ms);
    for (id sender : log.senders) EXPECT_EQ(sender, timer.get());

    send<void>(timer.get(), sel("invalidate"));
    EXPECT_EQ(send<BOOL>(timer.get(), sel("isValid")), NO);
    // Invalidating gives back every reference at once, the loop's on the timer included; only the
    // test's own are left.
    EXPECT_EQ(retains(target.get()), 1u);
    EXPECT_EQ(retains(info.get()), 1u);
    EXPECT_EQ(retains(timer.get()), 1u);
    const std::size_t fired = log.fired_at.size();
    // Longer than two periods, so a timer still in the loop would show itself.
    run_for(120ms);
    EXPECT_EQ(log.fired_at.size(), fired);
}

TEST_F(Layer, OneShotTimerFiresOnceAndIsLetGo) {
    Owned target = probe();
    const auto start = Clock::now();
    Owned timer = schedule(0.03, target.get(), "fire:", false);
    ASSERT_TRUE(timer);
    EXPECT_EQ(send<BOOL>(timer.get(), sel("isValid")), YES);
    ASSERT_TRUE(run_until([] { return !log.fired_at.empty(); }));
    // Over three times the interval, time enough for a wrongly repeated firing.
    run_for(100ms);
    ASSERT_EQ(log.fired_at.size(), 1u);
    EXPECT_GE(log.fired_at.front() - start, 30ms);
    // Nobody sent invalidate: the firing itself ended the timer and let go of the target.
    EXPECT_EQ(send<BOOL>(timer.get(), sel("isValid")), NO);
    EXPECT_EQ(retains(timer.get()), 1u);
    EXPECT_EQ(retains(target.get()), 1u);
}

TEST_F(Layer, RunReturnsAfterTheFiringThatSentStop) {
    Owned target = probe();
    id app = send(cls("NSApplication"), sel("sharedApplication"));
    log.on_fire = [app](id) {
        // The probe logs the sender before it calls on_fire, so the size is already 3 during the
        // third firing. The run must return before a fourth, which the count after it proves.
        if (log.senders.size() == 3) send<void, id>(app, sel("stop:"), nil);
    };
    Owned timer = schedule(0.01, target.get(), "fire:", true);
    send<void>(app, sel("run"));
    EXPECT_EQ(log.senders.size(), 3u);
    send<void>(timer.get(), sel("invalidate"));
}

// The first firing, at about 50 ms, blocks the loop for 180 ms, until about 230 ms. The firings
// due at 100, 150 and 200 ms are missed meanwhile; a loop that caught up would deliver them back
// to back.
TEST_F(Layer, LateLoopSkipsMissedFiringsInsteadOfBursting) {
    Owned target = probe();
    log.on_fire = [](id) {
        if (log.fired_at.size() == 1) std::this_thread::sleep_for(180ms);
    };
    Owned timer = schedule(0.05, target.get(), "fire:", true);
    run_for(400ms);
    send<void>(timer.get(), sel("invalidate"));
    ASSERT_GE(log.fired_at.size(), 2u);
    // The probe notes the time before it sleeps, so this is the earliest moment the slow firing
    // can have ended. Within 15 ms of it, one late firing is allowed, but not one for each missed
    // period.
    const auto slow_end = log.fired_at[0] + 180ms;
    const auto burst = std::count_if(log.fired_at.begin() + 1, log.fired_at.end(),
                                     [&](Clock::time_point at) { return at < slow_end + 15ms; });
    EXPECT_LE(burst, 1);
}

// The main thread's run loop serves the timers until the date; a date gone
// by serves what is due and returns, and only the main thread has a loop.
TEST_F(Layer, RunLoopServesTheLoopUntilTheDate) {
    Owned target = probe();
    Owned timer = schedule(0.02, target.get(), "fire:", true);
    id loop = send(cls("NSRunLoop"), sel("currentRunLoop"));
    ASSERT_NE(loop, nil);
    const auto date = [](double seconds) {
        return send<id, double>(cls("NSDate"), sel("dateWithTimeIntervalSinceNow:"), seconds);
    };
    const Clock::time_point start = Clock::now();
    send<void, id>(loop, sel("runUntilDate:"), date(0.25));
    EXPECT_GE(Clock::now() - start, 250ms);
    // About twelve periods of 20 ms fit into the 250 ms; asking for three leaves room for a loaded
    // machine.
    EXPECT_GE(log.senders.size(), 3u);
    // A date just gone, one far beyond any clock's range and one that is not a number: none may
    // turn into a long wait.
    for (const double gone : {-1.0, -1e300, std::nan("")}) {
        const Clock::time_point before = Clock::now();
        send<void, id>(loop, sel("runUntilDate:"), date(gone));
        EXPECT_LT(Clock::now() - before, 200ms) << gone;
    }
    // Neither nil nor an object that is not a date may crash the call or keep it from returning.
    send<void, id>(loop, sel("runUntilDate:"), nil);
    send<void, id>(loop, sel("runUntilDate:"), target.get());
    // Starts as the main loop, so the nil below can only have come from the other thread's answer.
    id elsewhere = loop;
    std::thread([&] { elsewhere = send(cls("NSRunLoop"), sel("currentRunLoop")); }).join();
    EXPECT_EQ(elsewhere, nil);
    send<void>(timer.get(), sel("invalidate"));
}

// An action the target does not answer, or no target at all, gives no timer; otherwise the mistake
// would show only at the firing.
TEST_F(Layer, TimerNeedsATargetThatAnswers) {
    Owned target = probe();
    EXPECT_FALSE(schedule(1.0, target.get(), "missing:", true));
    EXPECT_FALSE(schedule(1.0, nil, "fire:", true));
}

TEST_F(Layer, DesktopSessionIsAbsentWithoutABusUnlessInjected) {
    // Wherever the tests run, no bus is at this address.
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied, because setenv may invalidate the pointer that getenv gave.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    EXPECT_EQ(CGSessionCopyCurrentDictionary(), nullptr);
    // From here the injected answer decides, not the bus: true gives a dictionary, false gives
    // null.
    set_desktop_session(true);
    const std::size_t before = live_objects();
    const void* session = CGSessionCopyCurrentDictionary();
    set_desktop_session(false);
    ASSERT_NE(session, nullptr);
    // The dictionary is one new object that the caller owns, outside any pool, so CFRelease alone
    // must free it.
    EXPECT_EQ(live_objects(), before + 1);
    CFRelease(session);
    EXPECT_EQ(live_objects(), before);
    EXPECT_EQ(CGSessionCopyCurrentDictionary(), nullptr);
    // Ends the injection, so that later tests do not inherit it.
    set_desktop_session(std::nullopt);
    if (saved) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
    } else {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

TEST(LayerThread, MainThreadIsTheProcessItself) {
    EXPECT_EQ(pthread_main_np(), 1);
    // Neither of the two expected answers, so the 0 below proves that the thread's call wrote it.
    int elsewhere = -1;
    std::thread([&] { elsewhere = pthread_main_np(); }).join();
    EXPECT_EQ(elsewhere, 0);
}

}  // namespace
}  // namespace tonvira::platform

// The layer's NSApplication and its main loop, an sd-event loop that serves
// the status items' bus connections, the NSTimers it fires, and the main
// thread's NSRunLoop, which serves the same loop until an NSDate. While the
// application runs, the signals that end a session's programs end it too,
// once its notices are taken back.
#include <fcntl.h>
#include <objc/runtime.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <functional>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <utility>

#include "front/objc.hpp"
#include "platform/linux/appkit/layer.hpp"
#include "platform/linux/appkit/object.hpp"
#include "platform/linux/appkit/parts.hpp"
#include "platform/linux/tray/sd.hpp"

namespace tonvira::platform {
namespace layer {
namespace {

using objc::Owned;
using objc::sel;
using objc::send;
using Clock = std::chrono::steady_clock;

struct TimerBody : Body {
    Clock::duration interval{};
    Clock::time_point next{};
    Owned target;
    SEL selector = nullptr;
    Owned user_info;
    bool repeats = false;
    bool valid = false;
    sd::Source source;  // the loop's time source, while the timer is valid
};

// A work that `after` runs, and when.
struct Later {
    Clock::time_point due;
    std::function<void()> work;
};

// The main thread's loop: its sd-event loop, the valid timers, each retained
// and found by its address (a flood of timers must not make each removal a
// search), the works `after` runs by when they are due and then in the order
// given, with the one time source that serves them all, and whether -stop:
// was sent. Never destroyed, as timers may outlive static destruction.
struct MainLoop {
    sd::Event event;
    std::unordered_map<id, Owned> timers;
    std::deque<Later> later;
    sd::Source later_source;
    bool stop = false;
};

MainLoop& main_loop() {
    static auto* loop = [] {
        auto* made = new MainLoop;
        sd_event_new(made->event.out());
        return made;
    }();
    return *loop;
}

// The steady clock is the monotonic clock, which sd-event counts in
// microseconds; rounding up never fires a timer early.
std::uint64_t usec_of(Clock::time_point at) {
    return static_cast<std::uint64_t>(
        std::chrono::ceil<std::chrono::microseconds>(at.time_since_epoch()).count());
}

// sd-event's default lets a timer slip by a quarter second to save wake-ups.
constexpr std::uint64_t accuracy_usec = 1;

// AppKit's rule: a non-positive interval means a tenth of a millisecond. The
// longest is capped so that fire times cannot overflow.
Clock::duration interval_of(double seconds) {
    constexpr double shortest = 0.0001;
    constexpr double longest = 1e9;
    if (!(seconds > shortest)) seconds = shortest;
    seconds = std::min(seconds, longest);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void fire(id timer) {
    const Owned held = Owned::retain(timer);
    auto& fired = body<TimerBody>(timer);
    const Owned target = Owned::retain(fired.target.get());
    const auto scheduled = fired.next;
    {
        objc::AutoreleasePool pool;
        send<void, id>(target.get(), fired.selector, timer);
    }
    if (!fired.valid) return;
    if (!fired.repeats) {
        send<void>(timer, sel<"invalidate">());
        return;
    }
    // A late loop skips the firings it missed rather than making them up in a burst.
    auto next = scheduled + fired.interval;
    const auto now = Clock::now();
    if (next <= now) next += ((now - next) / fired.interval + 1) * fired.interval;
    fired.next = next;
    sd_event_source_set_time(fired.source.get(), usec_of(next));
    sd_event_source_set_enabled(fired.source.get(), SD_EVENT_ONESHOT);
}

int on_timer(sd_event_source*, std::uint64_t, void* timer) {
    fire(static_cast<id>(timer));
    return 0;
}

// A target that does not answer the selector would abort the process at the
// first firing, so no timer is made for it.
id timer_schedule(id cls, SEL, double seconds, id target, SEL selector, id user_info,
                  BOOL repeats) {
    if (!responds(target, selector)) return nil;
    sd_event* event = main_event();
    if (!event) return nil;
    id timer = make(reinterpret_cast<Class>(cls));
    if (!timer) return nil;
    auto& scheduled = body<TimerBody>(timer);
    scheduled.interval = interval_of(seconds);
    scheduled.next = Clock::now() + scheduled.interval;
    // The source points at the timer without keeping it: the timer owns the source.
    if (sd_event_add_time(event, scheduled.source.out(), CLOCK_MONOTONIC, usec_of(scheduled.next),
                          accuracy_usec, on_timer, timer) < 0) {
        objc_release(timer);
        return nil;
    }
    scheduled.target = Owned::retain(target);
    scheduled.selector = selector;
    scheduled.user_info = Owned::retain(user_info);
    scheduled.repeats = repeats;
    scheduled.valid = true;
    main_loop().timers.emplace(timer, Owned::adopt(timer));
    return autorelease(objc_retain(timer));
}

void timer_invalidate(id self, SEL) {
    auto& timer = body<TimerBody>(self);
    if (!timer.valid) return;
    timer.valid = false;
    timer.source.reset();
    // The loop's reference goes last: it may be the timer's only one.
    Owned held;
    auto& timers = main_loop().timers;
    if (const auto at = timers.find(self); at != timers.end()) {
        held = std::move(at->second);
        timers.erase(at);
    }
    Owned target = std::move(timer.target);
    Owned user_info = std::move(timer.user_info);
}

BOOL timer_is_valid(id self, SEL) {
    return to_bool(body<TimerBody>(self).valid);
}

void arm_later();

// Runs the works that are due, each once and in its own pool, taken off the
// queue first so that a work may add others; those wait for the next round,
// so that the loop's other events are served in between.
int on_later(sd_event_source*, std::uint64_t, void*) {
    auto& later = main_loop().later;
    const auto now = Clock::now();
    for (std::size_t left = later.size(); left > 0 && !later.empty(); --left) {
        if (later.front().due > now) break;
        const std::function<void()> work = std::move(later.front().work);
        later.pop_front();
        objc::AutoreleasePool pool;
        work();
    }
    arm_later();
    return 0;
}

// Sets the time source to the earliest work, or turns it off.
void arm_later() {
    auto& loop = main_loop();
    sd_event_source* source = loop.later_source.get();
    if (loop.later.empty()) {
        if (source) sd_event_source_set_enabled(source, SD_EVENT_OFF);
        return;
    }
    const std::uint64_t due = usec_of(loop.later.front().due);
    if (!source) {
        sd_event_add_time(loop.event.get(), loop.later_source.out(), CLOCK_MONOTONIC, due,
                          accuracy_usec, on_later, nullptr);
        return;
    }
    sd_event_source_set_time(source, due);
    sd_event_source_set_enabled(source, SD_EVENT_ONESHOT);
}

int on_deadline(sd_event_source*, std::uint64_t, void* expired) {
    *static_cast<bool*>(expired) = true;
    return 0;
}

// Serves the loop's events (the timers, the status items' connections) until
// -stop: is sent or the deadline passes. sd-event cannot be run from inside
// one of its own events, so a loop started there returns at once.
void run_loop(std::optional<Clock::time_point> until) {
    auto& loop = main_loop();
    sd_event* event = loop.event.get();
    if (!event || sd_event_get_state(event) != SD_EVENT_INITIAL) return;
    loop.stop = false;
    bool expired = false;
    sd::Source deadline;
    if (until && sd_event_add_time(event, deadline.out(), CLOCK_MONOTONIC, usec_of(*until),
                                   accuracy_usec, on_deadline, &expired) < 0)
        return;
    while (!loop.stop && !expired) {
        if (sd_event_run(event, UINT64_MAX) < 0) return;
    }
    loop.stop = false;
}

// The signals with which a session ends its programs: logout (SIGHUP, or
// SIGTERM from the session's manager), pkill, and Ctrl-C in a terminal.
// Their default would end the process with the notice of someone viewing
// still on screen, its action reaching nobody.
constexpr int ending_signals[] = {SIGTERM, SIGHUP, SIGINT};

// The pipe's write end by which a handler hands its signal to the loop:
// global, as nothing else is within a signal handler's reach, and set once,
// before the first handler.
std::atomic<int> ending_fd{-1};

void on_ending_signal(int number) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    // A full pipe holds an ending already.
    [[maybe_unused]] const ssize_t written = ::write(ending_fd.load(), &byte, 1);
    errno = saved;
}

int on_ending(sd_event_source*, int fd, std::uint32_t, void*) {
    unsigned char number = 0;
    if (::read(fd, &number, 1) != 1) return 0;
    withdraw_notices();
    // Then ended by the signal itself, as it would have been, so that
    // whoever sent it sees it.
    std::signal(number, SIG_DFL);
    std::raise(number);
    std::_Exit(128 + number);
}

// Once per process; without a pipe or a source the signals keep their default.
void end_on_signals() {
    if (ending_fd.load() >= 0) return;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    sd_event_source* source = nullptr;
    if (sd_event_add_io(main_loop().event.get(), &source, ends[0], EPOLLIN, on_ending, nullptr) <
            0 ||
        sd_event_source_set_io_fd_own(source, 1) < 0) {
        sd_event_source_unref(source);
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    // The source lives as long as the loop, which is never destroyed.
    sd_event_source_set_floating(source, 1);
    sd_event_source_unref(source);
    ending_fd.store(ends[1]);
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int number : ending_signals) sigaction(number, &action, nullptr);
}

// The run loop and its dates.

struct DateBody : Body {
    Clock::time_point at{};
};

// A date this far from now, as the steady clock counts; NaN is now, and the
// farthest is capped so that the time cannot overflow.
id date_since_now(id cls, SEL, double seconds) {
    constexpr double farthest = 1e9;
    if (!(seconds >= -farthest)) seconds = seconds < 0 ? -farthest : 0;
    seconds = std::min(seconds, farthest);
    id date = make(reinterpret_cast<Class>(cls));
    if (!date) return nil;
    body<DateBody>(date).at = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(seconds));
    return autorelease(date);
}

// Only the main thread has a run loop here.
id run_loop_current(id, SEL) {
    return pthread_main_np() == 1 ? main_run_loop : nil;
}

// Serves the loop until the date, as -[NSApplication run] does; a date in
// the past serves what is ready and returns. Anything but a date does nothing.
void run_loop_run_until(id, SEL, id date) {
    if (is_kind(date, classes.date)) run_loop(std::max(body<DateBody>(date).at, Clock::now()));
}

// The application.

struct ApplicationBody : Body {
    long activation_policy = 0;  // regular
};

id application_shared(id, SEL) {
    return shared_app;
}

// Regular, accessory and prohibited are the only policies.
BOOL application_set_policy(id self, SEL, long policy) {
    if (policy < 0 || policy > 2) return NO;
    body<ApplicationBody>(self).activation_policy = policy;
    return YES;
}

long application_policy(id self, SEL) {
    return body<ApplicationBody>(self).activation_policy;
}

void application_run(id, SEL) {
    end_on_signals();
    run_loop(std::nullopt);
}

void application_stop(id, SEL, id) {
    main_loop().stop = true;
}

}  // namespace

bool register_application(Class root) {
    classes.application = define_class<ApplicationBody>("NSApplication", root);
    classes.timer = define_class<TimerBody>("NSTimer", root);
    classes.date = define_class<DateBody>("NSDate", root);
    classes.run_loop = define_class<Body>("NSRunLoop", root);
    if (!classes.application || !classes.timer || !classes.date || !classes.run_loop) return false;

    add_method(classes.application, "sharedApplication", &application_shared, "@@:", true);
    add_method(classes.application, "setActivationPolicy:", &application_set_policy, "C@:q");
    add_method(classes.application, "activationPolicy", &application_policy, "q@:");
    add_method(classes.application, "run", &application_run, "v@:");
    add_method(classes.application, "stop:", &application_stop, "v@:@");

    add_method(classes.timer,
               "scheduledTimerWithTimeInterval:target:selector:userInfo:repeats:", &timer_schedule,
               "@@:d@:@C", true);
    add_method(classes.timer, "invalidate", &timer_invalidate, "v@:");
    add_method(classes.timer, "isValid", &timer_is_valid, "C@:");

    add_method(classes.date, "dateWithTimeIntervalSinceNow:", &date_since_now, "@@:d", true);
    add_method(classes.run_loop, "currentRunLoop", &run_loop_current, "@@:", true);
    add_method(classes.run_loop, "runUntilDate:", &run_loop_run_until, "v@:@");
    return true;
}

}  // namespace layer

sd_event* main_event() {
    return layer::main_loop().event.get();
}

void run_for(std::chrono::milliseconds duration) {
    layer::run_loop(layer::Clock::now() + duration);
}

void after(std::chrono::milliseconds delay, std::function<void()> work) {
    auto& loop = layer::main_loop();
    if (!loop.event || !work) return;
    const auto due = layer::Clock::now() + std::max(delay, std::chrono::milliseconds(0));
    // After every work due by then, so that works run in the order given.
    // Works mostly come with one delay, in the order they fall due, so the
    // place is found at once from the back.
    auto place = loop.later.end();
    while (place != loop.later.begin() && std::prev(place)->due > due) --place;
    loop.later.insert(place, layer::Later{due, std::move(work)});
    layer::arm_later();
}

}  // namespace tonvira::platform

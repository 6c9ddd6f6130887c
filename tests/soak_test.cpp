// The front end for a bounded time against a service that misbehaves in every
// way it can, connection by connection, while switch clicks keep coming from
// the main loop: nothing may crash, block the main thread, leak descriptors or
// objects, or leave the menu showing a state the service is not in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "menu/appkit.hpp"
#include "platform/linux/layer.hpp"
#include "support/fake_service.hpp"
#include "support/process.hpp"

namespace tonvira {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using model::Reach;
using model::Snapshot;
using model::SwitchState;
using objc::sel;
using objc::send;
using test::FakeService;
using test::Reply;

// The one answer of the calm service. The wild answers also start from it, and the run compares
// the menu with it before and after the wild phase.
constexpr Snapshot calm_state{Reach::Up, SwitchState::On, false, true};

// Any state other than On and Paused is written as "off".
std::string state_line(const Snapshot& s) {
    const char* state = s.state == SwitchState::On       ? "on"
                        : s.state == SwitchState::Paused ? "paused"
                                                         : "off";
    return std::string(R"({"t":"state","state":")") + state + R"(","viewing":)" +
           (s.viewing ? "true" : "false") + R"(,"linked":)" + (s.linked ? "true" : "false") + "}";
}

// The misbehaving service: calm answers one fixed state; wild picks a
// behaviour for every connection.
class Hostile {
  public:
    // Count stays last: it sizes seen_ and bounds the loop in report(), whose names follow this
    // order by index.
    enum Behaviour { Correct, Garbage, Stall, CutShort, Flood, Flip, Count };

    // The lock is held for the whole answer, so set_wild(), last_given() and report() never meet a
    // half-made change from another thread.
    Reply operator()(const std::string& request) {
        const std::lock_guard guard(lock_);
        // A calm answer ignores what was asked, even a switch, and is not counted in seen_.
        if (!wild_) return give(calm_state);
        // Half of the answers are sound, so that the menu keeps offering switches.
        constexpr Behaviour weighted[] = {Correct, Correct, Correct,  Flip,  Flip,
                                          Garbage, Stall,   CutShort, Flood, Correct};
        // Of the ten slots Correct has four, Flip two and the others one each. A draw of 17 takes
        // index 7, CutShort.
        const Behaviour behaviour = weighted[random_() % std::size(weighted)];
        ++seen_[behaviour];
        switch (behaviour) {
            case Garbage:
                // One form is sound JSON with an unknown state, the other is not even valid UTF-8.
                // Like the next three cases it bypasses give(), so last_given_ keeps the last
                // whole state sent.
                return Reply::line(random_() % 2 ? "{\"t\":\"state\",\"state\":\"sideways\"}"
                                                 : "\xFF\xFE not even text");
            case Stall:
                return Reply{"", 1700ms, 0ms, false, true};
            case CutShort:
                return Reply{R"({"t":"state","state":"o)"};
            case Flood:
                return Reply{"", 0ms, 0ms, true};
            case Flip:
                // The new state is kept, so later Correct answers carry on from it. The cast needs
                // SwitchState to have the values 0 to 2.
                state_ = Snapshot{Reach::Up, static_cast<SwitchState>(random_() % 3),
                                  random_() % 2 == 0, random_() % 4 != 0};
                return give(state_);
            default:
                if (request.find("\"switch\"") != std::string::npos) {
                    // The order matters: "pause" anywhere in the request wins, then a quoted
                    // "off", and any other switch means On. The rest of state_ stays as it was.
                    state_.state = request.find("pause") != std::string::npos ? SwitchState::Paused
                                   : request.find("\"off\"") != std::string::npos ? SwitchState::Off
                                                                                  : SwitchState::On;
                }
                return give(state_);
        }
    }

    void set_wild(bool wild) {
        const std::lock_guard guard(lock_);
        wild_ = wild;
    }
    Snapshot last_given() {
        const std::lock_guard guard(lock_);
        return last_given_;
    }
    std::string report() {
        const std::lock_guard guard(lock_);
        const char* names[] = {"correct", "garbage", "stall", "cut short", "flood", "flip"};
        std::string text;
        for (int i = 0; i < Count; ++i)
            text += std::string(names[i]) + " " + std::to_string(seen_[i]) + ", ";
        return text;
    }

  private:
    // Call it with lock_ held, as operator() does; it must not lock again, since std::mutex is not
    // recursive.
    Reply give(const Snapshot& s) {
        last_given_ = s;
        return Reply::line(state_line(s));
    }

    std::mutex lock_;
    // A fixed seed repeats the same sequence of draws in each run, though which request meets
    // which draw still depends on timing.
    std::mt19937 random_{20261217};
    bool wild_ = false;
    Snapshot state_ = calm_state;
    Snapshot last_given_ = model::not_answering;
    int seen_[Count] = {};
};

// Runs the main loop until the condition holds or the time is up.
bool loop_until(const std::function<bool()>& condition, std::chrono::milliseconds most) {
    const auto deadline = Clock::now() + most;
    // The condition comes before the clock, so one that already holds succeeds whatever the limit.
    // It is tested between slices of 50 ms, so the wait can overrun by about one slice.
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        platform::run_for(50ms);
    }
    return true;
}

// Equal only when titles and commands both match, in order.
struct Menu {
    std::vector<std::string> titles;
    std::vector<model::Command> commands;
    bool operator==(const Menu&) const = default;
};

id status_item_of(id target) {
    return appkit::Target::Reading {
        appkit::Target::of(target)
        } -> status_item.get();
}

// Titles are read back from the menu's own rows, commands from the target, so a mismatch between
// the two shows up against expected().
Menu shown(id target) {
    Menu menu{{}, appkit::Target::Reading{appkit::Target::of(target)} -> commands};
    id ns_menu = send(status_item_of(target), sel("menu"));
    const long rows = send<long>(ns_menu, sel("numberOfItems"));
    for (long i = 0; i < rows; ++i) {
        menu.titles.push_back(
            objc::text(send(send<id, long>(ns_menu, sel("itemAtIndex:"), i), sel("title"))));
    }
    return menu;
}

Menu expected(const Snapshot& snapshot) {
    Menu menu;
    for (const model::Row& row : model::build(snapshot).rows) {
        if (const auto* text = std::get_if<model::Text>(&row)) menu.titles.push_back(text->text);
        // A separator adds an empty title because shown() reads a title from every row; without it
        // the later titles would not line up.
        if (std::holds_alternative<model::Separator>(row)) menu.titles.emplace_back();
        if (const auto* item = std::get_if<model::Item>(&row)) {
            menu.titles.emplace_back(item->title);
            menu.commands.push_back(item->command);
        }
    }
    return menu;
}

// The whole run; exits 0 and prints its figures when every check held.
[[noreturn]] void soak(int seconds) {
    // _Exit runs no destructors, so a failure ends the process at once, whatever other threads are
    // doing.
    auto fail = [](const std::string& why) {
        std::fprintf(stderr, "soak failed: %s\n", why.c_str());
        std::_Exit(1);
    };
    Hostile hostile;
    FakeService service([&](const std::string& request) { return hostile(request); });
    ::setenv("TONVIRA_MENU_SOCKET", service.path().c_str(), 1);
    platform::set_desktop_session(true);

    auto shared = std::make_shared<shared::Shared>();
    const objc::Owned target = appkit::Target::make(shared);
    appkit::redraw(target.get());
    appkit::start_polling(shared);
    const auto calm = [&] { return shown(target.get()) == expected(calm_state); };
    // Ticks as the application's timer would, timing each.
    std::chrono::nanoseconds slowest_tick{0};
    int ticks = 0, clicks = 0;
    bool clicking = true;
    // Each pass arms the next one. The lambda refers to locals of soak(), itself included, so they
    // must outlive every timer; they do, because soak() ends the process and never returns.
    std::function<void()> drive = [&] {
        const auto start = Clock::now();
        appkit::tick(target.get());
        // Only tick() is timed; the click below is left out of the figure.
        slowest_tick = std::max(slowest_tick, Clock::now() - start);
        ++ticks;
        if (clicking && ticks % 2 == 0) {
            // Chooses the first switch the menu offers now, or, when it offers
            // none, carries out a switch as its item would.
            id menu = send(status_item_of(target.get()), sel("menu"));
            id offered = nullptr;
            const long rows = send<long>(menu, sel("numberOfItems"));
            for (long i = 0; i < rows && !offered; ++i) {
                id item = send<id, long>(menu, sel("itemAtIndex:"), i);
                const std::string title = objc::text(send(item, sel("title")));
                if (title == "Pause" || title == "Turn on" || title == "Turn off") offered = item;
            }
            if (offered) {
                clicks += platform::click(offered);
            } else {
                // Clicks fall on even ticks, so ticks % 3 runs 2, 1, 0 for ticks 2, 4, 6 and every
                // one of the three commands gets its turn.
                appkit::run(target.get(), static_cast<model::Command>(ticks % 3));
                ++clicks;
            }
        }
        platform::after(100ms, drive);
    };
    platform::after(100ms, drive);

    if (!loop_until(calm, 10s)) fail("the calm service was never shown");
    // The baselines are taken once the calm menu is up, so what starting up opened and created is
    // not counted as a leak.
    const int descriptors = test::open_descriptors();
    const std::size_t objects = platform::live_objects();

    hostile.set_wild(true);
    platform::run_for(std::chrono::seconds(seconds));
    // The main loop does not run between these two lines, so no click falls between them. Ticks go
    // on, which lets the menu catch up.
    hostile.set_wild(false);
    clicking = false;
    // Long enough for every stalled request and one more pass of the poller.
    platform::run_for(5s);
    if (!loop_until(calm, 10s)) {
        fail("the menu shows " + std::string(model::title_of(model::build(shared->snapshot()))) +
             ", not the calm service");
    }
    // From set_wild(false) on, each answer is calm_state. This fails if the last state given was a
    // different, wild one, that is, if the service has not been asked since.
    if (!(shown(target.get()) == expected(hostile.last_given()))) {
        fail("the menu is not the one of the last snapshot the service gave");
    }
    // A request under way can hold a descriptor for a moment, so the count is given time to come
    // back to the baseline.
    if (!loop_until([&] { return test::open_descriptors() == descriptors; }, 5s)) {
        fail("descriptors: " + std::to_string(descriptors) + " before, " +
             std::to_string(test::open_descriptors()) + " after");
    }
    // Read once and compared exactly: the same calm menu is up as at the baseline, so any surplus
    // was left behind by the redraws and clicks between.
    if (platform::live_objects() != objects) {
        fail("objects: " + std::to_string(objects) + " before, " +
             std::to_string(platform::live_objects()) + " after");
    }
    const double slowest_ms = std::chrono::duration<double, std::milli>(slowest_tick).count();
    // The limit is far below the 1700 ms of a stall, so a tick that waited for a stalled answer
    // would be caught.
    if (slowest_ms > 250) fail("a tick took " + std::to_string(slowest_ms) + " ms");
    // The test below looks for "soak ok" on standard error, so those words must stay.
    std::fprintf(stderr,
                 "soak ok: %d s, %zu connections (%s), %d ticks, slowest %.2f ms, %d clicks, "
                 "%d descriptors, %zu objects\n",
                 seconds, service.connections(), hostile.report().c_str(), ticks, slowest_ms,
                 clicks, descriptors, objects);
    std::_Exit(0);
}

TEST(Soak, AHostileServiceAndAStreamOfClicks) {
    // The threadsafe style starts the test program afresh for the child instead of only forking,
    // which matters because the run uses threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* configured = std::getenv("TONVIRA_SOAK_SECONDS");
    // atoi gives 0 for text that is no number, and the wild phase then lasts no time.
    const int seconds = configured ? std::atoi(configured) : 5;
    // Run in this process to see the figures on standard error.
    if (std::getenv("TONVIRA_SOAK_IN_PROCESS")) soak(seconds);
    EXPECT_EXIT(soak(seconds), testing::ExitedWithCode(0), "soak ok");
}

}  // namespace
}  // namespace tonvira

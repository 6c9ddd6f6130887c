// Two figures of the front end under a careless host and a slow service, for
// whatever tree it is built with:
//
// - the open flood: clicks on "Open tonvira panel" as a tray's Event calls
//   bring them, evenly over a span, with an opener that stays (as some do
//   while they start a browser); the most threads and child processes seen.
// - clicks undone: a service that answers the state late, with the state it
//   was in when it read the request, and switches at once; the real polling
//   thread; a switch clicked at random moments. A click is undone when the
//   menu, after it showed the new state, shows the old one again.
//
//   tonvira_click_bench [--flood N] [--flood-ms MS] [--stay S] [--clicks N] [--answer-ms MS]
//
// Defaults: 300 clicks in 2500 ms with an opener that stays 20 s; 30 switch
// clicks against answers 300 ms late. The undone figure takes about 2.5 s a click.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "front/appkit.hpp"
#include "platform/linux/appkit/layer.hpp"
#include "support/fake_service.hpp"
#include "support/process.hpp"

namespace {

using namespace tonvira;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using objc::sel;
using objc::send;

struct Options {
    int flood = 300;
    int flood_ms = 2500;
    int stay = 20;
    int clicks = 30;
    int answer_ms = 300;
};

constexpr model::Snapshot on{model::Reach::Up, model::SwitchState::On, false, true};

// Ticks as the application's timer would and gives the tool tip drawn.
std::string shown(id target) {
    appkit::tick(target);
    const appkit::Target::Reading ui{appkit::Target::of(target)};
    return objc::text(send(send(ui->status_item.get(), sel("button")), sel("toolTip")));
}

id item_titled(id target, const std::string& title) {
    const appkit::Target::Reading ui{appkit::Target::of(target)};
    id menu = send(ui->status_item.get(), sel("menu"));
    const long rows = send<long>(menu, sel("numberOfItems"));
    for (long i = 0; i < rows; ++i) {
        id item = send<id, long>(menu, sel("itemAtIndex:"), i);
        if (objc::text(send(item, sel("title"))) == title) return item;
    }
    return nullptr;
}

void flood(const Options& options) {
    char directory[] = "/tmp/tonvira-bench-XXXXXX";
    if (!::mkdtemp(directory)) return;
    const std::string log = std::string(directory) + "/opened";
    const std::string opener = std::string(directory) + "/xdg-open";
    std::ofstream(opener) << "#!/bin/sh\necho $$ >> '" << log << "'\nexec sleep " << options.stay
                          << "\n";
    ::chmod(opener.c_str(), 0755);
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", (std::string(directory) + ":" + path).c_str(), 1);

    auto shared = std::make_shared<shared::Shared>();
    shared->set(on);
    const objc::Owned target = appkit::Target::make(shared);
    appkit::redraw(target.get());
    id open = item_titled(target.get(), "Open tonvira panel");
    const int threads_before = test::threads();
    const std::size_t children_before = test::children().size();
    int most_threads = 0;
    std::size_t most_children = 0;
    const auto start = Clock::now();
    const auto every =
        std::chrono::nanoseconds(std::chrono::milliseconds(options.flood_ms)) / options.flood;
    for (int i = 0; i < options.flood; ++i) {
        std::this_thread::sleep_until(start + i * every);
        platform::click(open);
        most_threads = std::max(most_threads, test::threads());
        most_children = std::max(most_children, test::children().size());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(200ms);  // the last openers write their lines
    std::size_t started = 0;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) ++started;
    std::printf(
        "open flood: %d clicks in %.2f s, opener staying %d s: at most %d threads (%d before), "
        "%zu child processes (%zu before), %zu openers started\n",
        options.flood, seconds, options.stay, most_threads, threads_before, most_children,
        children_before, started);

    for (int pid : test::children()) ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + 10s;
    while (!test::children().empty() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ::setenv("PATH", path.c_str(), 1);
    std::remove(log.c_str());
    std::remove(opener.c_str());
    ::rmdir(directory);
}

void undone(const Options& options) {
    std::mutex lock;
    bool paused = false;
    test::FakeService service([&](const std::string& request) {
        const std::lock_guard guard(lock);
        const bool poll = request.find("switch") == std::string::npos;
        if (!poll) paused = request.find("pause") != std::string::npos;
        test::Reply reply =
            test::Reply::line(std::string(R"({"t":"state","linked":true,"state":")") +
                              (paused ? "paused" : "on") + "\"}");
        if (poll) reply.delay = std::chrono::milliseconds(options.answer_ms);
        return reply;
    });
    const auto service_state = [&] {
        const std::lock_guard guard(lock);
        return std::string(paused ? "tonvira: Paused" : "tonvira: On");
    };
    ::setenv("TONVIRA_MENU_SOCKET", service.path().c_str(), 1);
    auto shared = std::make_shared<shared::Shared>();
    const objc::Owned target = appkit::Target::make(shared);
    appkit::redraw(target.get());
    appkit::start_polling(shared);
    const auto settle = [&] {
        const auto deadline = Clock::now() + 5s;
        while (shown(target.get()) != service_state() && Clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
    };
    settle();

    std::mt19937 random(20260522);
    std::uniform_int_distribution<int> pause_ms(0, 2000 + options.answer_ms);
    int count = 0, clicks = 0;
    for (int i = 0; i < options.clicks; ++i) {
        const auto moment = Clock::now() + std::chrono::milliseconds(pause_ms(random));
        while (Clock::now() < moment) {
            shown(target.get());
            std::this_thread::sleep_for(10ms);
        }
        const std::string before = shown(target.get());
        const bool was_on = before == "tonvira: On";
        if (!was_on && before != "tonvira: Paused") continue;
        const std::string after = was_on ? "tonvira: Paused" : "tonvira: On";
        appkit::run(target.get(), was_on ? model::Command::Pause : model::Command::TurnOn);
        ++clicks;
        bool seen = false, back = false;
        const auto end = Clock::now() + std::chrono::milliseconds(options.answer_ms) + 1s;
        while (Clock::now() < end) {
            const std::string now = shown(target.get());
            seen = seen || now == after;
            back = back || (seen && now == before);
            std::this_thread::sleep_for(10ms);
        }
        count += back;
        settle();
    }
    std::printf(
        "clicks undone: %d of %d switch clicks at random moments, state answered %d ms late\n",
        count, clicks, options.answer_ms);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const int value = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--flood")) options.flood = value;
        if (!std::strcmp(argv[i], "--flood-ms")) options.flood_ms = value;
        if (!std::strcmp(argv[i], "--stay")) options.stay = value;
        if (!std::strcmp(argv[i], "--clicks")) options.clicks = value;
        if (!std::strcmp(argv[i], "--answer-ms")) options.answer_ms = value;
    }
    if (options.flood <= 0 || options.flood_ms <= 0) {
        std::fprintf(stderr,
                     "usage: tonvira_click_bench [--flood N] [--flood-ms MS] [--stay S] "
                     "[--clicks N] [--answer-ms MS]\n");
        return 2;
    }
    platform::set_desktop_session(true);
    // ThreadSanitizer starts a thread of its own with the first other thread.
    std::thread([] {}).join();
    flood(options);
    undone(options);
    return 0;
}

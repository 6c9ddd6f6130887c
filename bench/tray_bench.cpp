// How long a flood of menu events holds the main loop: an EventGroup of
// 400,000 clicks on the menu's text row and on a row with an action, sent by
// a host over a private session bus, and the layer's one-shot timers on
// their own (100,000 to 400,000 of them, whose ratio shows how the cost
// grows). Each figure is the wall time from sending until the loop has
// nothing left to do, and the process's CPU time over the same span; the
// private bus daemon's own work is outside the CPU figure.
//
//   tonvira_tray_bench [EVENTS]
#include <objc/runtime.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "front/objc.hpp"
#include "platform/linux/appkit/layer.hpp"
#include "platform/linux/tray/sd.hpp"
#include "support/tray_bus.hpp"

namespace {

using namespace tonvira::platform;
using namespace tonvira::platform::bus_test;
using tonvira::objc::Owned;
using tonvira::objc::sel;
using tonvira::objc::send;

struct Span {
    double wall_ms;
    double cpu_ms;
};

double cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Serves the loop until nothing is left to dispatch.
void drain() {
    while (sd_event_run(main_event(), 0) > 0) {
    }
}

template <class Work>
Span measure(Work work) {
    const auto wall = std::chrono::steady_clock::now();
    const double cpu = cpu_ms();
    work();
    drain();
    return {
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count(),
        cpu_ms() - cpu};
}

void print(const char* what, std::size_t count, const Span& span, const std::string& note = {}) {
    std::printf("%-44s %8zu  wall %9.1f ms  cpu %9.1f ms%s\n", what, count, span.wall_ms,
                span.cpu_ms, note.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t events = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 400'000;
    PrivateBus bus;
    if (bus.address().empty()) {
        std::fprintf(stderr, "tray_bench: dbus-daemon did not start\n");
        return 1;
    }
    Peer host(main_event());
    FakeWatcher watcher(host);
    const tonvira::objc::AutoreleasePool pool;

    const Owned target = Owned::adopt(send(reinterpret_cast<id>(probe_class()), sel("new")));
    const Owned text = probe_item(target.get(), "Just text", nullptr, false);
    const Owned go = probe_item(target.get(), "Go", "choose:", true);
    const Owned menu = menu_of({text.get(), go.get()});
    const Owned item = new_status_item();
    send<void, id>(item.get(), sel("setMenu:"), menu.get());
    if (!eventually(main_event(), [&] { return !watcher.items.empty(); })) {
        std::fprintf(stderr, "tray_bench: the item did not register\n");
        return 1;
    }
    const std::string name = watcher.items.back();
    const std::string got =
        host.answer(name.c_str(), menu_path, menu_interface, "GetLayout", "iias", 0, -1, 0);
    const int first = std::stoi(got.substr(got.find("[(") + 2));

    const auto group = [&](std::int32_t node) {
        tonvira::platform::sd::Message call =
            host.method(name.c_str(), menu_path, menu_interface, "EventGroup");
        sd_bus_message_open_container(call.get(), 'a', "(isvu)");
        for (std::size_t i = 0; i < events; ++i)
            sd_bus_message_append(call.get(), "(isvu)", node, "clicked", "s", "", 0u);
        sd_bus_message_close_container(call.get());
        return call;
    };
    for (const auto& [label, node] : std::vector<std::pair<const char*, int>>{
             {"EventGroup, clicks on the text row", first},
             {"EventGroup, clicks on a row with an action", first + 1}}) {
        const tonvira::platform::sd::Message call = group(node);
        chosen.clear();
        std::string answer;
        const Span span = measure([&] {
            const tonvira::platform::sd::Message reply = host.await(call);
            const sd_bus_error* error = reply ? sd_bus_message_get_error(reply.get()) : nullptr;
            answer = !reply ? "no answer" : error ? error->name : show_all(reply.get());
        });
        print(label, events, span,
              "  answer " + answer + ", actions sent " + std::to_string(chosen.size()));
    }

    std::vector<Span> timers;
    for (const std::size_t count : {events / 4, events / 2, events}) {
        std::size_t fired = 0;
        timers.push_back(measure([&] {
            for (std::size_t i = 0; i < count; ++i)
                after(std::chrono::milliseconds(0), [&fired] { ++fired; });
            while (fired < count) run_for(std::chrono::milliseconds(1));
        }));
        print("one-shot timers, scheduled and fired", count, timers.back());
    }
    std::printf("one-shot timers: %zu cost %.1f times as much as %zu (4 when linear)\n", events,
                timers[2].cpu_ms / timers[0].cpu_ms, events / 4);
    return 0;
}

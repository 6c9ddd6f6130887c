// A desktop notification service for the end-to-end test: it owns
// org.freedesktop.Notifications on the session bus, offers actions, and
// prints one line for each notification it is given or asked to close, so
// that the test can read what the icon said:
//
//   notify ID REPLACES SUMMARY; BODY (lines joined by " / "); ACTIONS; urgency=U; expiry=E
//   close ID
//
// SIGUSR1 makes it say, from its own connection, that the person chose the
// first action of the last notification; SIGUSR2 that the person dismissed
// it. With --silent it never answers a Notify; with --notify-late MS or
// --close-late MS it answers each Notify or CloseNotification MS milliseconds
// after it came (the line is printed at once). Runs until it is killed or
// the bus goes.
#include <signal.h>
#include <sys/signalfd.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/tray/sd.hpp"
#include "support/notify_call.hpp"

namespace {

std::uint32_t last_id = 0;
std::string last_action;
bool silent = false;
std::uint64_t notify_late_usec = 0;
std::uint64_t close_late_usec = 0;
sd_bus* service_bus = nullptr;

// An answer held back until its time, as a busy service gives it.
struct Held {
    tonvira::platform::sd::Message reply;
    tonvira::platform::sd::Source timer;
};
std::vector<std::unique_ptr<Held>> held;

int answer_late(sd_bus_message* call, std::uint64_t usec, std::uint32_t id = 0) {
    auto& later = *held.emplace_back(std::make_unique<Held>());
    if (sd_bus_message_new_method_return(call, later.reply.out()) < 0 ||
        (id != 0 && sd_bus_message_append(later.reply.get(), "u", id) < 0))
        return -ENOMEM;
    auto send = [](sd_event_source*, std::uint64_t, void* data) -> int {
        auto& due = *static_cast<Held*>(data);
        sd_bus_send(nullptr, due.reply.get(), nullptr);
        due.reply.reset();
        return 0;
    };
    const int added = sd_event_add_time_relative(sd_bus_get_event(service_bus), later.timer.out(),
                                                 CLOCK_MONOTONIC, usec, 0, send, &later);
    return added < 0 ? added : 1;
}

int on_notify(sd_bus_message* call, void*, sd_bus_error*) {
    tonvira::test::NotifyCall asked;
    if (!tonvira::test::read_notify(call, asked)) return -EINVAL;
    const std::uint32_t id = asked.replaces != 0 ? asked.replaces : ++last_id;
    std::string line = "notify " + std::to_string(id) + " " + std::to_string(asked.replaces) + " " +
                       asked.summary + "; ";
    for (const char c : asked.body) {
        if (c == '\n') {
            line += " / ";
        } else {
            line += c;
        }
    }
    line += "; ";
    for (std::size_t i = 0; i < asked.actions.size(); ++i) {
        if (i > 0) line += ',';
        line += asked.actions[i];
    }
    last_action = asked.actions.empty() ? std::string() : asked.actions.front();
    line += "; urgency=" + std::to_string(asked.urgency < 0 ? 1 : asked.urgency) +
            "; expiry=" + std::to_string(asked.expiry);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (silent) return 1;
    if (notify_late_usec > 0) return answer_late(call, notify_late_usec, id);
    return sd_bus_reply_method_return(call, "u", id);
}

int on_close(sd_bus_message* call, void*, sd_bus_error*) {
    std::uint32_t id = 0;
    if (sd_bus_message_read(call, "u", &id) < 0) return -EINVAL;
    std::printf("close %u\n", id);
    std::fflush(stdout);
    if (close_late_usec > 0) return answer_late(call, close_late_usec);
    return sd_bus_reply_method_return(call, "");
}

int on_capabilities(sd_bus_message* call, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(call, "as", 2, "body", "actions");
}

int on_information(sd_bus_message* call, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(call, "ssss", "recorder", "tonvira tests", "1", "1.2");
}

int on_signal(sd_event_source*, const struct signalfd_siginfo* info, void*) {
    constexpr const char* path = "/org/freedesktop/Notifications";
    constexpr const char* interface = "org.freedesktop.Notifications";
    constexpr std::uint32_t dismissed = 2;
    if (info->ssi_signo == SIGUSR1) {
        sd_bus_emit_signal(service_bus, path, interface, "ActionInvoked", "us", last_id,
                           last_action.c_str());
    } else {
        sd_bus_emit_signal(service_bus, path, interface, "NotificationClosed", "uu", last_id,
                           dismissed);
    }
    return 0;
}

const sd_bus_vtable vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", on_notify, 0),
    SD_BUS_METHOD("CloseNotification", "u", "", on_close, 0),
    SD_BUS_METHOD("GetCapabilities", "", "as", on_capabilities, 0),
    SD_BUS_METHOD("GetServerInformation", "", "ssss", on_information, 0),
    SD_BUS_SIGNAL("ActionInvoked", "us", 0),
    SD_BUS_SIGNAL("NotificationClosed", "uu", 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main(int argc, char** argv) {
    using namespace tonvira::platform;
    for (int at = 1; at < argc; ++at) {
        const std::string_view option(argv[at]);
        if (option == "--silent") {
            silent = true;
        } else if (option == "--notify-late" && at + 1 < argc) {
            notify_late_usec = std::strtoull(argv[++at], nullptr, 10) * 1000;
        } else if (option == "--close-late" && at + 1 < argc) {
            close_late_usec = std::strtoull(argv[++at], nullptr, 10) * 1000;
        }
    }
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGUSR1);
    sigaddset(&mask, SIGUSR2);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    sd::Event event;
    sd::Bus bus;
    sd::Slot object;
    if (sd_event_new(event.out()) < 0 || sd_bus_open_user(bus.out()) < 0 ||
        sd_bus_add_object_vtable(bus.get(), object.out(), "/org/freedesktop/Notifications",
                                 "org.freedesktop.Notifications", vtable, nullptr) < 0 ||
        sd_bus_request_name(bus.get(), "org.freedesktop.Notifications", 0) < 0 ||
        sd_bus_attach_event(bus.get(), event.get(), SD_EVENT_PRIORITY_NORMAL) < 0 ||
        sd_event_add_signal(event.get(), nullptr, SIGUSR1, on_signal, nullptr) < 0 ||
        sd_event_add_signal(event.get(), nullptr, SIGUSR2, on_signal, nullptr) < 0) {
        std::fprintf(stderr, "cannot serve org.freedesktop.Notifications\n");
        return 1;
    }
    service_bus = bus.get();
    // Until the bus goes, which ends the loop's connection and so the program.
    sd_bus_set_exit_on_disconnect(bus.get(), 1);
    sd_event_loop(event.get());
    return 0;
}

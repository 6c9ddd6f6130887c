// What a desktop session is, for the tray: a graphical display and a session
// bus; and a well-known name on that bus that one process at a time holds.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/linux/tray/parts.hpp"
#include "platform/linux/tray/tray.hpp"

namespace tonvira::platform::tray {
namespace {

bool set(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value != '\0';
}

}  // namespace

std::optional<std::uint32_t> request_name(sd_bus* bus, const char* name) {
    constexpr std::uint32_t do_not_queue = 4;
    const sd::Message request = method_call(bus, bus_name, bus_path, bus_name, "RequestName");
    if (!request || sd_bus_message_append(request.get(), "su", name, do_not_queue) < 0) return {};
    const sd::Message granted = call_within(bus, request.get(), answer_usec);
    std::uint32_t outcome = 0;
    if (!granted || sd_bus_message_read(granted.get(), "u", &outcome) < 0) return {};
    return outcome;
}

bool session_present() {
    if (!set("WAYLAND_DISPLAY") && !set("DISPLAY")) return false;
    sd::Bus bus;
    if (sd_bus_open_user(bus.out()) < 0) return false;
    // Connecting is not enough: a bus that never answers is no session.
    const sd::Message call = method_call(bus.get(), bus_name, bus_path, bus_name, "GetId");
    return call && call_within(bus.get(), call.get(), answer_usec);
}

Claim claim_name(sd_event* event, const char* name, sd::Bus& holder) {
    sd::Bus bus;
    if (sd_bus_open_user(bus.out()) < 0) return {};
    const std::optional<std::uint32_t> outcome = request_name(bus.get(), name);
    if (!outcome) return {};
    if (*outcome == name_taken) {
        Claim taken{false, 0};
        const sd::Message ask =
            method_call(bus.get(), bus_name, bus_path, bus_name, "GetConnectionUnixProcessID");
        if (ask && sd_bus_message_append(ask.get(), "s", name) >= 0) {
            const sd::Message pid = call_within(bus.get(), ask.get(), answer_usec);
            if (pid) sd_bus_message_read(pid.get(), "u", &taken.holder_pid);
        }
        return taken;
    }
    if (*outcome == name_had) {
        // Served, so that what the bus sends it does not pile up unread.
        if (event) sd_bus_attach_event(bus.get(), event, SD_EVENT_PRIORITY_NORMAL);
        holder = std::move(bus);
    }
    return {};
}

}  // namespace tonvira::platform::tray

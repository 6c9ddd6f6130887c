#include "platform/linux/tray/session.hpp"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/tray/bus.hpp"

namespace tonvira::platform::tray {
namespace {

bool set(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value != '\0';
}

int reply_empty(sd_bus_message* call, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(call, "");
}

// What a claimant answers on its connection: that it is one, which a
// process that merely holds the name does not.
const sd_bus_vtable claimant_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Running", "", "", reply_empty, 0),
    SD_BUS_VTABLE_END,
};

// The object path of a well-known name: "org.example.App" is at
// "/org/example/App".
std::string path_of(const char* name) {
    std::string path = "/";
    for (const char* c = name; *c; ++c) path += *c == '.' ? '/' : (*c == '-' ? '_' : *c);
    return path;
}

// Whether the connection `unique` answers as a claimant, within the bounded wait.
bool answers(sd_bus* bus, const char* unique, const char* path, const char* name) {
    const sd::Message call = method_call(bus, unique, path, name, "Running");
    return call && call_within(bus, call.get(), answer_usec);
}

std::uint32_t pid_of(sd_bus* bus, const char* unique) {
    std::uint32_t pid = 0;
    const sd::Message ask =
        method_call(bus, bus_name, bus_path, bus_name, "GetConnectionUnixProcessID");
    if (ask && sd_bus_message_append(ask.get(), "s", unique) >= 0) {
        const sd::Message answer = call_within(bus, ask.get(), answer_usec);
        if (answer) sd_bus_message_read(answer.get(), "u", &pid);
    }
    return pid;
}

}  // namespace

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
    // The object is there before the name, so that whoever finds this
    // connection among the name's owners can ask it at once.
    const std::string path = path_of(name);
    if (sd_bus_add_object_vtable(bus.get(), nullptr, path.c_str(), name, claimant_vtable, nullptr) <
        0)
        return {};
    const std::optional<std::uint32_t> outcome = request_name(bus.get(), name, true);
    if (!outcome || (*outcome != name_had && *outcome != name_queued)) return {};

    // The owner first, then the queue in the order the bus took them.
    const char* self = nullptr;
    const sd::Message list =
        method_call(bus.get(), bus_name, bus_path, bus_name, "ListQueuedOwners");
    if (sd_bus_get_unique_name(bus.get(), &self) < 0 || !list ||
        sd_bus_message_append(list.get(), "s", name) < 0)
        return {};
    const sd::Message owners = call_within(bus.get(), list.get(), answer_usec);
    std::vector<std::string> ahead;
    const char* each = nullptr;
    if (owners && sd_bus_message_enter_container(owners.get(), 'a', "s") >= 0) {
        while (sd_bus_message_read_basic(owners.get(), 's', &each) > 0 &&
               std::string_view(each) != self)
            ahead.emplace_back(each);
    }
    for (const std::string& other : ahead) {
        if (!answers(bus.get(), other.c_str(), path.c_str(), name)) continue;
        // Leaving the queue: the connection goes with this function.
        return Claim{false, pid_of(bus.get(), other.c_str())};
    }
    // Served, so that what the bus sends it is answered and does not pile up.
    if (event) sd_bus_attach_event(bus.get(), event, SD_EVENT_PRIORITY_NORMAL);
    holder = std::move(bus);
    return {};
}

}  // namespace tonvira::platform::tray

// A desktop notification service for the end-to-end test: it owns
// org.freedesktop.Notifications on the session bus and prints one line for
// each notification it is given or asked to close, so that the test can read
// what the tray said:
//
//   notify ID REPLACES SUMMARY
//   close ID
//
// Runs until it is killed or the bus goes.
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/linux/tray/sd.hpp"

namespace {

std::uint32_t last_id = 0;

int on_notify(sd_bus_message* call, void*, sd_bus_error*) {
    const char* app = nullptr;
    std::uint32_t replaces = 0;
    const char* icon = nullptr;
    const char* summary = nullptr;
    if (sd_bus_message_read(call, "suss", &app, &replaces, &icon, &summary) < 0) return -EINVAL;
    const std::uint32_t id = replaces != 0 ? replaces : ++last_id;
    std::printf("notify %u %u %s\n", id, replaces, summary);
    std::fflush(stdout);
    return sd_bus_reply_method_return(call, "u", id);
}

int on_close(sd_bus_message* call, void*, sd_bus_error*) {
    std::uint32_t id = 0;
    if (sd_bus_message_read(call, "u", &id) < 0) return -EINVAL;
    std::printf("close %u\n", id);
    std::fflush(stdout);
    return sd_bus_reply_method_return(call, "");
}

int on_capabilities(sd_bus_message* call, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(call, "as", 1, "body");
}

int on_information(sd_bus_message* call, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(call, "ssss", "recorder", "tonvira tests", "1", "1.2");
}

const sd_bus_vtable vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", on_notify, 0),
    SD_BUS_METHOD("CloseNotification", "u", "", on_close, 0),
    SD_BUS_METHOD("GetCapabilities", "", "as", on_capabilities, 0),
    SD_BUS_METHOD("GetServerInformation", "", "ssss", on_information, 0),
    SD_BUS_SIGNAL("NotificationClosed", "uu", 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main() {
    using namespace tonvira::platform;
    sd::Bus bus;
    sd::Slot object;
    if (sd_bus_open_user(bus.out()) < 0 ||
        sd_bus_add_object_vtable(bus.get(), object.out(), "/org/freedesktop/Notifications",
                                 "org.freedesktop.Notifications", vtable, nullptr) < 0 ||
        sd_bus_request_name(bus.get(), "org.freedesktop.Notifications", 0) < 0) {
        std::fprintf(stderr, "cannot serve org.freedesktop.Notifications\n");
        return 1;
    }
    for (;;) {
        const int processed = sd_bus_process(bus.get(), nullptr);
        if (processed < 0) return 0;
        if (processed == 0 && sd_bus_wait(bus.get(), UINT64_MAX) < 0) return 0;
    }
}

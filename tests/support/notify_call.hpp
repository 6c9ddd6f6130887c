// What a Notify call to a desktop notification service asks, read whole, for
// the notification services that tests stand up.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tonvira::test {

struct NotifyCall {
    std::string application;
    std::uint32_t replaces = 0;
    std::string icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;  // keys and labels, as sent
    int urgency = -1;                  // the hint, -1 when none is given
    std::string desktop_entry;         // the hint, empty when none is given
    std::int32_t expiry = -1;
};

// False when the call is not of Notify's form.
inline bool read_notify(sd_bus_message* call, NotifyCall& out) {
    const char* application = nullptr;
    const char* icon = nullptr;
    const char* summary = nullptr;
    const char* body = nullptr;
    if (sd_bus_message_read(call, "susss", &application, &out.replaces, &icon, &summary, &body) <
            0 ||
        sd_bus_message_enter_container(call, 'a', "s") < 0)
        return false;
    out.application = application;
    out.icon = icon;
    out.summary = summary;
    out.body = body;
    const char* each = nullptr;
    while (sd_bus_message_read_basic(call, 's', &each) > 0) out.actions.emplace_back(each);
    if (sd_bus_message_exit_container(call) < 0 ||
        sd_bus_message_enter_container(call, 'a', "{sv}") < 0)
        return false;
    while (sd_bus_message_enter_container(call, 'e', "sv") > 0) {
        const char* key = nullptr;
        std::uint8_t urgency = 0;
        const char* entry = nullptr;
        sd_bus_message_read(call, "s", &key);
        if (std::string_view(key) == "urgency" &&
            sd_bus_message_read(call, "v", "y", &urgency) >= 0) {
            out.urgency = urgency;
        } else if (std::string_view(key) == "desktop-entry" &&
                   sd_bus_message_read(call, "v", "s", &entry) >= 0) {
            out.desktop_entry = entry;
        } else {
            sd_bus_message_skip(call, "v");
        }
        sd_bus_message_exit_container(call);
    }
    return sd_bus_message_exit_container(call) >= 0 &&
           sd_bus_message_read(call, "i", &out.expiry) >= 0;
}

}  // namespace tonvira::test

#include "platform/linux/tray/portal_scheme.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tonvira::platform::tray {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";
constexpr const char* color_scheme = "color-scheme";
constexpr std::uint32_t prefers_dark = 1;
constexpr std::uint32_t prefers_light = 2;

// Reads a number that may sit in nested variants: ReadOne gives it in one,
// the older Read in a variant inside another.
std::optional<std::uint32_t> read_number(sd_bus_message* message) {
    for (int depth = 0; depth < 3; ++depth) {
        char type = 0;
        const char* contents = nullptr;
        if (sd_bus_message_peek_type(message, &type, &contents) <= 0) return std::nullopt;
        if (type == 'u') {
            std::uint32_t value = 0;
            if (sd_bus_message_read_basic(message, 'u', &value) < 0) return std::nullopt;
            return value;
        }
        if (type != 'v' || sd_bus_message_enter_container(message, 'v', contents) < 0)
            return std::nullopt;
    }
    return std::nullopt;
}

// 1 asks for dark, 2 for light, and 0 (no preference) or anything else
// leaves it to the theme.
theme::Tone tone_of_scheme(std::uint32_t scheme) {
    if (scheme == prefers_dark) return theme::Tone::Dark;
    if (scheme == prefers_light) return theme::Tone::Light;
    return theme::Tone::Unknown;
}

}  // namespace

bool PortalScheme::follow(sd_bus* bus) {
    bus_ = bus;
    const std::string rule = std::string("type='signal',path='") + portal_path + "',interface='" +
                             settings_interface + "',member='SettingChanged',arg0='" + appearance +
                             "',arg1='" + color_scheme + "'";
    if (!owner_.follow(bus, portal_name, {}) ||
        sd_bus_add_match_async(bus, match_.out(), rule.c_str(), on_setting_changed, nullptr, this) <
            0)
        return false;
    read();
    return true;
}

// With no portal, or none that answers, the tone stays unknown.
void PortalScheme::read() {
    const sd::Message call = method_call(bus_, portal_name, portal_path, settings_interface,
                                         tried_read_ ? "Read" : "ReadOne");
    if (!call || sd_bus_message_append(call.get(), "ss", appearance, color_scheme) < 0 ||
        sd_bus_call_async(bus_, call_.out(), call.get(), on_answer, this, answer_usec) < 0) {
        known_ = true;
        if (changed_) changed_();
    }
}

void PortalScheme::set(theme::Tone tone) {
    tone_ = tone;
    if (changed_) changed_();
}

int PortalScheme::on_answer(sd_bus_message* answer, void* data, sd_bus_error*) {
    auto& self = *static_cast<PortalScheme*>(data);
    if (const sd_bus_error* error = sd_bus_message_get_error(answer)) {
        if (!self.tried_read_ && sd_bus_error_has_name(error, SD_BUS_ERROR_UNKNOWN_METHOD)) {
            self.tried_read_ = true;
            self.read();
            return 1;
        }
    } else if (const auto scheme = read_number(answer)) {
        self.tone_ = tone_of_scheme(*scheme);
    }
    self.known_ = true;
    if (self.changed_) self.changed_();
    return 1;
}

int PortalScheme::on_setting_changed(sd_bus_message* signal, void* data, sd_bus_error*) {
    auto& self = *static_cast<PortalScheme*>(data);
    // Any peer may send this signal, to all or to the item alone.
    if (!self.owner_.sent(signal)) return 0;
    const char* group = nullptr;
    const char* key = nullptr;
    if (sd_bus_message_read(signal, "ss", &group, &key) < 0) return 0;
    if (std::string_view(group) != appearance || std::string_view(key) != color_scheme) return 0;
    if (const auto scheme = read_number(signal)) self.set(tone_of_scheme(*scheme));
    return 0;
}

}  // namespace tonvira::platform::tray

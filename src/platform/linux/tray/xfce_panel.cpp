/*
 * Reads one boolean setting over D-Bus and turns it into a tone, without blocking. follow()
 * subscribes to the setting's change signal and then calls read(); each later signal calls read()
 * again. An answer, or a request that could not be sent, sets known_ and calls changed_. Both
 * callbacks get this object as a raw pointer.
 */
#include "platform/linux/tray/xfce_panel.hpp"

#include <string>

#include "platform/linux/tray/bus.hpp"

namespace tonvira::platform::tray {
namespace {

constexpr const char* xfconf_name = "org.xfce.Xfconf";
constexpr const char* xfconf_path = "/org/xfce/Xfconf";
constexpr const char* panel_channel = "xfce4-panel";
constexpr const char* panel_dark_mode = "/panels/dark-mode";

}  // namespace

void XfcePanel::follow(sd_bus* bus) {
    bus_ = bus;
    const std::string rule = std::string("type='signal',path='") + xfconf_path + "',interface='" +
                             xfconf_name + "',member='PropertyChanged',arg0='" + panel_channel +
                             "',arg1='" + panel_dark_mode + "'";
    // The match goes out before the first read, so a change made between the two is still heard.
    if (sd_bus_add_match_async(bus, match_.out(), rule.c_str(), on_changed, nullptr, this) >= 0)
        read();
}

// The answer, from the name's owner, is what counts, so a change heard from
// anyone only makes it ask again.
void XfcePanel::read() {
    const sd::Message call =
        method_call(bus_, xfconf_name, xfconf_path, xfconf_name, "GetProperty");
    known_ = false;
    if (!call || sd_bus_message_append(call.get(), "ss", panel_channel, panel_dark_mode) < 0 ||
        sd_bus_message_set_auto_start(call.get(), 0) < 0 ||
        sd_bus_call_async(bus_, call_.out(), call.get(), on_answer, this, answer_usec) < 0) {
        // No answer will come for a request that was not sent, so the wait ends here and tone_
        // keeps its last value.
        known_ = true;
        if (changed_) changed_();
    }
}

int XfcePanel::on_answer(sd_bus_message* answer, void* data, sd_bus_error*) {
    auto& self = *static_cast<XfcePanel*>(data);
    int dark = 0;
    // An error reply, a value that is not a boolean and a plain false all end as Unknown.
    self.tone_ = !sd_bus_message_is_method_error(answer, nullptr) &&
                         sd_bus_message_read(answer, "v", "b", &dark) >= 0 && dark
                     ? theme::Tone::Dark
                     : theme::Tone::Unknown;
    self.known_ = true;
    if (self.changed_) self.changed_();
    return 1;
}

int XfcePanel::on_changed(sd_bus_message*, void* data, sd_bus_error*) {
    static_cast<XfcePanel*>(data)->read();
    return 0;
}

}  // namespace tonvira::platform::tray

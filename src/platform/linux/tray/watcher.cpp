// How an item is found and drawn: its registration with the tray's watcher,
// waiting for one when the session has none yet and again whenever a watcher
// appears, and what a refusal means; and the panel's shade, which its
// template picture follows: the desktop's colour scheme read from the
// settings portal, heard only from the portal's owner, the theme of the
// display's XSETTINGS manager and LXQt's panel theme.
#include <sys/epoll.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/tray/parts.hpp"

namespace tonvira::platform::tray {
namespace {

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

// The portal's colour scheme: 1 asks for dark, 2 for light, and 0 (no
// preference) or anything else leaves it to the theme.
theme::Tone tone_of_scheme(std::uint32_t scheme) {
    if (scheme == prefers_dark) return theme::Tone::Dark;
    if (scheme == prefers_light) return theme::Tone::Light;
    return theme::Tone::Unknown;
}

// The one place that tells a tray that is not there from one that refuses
// the item. No watcher, or one that went or never answered, is a tray still
// to come: the item waits, and registers when a watcher takes the name.
// Anything else is a refusal, after which the icon would never be seen.
bool tray_missing(const sd_bus_error* error) {
    return sd_bus_error_has_names(error, SD_BUS_ERROR_SERVICE_UNKNOWN,
                                  SD_BUS_ERROR_NAME_HAS_NO_OWNER, SD_BUS_ERROR_NO_REPLY);
}

}  // namespace

bool from_bus(sd_bus_message* message) {
    const char* sender = sd_bus_message_get_sender(message);
    return sender && std::string_view(sender) == bus_name;
}

std::string owner_rule(const char* name) {
    return std::string("type='signal',sender='") + bus_name + "',path='" + bus_path +
           "',interface='" + bus_name + "',member='NameOwnerChanged',arg0='" + name + "'";
}

int Access::on_local(sd_bus_message* message, void*, sd_bus_error*) {
    if (sd_bus_message_is_signal(message, "org.freedesktop.DBus.Local", "Disconnected") > 0)
        bus_failed("the connection to the session bus ended");
    return 0;
}

std::string scheme_rule() {
    return std::string("type='signal',path='") + portal_path + "',interface='" +
           settings_interface + "',member='SettingChanged',arg0='" + appearance + "',arg1='" +
           color_scheme + "'";
}

int Access::on_watcher_owner(sd_bus_message* signal, void* data, sd_bus_error*) {
    const char* name = nullptr;
    const char* old_owner = nullptr;
    const char* new_owner = nullptr;
    if (!from_bus(signal) || sd_bus_message_read(signal, "sss", &name, &old_owner, &new_owner) < 0)
        return 0;
    if (std::string_view(name) != watcher_name) return 0;
    // A panel that goes or comes has no menu of ours open, nor shows the item.
    of(data).release();
    of(data).forget_watcher();
    // A watcher that starts, or starts again, knows nothing of us yet.
    if (*new_owner != '\0') {
        of(data).register_with_watcher();
    } else if (of(data).registered_) {
        of(data).registered_ = false;
        of(data).watcher_missing_ = true;
        of(data).settle();
    }
    return 0;
}

int Access::on_registered(sd_bus_message* answer, void* data, sd_bus_error*) {
    Item& item = of(data);
    const sd_bus_error* error = sd_bus_message_get_error(answer);
    if (!error) {
        // The watcher that answered took the item; whether a host shows it
        // is its to say.
        if (const char* watcher = sd_bus_message_get_sender(answer)) item.watcher_owner_ = watcher;
        item.ask_hosts();
        item.registered_ = true;
        item.watcher_missing_ = false;
        item.settle();
        return 1;
    }
    // A connection that ends fails its pending calls as unanswered before it
    // says it ended; that is no tray to wait for, and the end is told alone.
    if (sd_bus_is_open(sd_bus_message_get_bus(answer)) <= 0) return 1;
    if (!tray_missing(error)) {
        // The error's name is checked by the bus; its text is the peer's and
        // is not repeated.
        bus_failed(std::string("the system tray refused the icon (") + error->name + ")");
        return 1;
    }
    // Otherwise the icon waits for a tray, quietly: at login the panel may
    // come up after it, and one that does not is told of in unseen.cpp. Till
    // then a tray of the older kind may show it.
    item.registered_ = false;
    item.watcher_missing_ = true;
    item.settle();
    return 1;
}

int Access::on_scheme_answer(sd_bus_message* answer, void* data, sd_bus_error*) {
    Item& item = of(data);
    if (const sd_bus_error* error = sd_bus_message_get_error(answer)) {
        if (!item.tried_read_ && sd_bus_error_has_name(error, SD_BUS_ERROR_UNKNOWN_METHOD)) {
            item.tried_read_ = true;
            item.scheme_read();
            return 1;
        }
    } else if (const auto scheme = read_number(answer)) {
        item.set_portal_tone(tone_of_scheme(*scheme));
    }
    // With no portal, or none that answers, the glyph stays dark.
    item.scheme_known_ = true;
    item.register_with_watcher();
    return 1;
}

// The portal's owner, from the bus's answer to GetNameOwner (an error when
// the name has none) or its word that the name changed hands. Both come in
// the order the bus sent them, so the last one holds.
int Access::on_portal_answer(sd_bus_message* answer, void* data, sd_bus_error*) {
    Item& item = of(data);
    const char* owner = nullptr;
    if (sd_bus_message_is_method_error(answer, nullptr) ||
        sd_bus_message_read(answer, "s", &owner) < 0) {
        item.portal_owner_.clear();
    } else {
        item.portal_owner_ = owner;
    }
    return 1;
}

int Access::on_portal_owner(sd_bus_message* signal, void* data, sd_bus_error*) {
    const char* name = nullptr;
    const char* old_owner = nullptr;
    const char* new_owner = nullptr;
    if (from_bus(signal) &&
        sd_bus_message_read(signal, "sss", &name, &old_owner, &new_owner) >= 0 &&
        std::string_view(name) == portal_name)
        of(data).portal_owner_ = new_owner;
    return 0;
}

int Access::on_setting_changed(sd_bus_message* signal, void* data, sd_bus_error*) {
    const Item& item = of(data);
    const char* sender = sd_bus_message_get_sender(signal);
    // Any peer may send this signal, to all or to the item alone.
    if (item.portal_owner_.empty() || !sender || item.portal_owner_ != sender) return 0;
    const char* group = nullptr;
    const char* key = nullptr;
    if (sd_bus_message_read(signal, "ss", &group, &key) < 0) return 0;
    if (std::string_view(group) != appearance || std::string_view(key) != color_scheme) return 0;
    if (const auto scheme = read_number(signal)) of(data).set_portal_tone(tone_of_scheme(*scheme));
    return 0;
}

// Follows who owns the portal's name, from now on.
void Item::follow_portal() {
    const sd::Message call = method_call(bus_.get(), bus_name, bus_path, bus_name, "GetNameOwner");
    if (!call || sd_bus_message_append(call.get(), "s", portal_name) < 0) return;
    sd_bus_call_async(bus_.get(), portal_call_.out(), call.get(), Access::on_portal_answer, this,
                      answer_usec);
}

// Asks the portal for the colour scheme. The watcher is told of the item only
// once the answer is in, so that no host draws it in the wrong colour first.
void Item::scheme_read() {
    const sd::Message call = method_call(bus_.get(), portal_name, portal_path, settings_interface,
                                         tried_read_ ? "Read" : "ReadOne");
    if (!call || sd_bus_message_append(call.get(), "ss", appearance, color_scheme) < 0 ||
        sd_bus_call_async(bus_.get(), scheme_call_.out(), call.get(), Access::on_scheme_answer,
                          this, answer_usec) < 0) {
        scheme_known_ = true;
        register_with_watcher();
    }
}

void Item::register_with_watcher() {
    if (!scheme_known_ || !xfce_known_) return;
    const sd::Message call = method_call(bus_.get(), watcher_name, watcher_path, watcher_name,
                                         "RegisterStatusNotifierItem");
    if (!call || sd_bus_message_append(call.get(), "s", name_.c_str()) < 0) return;
    // No watcher is started for it: one that appears later is told when it
    // does. The answer tells a missing tray from a refusal.
    sd_bus_message_set_auto_start(call.get(), 0);
    sd_bus_call_async(bus_.get(), register_call_.out(), call.get(), Access::on_registered, this, 0);
}

void Item::set_portal_tone(theme::Tone tone) {
    portal_tone_ = tone;
    update_dark();
}

// Reads the theme where the desktop keeps it, and follows the XSETTINGS
// manager's changes on the display's connection.
void Item::follow_theme(sd_event* event) {
    display_ = Display::open(display_patience);
    if (display_) {
        read_xsettings();
        if (sd_event_add_io(event, display_source_.out(), display_->fd(), EPOLLIN,
                            &Item::on_display, this) < 0)
            display_.reset();
    }
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    lxqt_ = desktop && theme::lxqt_desktop(desktop);
    names_recoloured_ = desktop && theme::recolours_symbolic(desktop);
    // Xfce's panel has a dark mode of its own, whatever the theme's name;
    // its settings are asked only on Xfce, where they are the panel's.
    if (desktop && theme::in_desktop(desktop, "XFCE")) {
        const std::string rule = std::string("type='signal',path='") + xfconf_path +
                                 "',interface='" + xfconf_name +
                                 "',member='PropertyChanged',arg0='" + panel_channel + "',arg1='" +
                                 panel_dark_mode + "'";
        if (sd_bus_add_match_async(bus_.get(), xfconf_match_.out(), rule.c_str(),
                                   Access::on_xfconf_changed, nullptr, this) >= 0)
            xfconf_read();
    }
    if (lxqt_) lxqt_tone_ = theme::of_lxqt(theme::places_from_environment());
    update_dark();
}

void Item::read_xsettings() {
    xsettings_tone_ = theme::Tone::Unknown;
    if (const auto settings = display_->settings()) {
        for (const auto& [name, value] : *settings) {
            if (name == "Net/ThemeName") xsettings_tone_ = theme::of_theme_name(value);
        }
    }
    update_dark();
}

int Item::on_display(sd_event_source* source, int, std::uint32_t, void* data) {
    Item& item = *static_cast<Item*>(data);
    if (item.display_->changed()) item.read_xsettings();
    // A display that went says nothing more; the shade last read stays.
    if (item.display_->broken()) sd_event_source_set_enabled(source, SD_EVENT_OFF);
    return 0;
}

// Asks Xfce's settings for the panel's dark mode; the answer, from the
// name's owner, is what counts, so a change heard from anyone only makes it
// ask again.
void Item::xfconf_read() {
    const sd::Message call =
        method_call(bus_.get(), xfconf_name, xfconf_path, xfconf_name, "GetProperty");
    xfce_known_ = false;
    // Xfce's settings are not started for us where they do not run.
    if (!call || sd_bus_message_append(call.get(), "ss", panel_channel, panel_dark_mode) < 0 ||
        sd_bus_message_set_auto_start(call.get(), 0) < 0 ||
        sd_bus_call_async(bus_.get(), xfconf_call_.out(), call.get(), Access::on_xfconf_answer,
                          this, answer_usec) < 0) {
        xfce_known_ = true;
        register_with_watcher();
    }
}

int Access::on_xfconf_answer(sd_bus_message* answer, void* data, sd_bus_error*) {
    Item& item = of(data);
    int dark = 0;
    // Dark mode on makes the panel dark; off leaves its shade to the theme.
    item.xfce_tone_ = !sd_bus_message_is_method_error(answer, nullptr) &&
                              sd_bus_message_read(answer, "v", "b", &dark) >= 0 && dark
                          ? theme::Tone::Dark
                          : theme::Tone::Unknown;
    item.update_dark();
    item.xfce_known_ = true;
    item.register_with_watcher();
    return 1;
}

int Access::on_xfconf_changed(sd_bus_message*, void* data, sd_bus_error*) {
    of(data).xfconf_read();
    return 0;
}

void Item::update_dark() {
    theme::Tone tone = portal_tone_;
    if (tone == theme::Tone::Unknown) tone = xfce_tone_;
    if (tone == theme::Tone::Unknown) tone = xsettings_tone_;
    if (tone == theme::Tone::Unknown) tone = lxqt_tone_;
    const bool dark = tone == theme::Tone::Dark;
    if (dark == dark_) return;
    dark_ = dark;
    icon_changed();
}

}  // namespace tonvira::platform::tray

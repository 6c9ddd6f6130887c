// What the source files of the tray share: the names and paths on the bus,
// calls that wait a bounded time, the pictures in the protocol's form, and
// the handlers sd-bus calls (item.cpp holds the item, menu.cpp its menu,
// watcher.cpp the watcher and the portal, unseen.cpp the watcher's hosts,
// pixmaps.cpp the pictures, notice.cpp the notifications, session.cpp the
// desktop session).
//
// Main thread only, like the items.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/tray/sd.hpp"
#include "platform/linux/tray/test_time.hpp"
#include "platform/linux/tray/tray.hpp"
#include "platform/linux/tray/x11.hpp"

namespace tonvira::platform::tray {

inline constexpr const char* item_path = "/StatusNotifierItem";
inline constexpr const char* item_interface = "org.kde.StatusNotifierItem";
inline constexpr const char* menu_path = "/MenuBar";
inline constexpr const char* menu_interface = "com.canonical.dbusmenu";
inline constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
inline constexpr const char* watcher_path = "/StatusNotifierWatcher";
inline constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
inline constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
inline constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
inline constexpr const char* appearance = "org.freedesktop.appearance";
inline constexpr const char* color_scheme = "color-scheme";
inline constexpr std::uint32_t prefers_dark = 1;
inline constexpr std::uint32_t prefers_light = 2;
// How long the main thread waits for each answer of the display, which a
// local X server gives in microseconds.
inline constexpr std::chrono::milliseconds display_patience{250};

// Xfce's settings, where its panel keeps whether it is in dark mode.
inline constexpr const char* xfconf_name = "org.xfce.Xfconf";
inline constexpr const char* xfconf_path = "/org/xfce/Xfconf";
inline constexpr const char* panel_channel = "xfce4-panel";
inline constexpr const char* panel_dark_mode = "/panels/dark-mode";

inline constexpr const char* notifications_name = "org.freedesktop.Notifications";
inline constexpr const char* notifications_path = "/org/freedesktop/Notifications";

inline constexpr const char* bus_name = "org.freedesktop.DBus";
inline constexpr const char* bus_path = "/org/freedesktop/DBus";

// How long the main thread waits for the bus when it must: a live bus answers
// in milliseconds, and a stuck one must not freeze the program.
inline const std::uint64_t answer_usec = static_cast<std::uint64_t>(
    std::chrono::microseconds(test_time("TONVIRA_TEST_ANSWER_MS", std::chrono::seconds(2)))
        .count());

// Sends a method call and waits for its answer, serving nothing but this
// connection, for at most `usec` whatever the bus does, including never
// finishing the handshake. Null on failure or an error answer.
sd::Message call_within(sd_bus* bus, sd_bus_message* call, std::uint64_t usec);

// Asks the bus for a well-known name, waiting as call_within does; without
// `queue` it is had at once or not at all. Gives the bus's answer, name_had,
// name_queued or name_taken among others, or nothing without one.
inline constexpr std::uint32_t name_had = 1;
inline constexpr std::uint32_t name_queued = 2;
inline constexpr std::uint32_t name_taken = 3;
std::optional<std::uint32_t> request_name(sd_bus* bus, const char* name, bool queue = false);

sd::Message method_call(sd_bus* bus, const char* destination, const char* path,
                        const char* interface, const char* member);

// One picture in the protocol's form: ARGB32, each pixel's bytes in network order.
struct Pixmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> argb;
};

// The pixmaps of the pictures an item showed lately: a status item shows a
// handful of pictures in turn, and images of equal bytes share their pixels.
class Pixmaps {
  public:
    // The pixmaps of a picture, a glyph in the colour for `dark`; empty for
    // none. Valid until the next call.
    const std::vector<Pixmap>& of(const Picture& picture, bool glyph, bool dark);

  private:
    static constexpr std::size_t most = 8;
    struct Entry {
        Picture picture;
        bool glyph;
        bool dark;
        std::vector<Pixmap> pixmaps;
    };
    std::vector<Entry> entries_;  // the newest first
};

// sd-bus remembers the first failure in a message and fails every later step,
// so checking the last step of a build is enough.
int append_pixmaps(sd_bus_message* reply, const std::vector<Pixmap>& pixmaps);

// The menu's object table, and the rules for the signals an item follows: a
// watcher or a portal that appears or changes hands, and a change of the
// desktop's colour scheme.
extern const sd_bus_vtable menu_vtable[];
std::string owner_rule(const char* name);

// Whether a signal comes from the bus itself, which no peer can pretend to
// be: the bus puts the sender's name in every message.
bool from_bus(sd_bus_message* message);
std::string scheme_rule();

// Reports a failure of an item's bus as set_failure_handler says.
void bus_failed(const std::string& why);

// The handlers sd-bus calls, with the item as their user data.
struct Access {
    static Item& of(void* data) { return *static_cast<Item*>(data); }

    // The item and its properties.
    static int get_text(sd_bus*, const char*, const char*, const char* property,
                        sd_bus_message* reply, void*, sd_bus_error*);
    static int get_window(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                          void*, sd_bus_error*);
    static int get_no_pixmaps(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                              void*, sd_bus_error*);
    static int get_icon(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                        void* data, sd_bus_error*);
    static int get_tool_tip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                            void* data, sd_bus_error*);
    static int get_is_menu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                           void*, sd_bus_error*);
    static int get_menu_path(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                             void*, sd_bus_error*);
    static int get_attention_icon(sd_bus*, const char*, const char*, const char*,
                                  sd_bus_message* reply, void* data, sd_bus_error*);

    // Its menu.
    static const Row* row_with(const Item& item, std::int32_t wanted_id);
    static int get_version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                           void*, sd_bus_error*);
    static int get_menu_text(sd_bus*, const char*, const char*, const char* property,
                             sd_bus_message* reply, void*, sd_bus_error*);
    static int get_theme_path(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                              void*, sd_bus_error*);
    static int append_node(sd_bus_message* reply, const Item& item, std::int32_t node,
                           const Row* row, std::int32_t depth,
                           const std::vector<std::string>& names);
    static int get_layout(sd_bus_message* call, void* data, sd_bus_error* error);
    static int get_group_properties(sd_bus_message* call, void* data, sd_bus_error*);
    static int get_property(sd_bus_message* call, void* data, sd_bus_error* error);
    static bool event(Item& item, std::int32_t node, std::string_view kind, const char* sender);
    static int on_event(sd_bus_message* call, void* data, sd_bus_error*);
    static int on_event_group(sd_bus_message* call, void* data, sd_bus_error* error);
    static int on_about_to_show(sd_bus_message* call, void* data, sd_bus_error* error);
    static int on_about_to_show_group(sd_bus_message* call, void* data, sd_bus_error*);
    static int on_holder_gone(sd_bus_message* signal, void* data, sd_bus_error*);
    static int on_hold_expired(sd_event_source*, std::uint64_t, void* data);

    // The bus, the watcher and the portal.
    static int on_local(sd_bus_message* message, void* data, sd_bus_error*);
    static int on_registered(sd_bus_message* answer, void* data, sd_bus_error*);
    static int on_watcher_owner(sd_bus_message* signal, void* data, sd_bus_error*);
    static int on_portal_answer(sd_bus_message* answer, void* data, sd_bus_error*);
    static int on_portal_owner(sd_bus_message* signal, void* data, sd_bus_error*);
    static int on_scheme_answer(sd_bus_message* answer, void* data, sd_bus_error*);
    static int on_setting_changed(sd_bus_message* signal, void* data, sd_bus_error*);

    // Its hosts, and whether the person is told it has none (unseen.cpp).
    static int on_hosts_answer(sd_bus_message* answer, void* data, sd_bus_error*);
    static int on_hosts_changed(sd_bus_message* signal, void* data, sd_bus_error*);
    static int on_unseen_due(sd_event_source*, std::uint64_t, void* data);
    static int on_xfconf_answer(sd_bus_message* answer, void* data, sd_bus_error*);
    static int on_xfconf_changed(sd_bus_message* signal, void* data, sd_bus_error*);
};

}  // namespace tonvira::platform::tray

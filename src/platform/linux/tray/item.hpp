// A status item on the desktop's tray over the session bus: the item itself
// (org.kde.StatusNotifierItem), its menu (com.canonical.dbusmenu), its
// registration with the tray's watcher and the colour its template picture
// takes from the desktop's scheme. The layer's status items own one each;
// everything it shows is read from the layer's objects when a host asks.
//
// Main thread only: the connections are served by the layer's main loop.
#pragma once

#include <objc/runtime.h>

#include <cstdint>
#include <memory>
#include <string>

#include "front/objc.hpp"
#include "platform/linux/tray/sd.hpp"

namespace tonvira::platform::tray {

// Whether this is a desktop session: a graphical display (WAYLAND_DISPLAY or
// DISPLAY) and a session bus that answers. Whether a tray runs there yet does
// not count: an item waits for one. Gives up on the bus after a bounded wait,
// and at once when there is none.
bool session_present();

// The well-known name the session's icon owns while it runs.
inline constexpr const char* icon_name = "org.tonvira.Menu";

// Takes the icon's name on a connection of its own, which `event` serves and
// `holder` keeps for as long as the name is to stay taken. False only when
// another process holds the name already; with no bus, or none that answers,
// there is nothing to share and the claim counts as had.
bool claim_icon_name(sd_event* event, sd::Bus& holder);

class Pixmaps;

class Item {
  public:
    // Exports `status_item`, which owns the result and outlives it, on a
    // connection of its own served by `event`. Null when no session bus can be
    // reached, or, after the bus failure is reported, when the item cannot be
    // put on it.
    static std::unique_ptr<Item> open(id status_item, sd_event* event);

    // Takes the objects and the name off the bus.
    ~Item();
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;

    // The status item got a new menu. It is shown to hosts at once unless a
    // host has the menu open, in which case they see it once the menu closes;
    // the ids of a menu that is replaced are never given again.
    void menu_changed();
    // Its button got a new picture or tool tip.
    void icon_changed();
    void tool_tip_changed();

    const std::string& name() const { return name_; }

  private:
    explicit Item(id status_item);

    // What the handlers (parts.hpp) need; they are plain functions so that
    // sd-bus can call them.
    friend struct Access;

    void set_dark(bool dark);
    void scheme_read();
    void follow_portal();
    void register_with_watcher();

    // The menu hosts see: held steady while a host has it open (`holder` is
    // that host's unique name), and replaced by the status item's newest menu
    // when it closes, when that host leaves the bus or the watcher changes
    // hands, or when the hold has lasted too long.
    void hold(const char* holder);
    void release();
    void show_newest_menu();

    // Whether someone is viewing the screen, as the title of the status
    // item's newest menu tells; while they are, the item asks for attention
    // and a desktop notification says so.
    void title_changed(const std::string& title);
    void notify();
    void close_notice();

    id status_item_;
    std::string name_;
    // The connection goes last: slots let go of it as they go.
    sd::Bus bus_;
    sd::Slot item_object_;
    sd::Slot menu_object_;
    sd::Slot disconnected_;
    sd::Slot watcher_match_;
    sd::Slot scheme_match_;
    sd::Slot scheme_call_;
    sd::Slot portal_match_;
    sd::Slot portal_call_;
    sd::Slot register_call_;
    sd::Slot holder_match_;
    sd::Source hold_timer_;
    sd::Slot notice_call_;
    objc::Owned shown_menu_;   // the menu hosts see, which may be older than the status item's
    std::string holder_;       // the host that has the menu open, or empty
    bool newer_menu_ = false;  // the status item has a menu that hosts do not see yet
    // The unique name of the portal's owner, the only sender whose changes
    // of the scheme count; empty while it has none.
    std::string portal_owner_;
    std::unique_ptr<Pixmaps> pixmaps_;
    std::uint32_t revision_ = 1;
    std::int32_t first_id_ = 1;  // the id of the shown menu's first item
    bool viewing_ = false;
    // The desktop notification about viewing: its id once the service gave
    // one, and whether a Notify is on its way.
    std::uint32_t notice_id_ = 0;
    bool notice_sent_ = false;
    bool dark_ = false;
    bool scheme_known_ = false;
    bool tried_read_ = false;    // the portal lacked ReadOne and was asked with Read
    bool said_waiting_ = false;  // that the session has no tray yet
};

}  // namespace tonvira::platform::tray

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

#include "platform/linux/sd.hpp"

namespace tonvira::platform::tray {

// Whether a session bus can be reached on which a tray watcher has an owner.
// Gives up after a bounded wait, and at once when there is no bus.
bool session_present();

class Item {
  public:
    // Exports `status_item`, which owns the result and outlives it, on a
    // connection of its own served by `event`. Null when no session bus can be
    // reached or the item's name cannot be had.
    static std::unique_ptr<Item> open(id status_item, sd_event* event);

    // Takes the objects and the name off the bus.
    ~Item() = default;
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;

    // The status item got a new menu; `replaced_items` is the number of items
    // the old one had, whose ids are never given again.
    void menu_changed(long replaced_items);
    // Its button got a new picture or tool tip.
    void icon_changed();
    void tool_tip_changed();

    const std::string& name() const { return name_; }

  private:
    explicit Item(id status_item) : status_item_(status_item) {}

    // What the handlers (tray_parts.hpp) need; they are plain functions so that
    // sd-bus can call them.
    friend struct Access;

    void set_dark(bool dark);
    void scheme_read();
    void register_with_watcher();

    id status_item_;
    std::string name_;
    // The connection goes last: slots let go of it as they go.
    sd::Bus bus_;
    sd::Slot item_object_;
    sd::Slot menu_object_;
    sd::Slot watcher_match_;
    sd::Slot scheme_match_;
    sd::Slot scheme_call_;
    sd::Slot register_call_;
    std::uint32_t revision_ = 1;
    std::int32_t first_id_ = 1;  // the id of the current menu's first item
    bool dark_ = false;
    bool scheme_known_ = false;
    bool tried_read_ = false;  // the portal lacked ReadOne and was asked with Read
};

}  // namespace tonvira::platform::tray

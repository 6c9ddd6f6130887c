// Which tray the icon goes into: a watcher of the newer kind
// (StatusNotifierItem) comes first; the dock into a tray of the older kind
// (XEmbed) is tried only without one, on an X display, and while it has not
// failed. The choice is a pure rule; TrayChoice follows it, loads the dock
// when it is first wanted and says which kind of tray the icon is in.
//
// Main thread only, like the items.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/linux/tray/dock.hpp"
#include "platform/linux/tray/sd.hpp"

namespace tonvira::platform::tray {

// The kind of tray an icon is in.
enum class Tray { none, status_notifier, xembed };

// What an item knows of the session's trays.
struct Trays {
    bool registered = false;       // a StatusNotifierItem watcher has the item
    bool watcher_missing = false;  // the last registration found no watcher, or it went
    bool x_display = false;        // the session names an X display
    bool dock_failed = false;      // the module could not be loaded, or GTK could not open it
    bool dock_up = false;          // the dock's icon is made: docked, or waiting for a tray
    bool docked = false;           // the dock's icon is in that tray
};

// What follows from it.
struct Plan {
    bool dock = false;     // the dock's icon should be up
    Tray in = Tray::none;  // the tray the icon is in now
    bool operator==(const Plan&) const = default;
};

Plan plan(const Trays& trays);

// The words on standard error when the icon is in a tray of a kind.
const char* in_tray_line(Tray tray);

// Whether the session names an X display.
bool x_display();

class TrayChoice {
  public:
    struct Events {
        std::function<void(Dock& dock)> loaded;        // give the new dock what it shows
        std::function<void(std::uint64_t id)> chosen;  // a row chosen in the dock's menu
        std::function<void()> docked_changed;          // the dock entered or left a tray
    };

    // For the icon known as `title`, its dock served by `event`.
    TrayChoice(sd_event* event, std::string title, Events events);
    TrayChoice(const TrayChoice&) = delete;
    TrayChoice& operator=(const TrayChoice&) = delete;

    // Goes into the tray that what is known calls for, says which kind it is
    // in when that changed, and gives it.
    Tray settle(bool registered, bool watcher_missing);

    // The dock, once loaded; null before.
    Dock* dock() const { return dock_.get(); }

  private:
    Trays trays(bool registered, bool watcher_missing) const;

    sd_event* event_;
    std::string title_;
    Events events_;
    std::unique_ptr<Dock> dock_;
    bool dock_failed_ = false;
    Tray said_in_ = Tray::none;  // the kind of tray the icon last said it was in
};

}  // namespace tonvira::platform::tray

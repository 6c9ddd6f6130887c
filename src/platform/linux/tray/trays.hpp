// Which tray the icon goes into: a watcher of the newer kind
// (StatusNotifierItem) comes first; the dock into a tray of the older kind
// (XEmbed) is tried only without one, once a watcher has been missing for a
// short grace, on an X display, and while it has not failed. The choice is a
// pure rule; TrayChoice follows it, times the grace, loads the dock when it
// is first wanted and says which kind of tray the icon is in.
//
// Main thread only, like the items.
#pragma once

#include <chrono>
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
    bool waited = true;            // the watcher has been missing for the grace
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
        std::function<void()> changed;  // the dock entered or left a tray, or the grace ended
    };

    // How long a watcher may be missing before the icon docks into a tray of
    // the older kind: xfce4-panel is both, and at login or when it restarts
    // its XEmbed tray may come up a moment before its watcher. Well within
    // the wait before the person is told that no tray shows the icon.
    static constexpr std::chrono::milliseconds watcher_grace{2000};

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
    void wait_for_watcher(bool registered, bool watcher_missing);
    static int on_grace_over(sd_event_source*, std::uint64_t, void* data);

    sd_event* event_;
    std::string title_;
    Events events_;
    std::unique_ptr<Dock> dock_;
    bool dock_failed_ = false;
    Tray said_in_ = Tray::none;  // the kind of tray the icon last said it was in
    sd::Source grace_timer_;     // while a missing watcher is waited for
    bool waited_ = false;        // it was missing for the whole grace
};

}  // namespace tonvira::platform::tray

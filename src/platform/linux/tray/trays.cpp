/*
 * Decides which kind of tray holds the icon and moves it there. settle() is the way in: it updates
 * the grace timer, gathers the facts into a Trays, has plan() judge them, and shows or hides the
 * dock to match. The timer only records that the grace is over and raises the changed event, so
 * the owner must call settle() again for the dock to come up.
 */
#include "platform/linux/tray/trays.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "platform/linux/tray/report.hpp"

namespace tonvira::platform::tray {

Plan plan(const Trays& trays) {
    Plan plan;
    const bool no_watcher = !trays.registered && trays.watcher_missing;
    plan.dock = no_watcher && trays.waited && trays.x_display && !trays.dock_failed;
    // A watcher wins even while the dock's icon is still in its tray; settle() then takes the dock
    // down.
    if (trays.registered) {
        plan.in = Tray::status_notifier;
    } else if (trays.dock_up && trays.docked) {
        plan.in = Tray::xembed;
    }
    return plan;
}

const char* in_tray_line(Tray tray) {
    switch (tray) {
        case Tray::status_notifier:
            return "tonvira-menu: the icon is in the system tray (StatusNotifierItem)\n";
        case Tray::xembed:
            return "tonvira-menu: the icon is in the system tray (XEmbed)\n";
        case Tray::none:
            break;
    }
    return "";
}

bool x_display() {
    const char* display = std::getenv("DISPLAY");
    return display && *display != '\0';
}

TrayChoice::TrayChoice(sd_event* event, std::string title, Events events)
    : event_(event), title_(std::move(title)), events_(std::move(events)) {}

Trays TrayChoice::trays(bool registered, bool watcher_missing) const {
    Trays now;
    now.registered = registered;
    now.watcher_missing = watcher_missing;
    now.x_display = x_display();
    now.dock_failed = dock_failed_;
    now.dock_up = dock_ && dock_->up();
    now.docked = dock_ && dock_->docked();
    now.waited = waited_;
    return now;
}

// A watcher that has the item, or has not answered yet, ends the wait; the
// next time one is missing the grace starts again.
void TrayChoice::wait_for_watcher(bool registered, bool watcher_missing) {
    if (registered || !watcher_missing) {
        grace_timer_.reset();
        waited_ = false;
        return;
    }
    // A running timer is left alone, so repeated calls do not lengthen the grace. Without a
    // display or a working dock there is nothing to wait for.
    if (waited_ || grace_timer_ || !x_display() || dock_failed_) return;
    if (!event_ || sd_event_add_time_relative(
                       event_, grace_timer_.out(), CLOCK_MONOTONIC,
                       static_cast<std::uint64_t>(std::chrono::microseconds(watcher_grace).count()),
                       0, on_grace_over, this) < 0)
        waited_ = true;  // without a timer, the older tray at once, as before
}

int TrayChoice::on_grace_over(sd_event_source*, std::uint64_t, void* data) {
    auto& self = *static_cast<TrayChoice*>(data);
    // Set before the event is raised, so that a settle() made from it finds the grace over.
    self.waited_ = true;
    self.grace_timer_.reset();
    if (self.events_.changed) self.events_.changed();
    return 0;
}

Tray TrayChoice::settle(bool registered, bool watcher_missing) {
    wait_for_watcher(registered, watcher_missing);
    Plan next = plan(trays(registered, watcher_missing));
    if (next.dock && !(dock_ && dock_->up())) {
        if (!dock_) {
            // Its events come from inside GTK, where the dock must stay.
            dock_ = Dock::load(event_, {events_.chosen, events_.changed});
            // A failed load is remembered, and plan() then stops asking for the dock, so loading
            // is not tried again.
            dock_failed_ = !dock_;
            if (dock_ && events_.loaded) events_.loaded(*dock_);
        }
        if (dock_) dock_->show(title_);
        // Showing or hiding may have changed what the dock reports, so the plan made before it is
        // out of date.
        next = plan(trays(registered, watcher_missing));
    } else if (!next.dock && dock_ && dock_->up()) {
        dock_->hide();
        next = plan(trays(registered, watcher_missing));
    }
    // Leaving a tray does not clear said_in_, so coming back to the same kind prints no second
    // line.
    if (next.in != Tray::none && next.in != said_in_) {
        said_in_ = next.in;
        say(in_tray_line(next.in));
    }
    return next.in;
}

}  // namespace tonvira::platform::tray

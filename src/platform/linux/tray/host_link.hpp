// The item's link to the hosts that show it: its registration with the
// panel's watcher (org.kde.StatusNotifierWatcher), made when the item is
// ready and again whenever a watcher appears, or drops the item while it
// is there (a few times at most); what a refusal means; whether
// a host of the watcher that took the item shows it, or the item is shown by
// other means; and the word to the person when nothing does.
//
// Main thread only, like the items.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/linux/tray/bus.hpp"
#include "platform/linux/tray/sd.hpp"
#include "platform/linux/tray/unseen.hpp"

namespace tonvira::platform::tray {

inline constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
inline constexpr const char* watcher_path = "/StatusNotifierWatcher";

class HostLink {
  public:
    struct Events {
        std::function<void()> watcher_changed;  // the watcher went, or a new one came
        std::function<void()> trays_changed;    // registered() or watcher_missing() changed
    };

    // For the item of the bus name `item_name`, known to the person as
    // `title` on a GNOME desktop or another; the wait for a host starts now.
    HostLink(sd_event* event, std::string item_name, std::string title, bool gnome, Events events);
    HostLink(const HostLink&) = delete;
    HostLink& operator=(const HostLink&) = delete;

    // Follows the watcher and its hosts on `bus`; false when it cannot.
    bool follow(sd_bus* bus);
    // Registers the item with the watcher, now and whenever one appears. No
    // watcher is started for it: one that appears later is told when it does.
    void start();

    // Whether a watcher has the item.
    bool registered() const { return !taker_.empty(); }
    // Whether the last registration found no watcher, or the watcher went.
    bool watcher_missing() const { return missing_; }

    // Whether the picture is shown to the person by other means than a host
    // of this protocol (docked in an older kind of tray, say).
    void set_shown_elsewhere(bool shown);
    // The "no tray" word taken back as the process ends, within `usec`.
    void take_back_notice(std::uint64_t usec) { unseen_.take_back(usec); }
    // Whether the person can see the item: the watcher that took it says a
    // host is registered, or it is shown elsewhere.
    bool shown() const { return hosted_ || shown_elsewhere_; }

  private:
    void register_item();
    void dropped();
    void ask_hosts();
    void set_hosted(bool hosted);
    void on_watcher(const std::string& owner);
    static int on_registered(sd_bus_message* answer, void* data, sd_bus_error*);
    static int on_hosts_answer(sd_bus_message* answer, void* data, sd_bus_error*);
    static int on_hosts_changed(sd_bus_message* signal, void* data, sd_bus_error*);
    static int on_register_again(sd_event_source*, std::uint64_t, void* data);

    sd_event* event_;
    std::string item_name_;
    Events events_;
    sd_bus* bus_ = nullptr;
    NameOwner watcher_;
    std::string taker_;     // the unique name of the watcher that took the item, or empty
    bool missing_ = false;  // the last registration found no watcher, or it went
    bool started_ = false;
    int drops_ = 0;  // by the watcher there is, of the item while it was there
    sd::Source again_;
    sd::Slot register_call_;
    sd::Slot hosts_match_;
    sd::Slot hosts_call_;
    bool hosted_ = false;
    bool shown_elsewhere_ = false;
    Unseen unseen_;
};

}  // namespace tonvira::platform::tray

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/tray/bus.hpp"
#include "platform/linux/tray/sd.hpp"

namespace tonvira::platform::tray {

// Desktop notifications (org.freedesktop.Notifications): one notice, shown
// again in place when it changes. Every call is asynchronous and bounded, at
// most one Notify is on its way, and what the service says is taken only from
// the name's current owner and only about our own live notice: a service that
// is silent, fails, floods or restarts changes nothing but the notice.
class Notices {
  public:
    struct Events {
        std::function<void()> action;  // the person chose the notice's action
        std::function<void()> closed;  // the notice was dismissed, or ended by the service
    };

    // On a connection of its own served by `event`, for the application
    // `application`; null without a session bus.
    static std::unique_ptr<Notices> open(sd_event* event, std::string application, Events events);

    ~Notices();
    Notices(const Notices&) = delete;
    Notices& operator=(const Notices&) = delete;

    // Shows the notice, or shows it again in place when it differs from the
    // one up. `action`, when not empty, labels its one action, offered where
    // the service has actions. A `lasting` notice is critical and stays until
    // it is withdrawn or the person dismisses it; any other comes and goes as
    // the desktop's notices do.
    void show(const std::string& title, const std::string& body, const std::string& action,
              bool lasting = true);
    // Closes the notice, or the one on its way once the service answers.
    void withdraw();
    // Serves this connection alone until the notice wanted has reached the
    // service (it answered, failed or is not there), for at most `usec`: a
    // process that ends right after showing one does not lose it.
    void flush(std::uint64_t usec);
    // Whether its connection still serves; a bus that went needs new Notices.
    bool connected() const { return sd_bus_is_open(bus_.get()) > 0; }

    // The key of the action in the protocol.
    static constexpr const char* action_key = "act";

  private:
    struct Shown {
        std::string title;
        std::string body;
        std::string action;
        bool lasting = true;
        bool operator==(const Shown&) const = default;
    };

    Notices(std::string application, Events events);
    void notify();
    void close();
    void ask_capabilities();
    bool on_its_way() const;
    static int on_notified(sd_bus_message* answer, void* data, sd_bus_error*);
    static int on_capabilities(sd_bus_message* answer, void* data, sd_bus_error*);
    void on_owner_changed(const std::string& owner);
    static int on_action(sd_bus_message* signal, void* data, sd_bus_error*);
    static int on_closed(sd_bus_message* signal, void* data, sd_bus_error*);

    std::string application_;
    Events events_;
    sd::Bus bus_;
    NameOwner owner_;  // the service's, the only sender heard
    sd::Slot action_match_;
    sd::Slot closed_match_;
    sd::Slot capabilities_call_;
    sd::Slot notify_call_;
    bool capabilities_known_ = false;
    bool actions_ = false;         // the service offers actions
    std::optional<Shown> wanted_;  // what should be up, while something should
    Shown sent_;                   // what the notice up, or on its way, shows
    bool sending_ = false;         // a Notify is on its way
    bool dismissed_ = false;       // the person closed the notice that was wanted
    std::uint32_t id_ = 0;         // the service's id of our notice that is up
};

}  // namespace tonvira::platform::tray

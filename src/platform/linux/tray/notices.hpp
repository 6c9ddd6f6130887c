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
//
// However late the service answers, at most one notice of ours is up: no
// fresh notice goes while one is unanswered, and an answer that comes after
// any bound is still taken, the notice then shown as wanted or closed.
class Notices {
  public:
    struct Events {
        std::function<void()> action;  // the person chose the notice's action
        std::function<void()> closed;  // the notice was dismissed, or ended by the service
        // The service answered the Notify of the notice as it is wanted now,
        // showing it or refusing it: nothing of it is on its way any more.
        std::function<void()> answered;
    };

    // How long a Notify may go unanswered before the notice is given up,
    // with one line on standard error: a service started on demand on a
    // loaded machine takes seconds, and one that takes this long is stuck.
    static constexpr std::uint64_t give_up_usec = 25'000'000;

    // On a connection of its own served by `event`, for the application
    // `application`; null without a session bus.
    static std::unique_ptr<Notices> open(sd_event* event, std::string application, Events events,
                                         std::uint64_t give_up_after_usec = give_up_usec);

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
    // Serves this connection alone until what is wanted has reached the
    // service, for at most `usec`: a notice shown, until its Notify is
    // answered (or failed, or given up); a notice withdrawn, until its close
    // is written, after the answer that brings the id to close when its
    // Notify is unanswered. A process that ends right after showing or
    // withdrawing one does not lose it; a service that answers later than
    // that is not waited for.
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

    // A call to the service whose answer is taken whenever it comes, and a
    // deadline after which it is no longer waited for.
    struct Asked {
        sd::Slot call;
        sd::Source due;
        bool overdue = false;
        bool unanswered() const { return bool(call); }
        bool awaited() const { return call && !overdue; }
    };

    // What is known of the service that owns the name now.
    struct Service {
        Asked capabilities;     // overdue: the notice goes without an action until they come
        bool actions = false;   // it offers actions
        bool markup = false;    // it reads bodies as markup, where text must be escaped
        bool given_up = false;  // a Notify of ours went unanswered too long, which was said
    };

    Notices(std::string application, Events events, std::uint64_t give_up_after_usec);
    void notify();
    void close();
    void ask_capabilities();
    bool on_its_way() const;
    bool waits_for_capabilities() const;
    bool ask(Asked& asked, sd_bus_message* call, sd_bus_message_handler_t answered,
             std::uint64_t usec, sd_event_time_handler_t overdue);
    static int on_notified(sd_bus_message* answer, void* data, sd_bus_error*);
    static int on_notify_overdue(sd_event_source*, std::uint64_t, void* data);
    static int on_capabilities(sd_bus_message* answer, void* data, sd_bus_error*);
    static int on_capabilities_overdue(sd_event_source*, std::uint64_t, void* data);
    void on_owner_changed(const std::string& owner);
    static int on_action(sd_bus_message* signal, void* data, sd_bus_error*);
    static int on_closed(sd_bus_message* signal, void* data, sd_bus_error*);

    std::string application_;
    Events events_;
    std::uint64_t give_up_usec_;
    sd::Bus bus_;
    NameOwner owner_;  // the service's, the only sender heard
    sd::Slot action_match_;
    sd::Slot closed_match_;
    Service service_;
    Asked notify_;                 // overdue: given up, but its answer is still taken
    std::optional<Shown> wanted_;  // what should be up, while something should
    Shown sent_;                   // what the notice up, or on its way, shows
    bool dismissed_ = false;       // the person closed the notice that was wanted
    std::uint32_t id_ = 0;         // the service's id of our notice that is up
    std::uint32_t early_act_ = 0;  // an action chosen on a notice whose id is yet to come
};

}  // namespace tonvira::platform::tray

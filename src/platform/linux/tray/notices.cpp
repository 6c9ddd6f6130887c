// Desktop notifications (org.freedesktop.Notifications): one notice, shown,
// replaced in place and closed with asynchronous calls on a connection of
// its own, so that a service that is slow, missing or hostile holds nothing
// else up. A lasting notice is critical and never expires: it stays until it
// is withdrawn or the person dismisses it; any other is of normal urgency
// and expires when the service sees fit.
#include "platform/linux/tray/notices.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/linux/tray/report.hpp"

namespace tonvira::platform::tray {
namespace {

constexpr const char* notifications_name = "org.freedesktop.Notifications";
constexpr const char* notifications_path = "/org/freedesktop/Notifications";

// The program's desktop entry, by which desktops group its notices, and the
// name of its icon, which is the same; set when the program is built.
constexpr const char* desktop_entry = TONVIRA_DESKTOP_ENTRY;

constexpr std::uint8_t normal = 1;
constexpr std::uint8_t critical = 2;
constexpr std::int32_t never_expires = 0;
constexpr std::int32_t as_the_service_sees_fit = -1;

// The monotonic clock, which sd-event counts in microseconds.
std::uint64_t now_usec() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// When a deadline's timer fires; never for none.
std::uint64_t due_of(const sd::Source& due) {
    std::uint64_t at = 0;
    if (!due || sd_event_source_get_time(due.get(), &at) < 0) return UINT64_MAX;
    return at;
}

// Whether a service that reads bodies as markup would read `text` otherwise
// than as it is written.
bool marked_up(std::string_view text) {
    return text.find_first_of("&<>") != std::string_view::npos;
}

// `text` as plain text in the body markup, so that a name the notice gives,
// however it is spelt, shows as written rather than as markup (a link, say)
// or not at all.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string signal_rule(const char* member) {
    return std::string("type='signal',path='") + notifications_path + "',interface='" +
           notifications_name + "',member='" + member + "'";
}

}  // namespace

Notices::Notices(std::string application, Events events, std::uint64_t give_up_after_usec)
    : application_(std::move(application)),
      events_(std::move(events)),
      give_up_usec_(give_up_after_usec) {}

Notices::~Notices() = default;

std::unique_ptr<Notices> Notices::open(sd_event* event, std::string application, Events events,
                                       std::uint64_t give_up_after_usec) {
    std::unique_ptr<Notices> notices(
        new Notices(std::move(application), std::move(events), give_up_after_usec));
    if (sd_bus_open_user(notices->bus_.out()) < 0) return nullptr;
    sd_bus* bus = notices->bus_.get();
    Notices* self = notices.get();
    if (sd_bus_attach_event(bus, event, SD_EVENT_PRIORITY_NORMAL) < 0 ||
        !self->owner_.follow(bus, notifications_name,
                             [self](const std::string& owner) { self->on_owner_changed(owner); }) ||
        sd_bus_add_match_async(bus, self->action_match_.out(), signal_rule("ActionInvoked").c_str(),
                               on_action, nullptr, self) < 0 ||
        sd_bus_add_match_async(bus, self->closed_match_.out(),
                               signal_rule("NotificationClosed").c_str(), on_closed, nullptr,
                               self) < 0)
        return nullptr;
    self->ask_capabilities();
    return notices;
}

void Notices::show(const std::string& title, const std::string& body, const std::string& action,
                   bool lasting) {
    Shown shown{title, body, action, lasting};
    if (wanted_ && *wanted_ == shown) return;
    wanted_ = std::move(shown);
    notify();
}

void Notices::withdraw() {
    wanted_.reset();
    dismissed_ = false;
    close();
}

// Sends the call with no bound of the bus's own (sd-bus takes UINT64_MAX for
// none), so that its answer is taken however late it comes, and calls
// `overdue` once `usec` has passed without it. False when it was not sent.
bool Notices::ask(Asked& asked, sd_bus_message* call, sd_bus_message_handler_t answered,
                  std::uint64_t usec, sd_event_time_handler_t overdue) {
    asked = Asked{};
    if (sd_bus_call_async(bus_.get(), asked.call.out(), call, answered, this, UINT64_MAX) < 0) {
        asked.call.reset();
        return false;
    }
    // Without a clock the answer is still taken, but nothing waits for it.
    sd_event* event = sd_bus_get_event(bus_.get());
    if (!event || sd_event_add_time_relative(event, asked.due.out(), CLOCK_MONOTONIC, usec, 0,
                                             overdue, this) < 0)
        asked.overdue = true;
    return true;
}

// Whether what is wanted waits for the service's capabilities: its action,
// or a body that reads otherwise as markup.
bool Notices::waits_for_capabilities() const {
    return service_.capabilities.awaited() &&
           (!wanted_->action.empty() || marked_up(wanted_->body));
}

// Sends what is wanted, unless it is up already, the person dismissed it, a
// Notify is unanswered (its answer sends what is wanted then), or it waits
// for the service's capabilities (their answer, or their deadline, does).
// The action is offered only where the service has actions, and the body
// escaped where the service reads markup.
void Notices::notify() {
    if (!wanted_ || dismissed_ || notify_.unanswered()) return;
    if (waits_for_capabilities()) return;
    Shown offer = *wanted_;
    if (!service_.actions) offer.action.clear();
    if (service_.markup) offer.body = escaped(offer.body);
    if (id_ != 0 && sent_ == offer) return;
    const sd::Message call = method_call(bus_.get(), notifications_name, notifications_path,
                                         notifications_name, "Notify");
    if (!call) return;
    sd_bus_message* m = call.get();
    sd_bus_message_append(m, "susss", application_.c_str(), id_, desktop_entry, offer.title.c_str(),
                          offer.body.c_str());
    if (!offer.action.empty()) {
        sd_bus_message_append(m, "as", 2, action_key, offer.action.c_str());
    } else {
        sd_bus_message_append(m, "as", 0);
    }
    const bool lasting = offer.lasting;
    sd_bus_message_append(m, "a{sv}", 2, "urgency", "y", lasting ? critical : normal,
                          "desktop-entry", "s", desktop_entry);
    if (sd_bus_message_append(m, "i", lasting ? never_expires : as_the_service_sees_fit) < 0 ||
        !ask(notify_, m, on_notified, give_up_usec_, on_notify_overdue))
        return;
    sent_ = std::move(offer);
}

// Whether what is wanted has yet to reach the service: for a notice wanted,
// the capabilities it waits for, or its Notify, are awaited; for one
// withdrawn, the answer to its Notify (which closes it), or the close itself
// is still in this end of the connection.
bool Notices::on_its_way() const {
    if (!wanted_) {
        std::uint64_t queued = 0;
        return notify_.unanswered() ||
               (sd_bus_get_n_queued_write(bus_.get(), &queued) >= 0 && queued > 0);
    }
    return !dismissed_ && (notify_.awaited() || waits_for_capabilities());
}

void Notices::flush(std::uint64_t usec) {
    sd_bus* bus = bus_.get();
    const std::uint64_t deadline = now_usec() + usec;
    while (on_its_way()) {
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0) return;
        if (processed > 0) continue;
        // The loop's timers do not run here: their deadlines are kept by hand.
        const std::uint64_t now = now_usec();
        const std::uint64_t capabilities_due =
            service_.capabilities.awaited() ? due_of(service_.capabilities.due) : UINT64_MAX;
        const std::uint64_t notify_due = notify_.awaited() ? due_of(notify_.due) : UINT64_MAX;
        if (capabilities_due <= now) {
            on_capabilities_overdue(nullptr, now, this);
        } else if (notify_due <= now) {
            on_notify_overdue(nullptr, now, this);
        } else if (now >= deadline ||
                   sd_bus_wait(bus, std::min({deadline, capabilities_due, notify_due}) - now) < 0) {
            return;
        }
    }
}

void Notices::close() {
    if (notify_.unanswered() || id_ == 0) return;
    const sd::Message call = method_call(bus_.get(), notifications_name, notifications_path,
                                         notifications_name, "CloseNotification");
    const std::uint32_t closed = std::exchange(id_, 0);
    if (!call || sd_bus_message_append(call.get(), "u", closed) < 0) return;
    sd_bus_message_set_expect_reply(call.get(), 0);
    sd_bus_send(bus_.get(), call.get(), nullptr);
}

// The answer to our Notify, however late: the id of the notice the service
// shows, which is then shown as wanted, or closed when no longer wanted.
int Notices::on_notified(sd_bus_message* answer, void* data, sd_bus_error*) {
    auto& self = *static_cast<Notices*>(data);
    self.notify_ = Asked{};
    std::uint32_t id = 0;
    // No service, one that fails, or an id of 0: there is nothing up to
    // replace or close.
    if (sd_bus_message_is_method_error(answer, nullptr) ||
        sd_bus_message_read(answer, "u", &id) < 0)
        id = 0;
    self.id_ = id;
    const std::uint32_t early = std::exchange(self.early_act_, 0);
    if (!self.wanted_) {
        self.close();
        return 1;
    }
    if (id != 0) {
        // Changed, or its action offered, while it was on its way.
        self.notify();
        if (early == id && !self.dismissed_ && !self.wanted_->action.empty() && self.events_.action)
            self.events_.action();
    }
    if (self.wanted_ && !self.notify_.unanswered() && self.events_.answered)
        self.events_.answered();
    return 1;
}

// Given up: said once for the service, and no fresh notice goes to it, since
// its answer, whenever it comes, may be for a notice it shows.
int Notices::on_notify_overdue(sd_event_source*, std::uint64_t, void* data) {
    auto& self = *static_cast<Notices*>(data);
    if (std::exchange(self.notify_.overdue, true) || std::exchange(self.service_.given_up, true))
        return 0;
    say("tonvira-menu: the notification service did not answer; its notice is given up\n");
    return 0;
}

void Notices::ask_capabilities() {
    const sd::Message call = method_call(bus_.get(), notifications_name, notifications_path,
                                         notifications_name, "GetCapabilities");
    // Without an answer the service is taken to have no actions and to read
    // no markup.
    if (!call || !ask(service_.capabilities, call.get(), on_capabilities, answer_usec,
                      on_capabilities_overdue)) {
        service_.capabilities = Asked{};
        service_.actions = false;
        service_.markup = false;
    }
}

int Notices::on_capabilities(sd_bus_message* answer, void* data, sd_bus_error*) {
    auto& self = *static_cast<Notices*>(data);
    self.service_.capabilities = Asked{};
    self.service_.actions = false;
    self.service_.markup = false;
    const char* each = nullptr;
    if (!sd_bus_message_is_method_error(answer, nullptr) &&
        sd_bus_message_enter_container(answer, 'a', "s") >= 0) {
        // A list bounded by the message; only two entries are looked for.
        while (sd_bus_message_read_basic(answer, 's', &each) > 0) {
            if (std::string_view(each) == "actions") self.service_.actions = true;
            if (std::string_view(each) == "body-markup") self.service_.markup = true;
        }
    }
    // Late, they may bring the action, or the escaped body, to the notice up.
    self.notify();
    return 1;
}

// The notice goes without an action for now; their answer may add it.
int Notices::on_capabilities_overdue(sd_event_source*, std::uint64_t, void* data) {
    auto& self = *static_cast<Notices*>(data);
    if (std::exchange(self.service_.capabilities.overdue, true)) return 0;
    self.notify();
    return 0;
}

// A service that went took its notices along; one that comes shows the
// notice that is wanted, unless the person had dismissed it. A Notify still
// awaited stays so: the bus hands it to a service it starts on demand. One
// given up is not waited for by the next service.
void Notices::on_owner_changed(const std::string& owner) {
    id_ = 0;
    early_act_ = 0;
    if (owner.empty()) return;
    if (notify_.overdue) notify_ = Asked{};
    service_ = Service{};
    ask_capabilities();
}

int Notices::on_action(sd_bus_message* signal, void* data, sd_bus_error*) {
    auto& self = *static_cast<Notices*>(data);
    std::uint32_t id = 0;
    const char* key = nullptr;
    if (!self.owner_.sent(signal) || sd_bus_message_read(signal, "us", &id, &key) < 0 || id == 0 ||
        std::string_view(key) != action_key || !self.wanted_ || self.wanted_->action.empty())
        return 0;
    if (id != self.id_) {
        // Chosen on the notice the service shows before it told us its id:
        // taken once the id comes, if it is this one.
        if (self.id_ == 0 && self.notify_.unanswered()) self.early_act_ = id;
        return 0;
    }
    if (self.events_.action) self.events_.action();
    return 0;
}

int Notices::on_closed(sd_bus_message* signal, void* data, sd_bus_error*) {
    auto& self = *static_cast<Notices*>(data);
    std::uint32_t id = 0;
    if (!self.owner_.sent(signal) || sd_bus_message_read(signal, "u", &id) < 0 || id == 0 ||
        id != self.id_)
        return 0;
    self.id_ = 0;
    if (self.wanted_) self.dismissed_ = true;
    if (self.events_.closed) self.events_.closed();
    return 0;
}

}  // namespace tonvira::platform::tray

// Desktop notifications (org.freedesktop.Notifications): one notice, shown,
// replaced in place and closed with asynchronous calls on a connection of
// its own, so that a service that is slow, missing or hostile holds nothing
// else up. A lasting notice is critical and never expires: it stays until it
// is withdrawn or the person dismisses it; any other is of normal urgency
// and expires when the service sees fit.
#include "platform/linux/tray/notices.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tonvira::platform::tray {
namespace {

constexpr const char* notifications_name = "org.freedesktop.Notifications";
constexpr const char* notifications_path = "/org/freedesktop/Notifications";

constexpr std::uint8_t normal = 1;
constexpr std::uint8_t critical = 2;
constexpr std::int32_t never_expires = 0;
constexpr std::int32_t as_the_service_sees_fit = -1;

std::string signal_rule(const char* member) {
    return std::string("type='signal',path='") + notifications_path + "',interface='" +
           notifications_name + "',member='" + member + "'";
}

}  // namespace

Notices::Notices(std::string application, Events events)
    : application_(std::move(application)), events_(std::move(events)) {}

Notices::~Notices() = default;

std::unique_ptr<Notices> Notices::open(sd_event* event, std::string application, Events events) {
    std::unique_ptr<Notices> notices(new Notices(std::move(application), std::move(events)));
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

// Sends what is wanted, unless it is up already, the person dismissed it, a
// Notify is on its way (its answer sends what is wanted then), or the
// service's capabilities are not known yet (their answer does).
void Notices::notify() {
    if (!wanted_ || dismissed_ || sending_ || !capabilities_known_) return;
    if (id_ != 0 && sent_ == *wanted_) return;
    const sd::Message call = method_call(bus_.get(), notifications_name, notifications_path,
                                         notifications_name, "Notify");
    if (!call) return;
    sd_bus_message* m = call.get();
    sd_bus_message_append(m, "susss", application_.c_str(), id_, "", wanted_->title.c_str(),
                          wanted_->body.c_str());
    if (actions_ && !wanted_->action.empty()) {
        sd_bus_message_append(m, "as", 2, action_key, wanted_->action.c_str());
    } else {
        sd_bus_message_append(m, "as", 0);
    }
    const bool lasting = wanted_->lasting;
    sd_bus_message_append(m, "a{sv}", 1, "urgency", "y", lasting ? critical : normal);
    if (sd_bus_message_append(m, "i", lasting ? never_expires : as_the_service_sees_fit) < 0 ||
        sd_bus_call_async(bus_.get(), notify_call_.out(), m, on_notified, this, answer_usec) < 0)
        return;
    sending_ = true;
    sent_ = *wanted_;
}

// Whether the notice wanted has yet to reach the service: the capabilities
// it waits for, or its Notify, are unanswered.
bool Notices::on_its_way() const {
    return wanted_ && !dismissed_ && (!capabilities_known_ || sending_);
}

void Notices::flush(std::uint64_t usec) {
    using Clock = std::chrono::steady_clock;
    sd_bus* bus = bus_.get();
    const auto deadline = Clock::now() + std::chrono::microseconds(usec);
    while (on_its_way()) {
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0) return;
        if (processed > 0) continue;
        const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0 || sd_bus_wait(bus, static_cast<std::uint64_t>(left.count())) < 0)
            return;
    }
}

void Notices::close() {
    if (sending_ || id_ == 0) return;
    const sd::Message call = method_call(bus_.get(), notifications_name, notifications_path,
                                         notifications_name, "CloseNotification");
    const std::uint32_t closed = std::exchange(id_, 0);
    if (!call || sd_bus_message_append(call.get(), "u", closed) < 0) return;
    sd_bus_message_set_expect_reply(call.get(), 0);
    sd_bus_send(bus_.get(), call.get(), nullptr);
}

int Notices::on_notified(sd_bus_message* answer, void* data, sd_bus_error*) {
    auto& self = *static_cast<Notices*>(data);
    self.sending_ = false;
    std::uint32_t id = 0;
    // No service, one that fails or is silent, or an id of 0: there is
    // nothing up to replace or close.
    if (sd_bus_message_is_method_error(answer, nullptr) ||
        sd_bus_message_read(answer, "u", &id) < 0)
        id = 0;
    self.id_ = id;
    if (!self.wanted_) {
        self.close();
    } else if (id != 0) {
        // Changed while it was on its way.
        self.notify();
    }
    return 1;
}

void Notices::ask_capabilities() {
    capabilities_known_ = false;
    const sd::Message call = method_call(bus_.get(), notifications_name, notifications_path,
                                         notifications_name, "GetCapabilities");
    // Without an answer the service is taken to have no actions.
    if (!call || sd_bus_call_async(bus_.get(), capabilities_call_.out(), call.get(),
                                   on_capabilities, this, answer_usec) < 0) {
        capabilities_known_ = true;
        actions_ = false;
    }
}

int Notices::on_capabilities(sd_bus_message* answer, void* data, sd_bus_error*) {
    auto& self = *static_cast<Notices*>(data);
    self.capabilities_known_ = true;
    self.actions_ = false;
    const char* each = nullptr;
    if (!sd_bus_message_is_method_error(answer, nullptr) &&
        sd_bus_message_enter_container(answer, 'a', "s") >= 0) {
        // A list bounded by the message; only one entry is looked for.
        while (sd_bus_message_read_basic(answer, 's', &each) > 0) {
            if (std::string_view(each) == "actions") self.actions_ = true;
        }
    }
    self.notify();
    return 1;
}

// A service that went took its notices along; one that comes shows the
// notice that is wanted, unless the person had dismissed it.
void Notices::on_owner_changed(const std::string& owner) {
    id_ = 0;
    if (!owner.empty()) ask_capabilities();
}

int Notices::on_action(sd_bus_message* signal, void* data, sd_bus_error*) {
    auto& self = *static_cast<Notices*>(data);
    std::uint32_t id = 0;
    const char* key = nullptr;
    if (!self.owner_.sent(signal) || sd_bus_message_read(signal, "us", &id, &key) < 0 || id == 0 ||
        id != self.id_ || std::string_view(key) != action_key || !self.wanted_ ||
        self.wanted_->action.empty())
        return 0;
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

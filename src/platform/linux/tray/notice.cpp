// Desktop notifications (org.freedesktop.Notifications): one notice at a
// time, shown and closed with asynchronous calls on a connection of its own,
// so that a service that is slow or missing holds nothing else up.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/linux/tray/parts.hpp"
#include "platform/linux/tray/tray.hpp"

namespace tonvira::platform::tray {

std::unique_ptr<Notices> Notices::open(sd_event* event, std::string application) {
    std::unique_ptr<Notices> notices(new Notices);
    notices->application_ = std::move(application);
    if (sd_bus_open_user(notices->bus_.out()) < 0 ||
        sd_bus_attach_event(notices->bus_.get(), event, SD_EVENT_PRIORITY_NORMAL) < 0)
        return nullptr;
    return notices;
}

Notices::~Notices() = default;

// Shows the notice, unless one is up or on its way; its answer closes it if
// it was withdrawn meanwhile.
void Notices::show(const std::string& title, const std::string& body) {
    wanted_ = true;
    if (sent_ || id_ != 0) return;
    const sd::Message call = method_call(bus_.get(), notifications_name, notifications_path,
                                         notifications_name, "Notify");
    if (!call) return;
    constexpr std::int32_t default_expiry = -1;
    sd_bus_message_append(call.get(), "susss", application_.c_str(), 0u, "", title.c_str(),
                          body.c_str());
    sd_bus_message_append(call.get(), "as", 0);
    sd_bus_message_append(call.get(), "a{sv}", 0);
    if (sd_bus_message_append(call.get(), "i", default_expiry) < 0 ||
        sd_bus_call_async(bus_.get(), call_.out(), call.get(), Access::on_notified, this,
                          answer_usec) < 0)
        return;
    sent_ = true;
}

void Notices::withdraw() {
    wanted_ = false;
    Access::close_notice(*this);
}

void Access::close_notice(Notices& notices) {
    if (notices.sent_ || notices.id_ == 0) return;
    const sd::Message call = method_call(notices.bus_.get(), notifications_name, notifications_path,
                                         notifications_name, "CloseNotification");
    const std::uint32_t closed = std::exchange(notices.id_, 0);
    if (!call || sd_bus_message_append(call.get(), "u", closed) < 0) return;
    sd_bus_message_set_expect_reply(call.get(), 0);
    sd_bus_send(notices.bus_.get(), call.get(), nullptr);
}

int Access::on_notified(sd_bus_message* answer, void* data, sd_bus_error*) {
    auto& notices = *static_cast<Notices*>(data);
    notices.sent_ = false;
    std::uint32_t id = 0;
    // No service, or one that fails: there is nothing to close.
    if (sd_bus_message_is_method_error(answer, nullptr) ||
        sd_bus_message_read(answer, "u", &id) < 0)
        id = 0;
    notices.id_ = id;
    if (!notices.wanted_) close_notice(notices);
    return 1;
}

}  // namespace tonvira::platform::tray

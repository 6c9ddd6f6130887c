// The word the item gives when someone starts viewing the screen: while the
// status item's menu says so, the item's status asks for attention and one
// desktop notification (org.freedesktop.Notifications) shows the menu's
// title; it is closed when the viewing ends. The menu says so with one fixed
// title, so a notice once shown never needs another text. Every call is asynchronous, and
// without a notification service nothing more happens.
#include <cstdint>
#include <string>
#include <utility>

#include "core/model.hpp"
#include "platform/linux/tray/parts.hpp"

namespace tonvira::platform::tray {

void Item::title_changed(const std::string& title) {
    const bool viewing = title == model::viewing_title;
    if (viewing == viewing_) return;
    viewing_ = viewing;
    sd_bus_emit_signal(bus_.get(), item_path, item_interface, "NewStatus", "s",
                       viewing ? "NeedsAttention" : "Active");
    if (viewing) {
        sd_bus_emit_signal(bus_.get(), item_path, item_interface, "NewAttentionIcon", "");
        notify();
    } else {
        close_notice();
    }
}

// Shows the notice, unless one is on its way; its answer closes it if the
// viewing has ended meanwhile.
void Item::notify() {
    if (notice_sent_) return;
    const sd::Message call = method_call(bus_.get(), notifications_name, notifications_path,
                                         notifications_name, "Notify");
    if (!call) return;
    constexpr std::int32_t default_expiry = -1;
    sd_bus_message_append(call.get(), "susss", "tonvira", notice_id_, "",
                          model::viewing_title.data(), "");
    sd_bus_message_append(call.get(), "as", 0);
    sd_bus_message_append(call.get(), "a{sv}", 0);
    if (sd_bus_message_append(call.get(), "i", default_expiry) < 0 ||
        sd_bus_call_async(bus_.get(), notice_call_.out(), call.get(), Access::on_notified, this,
                          answer_usec) < 0)
        return;
    notice_sent_ = true;
}

void Item::close_notice() {
    if (notice_sent_ || notice_id_ == 0) return;
    const sd::Message call = method_call(bus_.get(), notifications_name, notifications_path,
                                         notifications_name, "CloseNotification");
    const std::uint32_t closed = std::exchange(notice_id_, 0);
    if (!call || sd_bus_message_append(call.get(), "u", closed) < 0) return;
    sd_bus_message_set_expect_reply(call.get(), 0);
    sd_bus_send(bus_.get(), call.get(), nullptr);
}

int Access::on_notified(sd_bus_message* answer, void* data, sd_bus_error*) {
    Item& item = of(data);
    item.notice_sent_ = false;
    std::uint32_t id = 0;
    // No service, or one that fails: there is nothing to replace or close.
    if (sd_bus_message_is_method_error(answer, nullptr) ||
        sd_bus_message_read(answer, "u", &id) < 0)
        id = 0;
    item.notice_id_ = id;
    if (!item.viewing_) item.close_notice();
    return 1;
}

}  // namespace tonvira::platform::tray

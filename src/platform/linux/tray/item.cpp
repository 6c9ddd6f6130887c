// A status item on the bus (org.kde.StatusNotifierItem): the item's name and
// objects, the properties a host reads and the signals that tell it of a
// change. Its menu, the watcher and the portal, whether a host shows it, the
// pictures, and what makes a desktop session are in menu.cpp, watcher.cpp,
// unseen.cpp, pixmaps.cpp and session.cpp.
#include "platform/linux/tray/tray.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/tray/parts.hpp"
#include "platform/linux/tray/xembed.hpp"

namespace tonvira::platform::tray {

namespace {

// Numbers the items of this process in their names, from 1.
std::atomic<unsigned> items_made{0};

// Set by tests; empty for the default.
std::function<void(const std::string&)>& failure_handler() {
    static std::function<void(const std::string&)> handler;
    return handler;
}

// An icon that cannot be seen must not run on unseen, polling for nobody:
// the person would think it there. So it says why and ends, as a front end
// that cannot start does.
[[noreturn]] void report_and_exit(const std::string& why) {
    std::fputs(("tonvira-menu: " + why + "\n").c_str(), stderr);
    std::fflush(nullptr);
    // At once, as Quit does: other threads may still be asking the service.
    std::_Exit(1);
}

int reply_empty(sd_bus_message* call, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(call, "");
}

}  // namespace

void bus_failed(const std::string& why) {
    if (const auto& handler = failure_handler()) {
        handler(why);
    } else {
        report_and_exit(why);
    }
}

sd::Message call_within(sd_bus* bus, sd_bus_message* call, std::uint64_t usec) {
    struct Waiting {
        sd::Message reply;
        bool done = false;
    } waiting;
    auto on_reply = [](sd_bus_message* answer, void* data, sd_bus_error*) -> int {
        auto& into = *static_cast<Waiting*>(data);
        into.done = true;
        if (!sd_bus_message_is_method_error(answer, nullptr))
            into.reply = sd::Message(sd_bus_message_ref(answer));
        return 1;
    };
    sd::Slot slot;
    if (sd_bus_call_async(bus, slot.out(), call, on_reply, &waiting, usec) < 0) return {};
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::microseconds(usec);
    while (!waiting.done) {
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0) break;
        if (processed > 0) continue;
        const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0 || sd_bus_wait(bus, static_cast<std::uint64_t>(left.count())) < 0)
            break;
    }
    return std::move(waiting.reply);
}

sd::Message method_call(sd_bus* bus, const char* destination, const char* path,
                        const char* interface, const char* member) {
    sd::Message call;
    if (sd_bus_message_new_method_call(bus, call.out(), destination, path, interface, member) < 0)
        return {};
    return call;
}

int Access::get_text(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                     void* data, sd_bus_error*) {
    const std::string_view name = property;
    const char* value = "";
    if (name == "Category") {
        value = "ApplicationStatus";
    } else if (name == "Id" || name == "Title") {
        value = of(data).title_.c_str();
    } else if (name == "Status") {
        value = of(data).attention_ ? "NeedsAttention" : "Active";
    } else if (name == "IconName" || (name == "AttentionIconName" && of(data).attention_)) {
        if (of(data).names_recoloured_) value = of(data).icon_name_.c_str();
    } else if (name == "IconThemePath") {
        value = of(data).icon_theme_path_.c_str();
    }
    return sd_bus_message_append_basic(reply, 's', value);
}

int Access::get_window(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                       sd_bus_error*) {
    const std::int32_t none = 0;
    return sd_bus_message_append_basic(reply, 'i', &none);
}

int Access::get_no_pixmaps(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                           void*, sd_bus_error*) {
    return append_pixmaps(reply, {});
}

int Access::get_icon(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                     void* data, sd_bus_error*) {
    const Item& item = of(data);
    return append_pixmaps(reply, item.pixmaps_->of(item.picture_, item.glyph_, item.dark_));
}

// While the item asks for attention, its picture is the one that does.
int Access::get_attention_icon(sd_bus*, const char*, const char*, const char*,
                               sd_bus_message* reply, void* data, sd_bus_error*) {
    const Item& item = of(data);
    if (!item.attention_) return append_pixmaps(reply, {});
    return get_icon(nullptr, nullptr, nullptr, nullptr, reply, data, nullptr);
}

int Access::get_tool_tip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                         void* data, sd_bus_error*) {
    sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    sd_bus_message_append_basic(reply, 's', "");
    append_pixmaps(reply, {});
    sd_bus_message_append_basic(reply, 's', of(data).tool_tip_.c_str());
    sd_bus_message_append_basic(reply, 's', "");
    return sd_bus_message_close_container(reply);
}

int Access::get_is_menu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                        void*, sd_bus_error*) {
    const int yes = 1;
    return sd_bus_message_append_basic(reply, 'b', &yes);
}

int Access::get_menu_path(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                          void*, sd_bus_error*) {
    return sd_bus_message_append_basic(reply, 'o', menu_path);
}

namespace {

const sd_bus_vtable item_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", Access::get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", Access::get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", Access::get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", Access::get_text, 0, 0),
    SD_BUS_PROPERTY("WindowId", "i", Access::get_window, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", Access::get_text, 0, 0),
    SD_BUS_PROPERTY("IconThemePath", "s", Access::get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", Access::get_icon, 0, 0),
    SD_BUS_PROPERTY("OverlayIconName", "s", Access::get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", Access::get_no_pixmaps, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", Access::get_text, 0, 0),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", Access::get_attention_icon, 0, 0),
    SD_BUS_PROPERTY("AttentionMovieName", "s", Access::get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", Access::get_tool_tip, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", Access::get_is_menu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", Access::get_menu_path, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    // The menu is the item's only action: hosts show it, and these may do nothing.
    SD_BUS_METHOD("Activate", "ii", "", reply_empty, 0),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", reply_empty, 0),
    SD_BUS_METHOD("ContextMenu", "ii", "", reply_empty, 0),
    SD_BUS_METHOD("Scroll", "is", "", reply_empty, 0),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

Item::Item(std::string title, Chosen chosen)
    : title_(std::move(title)), chosen_(std::move(chosen)), pixmaps_(std::make_unique<Pixmaps>()) {}

Item::~Item() = default;

std::unique_ptr<Item> Item::open(sd_event* event, std::string name, Chosen chosen) {
    // No bus at all is no desktop session, which the front end has asked
    // about already; the item lives in memory alone.
    sd::Bus bus;
    if (sd_bus_open_user(bus.out()) < 0) return nullptr;
    std::unique_ptr<Item> item(new Item(std::move(name), std::move(chosen)));
    item->name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
                  std::to_string(items_made.fetch_add(1) + 1);
    item->bus_ = std::move(bus);
    item->event_ = event;
    sd_bus* connection = item->bus_.get();
    const auto failed = [](const std::string& why) -> std::unique_ptr<Item> {
        bus_failed(why);
        return nullptr;
    };
    if (sd_bus_add_object_vtable(connection, item->item_object_.out(), item_path, item_interface,
                                 item_vtable, item.get()) < 0 ||
        sd_bus_add_object_vtable(connection, item->menu_object_.out(), menu_path, menu_interface,
                                 menu_vtable, item.get()) < 0 ||
        sd_bus_add_filter(connection, item->disconnected_.out(), Access::on_local, item.get()) <
            0 ||
        sd_bus_add_match_async(connection, item->watcher_match_.out(),
                               owner_rule(watcher_name).c_str(), Access::on_watcher_owner, nullptr,
                               item.get()) < 0 ||
        sd_bus_add_match_async(connection, item->portal_match_.out(),
                               owner_rule(portal_name).c_str(), Access::on_portal_owner, nullptr,
                               item.get()) < 0 ||
        sd_bus_add_match_async(connection, item->scheme_match_.out(), scheme_rule().c_str(),
                               Access::on_setting_changed, nullptr, item.get()) < 0) {
        return failed("cannot put the icon on the session bus");
    }

    // The name is had before anything is shown, so that a watcher told of it
    // finds it; a name already taken means another item is there.
    const std::optional<std::uint32_t> outcome = request_name(connection, item->name_.c_str());
    if (!outcome) return failed("the session bus did not give the icon the name " + item->name_);
    if (*outcome != name_had)
        return failed("the name " + item->name_ + " is taken on the session bus");

    if (sd_bus_attach_event(connection, event, SD_EVENT_PRIORITY_NORMAL) < 0)
        return failed("cannot put the icon on the session bus");
    item->follow_theme(event);
    item->follow_portal();
    item->scheme_read();
    item->watch_hosts();
    return item;
}

void Item::icon_changed() {
    dock_picture();
    sd_bus_emit_signal(bus_.get(), item_path, item_interface, "NewIcon", "");
    if (attention_)
        sd_bus_emit_signal(bus_.get(), item_path, item_interface, "NewAttentionIcon", "");
}

// A host fetches the whole item again for each change it is told of, so it is
// told only of a picture or tool tip that did change.
void Item::set_picture(Picture picture, bool glyph, std::string icon_name) {
    // Pixels that do not fill their size are no picture.
    std::erase_if(picture, [](const std::shared_ptr<const Pixels>& size) {
        return !size || size->rgba.empty() ||
               size->rgba.size() != std::size_t{size->width} * size->height * 4;
    });
    const bool same = glyph == glyph_ && icon_name == icon_name_ &&
                      std::equal(picture.begin(), picture.end(), picture_.begin(), picture_.end(),
                                 [](const auto& a, const auto& b) { return a == b || *a == *b; });
    picture_ = std::move(picture);
    glyph_ = glyph;
    icon_name_ = std::move(icon_name);
    if (same) return;
    // LXQt's theme is a few small files, read again when there is something
    // new to draw rather than watched.
    if (lxqt_) {
        lxqt_tone_ = theme::of_lxqt(theme::places_from_environment());
        const bool was_dark = dark_;
        update_dark();
        if (dark_ != was_dark) return;  // told already
    }
    icon_changed();
}

void Item::set_tool_tip(std::string tip) {
    if (tip == tool_tip_) return;
    tool_tip_ = std::move(tip);
    if (dock_) dock_->set_tool_tip(tool_tip_);
    sd_bus_emit_signal(bus_.get(), item_path, item_interface, "NewToolTip", "");
}

void Item::set_attention(bool attention) {
    if (attention == attention_) return;
    attention_ = attention;
    sd_bus_emit_signal(bus_.get(), item_path, item_interface, "NewStatus", "s",
                       attention ? "NeedsAttention" : "Active");
    if (attention)
        sd_bus_emit_signal(bus_.get(), item_path, item_interface, "NewAttentionIcon", "");
}

}  // namespace tonvira::platform::tray

namespace tonvira::platform::tray {

void set_failure_handler(std::function<void(const std::string& why)> handler) {
    failure_handler() = std::move(handler);
}

}  // namespace tonvira::platform::tray

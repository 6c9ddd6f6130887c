#include "platform/linux/tray/status_notifier.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/linux/tray/menu.hpp"

namespace tonvira::platform::tray {
namespace {

int get_window(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
               sd_bus_error*) {
    const std::int32_t none = 0;
    return sd_bus_message_append_basic(reply, 'i', &none);
}

int get_no_pixmaps(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                   sd_bus_error*) {
    return append_pixmaps(reply, {});
}

int get_is_menu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                sd_bus_error*) {
    const int yes = 1;
    return sd_bus_message_append_basic(reply, 'b', &yes);
}

int get_menu_path(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                  sd_bus_error*) {
    return sd_bus_message_append_basic(reply, 'o', menu_path);
}

int reply_empty(sd_bus_message* call, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(call, "");
}

// The item is a menu and has no action of its own. Saying so, rather than
// doing nothing, is what moves a host that takes a failed Activate for a
// menu-only item to open the menu on a left click; hosts that open the menu
// themselves never call it, and the rest take the error as they took nothing.
int refuse_activate(sd_bus_message* call, void*, sd_bus_error*) {
    return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_NOT_SUPPORTED,
                                      "The item is a menu: it has no action of its own");
}

}  // namespace

const sd_bus_vtable StatusNotifier::vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", get_text, 0, 0),
    SD_BUS_PROPERTY("WindowId", "i", get_window, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", get_text, 0, 0),
    // Named icons are given only once installed in the desktop's themes, which
    // hosts have read already: no path of the item's own, which some hosts
    // read their themes again for at every change.
    SD_BUS_PROPERTY("IconThemePath", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", get_icon, 0, 0),
    SD_BUS_PROPERTY("OverlayIconName", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", get_no_pixmaps, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    // The icon again while attention is asked, for hosts that then draw the
    // attention picture alone (GNOME's extension shows a stand-in when there
    // is none); nothing at other times.
    SD_BUS_PROPERTY("AttentionIconName", "s", get_text, 0, 0),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", get_attention_icon, 0, 0),
    SD_BUS_PROPERTY("AttentionMovieName", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", get_tool_tip, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", get_is_menu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", get_menu_path, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    // The menu is the item's only action: hosts show it, and these may do nothing.
    SD_BUS_METHOD("Activate", "ii", "", refuse_activate, 0),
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

bool StatusNotifier::publish(sd_bus* bus) {
    bus_ = bus;
    return sd_bus_add_object_vtable(bus, object_.out(), item_path, item_interface, vtable, this) >=
           0;
}

int StatusNotifier::get_text(sd_bus*, const char*, const char*, const char* property,
                             sd_bus_message* reply, void* data, sd_bus_error*) {
    const auto& self = *static_cast<const StatusNotifier*>(data);
    const std::string_view name = property;
    const char* value = "";
    if (name == "Category") {
        value = "ApplicationStatus";
    } else if (name == "Id" || name == "Title") {
        value = self.title_.c_str();
    } else if (name == "Status") {
        value = self.attention_ ? "NeedsAttention" : "Active";
    } else if ((name == "IconName" || (name == "AttentionIconName" && self.attention_)) &&
               self.name_drawn_) {
        value = self.icon_name_.c_str();
    }
    return sd_bus_message_append_basic(reply, 's', value);
}

int StatusNotifier::get_icon(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                             void* data, sd_bus_error*) {
    return append_pixmaps(reply, static_cast<StatusNotifier*>(data)->offered());
}

int StatusNotifier::get_attention_icon(sd_bus*, const char*, const char*, const char*,
                                       sd_bus_message* reply, void* data, sd_bus_error*) {
    auto& self = *static_cast<StatusNotifier*>(data);
    if (!self.attention_) return append_pixmaps(reply, {});
    return append_pixmaps(reply, self.offered());
}

const std::vector<Pixmap>& StatusNotifier::offered() {
    static const std::vector<Pixmap> none;
    return name_drawn_ ? none : pixmaps_.offered(picture_, glyph_, tone_);
}

int StatusNotifier::get_tool_tip(sd_bus*, const char*, const char*, const char*,
                                 sd_bus_message* reply, void* data, sd_bus_error*) {
    sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    sd_bus_message_append_basic(reply, 's', "");
    append_pixmaps(reply, {});
    sd_bus_message_append_basic(reply, 's', static_cast<StatusNotifier*>(data)->tool_tip_.c_str());
    sd_bus_message_append_basic(reply, 's', "");
    return sd_bus_message_close_container(reply);
}

bool StatusNotifier::set_picture(Picture picture, bool glyph, std::string icon_name) {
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
    // A name that the panel cannot find would show nothing: the pixmaps then.
    name_drawn_ = false;
    if (names_recoloured_ && !icon_name_.empty() && !picture_.empty()) {
        auto known = std::find_if(names_installed_.begin(), names_installed_.end(),
                                  [&](const auto& each) { return each.first == icon_name_; });
        if (known == names_installed_.end()) {
            names_installed_.emplace_back(icon_name_, installed_ && installed_(icon_name_));
            known = names_installed_.end() - 1;
        }
        name_drawn_ = known->second;
    }
    return !same;
}

void StatusNotifier::tell_icon() {
    sd_bus_emit_signal(bus_, item_path, item_interface, "NewIcon", "");
    if (attention_) sd_bus_emit_signal(bus_, item_path, item_interface, "NewAttentionIcon", "");
}

bool StatusNotifier::set_tool_tip(std::string tip) {
    if (tip == tool_tip_) return false;
    tool_tip_ = std::move(tip);
    sd_bus_emit_signal(bus_, item_path, item_interface, "NewToolTip", "");
    return true;
}

bool StatusNotifier::set_attention(bool attention) {
    if (attention == attention_) return false;
    attention_ = attention;
    // The attention picture first, so that a host that reads it on hearing
    // of the status finds it there. Once attention is no longer asked, no
    // host shows it, and it is not told of (each word costs a fetch).
    if (attention) sd_bus_emit_signal(bus_, item_path, item_interface, "NewAttentionIcon", "");
    sd_bus_emit_signal(bus_, item_path, item_interface, "NewStatus", "s",
                       attention ? "NeedsAttention" : "Active");
    return true;
}

}  // namespace tonvira::platform::tray

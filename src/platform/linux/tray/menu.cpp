#include "platform/linux/tray/menu.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tonvira::platform::tray {
namespace {

// dbusmenu reads a single underscore as the mark of a mnemonic.
std::string label_of(std::string_view title) {
    std::string label;
    for (char c : title) {
        if (c == '_') label += '_';
        label += c;
    }
    return label;
}

// One property's value: a text or a flag.
struct Value {
    char type;  // 's' or 'b'
    const char* text = nullptr;
    int flag = 0;  // sd-bus reads a boolean as an int
};

Value text_value(const char* text) {
    return {'s', text};
}

Value flag_value(bool flag) {
    return {'b', nullptr, flag ? 1 : 0};
}

// Whether the properties whose value is the protocol's default (visible,
// enabled) are listed too. Hosts take a missing property for its default,
// and the whole menu is read after every change, so lists leave them out;
// a host asking for one property by name is given it.
enum class Defaults : bool { left_out, given };

// Calls `each(name, value)` for every property of a menu node: the root
// (null) or one of its rows. Nothing is built but the label.
template <class Each>
void for_each_property(const Row* row, Defaults defaults, Each&& each) {
    const bool given = defaults == Defaults::given;
    if (!row) {
        each("children-display", text_value("submenu"));
        return;
    }
    if (row->separator) {
        each("type", text_value("separator"));
        if (given) each("visible", flag_value(true));
        return;
    }
    const std::string label = label_of(row->label);
    each("label", text_value(label.c_str()));
    const bool enabled = row->enabled;
    if (given || !enabled) each("enabled", flag_value(enabled));
    if (given) each("visible", flag_value(true));
}

bool wanted(const std::vector<std::string>& names, const char* name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

int append_value(sd_bus_message* message, const Value& value) {
    sd_bus_message_open_container(message, 'v', value.type == 's' ? "s" : "b");
    if (value.type == 's') {
        sd_bus_message_append_basic(message, 's', value.text);
    } else {
        sd_bus_message_append_basic(message, 'b', &value.flag);
    }
    return sd_bus_message_close_container(message);
}

int append_properties(sd_bus_message* message, const Row* row,
                      const std::vector<std::string>& names) {
    sd_bus_message_open_container(message, 'a', "{sv}");
    for_each_property(row, Defaults::left_out, [&](const char* name, const Value& value) {
        if (!wanted(names, name)) return;
        sd_bus_message_open_container(message, 'e', "sv");
        sd_bus_message_append_basic(message, 's', name);
        append_value(message, value);
        sd_bus_message_close_container(message);
    });
    return sd_bus_message_close_container(message);
}

int read_strings(sd_bus_message* message, std::vector<std::string>& out) {
    int r = sd_bus_message_enter_container(message, 'a', "s");
    if (r < 0) return r;
    const char* text = nullptr;
    while ((r = sd_bus_message_read_basic(message, 's', &text)) > 0) out.emplace_back(text);
    if (r < 0) return r;
    return sd_bus_message_exit_container(message);
}

int read_ids(sd_bus_message* message, std::vector<std::int32_t>& out) {
    const void* ids = nullptr;
    std::size_t size = 0;
    const int r = sd_bus_message_read_array(message, 'i', &ids, &size);
    if (r < 0) return r;
    const auto* first = static_cast<const std::int32_t*>(ids);
    out.assign(first, first + size / sizeof(std::int32_t));
    return 0;
}

// The ids one call has met: those of the shown menu by their place in it,
// each for the kinds of use asked of it, so that each is taken once and what
// is kept is bounded by the menu; and the unknown ones, each noted once for
// the answer that lists them.
class Met {
  public:
    Met(std::int32_t first_id, long items)
        : first_id_(first_id), known_(static_cast<std::size_t>(std::max(items, 0L)) + 1) {}

    // Whether `node`, which the menu knows (0 is its root), is met for the
    // first time for the use `use` (a bit of its own for each use).
    bool first_known(std::int32_t node, std::uint8_t use = 1) {
        const std::size_t place =
            node == 0 ? 0 : static_cast<std::size_t>(static_cast<long>(node) - first_id_) + 1;
        if (place >= known_.size() || (known_[place] & use) != 0) return false;
        known_[place] |= use;
        return true;
    }

    // Notes an id the menu does not know, the first time it is met.
    void unknown(std::int32_t node) {
        if (unknown_seen_.insert(node).second) unknown_.push_back(node);
    }

    const std::vector<std::int32_t>& unknown_ids() const { return unknown_; }

  private:
    std::int32_t first_id_;
    std::vector<std::uint8_t> known_;
    std::unordered_set<std::int32_t> unknown_seen_;
    std::vector<std::int32_t> unknown_;
};

int append_ids(sd_bus_message* message, const std::vector<std::int32_t>& ids) {
    return sd_bus_message_append_array(message, 'i', ids.data(), ids.size() * sizeof(std::int32_t));
}

// The use an event makes of its item, for taking each once in a group.
std::uint8_t use_of(std::string_view kind) {
    if (kind == "clicked") return 1;
    if (kind == "opened") return 2;
    if (kind == "closed") return 4;
    return 8;
}

int unknown_item(sd_bus_error* error, std::int32_t item) {
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item has the id %d",
                             static_cast<int>(item));
}

int get_version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                sd_bus_error*) {
    return sd_bus_message_append(reply, "u", 3u);
}

int get_menu_text(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                  void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "s",
                                 std::string_view(property) == "Status" ? "normal" : "ltr");
}

int get_theme_path(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                   sd_bus_error*) {
    return sd_bus_message_append(reply, "as", 0);
}

}  // namespace

const Row* MenuExport::row_with(std::int32_t wanted_id) const {
    const long index = static_cast<long>(wanted_id) - first_id_;
    if (wanted_id <= 0 || index < 0 || index >= static_cast<long>(shown_.size())) return nullptr;
    return &shown_[static_cast<std::size_t>(index)];
}

// One node of the layout: its id, properties and, to the depth asked
// for, its children, each in a variant. `row` is the node's row, null for
// the root.
int MenuExport::append_node(sd_bus_message* reply, std::int32_t node, const Row* row,
                            std::int32_t depth, const std::vector<std::string>& names) const {
    sd_bus_message_open_container(reply, 'r', "ia{sv}av");
    sd_bus_message_append_basic(reply, 'i', &node);
    append_properties(reply, row, names);
    sd_bus_message_open_container(reply, 'a', "v");
    if (node == 0 && depth != 0) {
        // Any negative depth asks for every level, and stays as it is.
        const std::int32_t below = depth < 0 ? depth : depth - 1;
        const std::size_t count = shown_.size();
        for (std::size_t index = 0; index < count; ++index) {
            sd_bus_message_open_container(reply, 'v', "(ia{sv}av)");
            append_node(reply, first_id_ + static_cast<std::int32_t>(index), &shown_[index], below,
                        names);
            sd_bus_message_close_container(reply);
        }
    }
    sd_bus_message_close_container(reply);
    return sd_bus_message_close_container(reply);
}

int MenuExport::get_layout(sd_bus_message* call, void* data, sd_bus_error* error) {
    const auto& menu = *static_cast<const MenuExport*>(data);
    std::int32_t parent = 0;
    std::int32_t depth = 0;
    std::vector<std::string> names;
    int r = sd_bus_message_read(call, "ii", &parent, &depth);
    if (r < 0 || (r = read_strings(call, names)) < 0) return r;
    const Row* row = parent == 0 ? nullptr : menu.row_with(parent);
    if (parent != 0 && !row) return unknown_item(error, parent);
    sd::Message reply;
    r = sd_bus_message_new_method_return(call, reply.out());
    if (r < 0) return r;
    sd_bus_message_append_basic(reply.get(), 'u', &menu.revision_);
    r = menu.append_node(reply.get(), parent, row, depth, names);
    if (r < 0) return r;
    return sd_bus_send(nullptr, reply.get(), nullptr);
}

int MenuExport::get_group_properties(sd_bus_message* call, void* data, sd_bus_error*) {
    const auto& menu = *static_cast<const MenuExport*>(data);
    std::vector<std::int32_t> ids;
    std::vector<std::string> names;
    int r = read_ids(call, ids);
    if (r < 0 || (r = read_strings(call, names)) < 0) return r;
    const auto count = static_cast<long>(menu.shown_.size());
    if (ids.empty()) {
        // No ids asks for every menu.
        ids.push_back(0);
        for (long index = 0; index < count; ++index)
            ids.push_back(menu.first_id_ + static_cast<std::int32_t>(index));
    }
    // Each item is answered once, however often it is asked for, so that the
    // answer stays the size of the menu.
    Met met(menu.first_id_, count);
    sd::Message reply;
    r = sd_bus_message_new_method_return(call, reply.out());
    if (r < 0) return r;
    sd_bus_message_open_container(reply.get(), 'a', "(ia{sv})");
    for (const std::int32_t node : ids) {
        const Row* row = node == 0 ? nullptr : menu.row_with(node);
        if ((node != 0 && !row) || !met.first_known(node)) continue;
        sd_bus_message_open_container(reply.get(), 'r', "ia{sv}");
        sd_bus_message_append_basic(reply.get(), 'i', &node);
        append_properties(reply.get(), row, names);
        sd_bus_message_close_container(reply.get());
    }
    r = sd_bus_message_close_container(reply.get());
    if (r < 0) return r;
    return sd_bus_send(nullptr, reply.get(), nullptr);
}

int MenuExport::get_property(sd_bus_message* call, void* data, sd_bus_error* error) {
    const auto& menu = *static_cast<const MenuExport*>(data);
    std::int32_t node = 0;
    const char* name = nullptr;
    const int r = sd_bus_message_read(call, "is", &node, &name);
    if (r < 0) return r;
    const Row* row = node == 0 ? nullptr : menu.row_with(node);
    if (node != 0 && !row) return unknown_item(error, node);
    int sent = 0;
    bool found = false;
    for_each_property(row, Defaults::given, [&](const char* property, const Value& value) {
        if (found || std::string_view(property) != name) return;
        found = true;
        sd::Message reply;
        sent = sd_bus_message_new_method_return(call, reply.out());
        if (sent >= 0) sent = append_value(reply.get(), value);
        if (sent >= 0) sent = sd_bus_send(nullptr, reply.get(), nullptr);
    });
    if (found) return sent;
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "menu item %d has no %s",
                             static_cast<int>(node), name);
}

// One event: the root's menu opening or closing, or a click on an enabled row
// of the shown menu, which also closes it; anything else is dropped here.
// Gives whether the id is known.
bool MenuExport::event(std::int32_t node, std::string_view kind, const char* sender) {
    if (node == 0) {
        if (kind == "opened") hold(sender);
        if (kind == "closed") release();
        return true;
    }
    const Row* row = row_with(node);
    if (!row) return false;
    if (kind == "clicked" && row->enabled && !row->separator) {
        // The id is taken before the menu may be replaced.
        const std::uint64_t chosen = row->id;
        release();
        if (chosen_) chosen_(chosen);
    }
    return true;
}

int MenuExport::on_event(sd_bus_message* call, void* data, sd_bus_error*) {
    auto& menu = *static_cast<MenuExport*>(data);
    std::int32_t node = 0;
    const char* kind = nullptr;
    const int r = sd_bus_message_read(call, "is", &node, &kind);
    if (r < 0) return r;
    // Ids of a menu that was replaced are never given again: a late
    // click on one is ignored rather than landing on another menu.
    menu.event(node, kind, sd_bus_message_get_sender(call));
    return sd_bus_reply_method_return(call, "");
}

int MenuExport::on_event_group(sd_bus_message* call, void* data, sd_bus_error* error) {
    auto& menu = *static_cast<MenuExport*>(data);
    int r = sd_bus_message_enter_container(call, 'a', "(isvu)");
    if (r < 0) return r;
    // An item is used once per group for each kind of event, however many
    // events name it.
    Met met(menu.first_id_, static_cast<long>(menu.shown_.size()));
    const char* sender = sd_bus_message_get_sender(call);
    bool any_known = false;
    while ((r = sd_bus_message_enter_container(call, 'r', "isvu")) > 0) {
        std::int32_t node = 0;
        const char* kind = nullptr;
        r = sd_bus_message_read(call, "is", &node, &kind);
        if (r < 0) return r;
        if (node != 0 && !menu.row_with(node)) {
            met.unknown(node);
        } else {
            any_known = true;
            if (met.first_known(node, use_of(kind))) menu.event(node, kind, sender);
        }
        if ((r = sd_bus_message_skip(call, "vu")) < 0) return r;
        if ((r = sd_bus_message_exit_container(call)) < 0) return r;
    }
    if (r < 0) return r;
    // A group of events on unknown items alone is refused.
    if (!any_known && !met.unknown_ids().empty())
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS,
                                 "none of the menu items is known");
    sd::Message reply;
    r = sd_bus_message_new_method_return(call, reply.out());
    if (r < 0) return r;
    r = append_ids(reply.get(), met.unknown_ids());
    if (r < 0) return r;
    return sd_bus_send(nullptr, reply.get(), nullptr);
}

// A host asks before it shows the menu: it gets the newest menu, which it
// must fetch when it is newer than the one it has, and then that menu stays.
int MenuExport::on_about_to_show(sd_bus_message* call, void* data, sd_bus_error* error) {
    auto& menu = *static_cast<MenuExport*>(data);
    std::int32_t node = 0;
    const int r = sd_bus_message_read(call, "i", &node);
    if (r < 0) return r;
    if (node != 0 && !menu.row_with(node)) return unknown_item(error, node);
    const bool newer = node == 0 && menu.newer_;
    if (node == 0) menu.hold(sd_bus_message_get_sender(call));
    return sd_bus_reply_method_return(call, "b", newer ? 1 : 0);
}

int MenuExport::on_about_to_show_group(sd_bus_message* call, void* data, sd_bus_error*) {
    auto& menu = *static_cast<MenuExport*>(data);
    std::vector<std::int32_t> ids;
    int r = read_ids(call, ids);
    if (r < 0) return r;
    Met met(menu.first_id_, static_cast<long>(menu.shown_.size()));
    std::vector<std::int32_t> updated;
    for (const std::int32_t node : ids) {
        if (node != 0 && !menu.row_with(node)) met.unknown(node);
    }
    if (std::find(ids.begin(), ids.end(), 0) != ids.end()) {
        if (menu.newer_) updated.push_back(0);
        menu.hold(sd_bus_message_get_sender(call));
    }
    sd::Message reply;
    r = sd_bus_message_new_method_return(call, reply.out());
    if (r < 0) return r;
    append_ids(reply.get(), updated);
    r = append_ids(reply.get(), met.unknown_ids());
    if (r < 0) return r;
    return sd_bus_send(nullptr, reply.get(), nullptr);
}

const sd_bus_vtable MenuExport::vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", get_version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", get_menu_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", get_menu_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", get_theme_path, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", MenuExport::get_layout, 0),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", MenuExport::get_group_properties, 0),
    SD_BUS_METHOD("GetProperty", "is", "v", MenuExport::get_property, 0),
    SD_BUS_METHOD("Event", "isvu", "", MenuExport::on_event, 0),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", MenuExport::on_event_group, 0),
    SD_BUS_METHOD("AboutToShow", "i", "b", MenuExport::on_about_to_show, 0),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", MenuExport::on_about_to_show_group, 0),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

bool MenuExport::publish(sd_bus* bus) {
    bus_ = bus;
    return sd_bus_add_object_vtable(bus, object_.out(), menu_path, menu_interface, vtable, this) >=
           0;
}

void MenuExport::set_menu(std::vector<Row> rows) {
    newest_ = std::move(rows);
    newer_ = true;
    if (holder_.empty()) show_newest();
}

void MenuExport::show_newest() {
    // Fresh ids for the new menu; far past any count a menu reaches, they start over.
    constexpr std::int32_t highest_first_id = INT32_MAX / 2;
    first_id_ += static_cast<std::int32_t>(std::min<std::size_t>(shown_.size(), 1'000'000));
    if (first_id_ > highest_first_id) first_id_ = 1;
    shown_ = newest_;
    newer_ = false;
    ++revision_;
    sd_bus_emit_signal(bus_, menu_path, menu_interface, "LayoutUpdated", "ui", revision_, 0);
}

// Some hosts send no "closed" (only AboutToShow when they open the menu), and
// a host may hang: none is waited for longer than this. A host that opens the
// menu again asks first, and gets the newest menu then.
constexpr std::uint64_t longest_hold_usec = 60'000'000;

void MenuExport::hold(const char* holder) {
    if (newer_) show_newest();
    const std::string by = holder ? holder : "";
    if (holder_.empty() || holder_ != by) {
        // A host that leaves the bus has closed its menu.
        holder_owner_.stop();
        if (!by.empty()) {
            holder_owner_.follow(
                bus_, by,
                [this](const std::string& owner) {
                    if (owner.empty()) release();
                },
                false);
        }
        holder_ = by.empty() ? std::string("?") : by;
    }
    std::uint64_t now = 0;
    sd_event* event = sd_bus_get_event(bus_);
    if (!event || sd_event_now(event, CLOCK_MONOTONIC, &now) < 0) return;
    if (hold_timer_) {
        sd_event_source_set_time(hold_timer_.get(), now + longest_hold_usec);
        sd_event_source_set_enabled(hold_timer_.get(), SD_EVENT_ONESHOT);
    } else {
        sd_event_add_time(event, hold_timer_.out(), CLOCK_MONOTONIC, now + longest_hold_usec, 0,
                          on_hold_expired, this);
    }
}

void MenuExport::release() {
    holder_.clear();
    holder_owner_.stop();
    hold_timer_.reset();
    if (newer_) show_newest();
}

int MenuExport::on_hold_expired(sd_event_source*, std::uint64_t, void* data) {
    static_cast<MenuExport*>(data)->release();
    return 0;
}

}  // namespace tonvira::platform::tray

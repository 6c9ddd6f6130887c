// The status item's menu on the bus (com.canonical.dbusmenu): its layout and
// properties read from the layer's menu, clicks on its items, and the fresh
// ids each new menu gets.
#include <objc/runtime.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "menu/objc.hpp"
#include "platform/linux/layer.hpp"
#include "platform/linux/tray_parts.hpp"

namespace tonvira::platform::tray {
namespace {

using objc::sel;
using objc::send;

// dbusmenu reads a single underscore as the mark of a mnemonic.
std::string label_of(std::string_view title) {
    // Doubling the underscore makes it show as itself: "a_b" goes out as "a__b".
    std::string label;
    for (char c : title) {
        if (c == '_') label += '_';
        label += c;
    }
    return label;
}

// One entry of an a{sv} dictionary. The name is a bare pointer that is not owned, so it has to be
// a string literal or something else that outlives the entry.
struct Property {
    const char* name;
    std::variant<std::string, bool> value;
};

// The root, id 0, stands for the menu itself and has no item behind it, so its one property is
// fixed: it tells the host that the children form a submenu.
std::vector<Property> root_properties() {
    return {{"children-display", std::string("submenu")}};
}

// The item must not be nil; the callers look the id up first. A separator has no label or enabled
// entry, so asking for one of those by name finds nothing.
std::vector<Property> properties_of(id item) {
    if (send<BOOL>(item, sel("isSeparatorItem"))) {
        return {{"type", std::string("separator")}, {"visible", true}};
    }
    return {{"label", label_of(text_of(send(item, sel("title"))))},
            {"enabled", shows_enabled(item)},
            {"visible", true}};
}

bool wanted(const std::vector<std::string>& names, const char* name) {
    // An empty list of names asks for every property, so it lets each one through.
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

int append_value(sd_bus_message* message, const Property& property) {
    if (const auto* text = std::get_if<std::string>(&property.value))
        return sd_bus_message_append(message, "v", "s", text->c_str());
    // The variant's inner type follows the alternative held. sd-bus takes a boolean as an int
    // argument, hence 1 or 0.
    return sd_bus_message_append(message, "v", "b", std::get<bool>(property.value) ? 1 : 0);
}

// Writes the a{sv} dictionary, leaving out what names does not ask for. The results of the inner
// steps are dropped because a failure in one of them comes back from the closing call, whose
// result is returned.
int append_properties(sd_bus_message* message, const std::vector<Property>& properties,
                      const std::vector<std::string>& names) {
    sd_bus_message_open_container(message, 'a', "{sv}");
    for (const Property& property : properties) {
        if (!wanted(names, property.name)) continue;
        sd_bus_message_open_container(message, 'e', "sv");
        sd_bus_message_append(message, "s", property.name);
        append_value(message, property);
        sd_bus_message_close_container(message);
    }
    return sd_bus_message_close_container(message);
}

// Appends the next string array of the message to out. The read gives a positive number for each
// string, 0 at the end of the array and a negative error otherwise, so r has to be looked at again
// after the loop. Each text points into the message and is copied.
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
    // The array is lent from inside the message and its size is in bytes: 12 bytes are three ids.
    // They are copied, so out does not depend on the message.
    const int r = sd_bus_message_read_array(message, 'i', &ids, &size);
    if (r < 0) return r;
    const auto* first = static_cast<const std::int32_t*>(ids);
    out.assign(first, first + size / sizeof(std::int32_t));
    return 0;
}

// Fills in the error and returns a negative number, which a method handler passes on so that
// sd-bus answers the caller with that error.
int unknown_item(sd_bus_error* error, std::int32_t item) {
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item has the id %d",
                             static_cast<int>(item));
}

}  // namespace

// The item behind a menu id of the current menu, or nil.
id Access::item_with(const Item& item, std::int32_t wanted_id) {
    id menu = menu_of(item.status_item_);
    // Ids are consecutive from first_id_. With first_id_ 5 and three items, ids 5, 6 and 7 give
    // indexes 0, 1 and 2, while 4 gives -1 and 8 gives 3, both outside the menu. An id from before
    // the last renumbering falls below first_id_ in the same way. The root's id 0 has no item and
    // gives nil too.
    const long index = static_cast<long>(wanted_id) - item.first_id_;
    if (wanted_id <= 0 || index < 0 || index >= items_in(menu)) return nil;
    return send<id, long>(menu, sel("itemAtIndex:"), index);
}

int Access::get_version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                        void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "u", 3u);
}

int Access::get_menu_text(sd_bus*, const char*, const char*, const char* property,
                          sd_bus_message* reply, void*, sd_bus_error*) {
    // Serves two properties of the table, Status and TextDirection, told apart by the name sd-bus
    // passes in.
    return sd_bus_message_append(reply, "s",
                                 std::string_view(property) == "Status" ? "normal" : "ltr");
}

int Access::get_theme_path(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                           void*, sd_bus_error*) {
    // For an array sd-bus expects the number of elements first; 0 writes an empty list and no
    // strings follow.
    return sd_bus_message_append(reply, "as", 0);
}

// One node of the layout: its id, properties and, to the depth asked
// for, its children, each in a variant.
int Access::append_node(sd_bus_message* reply, const Item& item, std::int32_t node,
                        std::int32_t depth, const std::vector<std::string>& names) {
    // The node must be 0 or an id of the current menu, since an unknown one would give
    // properties_of() a nil item. get_layout() checks this before it calls, and the recursion
    // below makes its ids from the item count.
    sd_bus_message_open_container(reply, 'r', "ia{sv}av");
    sd_bus_message_append(reply, "i", node);
    id menu = menu_of(item.status_item_);
    if (node == 0) {
        append_properties(reply, root_properties(), names);
    } else {
        append_properties(reply, properties_of(item_with(item, node)), names);
    }
    // The array of children is part of the node's signature, so it is written even when it stays
    // empty.
    sd_bus_message_open_container(reply, 'a', "v");
    // Only the root lists children; an item gets an empty array whatever the depth. A depth of 0
    // stops at the root's own properties, 1 adds the items, and a negative depth such as -1 adds
    // them too, as only 0 is tested.
    if (node == 0 && depth != 0) {
        const long count = items_in(menu);
        for (long index = 0; index < count; ++index) {
            sd_bus_message_open_container(reply, 'v', "(ia{sv}av)");
            // The reverse of item_with(): index 2 with first_id_ 5 becomes id 7.
            append_node(reply, item, item.first_id_ + static_cast<std::int32_t>(index), depth - 1,
                        names);
            sd_bus_message_close_container(reply);
        }
    }
    sd_bus_message_close_container(reply);
    return sd_bus_message_close_container(reply);
}

int Access::get_layout(sd_bus_message* call, void* data, sd_bus_error* error) {
    const Item& item = of(data);
    // Objects autoreleased while the reply is built are let go when the handler returns, whichever
    // return it takes.
    const objc::AutoreleasePool pool;
    std::int32_t parent = 0;
    std::int32_t depth = 0;
    std::vector<std::string> names;
    int r = sd_bus_message_read(call, "ii", &parent, &depth);
    // Arguments are taken from the message in the order of its signature, so the two numbers have
    // to be read before the names.
    if (r < 0 || (r = read_strings(call, names)) < 0) return r;
    // Checked before a reply is made, so an unknown parent gets an error and not a half-built
    // layout.
    if (parent != 0 && !item_with(item, parent)) return unknown_item(error, parent);
    sd::Message reply;
    r = sd_bus_message_new_method_return(call, reply.out());
    if (r < 0) return r;
    // The revision comes before the layout and is the number LayoutUpdated carried, so a host can
    // tell which announcement this layout answers.
    sd_bus_message_append(reply.get(), "u", item.revision_);
    r = append_node(reply.get(), item, parent, depth, names);
    if (r < 0) return r;
    // Without a bus given, sd-bus sends the message on the bus it was made for.
    return sd_bus_send(nullptr, reply.get(), nullptr);
}

int Access::get_group_properties(sd_bus_message* call, void* data, sd_bus_error*) {
    const Item& item = of(data);
    const objc::AutoreleasePool pool;
    std::vector<std::int32_t> ids;
    std::vector<std::string> names;
    int r = read_ids(call, ids);
    if (r < 0 || (r = read_strings(call, names)) < 0) return r;
    if (ids.empty()) {
        // No ids asks for every item.
        ids.push_back(0);
        const long count = items_in(menu_of(item.status_item_));
        for (long index = 0; index < count; ++index)
            ids.push_back(item.first_id_ + static_cast<std::int32_t>(index));
    }
    sd::Message reply;
    r = sd_bus_message_new_method_return(call, reply.out());
    if (r < 0) return r;
    sd_bus_message_open_container(reply.get(), 'a', "(ia{sv})");
    for (const std::int32_t node : ids) {
        // The root has no item, so nil is expected for id 0 and means an unknown id only for the
        // others.
        id chosen = node == 0 ? nil : item_with(item, node);
        // An unknown id is left out of the answer and the rest are still given, unlike
        // get_property(), which has one id to answer for and returns an error.
        if (node != 0 && !chosen) continue;
        sd_bus_message_open_container(reply.get(), 'r', "ia{sv}");
        sd_bus_message_append(reply.get(), "i", node);
        append_properties(reply.get(), node == 0 ? root_properties() : properties_of(chosen),
                          names);
        sd_bus_message_close_container(reply.get());
    }
    r = sd_bus_message_close_container(reply.get());
    if (r < 0) return r;
    return sd_bus_send(nullptr, reply.get(), nullptr);
}

int Access::get_property(sd_bus_message* call, void* data, sd_bus_error* error) {
    const Item& item = of(data);
    const objc::AutoreleasePool pool;
    std::int32_t node = 0;
    const char* name = nullptr;
    const int r = sd_bus_message_read(call, "is", &node, &name);
    if (r < 0) return r;
    id chosen = node == 0 ? nil : item_with(item, node);
    if (node != 0 && !chosen) return unknown_item(error, node);
    // The properties are built afresh for this call and the list lives until the loop ends, so the
    // matching entry can be written straight from it.
    for (const Property& property : node == 0 ? root_properties() : properties_of(chosen)) {
        if (std::string_view(property.name) != name) continue;
        sd::Message reply;
        if (const int made = sd_bus_message_new_method_return(call, reply.out()); made < 0)
            return made;
        const int appended = append_value(reply.get(), property);
        if (appended < 0) return appended;
        return sd_bus_send(nullptr, reply.get(), nullptr);
    }
    // Reached when the id is known but has no such property, for instance "label" on a separator.
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "menu item %d has no %s",
                             static_cast<int>(node), name);
}

// A click is carried out from the main loop once the host has its
// answer, as AppKit sends an action after the menu closes; an item that
// went in between is still held.
void Access::choose(id chosen) {
    // Copies of the callback share this one owner, so the item is held until the last copy is
    // gone.
    auto held = std::make_shared<objc::Owned>(objc::Owned::retain(chosen));
    after(std::chrono::milliseconds(0), [held] { click(held->get()); });
}

// One event: a click on an item of the current menu is chosen, anything
// else is ignored. Gives whether the id is known.
bool Access::event(const Item& item, std::int32_t node, std::string_view kind) {
    // The root counts as known but has nothing to choose, so even a click on it does nothing.
    if (node == 0) return true;
    id chosen = item_with(item, node);
    if (!chosen) return false;
    // Other kinds of event still return true, because the result speaks of the id and not of
    // whether something was done.
    if (kind == "clicked") choose(chosen);
    return true;
}

int Access::on_event(sd_bus_message* call, void* data, sd_bus_error*) {
    const Item& item = of(data);
    const objc::AutoreleasePool pool;
    std::int32_t node = 0;
    const char* kind = nullptr;
    // The call also carries a variant and a number after these two. They play no part in the
    // choice and are left unread.
    const int r = sd_bus_message_read(call, "is", &node, &kind);
    if (r < 0) return r;
    // Ids of a menu that was replaced are never given again: a late
    // click on one is ignored rather than landing on another item.
    event(item, node, kind);
    // The answer is empty and the same for a known and an unknown id; on_event_group() is the one
    // that reports unknown ids.
    return sd_bus_reply_method_return(call, "");
}

int Access::on_event_group(sd_bus_message* call, void* data, sd_bus_error* error) {
    const Item& item = of(data);
    const objc::AutoreleasePool pool;
    int r = sd_bus_message_enter_container(call, 'a', "(isvu)");
    if (r < 0) return r;
    std::vector<std::int32_t> unknown;
    std::size_t events = 0;
    // Entering gives a positive number for each event and 0 at the end of the array, so the last r
    // tells a finished list from a broken one.
    while ((r = sd_bus_message_enter_container(call, 'r', "isvu")) > 0) {
        std::int32_t node = 0;
        const char* kind = nullptr;
        r = sd_bus_message_read(call, "is", &node, &kind);
        if (r < 0) return r;
        if (!event(item, node, kind)) unknown.push_back(node);
        ++events;
        // sd-bus refuses to leave a struct with unread fields, so the event's variant and number
        // have to be skipped before the exit.
        if ((r = sd_bus_message_skip(call, "vu")) < 0) return r;
        if ((r = sd_bus_message_exit_container(call)) < 0) return r;
    }
    if (r < 0) return r;
    // Only a group with no known id at all is an error. Of three events with one unknown id, the
    // two known ones are handled and the reply lists the third; an empty group gets an empty list.
    if (events > 0 && unknown.size() == events)
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS,
                                 "none of the menu items is known");
    sd::Message reply;
    r = sd_bus_message_new_method_return(call, reply.out());
    if (r < 0) return r;
    r = sd_bus_message_append_array(reply.get(), 'i', unknown.data(),
                                    unknown.size() * sizeof(std::int32_t));
    if (r < 0) return r;
    return sd_bus_send(nullptr, reply.get(), nullptr);
}

// The menu is always up to date, so no host ever needs to fetch it again.
int Access::on_about_to_show(sd_bus_message* call, void* data, sd_bus_error* error) {
    const Item& item = of(data);
    const objc::AutoreleasePool pool;
    std::int32_t node = 0;
    const int r = sd_bus_message_read(call, "i", &node);
    if (r < 0) return r;
    // Id 0 asks about the whole menu and passes. Another id must belong to the current menu, so a
    // host still showing replaced items gets an error here.
    if (node != 0 && !item_with(item, node)) return unknown_item(error, node);
    return sd_bus_reply_method_return(call, "b", 0);
}

int Access::on_about_to_show_group(sd_bus_message* call, void* data, sd_bus_error*) {
    const Item& item = of(data);
    const objc::AutoreleasePool pool;
    std::vector<std::int32_t> ids;
    int r = read_ids(call, ids);
    if (r < 0) return r;
    // Collects the ids that match no item. Even when none of them is known the call gets a normal
    // reply, unlike on_event_group().
    std::vector<std::int32_t> unknown;
    for (const std::int32_t node : ids) {
        if (node != 0 && !item_with(item, node)) unknown.push_back(node);
    }
    sd::Message reply;
    r = sd_bus_message_new_method_return(call, reply.out());
    if (r < 0) return r;
    // The reply holds two arrays, and their order tells them apart: first the ids whose content
    // needs fetching again, which is empty, then the unknown ids.
    sd_bus_message_append_array(reply.get(), 'i', nullptr, 0);
    r = sd_bus_message_append_array(reply.get(), 'i', unknown.data(),
                                    unknown.size() * sizeof(std::int32_t));
    if (r < 0) return r;
    return sd_bus_send(nullptr, reply.get(), nullptr);
}

// Ties the interface's names to the handlers above. The signatures must agree with what each
// handler reads and appends: GetLayout's "iias" is read as two numbers and then the strings, and
// its reply is the revision followed by one node. The properties are marked constant, which tells
// clients that their values do not change and that no change signal will come.
const sd_bus_vtable menu_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", Access::get_version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", Access::get_menu_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", Access::get_menu_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", Access::get_theme_path, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", Access::get_layout, 0),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", Access::get_group_properties, 0),
    SD_BUS_METHOD("GetProperty", "is", "v", Access::get_property, 0),
    SD_BUS_METHOD("Event", "isvu", "", Access::on_event, 0),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", Access::on_event_group, 0),
    SD_BUS_METHOD("AboutToShow", "i", "b", Access::on_about_to_show, 0),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", Access::on_about_to_show_group, 0),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

void Item::menu_changed(long replaced_items) {
    // Fresh ids for the new menu; far past any count a menu reaches, they start over.
    constexpr std::int32_t highest_first_id = INT32_MAX / 2;
    // Moves past the ids of the old menu: with first_id_ 1 and four items replaced, the new menu
    // starts at 5 and ids 1 to 4 no longer match. The count is held between 0 and a million, so a
    // negative one cannot move the ids back, and the sum, at most INT32_MAX / 2 plus a million,
    // cannot overflow.
    first_id_ += static_cast<std::int32_t>(std::clamp(replaced_items, 0L, 1'000'000L));
    if (first_id_ > highest_first_id) first_id_ = 1;
    // Raised before the signal goes out, so a host that asks for the layout on hearing it gets the
    // same number back.
    ++revision_;
    // The last argument is the parent whose children changed; 0 is the root, so the host reads the
    // whole layout again.
    sd_bus_emit_signal(bus_.get(), menu_path, menu_interface, "LayoutUpdated", "ui", revision_, 0);
}

}  // namespace tonvira::platform::tray

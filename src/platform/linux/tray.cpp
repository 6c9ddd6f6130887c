/*
 * Shows a status item on the session bus: it serves the item's icon, tool tip and menu to the
 * desktop's panel and turns clicks reported there into clicks on the layer's menu items.
 * Item::open exports the objects, takes a bus name and joins the event loop; the colour scheme is
 * asked for next, and only when that is settled is the watcher told of the item. The handlers keep
 * no copy of the menu or picture but read the layer's objects at each request, so the change
 * methods merely signal that hosts should read again. Menu ids are a moving base plus an index,
 * which keeps ids of a replaced menu from matching the new one.
 */
#include "platform/linux/tray.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "menu/objc.hpp"
#include "platform/linux/layer.hpp"

namespace tonvira::platform::tray {
namespace {

using objc::sel;
using objc::send;

// The watcher is told only the bus name, so hosts look for the item at this conventional path.
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
// Used in three places that must agree: the exported menu object, the item's Menu property and the
// LayoutUpdated signal.
constexpr const char* menu_path = "/MenuBar";
constexpr const char* menu_interface = "com.canonical.dbusmenu";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";
constexpr const char* color_scheme = "color-scheme";
// The portal's value for a dark preference. Any other number, including no preference, selects the
// black glyph.
constexpr std::uint32_t prefers_dark = 1;

constexpr const char* bus_name = "org.freedesktop.DBus";
constexpr const char* bus_path = "/org/freedesktop/DBus";

// How long the main thread waits for the bus when it must: a live bus answers
// in milliseconds, and a stuck one must not freeze the program.
constexpr std::uint64_t answer_usec = 2'000'000;

// Numbers the items of this process in their names, from 1.
std::atomic<unsigned> items_made{0};

// Sends a method call and waits for its answer, serving nothing but this
// connection, for at most `usec` whatever the bus does, including never
// finishing the handshake. Null on failure or an error answer.
sd::Message call_within(sd_bus* bus, sd_bus_message* call, std::uint64_t usec) {
    // Lives on this stack frame and is written by the callback. The slot is declared after it and
    // so is destroyed before it, which matters when the wait is given up with the call still
    // pending.
    struct Waiting {
        sd::Message reply;
        bool done = false;
    } waiting;
    auto on_reply = [](sd_bus_message* answer, void* data, sd_bus_error*) -> int {
        auto& into = *static_cast<Waiting*>(data);
        // Set for error answers too, including the timeout error sd-bus makes up itself; the loop
        // then ends with a null reply.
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
        // Each call handles at most one piece of work, so a positive result means there may be
        // more queued and sleeping now could miss it.
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0) break;
        if (processed > 0) continue;
        // Rounded up so that a remainder below one microsecond still counts as time left rather
        // than as zero.
        const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0 || sd_bus_wait(bus, static_cast<std::uint64_t>(left.count())) < 0)
            break;
    }
    return std::move(waiting.reply);
}

sd::Message method_call(sd_bus* bus, const char* destination, const char* path,
                        const char* interface, const char* member) {
    // The caller appends the arguments itself and must check for null first.
    sd::Message call;
    if (sd_bus_message_new_method_call(bus, call.out(), destination, path, interface, member) < 0)
        return {};
    return call;
}

// Reads a number that may sit in nested variants: ReadOne gives it in one,
// the older Read in a variant inside another.
std::optional<std::uint32_t> read_number(sd_bus_message* message) {
    // Each turn either returns the number or steps into one variant. ReadOne's answer takes two
    // turns, variant then number; Read's takes three. Deeper nesting, or another type, gives
    // nothing. The variants are not left again, so the message cannot be read on past them
    // afterwards.
    for (int depth = 0; depth < 3; ++depth) {
        char type = 0;
        const char* contents = nullptr;
        if (sd_bus_message_peek_type(message, &type, &contents) <= 0) return std::nullopt;
        if (type == 'u') {
            std::uint32_t value = 0;
            if (sd_bus_message_read_basic(message, 'u', &value) < 0) return std::nullopt;
            return value;
        }
        if (type != 'v' || sd_bus_message_enter_container(message, 'v', contents) < 0)
            return std::nullopt;
    }
    return std::nullopt;
}

// What the layer's objects show. Setters take any object, so what is read
// back is asked whether it answers first.

bool answers(id object, const char* message) {
    // Looks the method up in the object's class without sending anything, so an object of an
    // unexpected class is passed over rather than sent a message it lacks. A nil object answers
    // nothing.
    return object && class_respondsToSelector(object_getClass(object), sel(message));
}

id button_of(id status_item) {
    return send(status_item, sel("button"));
}

id menu_of(id status_item) {
    id menu = send(status_item, sel("menu"));
    // Both messages are needed by the code that walks the menu; an object lacking either counts as
    // no menu at all.
    return answers(menu, "numberOfItems") && answers(menu, "itemAtIndex:") ? menu : nil;
}

std::string text_of(id string) {
    return answers(string, "UTF8String") ? objc::text(string) : std::string();
}

long items_in(id menu) {
    // No menu counts as no items, so loops and range checks need no separate test for nil.
    return menu ? send<long>(menu, sel("numberOfItems")) : 0;
}

// One picture in the protocol's form: ARGB32, each pixel's bytes in network order.
struct Pixmap {
    // argb holds width * height * 4 bytes, rows from the top with no padding, alpha first in each
    // pixel.
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> argb;
};

// The picture as it is, and half as large for small panels. A template
// picture is a shape in its alpha alone, drawn in the glyph colour the scheme
// calls for.
std::vector<Pixmap> pixmaps_of(id image, bool dark) {
    const Pixels picture = pixels(image);
    // Covers a nil image and an object that is not an image as well, so isTemplate below is only
    // sent to a real picture.
    if (picture.rgba.empty()) return {};
    const bool tinted = send<BOOL>(image, sel("isTemplate")) != NO;
    const std::uint8_t glyph = dark ? 0xFF : 0x00;
    Pixmap full{static_cast<std::int32_t>(picture.width), static_cast<std::int32_t>(picture.height),
                std::vector<std::uint8_t>(picture.rgba.size())};
    // Moves alpha from last to first: the RGBA bytes 10 20 30 80 become 80 10 20 30, or 80 FF FF
    // FF for a template picture under a dark scheme.
    for (std::size_t at = 0; at < picture.rgba.size(); at += 4) {
        full.argb[at] = picture.rgba[at + 3];
        for (std::size_t c = 0; c < 3; ++c)
            full.argb[at + 1 + c] = tinted ? glyph : picture.rgba[at + c];
    }
    std::vector<Pixmap> out;
    // A picture only one pixel wide or high has no 2 x 2 box to average and is offered in full
    // size alone.
    if (full.width >= 2 && full.height >= 2) {
        // Each pixel the mean of a 2 x 2 box, colours weighted by their
        // alpha so that transparent pixels lend the edges no colour.
        Pixmap half{full.width / 2, full.height / 2, {}};
        // Integer halves drop an odd last column or row: 17 x 17 becomes 8 x 8, and no box reaches
        // past the edge.
        half.argb.resize(static_cast<std::size_t>(half.width) * half.height * 4);
        const auto source = [&](std::int32_t x, std::int32_t y) {
            return &full.argb[(static_cast<std::size_t>(y) * full.width + x) * 4];
        };
        for (std::int32_t y = 0; y < half.height; ++y) {
            for (std::int32_t x = 0; x < half.width; ++x) {
                unsigned alpha = 0;
                unsigned colour[3] = {0, 0, 0};
                for (std::int32_t dy = 0; dy < 2; ++dy) {
                    for (std::int32_t dx = 0; dx < 2; ++dx) {
                        const std::uint8_t* pixel = source(2 * x + dx, 2 * y + dy);
                        // The sums stay small: at most 4 * 255 for alpha and 4 * 255 * 255 =
                        // 260,100 for a colour.
                        alpha += pixel[0];
                        for (int c = 0; c < 3; ++c) colour[c] += pixel[1 + c] * pixel[0];
                    }
                }
                std::uint8_t* into = &half.argb[(static_cast<std::size_t>(y) * half.width + x) * 4];
                // Both divisions round to nearest. One opaque white pixel among three transparent
                // ones gives alpha (255 + 2) / 4 = 64 and colour (65025 + 127) / 255 = 255, so the
                // edge grows fainter but stays white.
                into[0] = static_cast<std::uint8_t>((alpha + 2) / 4);
                // A box that is transparent throughout has a weight of zero, so its colour is set
                // to 0 instead of being divided.
                for (int c = 0; c < 3; ++c)
                    into[1 + c] =
                        alpha ? static_cast<std::uint8_t>((colour[c] + alpha / 2) / alpha) : 0;
            }
        }
        // The full picture is moved out only here because the averaging above reads from it.
        out.push_back(std::move(full));
        out.push_back(std::move(half));
    } else {
        out.push_back(std::move(full));
    }
    return out;
}

// sd-bus remembers the first failure in a message and fails every later step,
// so checking the last step of a build is enough.
int append_pixmaps(sd_bus_message* reply, const std::vector<Pixmap>& pixmaps) {
    // The array is opened and closed even with no pixmaps, since the property must still carry a
    // valid, empty array.
    sd_bus_message_open_container(reply, 'a', "(iiay)");
    for (const Pixmap& pixmap : pixmaps) {
        sd_bus_message_open_container(reply, 'r', "iiay");
        sd_bus_message_append(reply, "ii", pixmap.width, pixmap.height);
        sd_bus_message_append_array(reply, 'y', pixmap.argb.data(), pixmap.argb.size());
        sd_bus_message_close_container(reply);
    }
    return sd_bus_message_close_container(reply);
}

// dbusmenu reads a single underscore as the mark of a mnemonic.
std::string label_of(std::string_view title) {
    std::string label;
    for (char c : title) {
        // The underscore is doubled to be shown as itself: "a_b" is sent as "a__b".
        if (c == '_') label += '_';
        label += c;
    }
    return label;
}

// The alternative held decides the D-Bus type sent: text goes as "s", bool as "b". Texts are
// written as std::string explicitly because a bare literal converts to bool as well.
struct Property {
    const char* name;
    std::variant<std::string, bool> value;
};

// Node 0 is the menu itself, which has no layer item behind it. This property tells the host that
// it has children to show.
std::vector<Property> root_properties() {
    return {{"children-display", std::string("submenu")}};
}

// Expects a real item; callers look the id up first. A separator carries neither label nor enabled
// state, so asking for either by name finds nothing.
std::vector<Property> properties_of(id item) {
    if (send<BOOL>(item, sel("isSeparatorItem"))) {
        return {{"type", std::string("separator")}, {"visible", true}};
    }
    return {{"label", label_of(text_of(send(item, sel("title"))))},
            {"enabled", shows_enabled(item)},
            {"visible", true}};
}

// An empty list of names is the protocol's way to ask for every property.
bool wanted(const std::vector<std::string>& names, const char* name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

int append_value(sd_bus_message* message, const Property& property) {
    if (const auto* text = std::get_if<std::string>(&property.value))
        return sd_bus_message_append(message, "v", "s", text->c_str());
    // sd-bus takes a boolean as an int in its variable arguments, hence the 1 or 0.
    return sd_bus_message_append(message, "v", "b", std::get<bool>(property.value) ? 1 : 0);
}

int append_properties(sd_bus_message* message, const std::vector<Property>& properties,
                      const std::vector<std::string>& names) {
    // Builds the a{sv} dictionary. Properties that were not asked for are left out, so the result
    // may be an empty dictionary.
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

int read_strings(sd_bus_message* message, std::vector<std::string>& out) {
    int r = sd_bus_message_enter_container(message, 'a', "s");
    if (r < 0) return r;
    // The text read points into the message, so each string is copied into the vector. The read
    // gives 0 at the end of the array, a negative value on failure.
    const char* text = nullptr;
    while ((r = sd_bus_message_read_basic(message, 's', &text)) > 0) out.emplace_back(text);
    if (r < 0) return r;
    // Leaving the array moves the message on to the argument after it.
    return sd_bus_message_exit_container(message);
}

int read_ids(sd_bus_message* message, std::vector<std::int32_t>& out) {
    const void* ids = nullptr;
    std::size_t size = 0;
    // Gives a pointer into the message and a size in bytes, hence the division below. The ids are
    // copied so that they do not depend on the message.
    const int r = sd_bus_message_read_array(message, 'i', &ids, &size);
    if (r < 0) return r;
    const auto* first = static_cast<const std::int32_t*>(ids);
    out.assign(first, first + size / sizeof(std::int32_t));
    return 0;
}

int unknown_item(sd_bus_error* error, std::int32_t item) {
    // Fills in the error and returns a negative code; a handler that returns it makes sd-bus send
    // the error as the answer.
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item has the id %d",
                             static_cast<int>(item));
}

int reply_empty(sd_bus_message* call, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(call, "");
}

}  // namespace

// The handlers sd-bus calls, with the item as their user data.
struct Access {
    // The pointer is the one Item::open gave with the vtables and matches. The item must stay at
    // that address for as long as they are registered.
    static Item& of(void* data) { return *static_cast<Item*>(data); }

    // The item behind a menu id of the current menu, or nil.
    static id item_with(const Item& item, std::int32_t wanted_id) {
        id menu = menu_of(item.status_item_);
        // With first_id_ at 4 and three items, ids 4 to 6 give index 0 to 2. Id 2, left from an
        // earlier menu, gives -2 and so nil, and id 7 is past the end.
        const long index = static_cast<long>(wanted_id) - item.first_id_;
        if (wanted_id <= 0 || index < 0 || index >= items_in(menu)) return nil;
        return send<id, long>(menu, sel("itemAtIndex:"), index);
    }

    static int get_text(sd_bus*, const char*, const char*, const char* property,
                        sd_bus_message* reply, void*, sd_bus_error*) {
        // One getter serves all the fixed texts, told apart by the property's name. Names not
        // listed here get the initial value.
        const std::string_view name = property;
        const char* value = "";
        if (name == "Category") {
            value = "ApplicationStatus";
        } else if (name == "Id" || name == "Title") {
            value = "tonvira";
        } else if (name == "Status") {
            value = "Active";
        }
        return sd_bus_message_append(reply, "s", value);
    }

    static int get_window(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                          void*, sd_bus_error*) {
        return sd_bus_message_append(reply, "i", 0);
    }

    static int get_no_pixmaps(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                              void*, sd_bus_error*) {
        return append_pixmaps(reply, {});
    }

    static int get_icon(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                        void* data, sd_bus_error*) {
        const Item& item = of(data);
        // Whatever is autoreleased while the handler reads the layer's objects goes when it
        // returns.
        const objc::AutoreleasePool pool;
        id button = button_of(item.status_item_);
        // The pixmaps are made anew at each read, with the glyph colour of the moment, so a new
        // picture or scheme needs only a NewIcon signal.
        return append_pixmaps(reply, button ? pixmaps_of(send(button, sel("image")), item.dark_)
                                            : std::vector<Pixmap>{});
    }

    static int get_tool_tip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                            void* data, sd_bus_error*) {
        const objc::AutoreleasePool pool;
        id button = button_of(of(data).status_item_);
        const std::string tip = button ? text_of(send(button, sel("toolTip"))) : std::string();
        // The fields are icon name, icon pixmaps, title and text. The tip is sent as the title,
        // and the rest is left empty.
        sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
        sd_bus_message_append(reply, "s", "");
        append_pixmaps(reply, {});
        sd_bus_message_append(reply, "ss", tip.c_str(), "");
        return sd_bus_message_close_container(reply);
    }

    static int get_is_menu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                           void*, sd_bus_error*) {
        return sd_bus_message_append(reply, "b", 1);
    }

    static int get_menu_path(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                             void*, sd_bus_error*) {
        return sd_bus_message_append(reply, "o", menu_path);
    }

    static int get_version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                           void*, sd_bus_error*) {
        return sd_bus_message_append(reply, "u", 3u);
    }

    static int get_menu_text(sd_bus*, const char*, const char*, const char* property,
                             sd_bus_message* reply, void*, sd_bus_error*) {
        // Serves the two text properties of the menu: Status, and otherwise TextDirection.
        return sd_bus_message_append(reply, "s",
                                     std::string_view(property) == "Status" ? "normal" : "ltr");
    }

    static int get_theme_path(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                              void*, sd_bus_error*) {
        // For an array the argument is the number of elements that follow, so 0 sends an empty
        // list.
        return sd_bus_message_append(reply, "as", 0);
    }

    // One node of the layout: its id, properties and, to the depth asked
    // for, its children, each in a variant.
    static int append_node(sd_bus_message* reply, const Item& item, std::int32_t node,
                           std::int32_t depth, const std::vector<std::string>& names) {
        // Each field goes in even when it has nothing to hold, because the signature requires all
        // three.
        sd_bus_message_open_container(reply, 'r', "ia{sv}av");
        sd_bus_message_append(reply, "i", node);
        id menu = menu_of(item.status_item_);
        if (node == 0) {
            append_properties(reply, root_properties(), names);
        } else {
            append_properties(reply, properties_of(item_with(item, node)), names);
        }
        sd_bus_message_open_container(reply, 'a', "v");
        // Only the root has children, so the recursion goes one level down whatever the depth. A
        // depth of 0 asks for the node alone, and -1, meaning no limit, passes this test too.
        if (node == 0 && depth != 0) {
            const long count = items_in(menu);
            for (long index = 0; index < count; ++index) {
                sd_bus_message_open_container(reply, 'v', "(ia{sv}av)");
                append_node(reply, item, item.first_id_ + static_cast<std::int32_t>(index),
                            depth - 1, names);
                sd_bus_message_close_container(reply);
            }
        }
        sd_bus_message_close_container(reply);
        return sd_bus_message_close_container(reply);
    }

    static int get_layout(sd_bus_message* call, void* data, sd_bus_error* error) {
        const Item& item = of(data);
        const objc::AutoreleasePool pool;
        std::int32_t parent = 0;
        std::int32_t depth = 0;
        std::vector<std::string> names;
        int r = sd_bus_message_read(call, "ii", &parent, &depth);
        if (r < 0 || (r = read_strings(call, names)) < 0) return r;
        // Settled before the reply is begun, so append_node is never asked for an item that does
        // not exist.
        if (parent != 0 && !item_with(item, parent)) return unknown_item(error, parent);
        sd::Message reply;
        r = sd_bus_message_new_method_return(call, reply.out());
        if (r < 0) return r;
        // The revision comes before the tree. It is the number LayoutUpdated announced, which lets
        // a host tell whether its copy is current.
        sd_bus_message_append(reply.get(), "u", item.revision_);
        r = append_node(reply.get(), item, parent, depth, names);
        if (r < 0) return r;
        // With no bus given, the reply goes out on the connection the message was made for.
        return sd_bus_send(nullptr, reply.get(), nullptr);
    }

    static int get_group_properties(sd_bus_message* call, void* data, sd_bus_error*) {
        const Item& item = of(data);
        const objc::AutoreleasePool pool;
        std::vector<std::int32_t> ids;
        std::vector<std::string> names;
        int r = read_ids(call, ids);
        if (r < 0 || (r = read_strings(call, names)) < 0) return r;
        // The root is included here along with the items of the current menu.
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
            id chosen = node == 0 ? nil : item_with(item, node);
            // An id of a replaced menu is left out of the answer rather than failing the whole
            // request.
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

    static int get_property(sd_bus_message* call, void* data, sd_bus_error* error) {
        const Item& item = of(data);
        const objc::AutoreleasePool pool;
        std::int32_t node = 0;
        const char* name = nullptr;
        const int r = sd_bus_message_read(call, "is", &node, &name);
        if (r < 0) return r;
        id chosen = node == 0 ? nil : item_with(item, node);
        if (node != 0 && !chosen) return unknown_item(error, node);
        // Only properties the item really has can be found: "label" on a separator runs through
        // the loop and ends in the error below.
        for (const Property& property : node == 0 ? root_properties() : properties_of(chosen)) {
            if (std::string_view(property.name) != name) continue;
            sd::Message reply;
            if (const int made = sd_bus_message_new_method_return(call, reply.out()); made < 0)
                return made;
            const int appended = append_value(reply.get(), property);
            if (appended < 0) return appended;
            return sd_bus_send(nullptr, reply.get(), nullptr);
        }
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "menu item %d has no %s",
                                 static_cast<int>(node), name);
    }

    // A click is carried out from the main loop once the host has its
    // answer, as AppKit sends an action after the menu closes; an item that
    // went in between is still held.
    static void choose(id chosen) {
        // Copies of the callback share this one retain, and the item is let go when the last copy
        // is destroyed.
        auto held = std::make_shared<objc::Owned>(objc::Owned::retain(chosen));
        after(std::chrono::milliseconds(0), [held] { click(held->get()); });
    }

    // One event: a click on an item of the current menu is chosen, anything
    // else is ignored. Gives whether the id is known.
    static bool event(const Item& item, std::int32_t node, std::string_view kind) {
        // The root may get events of its own, such as opening and closing. It is a known id with
        // nothing to do.
        if (node == 0) return true;
        id chosen = item_with(item, node);
        if (!chosen) return false;
        // Events such as "hovered" are accepted without effect, so the host gets no error for
        // them.
        if (kind == "clicked") choose(chosen);
        return true;
    }

    static int on_event(sd_bus_message* call, void* data, sd_bus_error*) {
        const Item& item = of(data);
        const objc::AutoreleasePool pool;
        std::int32_t node = 0;
        const char* kind = nullptr;
        const int r = sd_bus_message_read(call, "is", &node, &kind);
        if (r < 0) return r;
        // Ids of a menu that was replaced are never given again: a late
        // click on one is ignored rather than landing on another item.
        event(item, node, kind);
        return sd_bus_reply_method_return(call, "");
    }

    static int on_event_group(sd_bus_message* call, void* data, sd_bus_error* error) {
        const Item& item = of(data);
        const objc::AutoreleasePool pool;
        int r = sd_bus_message_enter_container(call, 'a', "(isvu)");
        if (r < 0) return r;
        // Collects the ids to report back. For events on a known 4 and an unknown 99 the answer is
        // the list with 99 alone, and the click on 4 still counts.
        std::vector<std::int32_t> unknown;
        std::size_t events = 0;
        while ((r = sd_bus_message_enter_container(call, 'r', "isvu")) > 0) {
            std::int32_t node = 0;
            const char* kind = nullptr;
            r = sd_bus_message_read(call, "is", &node, &kind);
            if (r < 0) return r;
            if (!event(item, node, kind)) unknown.push_back(node);
            ++events;
            // The event's data and timestamp are not used, but must be passed over before the
            // struct can be left and the next one entered.
            if ((r = sd_bus_message_skip(call, "vu")) < 0) return r;
            if ((r = sd_bus_message_exit_container(call)) < 0) return r;
        }
        if (r < 0) return r;
        // An error only when every event missed. A group with no events is answered with an empty
        // list.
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
    static int on_about_to_show(sd_bus_message* call, void* data, sd_bus_error* error) {
        const Item& item = of(data);
        const objc::AutoreleasePool pool;
        std::int32_t node = 0;
        const int r = sd_bus_message_read(call, "i", &node);
        if (r < 0) return r;
        if (node != 0 && !item_with(item, node)) return unknown_item(error, node);
        // The answer 0 is false: the host need not fetch the layout before it shows the menu.
        return sd_bus_reply_method_return(call, "b", 0);
    }

    static int on_about_to_show_group(sd_bus_message* call, void* data, sd_bus_error*) {
        const Item& item = of(data);
        const objc::AutoreleasePool pool;
        std::vector<std::int32_t> ids;
        int r = read_ids(call, ids);
        if (r < 0) return r;
        std::vector<std::int32_t> unknown;
        for (const std::int32_t node : ids) {
            if (node != 0 && !item_with(item, node)) unknown.push_back(node);
        }
        sd::Message reply;
        r = sd_bus_message_new_method_return(call, reply.out());
        if (r < 0) return r;
        // Two arrays are answered: first the ids whose menus need fetching, always empty here,
        // then the ids that are not known.
        sd_bus_message_append_array(reply.get(), 'i', nullptr, 0);
        r = sd_bus_message_append_array(reply.get(), 'i', unknown.data(),
                                        unknown.size() * sizeof(std::int32_t));
        if (r < 0) return r;
        return sd_bus_send(nullptr, reply.get(), nullptr);
    }

    static int on_watcher_owner(sd_bus_message* signal, void* data, sd_bus_error*) {
        const char* name = nullptr;
        const char* old_owner = nullptr;
        const char* new_owner = nullptr;
        // Returning 0 lets other handlers of the same message run as well; a signal that cannot be
        // read is simply passed over.
        if (sd_bus_message_read(signal, "sss", &name, &old_owner, &new_owner) < 0) return 0;
        // A watcher that starts, or starts again, knows nothing of us yet.
        if (std::string_view(name) == watcher_name && *new_owner != '\0')
            of(data).register_with_watcher();
        return 0;
    }

    static int on_scheme_answer(sd_bus_message* answer, void* data, sd_bus_error*) {
        Item& item = of(data);
        if (const sd_bus_error* error = sd_bus_message_get_error(answer)) {
            // A portal without ReadOne is asked once more through Read. The flag is set before the
            // second call, so an unknown method there ends the search instead of starting it over.
            if (!item.tried_read_ && sd_bus_error_has_name(error, SD_BUS_ERROR_UNKNOWN_METHOD)) {
                item.tried_read_ = true;
                item.scheme_read();
                return 1;
            }
        } else if (const auto scheme = read_number(answer)) {
            // The colour is set before the watcher hears of the item, so the first picture a host
            // reads already has it.
            item.set_dark(*scheme == prefers_dark);
        }
        // With no portal, or none that answers, the glyph stays dark.
        item.scheme_known_ = true;
        item.register_with_watcher();
        return 1;
    }

    static int on_setting_changed(sd_bus_message* signal, void* data, sd_bus_error*) {
        const char* group = nullptr;
        const char* key = nullptr;
        if (sd_bus_message_read(signal, "ss", &group, &key) < 0) return 0;
        if (std::string_view(group) != appearance || std::string_view(key) != color_scheme)
            return 0;
        // The two strings are read already, which leaves the message at the value. A value that is
        // not a number keeps the present colour.
        if (const auto scheme = read_number(signal)) of(data).set_dark(*scheme == prefers_dark);
        return 0;
    }
};

namespace {

// Properties marked CONST may be kept by hosts. IconPixmap and ToolTip are not, since they change
// and have signals to say so. The offset 0 hands each getter the item itself as its user data.
const sd_bus_vtable item_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", Access::get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", Access::get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", Access::get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", Access::get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", Access::get_window, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", Access::get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", Access::get_icon, 0, 0),
    SD_BUS_PROPERTY("OverlayIconName", "s", Access::get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", Access::get_no_pixmaps, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", Access::get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", Access::get_no_pixmaps, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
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

// The signatures must match what the handlers read and append, field by field: GetLayout, for one,
// reads two numbers and a list of names and answers with the revision and one node.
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

// Rules for the signals an item follows: a watcher that appears or changes
// hands, and a change of the desktop's colour scheme.
std::string watcher_rule() {
    // The arg0 condition makes the bus send only changes of the watcher's name, not those of every
    // program that connects or leaves.
    return std::string("type='signal',sender='") + bus_name + "',path='" + bus_path +
           "',interface='" + bus_name + "',member='NameOwnerChanged',arg0='" + watcher_name + "'";
}

std::string scheme_rule() {
    // Both the group and the key are matched, so changes of other desktop settings do not wake the
    // program.
    return std::string("type='signal',path='") + portal_path + "',interface='" +
           settings_interface + "',member='SettingChanged',arg0='" + appearance + "',arg1='" +
           color_scheme + "'";
}

}  // namespace

// Asks the bus whether a watcher is running, over a connection of its own that is closed again on
// return. No bus, no answer in time or an error all count as no session.
bool session_present() {
    sd::Bus bus;
    if (sd_bus_open_user(bus.out()) < 0) return false;
    const sd::Message call = method_call(bus.get(), bus_name, bus_path, bus_name, "NameHasOwner");
    if (!call || sd_bus_message_append(call.get(), "s", watcher_name) < 0) return false;
    const sd::Message reply = call_within(bus.get(), call.get(), answer_usec);
    // An int and not a bool, because sd-bus writes a whole int for a boolean.
    int owned = 0;
    return reply && sd_bus_message_read(reply.get(), "b", &owned) >= 0 && owned;
}

std::unique_ptr<Item> Item::open(id status_item, sd_event* event) {
    sd::Bus bus;
    if (sd_bus_open_user(bus.out()) < 0) return nullptr;
    std::unique_ptr<Item> item(new Item(status_item));
    // The process id and a running number keep the names apart: the first item of process 1234 is
    // org.kde.StatusNotifierItem-1234-1. fetch_add gives the number before the increment, hence
    // the + 1.
    item->name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
                  std::to_string(items_made.fetch_add(1) + 1);
    item->bus_ = std::move(bus);
    sd_bus* connection = item->bus_.get();
    // The objects are in place before the name is taken, so whoever finds the name can already
    // query them. The matches are added without waiting for the bus. A failure from here on
    // destroys the item along with its connection.
    if (sd_bus_add_object_vtable(connection, item->item_object_.out(), item_path, item_interface,
                                 item_vtable, item.get()) < 0 ||
        sd_bus_add_object_vtable(connection, item->menu_object_.out(), menu_path, menu_interface,
                                 menu_vtable, item.get()) < 0 ||
        sd_bus_add_match_async(connection, item->watcher_match_.out(), watcher_rule().c_str(),
                               Access::on_watcher_owner, nullptr, item.get()) < 0 ||
        sd_bus_add_match_async(connection, item->scheme_match_.out(), scheme_rule().c_str(),
                               Access::on_setting_changed, nullptr, item.get()) < 0) {
        return nullptr;
    }

    // The name is had before anything is shown, so that a watcher told of it
    // finds it; a name already taken means another item is there.
    constexpr std::uint32_t do_not_queue = 4;
    // The only outcome accepted; a name held by another connection gives a different number, and
    // open fails.
    constexpr std::uint32_t primary_owner = 1;
    const sd::Message request =
        method_call(connection, bus_name, bus_path, bus_name, "RequestName");
    if (!request ||
        sd_bus_message_append(request.get(), "su", item->name_.c_str(), do_not_queue) < 0)
        return nullptr;
    // The connection has no event loop yet, so call_within drives it by hand, and the handlers
    // registered above may already run during this wait.
    const sd::Message granted = call_within(connection, request.get(), answer_usec);
    std::uint32_t outcome = 0;
    if (!granted || sd_bus_message_read(granted.get(), "u", &outcome) < 0 ||
        outcome != primary_owner)
        return nullptr;

    // From here the event loop serves the connection. The scheme's answer therefore arrives after
    // open has returned, and the item is usually not yet registered when the caller gets it.
    if (sd_bus_attach_event(connection, event, SD_EVENT_PRIORITY_NORMAL) < 0) return nullptr;
    item->scheme_read();
    return item;
}

// Asks the portal for the colour scheme. The watcher is told of the item only
// once the answer is in, so that no host draws it in the wrong colour first.
void Item::scheme_read() {
    // The call is given answer_usec as its limit, so a silent portal ends in on_scheme_answer as
    // an error and cannot keep the item hidden for good.
    const sd::Message call = method_call(bus_.get(), portal_name, portal_path, settings_interface,
                                         tried_read_ ? "Read" : "ReadOne");
    if (!call || sd_bus_message_append(call.get(), "ss", appearance, color_scheme) < 0 ||
        sd_bus_call_async(bus_.get(), scheme_call_.out(), call.get(), Access::on_scheme_answer,
                          this, answer_usec) < 0) {
        // If the question cannot even be sent, no answer will come to register the item, so that
        // is done here with the colour as it stands.
        scheme_known_ = true;
        register_with_watcher();
    }
}

void Item::register_with_watcher() {
    // A watcher may appear while the scheme is still being asked for. It is passed over here, and
    // on_scheme_answer registers the item once the colour is settled.
    if (!scheme_known_) return;
    const sd::Message call = method_call(bus_.get(), watcher_name, watcher_path, watcher_name,
                                         "RegisterStatusNotifierItem");
    if (!call || sd_bus_message_append(call.get(), "s", name_.c_str()) < 0) return;
    // Nothing is done with the answer, and no watcher is started for it: one
    // that appears later is told when it does.
    sd_bus_message_set_expect_reply(call.get(), 0);
    sd_bus_message_set_auto_start(call.get(), 0);
    sd_bus_send(bus_.get(), call.get(), nullptr);
}

void Item::set_dark(bool dark) {
    // The portal may report a value that changes nothing, such as a move from light to no
    // preference; hosts are then not made to fetch the icon again.
    if (dark == dark_) return;
    dark_ = dark;
    icon_changed();
}

void Item::menu_changed(long replaced_items) {
    // Fresh ids for the new menu; far past any count a menu reaches, they start over.
    constexpr std::int32_t highest_first_id = INT32_MAX / 2;
    // The caller gives the number of items the old menu had: from 1 with three items the base
    // moves to 4, past ids 1 to 3. Too small a number would let old ids match new items. The clamp
    // keeps the cast and the sum in range, as the base is at most INT32_MAX / 2 before the
    // addition.
    first_id_ += static_cast<std::int32_t>(std::clamp(replaced_items, 0L, 1'000'000L));
    if (first_id_ > highest_first_id) first_id_ = 1;
    // Raised before the signal, so the number announced is the one get_layout then answers with.
    ++revision_;
    // The last argument, 0, names the root as the parent whose layout changed, so hosts fetch the
    // whole menu.
    sd_bus_emit_signal(bus_.get(), menu_path, menu_interface, "LayoutUpdated", "ui", revision_, 0);
}

void Item::icon_changed() {
    // The signal carries no picture: hosts answer it by reading IconPixmap. The button's image
    // must therefore be in place before this is called.
    sd_bus_emit_signal(bus_.get(), item_path, item_interface, "NewIcon", "");
}

void Item::tool_tip_changed() {
    // As with the icon, the new text is read back through its property, so the tool tip must be
    // set first.
    sd_bus_emit_signal(bus_.get(), item_path, item_interface, "NewToolTip", "");
}

}  // namespace tonvira::platform::tray

// The layer's NSStatusBar, its NSStatusItems and their buttons. A status item
// in the bar is also exported to the desktop's tray while a session bus can
// be reached: it hands its menu, picture and tool tip to the tray as plain
// values whenever it is given new ones, and a row chosen there comes back
// as a click on the menu item it was made from. The button's accessibility
// label is its tool tip there, which is what screen readers read of a tray
// icon.
#include <objc/runtime.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "front/objc.hpp"
#include "platform/linux/appkit/layer.hpp"
#include "platform/linux/appkit/object.hpp"
#include "platform/linux/appkit/parts.hpp"
#include "platform/linux/tray/item.hpp"

namespace tonvira::platform {
namespace layer {
namespace {

using objc::Owned;
using objc::sel;
using objc::send;

struct ViewBody : Body {
    Owned tool_tip;
    Owned accessibility_label;
    id status_item = nil;  // the status item whose button this is; it owns the view
};

struct ButtonBody : ViewBody {
    Owned image;
};

struct StatusItemBody : Body {
    id bar = nil;  // the bar that lists the item; it does not keep the item alive
    Owned button;
    Owned menu;
    double length = 0;
    std::unique_ptr<tray::Item> exported;  // while it is in the bar and a bus is there
    // The menu items behind the rows the tray may still give back: those of
    // the newest menu and of an older one a host holds open.
    std::unordered_map<std::uint64_t, Owned> rows;
    std::uint64_t next_row = 1;
};

struct BarBody : Body {
    std::vector<id> items;
    bool attention = false;  // whether its items ask for the person's attention

    ~BarBody() override {
        for (id item : items) body<StatusItemBody>(item).bar = nil;
    }
};

void leave_bar(id item) {
    auto& status_item = body<StatusItemBody>(item);
    status_item.exported.reset();
    status_item.rows.clear();
    if (!status_item.bar) return;
    auto& items = body<BarBody>(status_item.bar).items;
    items.erase(std::remove(items.begin(), items.end(), item), items.end());
    status_item.bar = nil;
}

id bar_system(id, SEL) {
    return system_bar;
}

id bar_status_item(id self, SEL, double length) {
    id item = make(classes.status_item);
    if (!item) return nil;
    id button = make(classes.status_bar_button);
    if (!button) {
        objc_release(item);
        return nil;
    }
    auto& status_item = body<StatusItemBody>(item);
    status_item.button = Owned::adopt(button);
    body<ViewBody>(button).status_item = item;
    status_item.length = length;
    status_item.bar = self;
    body<BarBody>(self).items.push_back(item);
    if (sd_event* event = main_event()) {
        status_item.exported = tray::Item::open(event, TONVIRA_APP_NAME, [item](std::uint64_t row) {
            // Owned by the item's body, so the item outlives the export.
            choose(item, row);
        });
        if (status_item.exported)
            status_item.exported->set_attention(body<BarBody>(self).attention);
    }
    return autorelease(item);
}

void bar_remove_status_item(id self, SEL, id item) {
    if (is_kind(item, classes.status_item) && body<StatusItemBody>(item).bar == self)
        leave_bar(item);
}

void status_item_dealloc(id self, SEL op) {
    leave_bar(self);
    // Someone else may still hold the button.
    if (id button = body<StatusItemBody>(self).button.get())
        body<ViewBody>(button).status_item = nil;
    objc::send_super<void>(self, classes.object, op);
}

// The status item's export, if it has one, to tell of a change.
tray::Item* exported_of(id status_item) {
    return status_item ? body<StatusItemBody>(status_item).exported.get() : nullptr;
}

id status_item_button(id self, SEL) {
    return body<StatusItemBody>(self).button.get();
}

id status_item_menu(id self, SEL) {
    return body<StatusItemBody>(self).menu.get();
}

// Setters take any object, so what is read back is asked whether it responds first.
std::string text_of(id string) {
    return responds(string, sel<"UTF8String">()) ? objc::text(string) : std::string();
}

long items_in(id menu) {
    return responds(menu, sel<"numberOfItems">()) && responds(menu, sel<"itemAtIndex:">())
               ? send<long>(menu, sel<"numberOfItems">())
               : 0;
}

id item_at(id menu, long index) {
    return send<id, long>(menu, sel<"itemAtIndex:">(), index);
}

// The menu as the tray's rows, each with an id of its own that maps back to
// its menu item.
std::vector<tray::Row> rows_of(StatusItemBody& status_item, id menu) {
    std::vector<tray::Row> rows;
    const long count = items_in(menu);
    for (long index = 0; index < count; ++index) {
        id each = item_at(menu, index);
        tray::Row row;
        row.separator = send<BOOL>(each, sel<"isSeparatorItem">()) != NO;
        if (!row.separator) {
            row.label = text_of(send(each, sel<"title">()));
            row.enabled = shows_enabled(each);
        }
        row.id = status_item.next_row++;
        status_item.rows.emplace(row.id, Owned::retain(each));
        rows.push_back(std::move(row));
    }
    return rows;
}

void status_item_set_menu(id self, SEL, id menu) {
    auto& status_item = body<StatusItemBody>(self);
    // Retained before the old one goes, in case they are the same.
    Owned replaced = Owned::retain(menu);
    std::swap(status_item.menu, replaced);
    tray::Item* exported = status_item.exported.get();
    if (!exported) return;
    // The items of menus that hosts can no longer see are let go.
    std::unordered_map<std::uint64_t, Owned> kept;
    for (const tray::Row& row : exported->shown_rows()) {
        if (const auto found = status_item.rows.find(row.id); found != status_item.rows.end())
            kept.emplace(row.id, std::move(found->second));
    }
    status_item.rows = std::move(kept);
    exported->set_menu(rows_of(status_item, menu));
}

double status_item_length(id self, SEL) {
    return body<StatusItemBody>(self).length;
}

id view_tool_tip(id self, SEL) {
    return body<ViewBody>(self).tool_tip.get();
}

id view_accessibility_label(id self, SEL) {
    return body<ViewBody>(self).accessibility_label.get();
}

// The one text a tray item has for its name, read aloud and shown on hover:
// the label, which says what the icon means, where there is one, else the
// tool tip.
void export_tool_tip(id view) {
    const auto& shown = body<ViewBody>(view);
    tray::Item* exported = exported_of(shown.status_item);
    if (!exported) return;
    std::string label = text_of(shown.accessibility_label.get());
    exported->set_tool_tip(label.empty() ? text_of(shown.tool_tip.get()) : std::move(label));
}

void view_set_tool_tip(id self, SEL, id text) {
    Owned replaced = Owned::retain(text);
    std::swap(body<ViewBody>(self).tool_tip, replaced);
    export_tool_tip(self);
}

void view_set_accessibility_label(id self, SEL, id text) {
    Owned replaced = Owned::retain(text);
    std::swap(body<ViewBody>(self).accessibility_label, replaced);
    export_tool_tip(self);
}

id button_image(id self, SEL) {
    return body<ButtonBody>(self).image.get();
}

void button_set_image(id self, SEL, id image) {
    Owned replaced = Owned::retain(image);
    std::swap(body<ButtonBody>(self).image, replaced);
    if (tray::Item* exported = exported_of(body<ViewBody>(self).status_item)) {
        tray::Picture picture = sized_pixels(image);
        const bool glyph = !picture.empty() && send<BOOL>(image, sel<"isTemplate">()) != NO;
        id name = responds(image, sel<"name">()) ? send(image, sel<"name">()) : nil;
        exported->set_picture(std::move(picture), glyph, name ? text_of(name) : std::string());
    }
}

// An item of a menu that has been replaced since (a host kept the menu open)
// is chosen through its counterpart in the status item's newest menu, the
// item with the same title, action and target: the target knows its items by
// the tags of the menu it made last. An item with no counterpart is no longer
// on offer, and choosing it does nothing.
id counterpart(id status_item, id chosen) {
    id menu = body<StatusItemBody>(status_item).menu.get();
    const long count = items_in(menu);
    for (long index = 0; index < count; ++index) {
        if (item_at(menu, index) == chosen) return chosen;
    }
    const std::string title = text_of(send(chosen, sel<"title">()));
    const SEL action = send<SEL>(chosen, sel<"action">());
    id target = send(chosen, sel<"target">());
    for (long index = 0; index < count; ++index) {
        id each = item_at(menu, index);
        if (send<SEL>(each, sel<"action">()) == action && send(each, sel<"target">()) == target &&
            text_of(send(each, sel<"title">())) == title)
            return each;
    }
    return nil;
}

}  // namespace

// A click is carried out from the main loop once the host has its answer, as
// AppKit sends an action after the menu closes; the item and its menu item
// are held until then, and the newest menu is looked at only then.
void choose(id status_item, std::uint64_t row) {
    auto& rows = body<StatusItemBody>(status_item).rows;
    const auto found = rows.find(row);
    if (found == rows.end()) return;
    auto held = std::make_shared<std::pair<Owned, Owned>>(Owned::retain(status_item),
                                                          Owned::retain(found->second.get()));
    after(std::chrono::milliseconds(0), [held] {
        if (id current = counterpart(held->first.get(), held->second.get())) click(current);
    });
}

void set_attention(bool wanted) {
    if (!system_bar) return;
    auto& bar = body<BarBody>(system_bar);
    bar.attention = wanted;
    for (id item : bar.items) {
        if (tray::Item* exported = exported_of(item)) exported->set_attention(wanted);
    }
}

bool register_status_bar(Class root) {
    classes.status_bar = define_class<BarBody>("NSStatusBar", root);
    classes.status_item = define_class<StatusItemBody>("NSStatusItem", root);
    classes.view = define_class<ViewBody>("NSView", root);
    if (!classes.status_bar || !classes.status_item || !classes.view) return false;
    classes.button = define_class<ButtonBody>("NSButton", classes.view);
    if (!classes.button) return false;
    classes.status_bar_button = define_class<ButtonBody>("NSStatusBarButton", classes.button);
    if (!classes.status_bar_button) return false;

    add_method(classes.status_bar, "systemStatusBar", &bar_system, "@@:", true);
    add_method(classes.status_bar, "statusItemWithLength:", &bar_status_item, "@@:d");
    add_method(classes.status_bar, "removeStatusItem:", &bar_remove_status_item, "v@:@");

    add_method(classes.status_item, "dealloc", &status_item_dealloc, "v@:");
    add_method(classes.status_item, "button", &status_item_button, "@@:");
    add_method(classes.status_item, "menu", &status_item_menu, "@@:");
    add_method(classes.status_item, "setMenu:", &status_item_set_menu, "v@:@");
    add_method(classes.status_item, "length", &status_item_length, "d@:");

    add_method(classes.view, "toolTip", &view_tool_tip, "@@:");
    add_method(classes.view, "setToolTip:", &view_set_tool_tip, "v@:@");
    add_method(classes.view, "accessibilityLabel", &view_accessibility_label, "@@:");
    add_method(classes.view, "setAccessibilityLabel:", &view_set_accessibility_label, "v@:@");
    add_method(classes.button, "image", &button_image, "@@:");
    add_method(classes.button, "setImage:", &button_set_image, "v@:@");
    return true;
}

void take_back_item_notices(std::chrono::steady_clock::time_point deadline) {
    if (!system_bar) return;
    for (id item : body<BarBody>(system_bar).items)
        if (const auto& exported = body<StatusItemBody>(item).exported)
            exported->take_back_notice(usec_until(deadline));
}

}  // namespace layer

std::vector<id> status_items() {
    if (!layer::system_bar) return {};
    return body<layer::BarBody>(layer::system_bar).items;
}

}  // namespace tonvira::platform

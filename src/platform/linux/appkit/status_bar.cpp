// The layer's NSStatusBar, its NSStatusItems and their buttons. A status item
// in the bar is also exported to the desktop's tray while a session bus can
// be reached, and tells its export of every change it shows.
#include <objc/runtime.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "front/objc.hpp"
#include "platform/linux/appkit/layer.hpp"
#include "platform/linux/appkit/parts.hpp"
#include "platform/linux/appkit/object.hpp"
#include "platform/linux/tray/item.hpp"

namespace tonvira::platform {
namespace layer {
namespace {

using objc::Owned;

struct ViewBody : Body {
    Owned tool_tip;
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
};

struct BarBody : Body {
    std::vector<id> items;

    ~BarBody() override {
        for (id item : items) body<StatusItemBody>(item).bar = nil;
    }
};

void leave_bar(id item) {
    auto& status_item = body<StatusItemBody>(item);
    status_item.exported.reset();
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
    if (sd_event* event = main_event()) status_item.exported = tray::Item::open(item, event);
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

void status_item_set_menu(id self, SEL, id menu) {
    // Retained before the old one goes, in case they are the same.
    Owned replaced = Owned::retain(menu);
    std::swap(body<StatusItemBody>(self).menu, replaced);
    if (tray::Item* exported = exported_of(self)) exported->menu_changed();
}

double status_item_length(id self, SEL) {
    return body<StatusItemBody>(self).length;
}

id view_tool_tip(id self, SEL) {
    return body<ViewBody>(self).tool_tip.get();
}

// A host fetches the whole item again for each change it is told of, so it is
// told only of a tool tip or picture that did change.
bool same_text(id a, id b) {
    if (!is_kind(a, classes.string) || !is_kind(b, classes.string)) return a == b;
    return objc::text(a) == objc::text(b);
}

// Images of equal PNG bytes share their decoded pixels.
bool same_picture(id a, id b) {
    if (a == b) return false;  // the same image set again, perhaps changed since
    const std::shared_ptr<const Pixels> shown = shared_pixels(a);
    return shown && shown == shared_pixels(b) &&
           objc::send<BOOL>(a, objc::sel<"isTemplate">()) ==
               objc::send<BOOL>(b, objc::sel<"isTemplate">());
}

void view_set_tool_tip(id self, SEL, id text) {
    Owned replaced = Owned::retain(text);
    std::swap(body<ViewBody>(self).tool_tip, replaced);
    if (same_text(replaced.get(), text)) return;
    if (tray::Item* exported = exported_of(body<ViewBody>(self).status_item))
        exported->tool_tip_changed();
}

id button_image(id self, SEL) {
    return body<ButtonBody>(self).image.get();
}

void button_set_image(id self, SEL, id image) {
    Owned replaced = Owned::retain(image);
    std::swap(body<ButtonBody>(self).image, replaced);
    if (same_picture(replaced.get(), image)) return;
    if (tray::Item* exported = exported_of(body<ViewBody>(self).status_item))
        exported->icon_changed();
}

}  // namespace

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
    add_method(classes.button, "image", &button_image, "@@:");
    add_method(classes.button, "setImage:", &button_set_image, "v@:@");
    return true;
}

}  // namespace layer

std::vector<id> status_items() {
    if (!layer::system_bar) return {};
    return body<layer::BarBody>(layer::system_bar).items;
}

}  // namespace tonvira::platform

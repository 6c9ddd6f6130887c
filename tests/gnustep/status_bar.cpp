/*
 * Builds two classes at run time, a bar and its items, and makes +systemStatusBar answer with the
 * one bar. Asking the bar for an item makes the object, gives it a length and a button, and lists
 * it in the bar's body, which status_items() copies. The list holds plain pointers, so an item's
 * body takes its own pointer out when the item is deallocated.
 */
#include "gnustep/status_bar.hpp"

#include <algorithm>

#include "front/objc.hpp"
#include "gnustep/stand_in.hpp"

namespace tonvira::gnustep {

namespace {

using objc::Owned;
using objc::sel;
using objc::send;

id the_bar();

// The bar does not hold its items: as in AppKit, an item stays in the bar
// while its owner keeps it, and leaves the bar when it is deallocated.
struct Bar {
    std::vector<id> items;
};

struct Item {
    Item() = default;
    ~Item() { std::erase(body<Bar>(the_bar()).items, self); }
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;

    // Set by bar_item_with_length after -init, since the body is default-made and does not know
    // its object; not retained, or the item could never be deallocated.
    id self = nil;
    Owned button;
    Owned menu;
    double length = 0;
};

id item_button(id self, SEL) {
    return body<Item>(self).button.get();
}

id item_menu(id self, SEL) {
    return body<Item>(self).menu.get();
}

void item_set_menu(id self, SEL, id menu) {
    body<Item>(self).menu = Owned::retain(menu);
}

double item_length(id self, SEL) {
    return body<Item>(self).length;
}

void item_set_length(id self, SEL, double length) {
    body<Item>(self).length = length;
}

Class item_class() {
    static const Class cls = [] {
        Class made = define_class<Item>("TonviraStandInStatusItem");
        class_addMethod(made, sel("button"), objc::imp(item_button), "@@:");
        class_addMethod(made, sel("menu"), objc::imp(item_menu), "@@:");
        class_addMethod(made, sel("setMenu:"), objc::imp(item_set_menu), "v@:@");
        class_addMethod(made, sel("length"), objc::imp(item_length), "d@:");
        class_addMethod(made, sel("setLength:"), objc::imp(item_set_length), "v@:d");
        return made;
    }();
    return cls;
}

// Autoreleased, as AppKit gives it.
id bar_item_with_length(id self, SEL, double length) {
    // -init makes the Item body, so body<Item> may be used only after it.
    id item = send(send(reinterpret_cast<id>(item_class()), sel<"alloc">()), sel<"init">());
    Item& made = body<Item>(item);
    made.self = item;
    made.length = length;
    made.button = Owned::adopt(
        send(send(reinterpret_cast<id>(gnustep_class("NSStatusBarButton")), sel<"alloc">()),
             sel<"init">()));
    body<Bar>(self).items.push_back(item);
    // A caller that does not retain the item loses it when the pool drains, and ~Item then takes
    // it out of the bar.
    return send(item, sel<"autorelease">());
}

void bar_remove_item(id self, SEL, id item) {
    // Drops the pointer only: the owner's reference stays valid, and the erase in ~Item later
    // finds nothing.
    std::erase(body<Bar>(self).items, item);
}

// The one bar, alive as long as the process, as the system's is.
id the_bar() {
    static const id bar = [] {
        Class cls = define_class<Bar>("TonviraStandInStatusBar");
        class_addMethod(cls, sel("statusItemWithLength:"), objc::imp(bar_item_with_length), "@@:d");
        class_addMethod(cls, sel("removeStatusItem:"), objc::imp(bar_remove_item), "v@:@");
        return send(send(reinterpret_cast<id>(cls), sel<"alloc">()), sel<"init">());
    }();
    return bar;
}

id system_status_bar(id, SEL) {
    return the_bar();
}

}  // namespace

void install_status_bar() {
    // The last argument picks the class side, because systemStatusBar is sent to the class itself.
    put_method(gnustep_class("NSStatusBar"), "systemStatusBar", system_status_bar, "@@:", true);
}

std::vector<id> status_items() {
    return body<Bar>(the_bar()).items;
}

}  // namespace tonvira::gnustep

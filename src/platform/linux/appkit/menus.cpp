// The layer's NSMenu and NSMenuItem, and how a person chooses an item: the
// enabled state a menu shows and the click that sends an item's action.
#include <objc/runtime.h>

#include <cstddef>
#include <vector>

#include "front/objc.hpp"
#include "platform/linux/appkit/layer.hpp"
#include "platform/linux/appkit/object.hpp"
#include "platform/linux/appkit/parts.hpp"

namespace tonvira::platform {
namespace layer {
namespace {

using objc::Owned;

struct ItemBody : Body {
    objc::Owned title;
    objc::Owned key_equivalent;
    SEL action = nullptr;
    id target = nil;  // a weak slot: AppKit does not keep targets alive
    long tag = 0;
    bool enabled = true;
    bool separator = false;
    id menu = nil;  // the menu that holds the item, which outlives its place there

    ~ItemBody() override { store_weak(&target, nil); }
};

struct MenuBody : Body {
    std::vector<objc::Owned> items;
    bool autoenables = true;

    ~MenuBody() override {
        for (const auto& item : items) body<ItemBody>(item.get()).menu = nil;
    }
};

id item_init(id self, SEL, id title, SEL action, id key_equivalent) {
    if (!is_kind(title, classes.string) || !is_kind(key_equivalent, classes.string)) {
        objc_release(self);
        return nil;
    }
    auto& item = body<ItemBody>(self);
    item.title = Owned::retain(title);
    item.key_equivalent = Owned::retain(key_equivalent);
    item.action = action;
    return self;
}

id item_separator(id cls, SEL) {
    id item = make(reinterpret_cast<Class>(cls));
    if (!item) return nil;
    auto& separator = body<ItemBody>(item);
    separator.title = objc::string("");
    separator.key_equivalent = objc::string("");
    if (!separator.title || !separator.key_equivalent) {
        objc_release(item);
        return nil;
    }
    separator.separator = true;
    separator.enabled = false;
    return autorelease(item);
}

BOOL item_is_separator(id self, SEL) {
    return to_bool(body<ItemBody>(self).separator);
}

void item_set_target(id self, SEL, id target) {
    store_weak(&body<ItemBody>(self).target, target);
}

id item_target(id self, SEL) {
    return body<ItemBody>(self).target;
}

SEL item_action(id self, SEL) {
    return body<ItemBody>(self).action;
}

void item_set_tag(id self, SEL, long tag) {
    body<ItemBody>(self).tag = tag;
}

long item_tag(id self, SEL) {
    return body<ItemBody>(self).tag;
}

void item_set_enabled(id self, SEL, BOOL enabled) {
    body<ItemBody>(self).enabled = enabled;
}

BOOL item_is_enabled(id self, SEL) {
    return to_bool(body<ItemBody>(self).enabled);
}

id item_title(id self, SEL) {
    return body<ItemBody>(self).title.get();
}

id item_key_equivalent(id self, SEL) {
    return body<ItemBody>(self).key_equivalent.get();
}

void menu_set_autoenables(id self, SEL, BOOL value) {
    body<MenuBody>(self).autoenables = value;
}

BOOL menu_autoenables(id self, SEL) {
    return to_bool(body<MenuBody>(self).autoenables);
}

// An item belongs to one menu at most, as in AppKit.
void menu_add_item(id self, SEL, id item) {
    if (!is_kind(item, classes.menu_item)) return;
    auto& added = body<ItemBody>(item);
    if (added.menu) return;
    added.menu = self;
    body<MenuBody>(self).items.push_back(Owned::retain(item));
}

long menu_number_of_items(id self, SEL) {
    return static_cast<long>(body<MenuBody>(self).items.size());
}

id menu_item_at(id self, SEL, long index) {
    const auto& items = body<MenuBody>(self).items;
    if (index < 0 || static_cast<std::size_t>(index) >= items.size()) return nil;
    return items[static_cast<std::size_t>(index)].get();
}

// The item's place in the menu, or -1 when the menu does not hold it.
long menu_index_of_item(id self, SEL, id item) {
    const auto& items = body<MenuBody>(self).items;
    for (std::size_t index = 0; index < items.size(); ++index) {
        if (items[index].get() == item) return static_cast<long>(index);
    }
    return -1;
}

}  // namespace

bool register_menus(Class root) {
    classes.menu = define_class<MenuBody>("NSMenu", root);
    classes.menu_item = define_class<ItemBody>("NSMenuItem", root);
    if (!classes.menu || !classes.menu_item) return false;

    add_method(classes.menu, "setAutoenablesItems:", &menu_set_autoenables, "v@:C");
    add_method(classes.menu, "autoenablesItems", &menu_autoenables, "C@:");
    add_method(classes.menu, "addItem:", &menu_add_item, "v@:@");
    add_method(classes.menu, "numberOfItems", &menu_number_of_items, "q@:");
    add_method(classes.menu, "itemAtIndex:", &menu_item_at, "@@:q");
    add_method(classes.menu, "indexOfItem:", &menu_index_of_item, "q@:@");

    add_method(classes.menu_item, "initWithTitle:action:keyEquivalent:", &item_init, "@@:@:@");
    add_method(classes.menu_item, "separatorItem", &item_separator, "@@:", true);
    add_method(classes.menu_item, "isSeparatorItem", &item_is_separator, "C@:");
    add_method(classes.menu_item, "setTarget:", &item_set_target, "v@:@");
    add_method(classes.menu_item, "target", &item_target, "@@:");
    add_method(classes.menu_item, "action", &item_action, ":@:");
    add_method(classes.menu_item, "setTag:", &item_set_tag, "v@:q");
    add_method(classes.menu_item, "tag", &item_tag, "q@:");
    add_method(classes.menu_item, "setEnabled:", &item_set_enabled, "v@:C");
    add_method(classes.menu_item, "isEnabled", &item_is_enabled, "C@:");
    add_method(classes.menu_item, "title", &item_title, "@@:");
    add_method(classes.menu_item, "keyEquivalent", &item_key_equivalent, "@@:");
    return true;
}

}  // namespace layer

bool shows_enabled(id item) {
    if (!is_kind(item, layer::classes.menu_item)) return false;
    const auto& shown = body<layer::ItemBody>(item);
    const bool autoenabled = shown.menu && body<layer::MenuBody>(shown.menu).autoenables;
    return autoenabled ? responds(shown.target, shown.action) : shown.enabled;
}

bool clickable(id item) {
    return is_kind(item, layer::classes.menu_item) &&
           responds(body<layer::ItemBody>(item).target, body<layer::ItemBody>(item).action) &&
           shows_enabled(item);
}

bool click(id item) {
    if (!clickable(item)) return false;
    const auto& chosen = body<layer::ItemBody>(item);
    objc::AutoreleasePool pool;
    const objc::Owned held = objc::Owned::retain(item);
    const objc::Owned target = objc::Owned::retain(chosen.target);
    objc::send<void, id>(target.get(), chosen.action, item);
    return true;
}

}  // namespace tonvira::platform

#include "support/tray_bus.hpp"

#include "front/appkit.hpp"

namespace tonvira::platform::bus_test {

using objc::cls;
using objc::Owned;
using objc::sel;
using objc::send;

// A layer test target that notes the items it was sent from.
std::vector<id> chosen;

void probe_choose(id, SEL, id sender) {
    chosen.push_back(sender);
}

Class probe_class() {
    static const Class probe = [] {
        Class made = objc_allocateClassPair(objc_getClass("NSObject"), "TrayTestProbe", 0);
        class_addMethod(made, sel("choose:"), objc::imp(&probe_choose), "v@:@");
        objc_registerClassPair(made);
        return made;
    }();
    return probe;
}

Owned new_status_item() {
    const objc::AutoreleasePool pool;
    return Owned::from_autoreleased(send<id, double>(
        send(cls("NSStatusBar"), sel("systemStatusBar")), sel("statusItemWithLength:"), -1.0));
}

// A menu item for the probe; no action when `action` is null.
Owned probe_item(id target, const char* title, const char* action, bool enabled) {
    Owned item = appkit::new_item(title, action ? sel(action) : nullptr);
    send<void, id>(item.get(), sel("setTarget:"), target);
    send<void, BOOL>(item.get(), sel("setEnabled:"), enabled ? YES : NO);
    return item;
}

Owned menu_of(const std::vector<id>& items, bool autoenables) {
    Owned menu = Owned::adopt(send(cls("NSMenu"), sel("new")));
    send<void, BOOL>(menu.get(), sel("setAutoenablesItems:"), autoenables ? YES : NO);
    for (id item : items) send<void, id>(menu.get(), sel("addItem:"), item);
    return menu;
}

}  // namespace tonvira::platform::bus_test

// What the source files of the Linux layer share: the registered classes, the
// process-wide instances, the bodies that more than one file reads, and
// the function with which each file registers its own classes.
//
// Main thread only, like the classes themselves.
#pragma once

#include <objc/runtime.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "front/objc.hpp"
#include "platform/linux/appkit/object.hpp"

namespace tonvira::platform::layer {

// The registered classes; Nil for any that could not be made.
struct Classes {
    Class object = Nil;
    Class string = Nil;
    Class data = Nil;
    Class image = Nil;
    Class image_rep = Nil;
    Class bitmap_image_rep = Nil;
    Class menu = Nil;
    Class menu_item = Nil;
    Class status_bar = Nil;
    Class status_item = Nil;
    Class view = Nil;
    Class button = Nil;
    Class status_bar_button = Nil;
    Class application = Nil;
    Class timer = Nil;
    Class date = Nil;
    Class run_loop = Nil;
    Class notification = Nil;
    Class notification_center = Nil;
    Class array = Nil;
    Class bundle = Nil;
    Class running_application = Nil;
    Class workspace = Nil;
};
extern Classes classes;

// The process-wide instances; the layer holds one reference to each for the
// life of the process.
extern id system_bar;
extern id shared_app;
extern id notification_center;
extern id main_bundle;
extern id current_application;
extern id workspace;
extern id main_run_loop;
id make_current_application();

id make(Class cls);

// Whether a test decided the desktop session (layer.hpp) rather than the bus.
bool session_forced();

inline BOOL to_bool(bool value) {
    return value ? YES : NO;
}

struct DataBody : Body {
    std::vector<std::uint8_t> bytes;
};

// A new autoreleased NSArray of the objects.
id array_of(std::vector<objc::Owned> objects);

// Chooses the menu item behind a row of a status item's export, as a person
// would, from the main loop once the current event is done.
void choose(id status_item, std::uint64_t row);

// Whether the status items ask for the person's attention, now and when made.
void set_attention(bool wanted);

// Takes back every notice this process delivered and sees the close out, for
// a short while at most: before the process ends.
void withdraw_notices();

// Takes back what the status items told the person themselves (that no tray
// shows them), waiting until `deadline` at most.
void take_back_item_notices(std::chrono::steady_clock::time_point deadline);

// The microseconds left until `deadline`, none once it has passed.
inline std::uint64_t usec_until(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<std::uint64_t>(left.count()) : 0;
}

// Each file registers its classes below `root` and adds their methods; false
// when a class could not be made.
bool register_strings(Class root);        // NSString, NSData
bool register_pictures(Class root);       // NSImage, NSImageRep, NSBitmapImageRep
bool register_menus(Class root);          // NSMenu, NSMenuItem
bool register_status_bar(Class root);     // NSStatusBar, NSStatusItem, its button
bool register_application(Class root);    // NSApplication, NSTimer, NSDate, NSRunLoop
bool register_notifications(Class root);  // NSUserNotification, NSUserNotificationCenter
bool register_applications(Class root);   // NSArray, NSBundle, NSRunningApplication,
                                          // NSWorkspace

}  // namespace tonvira::platform::layer

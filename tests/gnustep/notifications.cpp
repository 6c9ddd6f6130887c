/*
 * Stands in for the user notification classes with two classes made at run time, whose state lives
 * in C++ structs reached through body<>(). One default centre keeps the delivered notices, oldest
 * first, and a delegate. Objective-C callers change that state by messages, while delivered()
 * reads the same list from C++ and activate() plays the user's click. install_notifications() has
 * to run before the classes are looked up by name. Nothing here locks, so calls belong on one
 * thread.
 */
#include "gnustep/notifications.hpp"

#include <algorithm>
#include <cstdio>

#include "front/objc.hpp"
#include "gnustep/stand_in.hpp"

namespace tonvira::gnustep {

namespace {

using objc::Owned;
using objc::sel;
using objc::send;

struct Notification {
    Owned title;
    Owned informative_text;
    Owned identifier;
    Owned action_button_title;
    bool has_action_button = true;
    long activation_type = 0;  // NSUserNotificationActivationTypeNone
};

struct Center {
    std::vector<Owned> delivered;
    id delegate = nil;  // not retained, as AppKit's centre does not
};

// A text property: copied in, as AppKit declares it.
template <Owned Notification::*field>
id get_text(id self, SEL) {
    // Borrowed: the text lasts only until the property is set again or the notification goes,
    // unless the caller retains it.
    return (body<Notification>(self).*field).get();
}

template <Owned Notification::*field>
void set_text(id self, SEL, id text) {
    // What copy returns is already owned, hence adopt() here where deliver() uses retain(). The
    // copy keeps later changes to a mutable string out of the notice; nil clears the property.
    body<Notification>(self).*field = Owned::adopt(text ? send(text, sel<"copy">()) : nil);
}

BOOL has_action_button(id self, SEL) {
    return body<Notification>(self).has_action_button ? YES : NO;
}

void set_has_action_button(id self, SEL, BOOL value) {
    body<Notification>(self).has_action_button = value != NO;
}

long activation_type(id self, SEL) {
    return body<Notification>(self).activation_type;
}

// Each type encoding must match its function's signature: "C" is the BOOL of this runtime, an
// unsigned char, and "q" a 64-bit integer for long.
void define_notification() {
    Class cls = define_class<Notification>("NSUserNotification");
    class_addMethod(cls, sel("title"), objc::imp(get_text<&Notification::title>), "@@:");
    class_addMethod(cls, sel("setTitle:"), objc::imp(set_text<&Notification::title>), "v@:@");
    class_addMethod(cls, sel("informativeText"),
                    objc::imp(get_text<&Notification::informative_text>), "@@:");
    class_addMethod(cls, sel("setInformativeText:"),
                    objc::imp(set_text<&Notification::informative_text>), "v@:@");
    class_addMethod(cls, sel("identifier"), objc::imp(get_text<&Notification::identifier>), "@@:");
    class_addMethod(cls, sel("setIdentifier:"), objc::imp(set_text<&Notification::identifier>),
                    "v@:@");
    class_addMethod(cls, sel("actionButtonTitle"),
                    objc::imp(get_text<&Notification::action_button_title>), "@@:");
    class_addMethod(cls, sel("setActionButtonTitle:"),
                    objc::imp(set_text<&Notification::action_button_title>), "v@:@");
    class_addMethod(cls, sel("hasActionButton"), objc::imp(has_action_button), "C@:");
    class_addMethod(cls, sel("setHasActionButton:"), objc::imp(set_has_action_button), "v@:C");
    class_addMethod(cls, sel("activationType"), objc::imp(activation_type), "q@:");
}

std::string identifier_of(id notification) {
    return objc::text(body<Notification>(notification).identifier.get());
}

// Keeps the bare pointer, so whoever sets a delegate must set nil before it is deallocated, or
// activate() would message a dead object.
void set_delegate(id self, SEL, id delegate) {
    body<Center>(self).delegate = delegate;
}

id delegate(id self, SEL) {
    return body<Center>(self).delegate;
}

void deliver(id self, SEL, id notification) {
    Center& center = body<Center>(self);
    const std::string identifier = identifier_of(notification);
    // A notice replaces any with the same identifier: after two called "viewing" the list holds
    // just the later one, at its end. Notices with an empty identifier never replace each other.
    if (!identifier.empty()) {
        std::erase_if(center.delivered,
                      [&](const Owned& each) { return identifier_of(each.get()) == identifier; });
    }
    center.delivered.push_back(Owned::retain(notification));
}

void remove_delivered(id self, SEL, id notification) {
    // Matches the object itself, not its identifier; one that is not in the list changes nothing.
    std::erase_if(body<Center>(self).delivered,
                  [&](const Owned& each) { return each.get() == notification; });
}

// Said on standard error too, so that a test can see it done by a process
// that ends right after, as Quit ends it.
void remove_all_delivered(id self, SEL) {
    body<Center>(self).delivered.clear();
    std::fputs("the centre took back every notification\n", stderr);
}

// Autoreleased, as AppKit gives it.
id delivered_notifications(id self, SEL) {
    std::vector<id> objects;
    for (const Owned& each : body<Center>(self).delivered) objects.push_back(each.get());
    return send<id, const id*, unsigned long>(
        objc::cls<"NSArray">(), sel<"arrayWithObjects:count:">(), objects.data(), objects.size());
}

Class center_class() {
    // Made on the first call and kept, because the runtime takes a class name only once and both
    // the_center() and install_notifications() come through here.
    static const Class cls = [] {
        Class made = define_class<Center>("NSUserNotificationCenter");
        class_addMethod(made, sel("setDelegate:"), objc::imp(set_delegate), "v@:@");
        class_addMethod(made, sel("delegate"), objc::imp(delegate), "@@:");
        class_addMethod(made, sel("deliverNotification:"), objc::imp(deliver), "v@:@");
        class_addMethod(made, sel("removeDeliveredNotification:"), objc::imp(remove_delivered),
                        "v@:@");
        class_addMethod(made, sel("removeAllDeliveredNotifications"),
                        objc::imp(remove_all_delivered), "v@:");
        class_addMethod(made, sel("deliveredNotifications"), objc::imp(delivered_notifications),
                        "@@:");
        return made;
    }();
    return cls;
}

// The default centre, alive as long as the process, as the system's is.
id the_center() {
    static const id center =
        send(send(reinterpret_cast<id>(center_class()), sel<"alloc">()), sel<"init">());
    return center;
}

id default_center(id, SEL) {
    return the_center();
}

}  // namespace

void install_notifications() {
    define_notification();
    // The message goes to the class, not to an instance, which the last argument asks for.
    put_method(center_class(), "defaultUserNotificationCenter", default_center, "@@:", true);
}

std::vector<id> delivered() {
    std::vector<id> out;
    for (const Owned& each : body<Center>(the_center()).delivered) out.push_back(each.get());
    return out;
}

void activate(id notification, long type) {
    // Set before the delegate is called, which can then read activationType to tell a click on the
    // notice, 1, from one on its action button, 2. The notice stays in the list, so it can be
    // activated again.
    body<Notification>(notification).activation_type = type;
    id center = the_center();
    id to = body<Center>(center).delegate;
    SEL chosen = sel<"userNotificationCenter:didActivateNotification:">();
    if (to && send<BOOL, SEL>(to, sel<"respondsToSelector:">(), chosen))
        send<void, id, id>(to, chosen, center, notification);
}

}  // namespace tonvira::gnustep

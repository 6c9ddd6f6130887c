// The layer's NSUserNotification and NSUserNotificationCenter. A delivered
// notification is shown as the desktop's notice, beside those delivered
// under other identifiers, and delivered again under its identifier it
// replaces it. The notice's action comes back to the centre's delegate as
// the notification activated by its action button, and a notice the person
// dismissed is no longer among those delivered. A notification with an
// action button stays, in place as it changes, until it is taken back or
// dismissed, as an alert does, and while one is delivered the status items
// ask for the person's attention; one without comes and goes, as a banner
// does, and each delivery shows it afresh. The delegate hears that a
// notification was delivered once the service has answered its notice,
// whether it shows it or refuses it. A notice still on its way when the
// process ends is sent before it ends, within two seconds of its delivery,
// and removing every delivered notification sees the closes out before it
// returns: the process may end right after, however it ends.
#include <objc/runtime.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "front/objc.hpp"
#include "platform/linux/appkit/layer.hpp"
#include "platform/linux/appkit/object.hpp"
#include "platform/linux/appkit/parts.hpp"
#include "platform/linux/tray/notices.hpp"
#include "platform/linux/tray/test_time.hpp"

namespace tonvira::platform::layer {
namespace {

using objc::Owned;
using objc::sel;
using objc::send;

// NSUserNotificationActivationType
constexpr long activated_by_action_button = 2;

struct NotificationBody : Body {
    Owned title;
    Owned informative_text;
    Owned identifier;
    Owned action_button_title;
    bool has_action_button = true;
    long activation_type = 0;
};

// The notices of one identifier (or of none): the desktop's one notice at a
// time, on a connection kept for the next.
struct Slot {
    std::string identifier;
    Owned delivered;
    std::chrono::steady_clock::time_point delivered_at{};
    bool shown = false;                      // not dismissed by the person since it was delivered
    std::unique_ptr<tray::Notices> notices;  // opened at the first delivery
};

struct CenterBody : Body {
    // In the order of their first delivery; few, as the identifiers are.
    std::vector<std::unique_ptr<Slot>> slots;
    id delegate = nil;  // a weak slot, as AppKit keeps it

    ~CenterBody() override { store_weak(&delegate, nil); }
};

std::string text_or_empty(id string) {
    return is_kind(string, classes.string) ? objc::text(string) : std::string();
}

template <Owned NotificationBody::*field>
id get(id self, SEL) {
    return (body<NotificationBody>(self).*field).get();
}

template <Owned NotificationBody::*field>
void set(id self, SEL, id value) {
    body<NotificationBody>(self).*field = Owned::retain(value);
}

BOOL has_action_button(id self, SEL) {
    return to_bool(body<NotificationBody>(self).has_action_button);
}

void set_has_action_button(id self, SEL, BOOL value) {
    body<NotificationBody>(self).has_action_button = value != NO;
}

long activation_type(id self, SEL) {
    return body<NotificationBody>(self).activation_type;
}

id center_default(id, SEL) {
    return notification_center;
}

id center_delegate(id self, SEL) {
    return body<CenterBody>(self).delegate;
}

void center_set_delegate(id self, SEL, id delegate) {
    store_weak(&body<CenterBody>(self).delegate, delegate);
}

bool alert(id notification) {
    return notification && body<NotificationBody>(notification).has_action_button;
}

// The status items ask for attention while an alert is delivered.
void follow_attention(const CenterBody& center) {
    bool wanted = false;
    for (const auto& slot : center.slots) wanted = wanted || alert(slot->delivered.get());
    set_attention(wanted);
}

// The person chose the notice's action: the delegate hears of the delivered
// notification, activated by its action button.
void action_chosen(id center, Slot& slot) {
    const Owned notification = Owned::retain(slot.delivered.get());
    const Owned delegate = Owned::retain(body<CenterBody>(center).delegate);
    const SEL activated = sel<"userNotificationCenter:didActivateNotification:">();
    if (!notification || !responds(delegate.get(), activated)) return;
    body<NotificationBody>(notification.get()).activation_type = activated_by_action_button;
    const objc::AutoreleasePool pool;
    send<void, id, id>(delegate.get(), activated, center, notification.get());
}

// The service answered the notice of the delivered notification: the
// delegate hears that it was delivered.
void answered(id center, Slot& slot) {
    const Owned notification = Owned::retain(slot.delivered.get());
    const Owned delegate = Owned::retain(body<CenterBody>(center).delegate);
    const SEL delivered = sel<"userNotificationCenter:didDeliverNotification:">();
    if (!notification || !responds(delegate.get(), delivered)) return;
    const objc::AutoreleasePool pool;
    send<void, id, id>(delegate.get(), delivered, center, notification.get());
}

Slot& slot_of(id self, const std::string& identifier) {
    auto& center = body<CenterBody>(self);
    for (const auto& slot : center.slots) {
        if (slot->identifier == identifier) return *slot;
    }
    auto& slot = *center.slots.emplace_back(std::make_unique<Slot>());
    slot.identifier = identifier;
    return slot;
}

void center_deliver(id self, SEL, id notification) {
    if (!is_kind(notification, classes.notification)) return;
    const auto& shown = body<NotificationBody>(notification);
    Slot& slot = slot_of(self, text_or_empty(shown.identifier.get()));
    slot.delivered = Owned::retain(notification);
    slot.delivered_at = std::chrono::steady_clock::now();
    slot.shown = true;
    if (!slot.notices || !slot.notices->connected()) {
        tray::Notices::Events events{[self, &slot] { action_chosen(self, slot); },
                                     [&slot] { slot.shown = false; },
                                     [self, &slot] { answered(self, slot); }};
        if (sd_event* event = main_event())
            slot.notices = tray::Notices::open(event, TONVIRA_APP_NAME, std::move(events));
    }
    if (slot.notices) {
        const bool lasting = shown.has_action_button;
        // A banner is news each time: the one before, gone by now or not,
        // makes way for it.
        if (!lasting) slot.notices->withdraw();
        slot.notices->show(text_or_empty(shown.title.get()),
                           text_or_empty(shown.informative_text.get()),
                           lasting ? text_or_empty(shown.action_button_title.get()) : "", lasting);
    }
    follow_attention(body<CenterBody>(self));
}

void take_back(Slot& slot) {
    slot.delivered = Owned();
    slot.shown = false;
    if (slot.notices) slot.notices->withdraw();
}

bool same_identifier(id a, id b) {
    const std::string first = text_or_empty(body<NotificationBody>(a).identifier.get());
    return a == b ||
           (!first.empty() && first == text_or_empty(body<NotificationBody>(b).identifier.get()));
}

void center_remove(id self, SEL, id notification) {
    auto& center = body<CenterBody>(self);
    if (!is_kind(notification, classes.notification)) return;
    for (const auto& slot : center.slots) {
        if (slot->delivered && same_identifier(slot->delivered.get(), notification)) {
            take_back(*slot);
            follow_attention(center);
            return;
        }
    }
}

id center_delivered(id self, SEL) {
    const auto& center = body<CenterBody>(self);
    std::vector<Owned> delivered;
    for (const auto& slot : center.slots) {
        if (slot->delivered && slot->shown)
            delivered.push_back(Owned::retain(slot->delivered.get()));
    }
    return array_of(std::move(delivered));
}

// How long the end of the process waits for a notice on its way: a live
// service answers in milliseconds, and a missing one at once.
const std::chrono::microseconds last_notice =
    platform::tray::test_time("TONVIRA_TEST_LAST_NOTICE_MS", std::chrono::seconds(2));
const std::uint64_t last_notice_usec = static_cast<std::uint64_t>(last_notice.count());

// A program that says something and ends at once, as a second copy of an
// application does, must not end before its notice is out. The time counts
// from the delivery, so that a program that waited for the service already
// is not held up as long again.
void send_last_notice() {
    if (!notification_center) return;
    for (const auto& slot : body<CenterBody>(notification_center).slots) {
        if (slot->notices) slot->notices->flush(usec_until(slot->delivered_at + last_notice));
    }
}

// The notices of this process alone: those of an earlier run are not known
// here, as the desktop's service never names their sender. A notice whose
// Notify is unanswered is closed once its answer comes, if it comes in time.
// The status items' own word that no tray shows them goes too, all within
// the one bound.
void center_remove_all(id self, SEL) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::microseconds(last_notice_usec);
    auto& center = body<CenterBody>(self);
    for (const auto& slot : center.slots) {
        if (slot->delivered) take_back(*slot);
    }
    follow_attention(center);
    for (const auto& slot : center.slots) {
        if (slot->notices) slot->notices->flush(usec_until(deadline));
    }
    take_back_item_notices(deadline);
}

}  // namespace

void withdraw_notices() {
    if (notification_center) center_remove_all(notification_center, nullptr);
}

bool register_notifications(Class root) {
    classes.notification = define_class<NotificationBody>("NSUserNotification", root);
    classes.notification_center = define_class<CenterBody>("NSUserNotificationCenter", root);
    if (!classes.notification || !classes.notification_center) return false;
    Class n = classes.notification;
    add_method(n, "title", &get<&NotificationBody::title>, "@@:");
    add_method(n, "setTitle:", &set<&NotificationBody::title>, "v@:@");
    add_method(n, "informativeText", &get<&NotificationBody::informative_text>, "@@:");
    add_method(n, "setInformativeText:", &set<&NotificationBody::informative_text>, "v@:@");
    add_method(n, "identifier", &get<&NotificationBody::identifier>, "@@:");
    add_method(n, "setIdentifier:", &set<&NotificationBody::identifier>, "v@:@");
    add_method(n, "actionButtonTitle", &get<&NotificationBody::action_button_title>, "@@:");
    add_method(n, "setActionButtonTitle:", &set<&NotificationBody::action_button_title>, "v@:@");
    add_method(n, "hasActionButton", &has_action_button, "C@:");
    add_method(n, "setHasActionButton:", &set_has_action_button, "v@:C");
    add_method(n, "activationType", &activation_type, "q@:");
    Class c = classes.notification_center;
    add_method(c, "defaultUserNotificationCenter", &center_default, "@@:", true);
    add_method(c, "delegate", &center_delegate, "@@:");
    add_method(c, "setDelegate:", &center_set_delegate, "v@:@");
    add_method(c, "deliverNotification:", &center_deliver, "v@:@");
    add_method(c, "removeDeliveredNotification:", &center_remove, "v@:@");
    add_method(c, "removeAllDeliveredNotifications", &center_remove_all, "v@:");
    add_method(c, "deliveredNotifications", &center_delivered, "@@:");
    std::atexit(send_last_notice);
    // The tray ends the process this way when the icon can no longer be
    // shown (its bus or its display went): a notice of ours must not outlive
    // it, its action reaching nobody.
    std::at_quick_exit(withdraw_notices);
    return true;
}

}  // namespace tonvira::platform::layer

// The layer's NSUserNotification and NSUserNotificationCenter: a delivered
// notification is shown as a desktop notice, and while it is delivered the
// status items ask for the person's attention; removing it closes the notice
// and ends the request.
#include <objc/runtime.h>

#include <memory>
#include <string>

#include "front/objc.hpp"
#include "platform/linux/appkit/layer.hpp"
#include "platform/linux/appkit/object.hpp"
#include "platform/linux/appkit/parts.hpp"
#include "platform/linux/tray/tray.hpp"

namespace tonvira::platform::layer {
namespace {

using objc::Owned;

struct NotificationBody : Body {
    Owned title;
    Owned informative_text;
};

struct CenterBody : Body {
    Owned delivered;
    std::unique_ptr<tray::Notices> notices;  // opened at the first delivery
};

std::string text_or_empty(id string) {
    return is_kind(string, classes.string) ? objc::text(string) : std::string();
}

id notification_title(id self, SEL) {
    return body<NotificationBody>(self).title.get();
}

void notification_set_title(id self, SEL, id title) {
    body<NotificationBody>(self).title = Owned::retain(title);
}

id notification_text(id self, SEL) {
    return body<NotificationBody>(self).informative_text.get();
}

void notification_set_text(id self, SEL, id text) {
    body<NotificationBody>(self).informative_text = Owned::retain(text);
}

id center_default(id, SEL) {
    return notification_center;
}

// A second delivery replaces the first, as one notice at a time is shown.
void center_deliver(id self, SEL, id notification) {
    if (!is_kind(notification, classes.notification)) return;
    auto& center = body<CenterBody>(self);
    center.delivered = Owned::retain(notification);
    if (!center.notices || !center.notices->connected()) {
        if (sd_event* event = main_event())
            center.notices = tray::Notices::open(event, TONVIRA_APP_NAME);
    }
    if (center.notices) {
        const auto& shown = body<NotificationBody>(notification);
        center.notices->show(text_or_empty(shown.title.get()),
                             text_or_empty(shown.informative_text.get()));
    }
    set_attention(true);
}

void center_remove(id self, SEL, id notification) {
    auto& center = body<CenterBody>(self);
    if (!notification || center.delivered.get() != notification) return;
    center.delivered = Owned();
    if (center.notices) center.notices->withdraw();
    set_attention(false);
}

}  // namespace

bool register_notifications(Class root) {
    classes.notification = define_class<NotificationBody>("NSUserNotification", root);
    classes.notification_center = define_class<CenterBody>("NSUserNotificationCenter", root);
    if (!classes.notification || !classes.notification_center) return false;
    add_method(classes.notification, "title", &notification_title, "@@:");
    add_method(classes.notification, "setTitle:", &notification_set_title, "v@:@");
    add_method(classes.notification, "informativeText", &notification_text, "@@:");
    add_method(classes.notification, "setInformativeText:", &notification_set_text, "v@:@");
    add_method(classes.notification_center, "defaultUserNotificationCenter", &center_default,
               "@@:", true);
    add_method(classes.notification_center, "deliverNotification:", &center_deliver, "v@:@");
    add_method(classes.notification_center, "removeDeliveredNotification:", &center_remove, "v@:@");
    return true;
}

}  // namespace tonvira::platform::layer

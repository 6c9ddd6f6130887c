#include "front/notifications.hpp"

#include <string_view>
#include <utility>

#include "core/model.hpp"
#include "front/appkit.hpp"
#include "front/delivery.hpp"
#include "front/parts.hpp"

namespace tonvira::appkit {

namespace {

using objc::Owned;

Owned text(std::string_view value) {
    return required(objc::string(value), "NSString initWithBytes:length:encoding:");
}

Owned new_notice() {
    return required(Owned::adopt(send(cls<"NSUserNotification">(), sel<"new">())),
                    "NSUserNotification new");
}

// A notice that comes and goes; delivered under an `identifier`, it replaces
// the one delivered under it before.
void say_in_passing(std::string_view identifier, std::string_view title, std::string_view body) {
    id center = notification_center();
    if (!center) return;
    const Owned notice = new_notice();
    if (!identifier.empty())
        send<void, id>(notice.get(), sel<"setIdentifier:">(), text(identifier).get());
    send<void, id>(notice.get(), sel<"setTitle:">(), text(title).get());
    if (!body.empty()) send<void, id>(notice.get(), sel<"setInformativeText:">(), text(body).get());
    send<void, BOOL>(notice.get(), sel<"setHasActionButton:">(), NO);
    send<void, id>(center, sel<"deliverNotification:">(), notice.get());
}

// A copy started while the icon runs answers the person who started it,
// who may have no terminal to read its line: a notice that comes and goes,
// seen out before the process ends.
constexpr std::string_view running_title = "The tonvira menu icon is already running";

// A click on "Open tonvira panel" that opens nothing is answered, as a login
// start shows the opener's own words to nobody. Each failure replaces the
// one before.
constexpr std::string_view panel_identifier = "panel";
constexpr std::string_view panel_title = "The web panel could not be opened";

// The viewing notice's identifier: a notice delivered again under it
// replaces the one that is up.
constexpr std::string_view notice_identifier = "viewing";

// The action that ends the viewing from the notice; the menu's own words.
constexpr std::string_view turn_off = "Turn off";

// Whether the notice is still on screen, not dismissed by the person.
bool still_shown(id center) {
    id delivered = send(center, sel<"deliveredNotifications">());
    const auto count = delivered ? send<unsigned long>(delivered, sel<"count">()) : 0;
    for (unsigned long index = 0; index < count; ++index) {
        if (is_viewing_notice(send<id, unsigned long>(delivered, sel<"objectAtIndex:">(), index)))
            return true;
    }
    return false;
}

void deliver_notice(id center, Target& state, const std::string& body) {
    Owned notice = new_notice();
    send<void, id>(notice.get(), sel<"setIdentifier:">(), text(notice_identifier).get());
    send<void, id>(notice.get(), sel<"setTitle:">(), text(model::viewing_title).get());
    send<void, id>(notice.get(), sel<"setInformativeText:">(), text(body).get());
    send<void, BOOL>(notice.get(), sel<"setHasActionButton:">(), YES);
    send<void, id>(notice.get(), sel<"setActionButtonTitle:">(), text(turn_off).get());
    send<void, id>(center, sel<"deliverNotification:">(), notice.get());
    state.notice = std::move(notice);
    state.notice_acted = false;
}

}  // namespace

id notification_center() {
    return send(cls<"NSUserNotificationCenter">(), sel<"defaultUserNotificationCenter">());
}

// Our notices, the viewing notice above all, go with the icon: their
// "Turn off" would reach nobody once it has quit. Those of an earlier run
// that ended without taking them back go at the start.
void remove_notices() {
    if (id center = notification_center())
        send<void>(center, sel<"removeAllDeliveredNotifications">());
}

void say_already_running() {
    if (id center = notification_center()) delivery::say(center, running_title);
}

void say_panel_failed(const std::string& why) {
    say_in_passing(panel_identifier, panel_title, why);
}

bool is_viewing_notice(id notification) {
    id identifier = notification ? send(notification, sel<"identifier">()) : nil;
    return identifier && objc::text(identifier) == notice_identifier;
}

// Someone starting to view the screen is the one change the person must not
// miss: a notice says so and names them, for as long as the viewing lasts,
// and offers to turn the service off.
void follow_notice(Target& state, bool viewing, const std::string& body) {
    id center = notification_center();
    if (!center) return;
    const bool shown = viewing && state.notice_rule.up() && still_shown(center);
    switch (state.notice_rule.next(viewing, body, shown, notice::Clock::now())) {
        case notice::Step::Raise:
        case notice::Step::Update:
            deliver_notice(center, state, body);
            return;
        case notice::Step::Withdraw:
            send<void, id>(center, sel<"removeDeliveredNotification:">(), state.notice.get());
            state.notice.reset();
            return;
        case notice::Step::None:
            return;
    }
}

}  // namespace tonvira::appkit

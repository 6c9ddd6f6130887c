// Whether anyone can see the item: the watcher that took it says whether a
// host is registered, and says so again when one comes or goes. An item that
// goes unseen too long after it starts tells the person once, on standard
// error and in a desktop notice, what is missing; it still appears the
// moment a host comes, and the notice is taken back then.
#include "platform/linux/tray/unseen.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/tray/parts.hpp"
#include "platform/linux/tray/tray.hpp"

namespace tonvira::platform::tray {
namespace unseen {

Step Rule::next(bool shown, Clock::time_point now) {
    if (shown) {
        seen_ = true;
        if (!told_ || withdrawn_) return Step::None;
        withdrawn_ = true;
        return Step::Withdraw;
    }
    if (seen_ || told_ || now < due_) return Step::None;
    told_ = true;
    return Step::Tell;
}

bool names_gnome(const char* desktops) {
    if (!desktops) return false;
    std::string_view rest = desktops;
    while (true) {
        const std::size_t colon = rest.find(':');
        if (rest.substr(0, colon) == "GNOME") return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

Words words(const std::string& name, bool gnome) {
    // GNOME shows such items only through its AppIndicator extension.
    const std::string advice = gnome ? "turn on the AppIndicator extension"
                                     : "use a tray that shows StatusNotifierItem icons";
    std::string body = advice + ", and it appears.";
    body.front() = static_cast<char>(body.front() - 'a' + 'A');
    return Words{"No tray shows the " + name + " icon yet", body,
                 "tonvira-menu: no tray shows the icon yet: " + advice + ", and it appears\n"};
}

}  // namespace unseen

namespace {

constexpr const char* host_property = "IsStatusNotifierHostRegistered";
constexpr const char* properties_interface = "org.freedesktop.DBus.Properties";

// A late telling is no harm; sd-event may gather wake-ups within this.
constexpr std::uint64_t unseen_accuracy_usec = 100'000;

std::uint64_t usec_of(unseen::Clock::time_point at) {
    return static_cast<std::uint64_t>(
        std::chrono::ceil<std::chrono::microseconds>(at.time_since_epoch()).count());
}

}  // namespace

void Item::watch_hosts() {
    const std::string rule = std::string("type='signal',sender='") + watcher_name + "',path='" +
                             watcher_path + "',interface='" + watcher_name + "'";
    sd_bus_add_match_async(bus_.get(), hosts_match_.out(), rule.c_str(), Access::on_hosts_changed,
                           nullptr, this);
    // The steady clock is the monotonic clock, which sd-event counts in
    // microseconds; rounding up never fires before the rule's time.
    if (sd_event* event = sd_bus_get_event(bus_.get()))
        sd_event_add_time(event, unseen_timer_.out(), CLOCK_MONOTONIC, usec_of(unseen_.due()),
                          unseen_accuracy_usec, Access::on_unseen_due, this);
}

// Asked of the watcher by its unique name, so that the answer is the one
// that took the item.
void Item::ask_hosts() {
    if (watcher_owner_.empty()) return;
    const sd::Message call =
        method_call(bus_.get(), watcher_owner_.c_str(), watcher_path, properties_interface, "Get");
    if (!call || sd_bus_message_append(call.get(), "ss", watcher_name, host_property) < 0) return;
    sd_bus_call_async(bus_.get(), hosts_call_.out(), call.get(), Access::on_hosts_answer, this,
                      answer_usec);
}

void Item::forget_watcher() {
    watcher_owner_.clear();
    hosts_call_.reset();
    set_hosted(false);
}

void Item::set_hosted(bool hosted) {
    hosted_ = hosted;
    follow_unseen();
}

void Item::set_shown_elsewhere(bool shown) {
    shown_elsewhere_ = shown;
    follow_unseen();
}

void Item::follow_unseen() {
    switch (unseen_.next(shown(), unseen::Clock::now())) {
        case unseen::Step::Tell: {
            const unseen::Words said =
                unseen::words(title_, unseen::names_gnome(std::getenv("XDG_CURRENT_DESKTOP")));
            std::fputs(said.line.c_str(), stderr);
            std::fflush(stderr);
            if (sd_event* event = sd_bus_get_event(bus_.get()))
                unseen_notice_ = Notices::open(event, title_, {});
            if (unseen_notice_) unseen_notice_->show(said.title, said.body, "");
            return;
        }
        case unseen::Step::Withdraw:
            if (unseen_notice_) unseen_notice_->withdraw();
            return;
        case unseen::Step::None:
            return;
    }
}

int Access::on_hosts_answer(sd_bus_message* answer, void* data, sd_bus_error*) {
    // A watcher that took the item but cannot say whether a host is there is
    // taken to have one: telling the person of a missing tray that is there
    // would send them looking for nothing.
    int hosted = 1;
    if (!sd_bus_message_is_method_error(answer, nullptr))
        sd_bus_message_read(answer, "v", "b", &hosted);
    of(data).set_hosted(hosted != 0);
    return 1;
}

// Only the watcher that took the item is heard, and only as a cue to ask it.
int Access::on_hosts_changed(sd_bus_message* signal, void* data, sd_bus_error*) {
    Item& item = of(data);
    const char* sender = sd_bus_message_get_sender(signal);
    if (item.watcher_owner_.empty() || !sender || item.watcher_owner_ != sender) return 0;
    if (sd_bus_message_is_signal(signal, watcher_name, "StatusNotifierHostRegistered") > 0 ||
        sd_bus_message_is_signal(signal, watcher_name, "StatusNotifierHostUnregistered") > 0)
        item.ask_hosts();
    return 0;
}

int Access::on_unseen_due(sd_event_source*, std::uint64_t, void* data) {
    of(data).follow_unseen();
    return 0;
}

}  // namespace tonvira::platform::tray

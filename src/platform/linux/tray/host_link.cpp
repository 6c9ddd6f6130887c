#include "platform/linux/tray/host_link.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "platform/linux/tray/report.hpp"
#include "platform/linux/tray/status_notifier.hpp"

namespace tonvira::platform::tray {
namespace {

constexpr const char* host_property = "IsStatusNotifierHostRegistered";
constexpr const char* properties_interface = "org.freedesktop.DBus.Properties";

// A watcher that drops the item while it is still there has lost its own
// hold on it (GNOME's AppIndicator extension does so with an item that came
// just as it started, and keeps the one that comes again): the item
// registers again a moment later, this many times for one watcher at most,
// so that one that drops whatever it takes is not asked without end.
constexpr int most_drops = 3;
constexpr std::uint64_t again_usec = 500'000;

// Whether a watcher's name for an item is `bus_name`, or that with a path
// after it (GNOME's extension puts an @ between).
bool names(std::string_view service, std::string_view bus_name) {
    if (!service.starts_with(bus_name)) return false;
    const std::string_view rest = service.substr(bus_name.size());
    return rest.empty() || rest.starts_with('/') || rest.starts_with("@/");
}

// The one place that tells a tray that is not there from one that refuses
// the item. No watcher, or one that went or never answered, is a tray still
// to come: the item waits, and registers when a watcher takes the name.
// Anything else is a refusal, after which the icon would never be seen.
bool tray_missing(const sd_bus_error* error) {
    return sd_bus_error_has_names(error, SD_BUS_ERROR_SERVICE_UNKNOWN,
                                  SD_BUS_ERROR_NAME_HAS_NO_OWNER, SD_BUS_ERROR_NO_REPLY);
}

}  // namespace

HostLink::HostLink(sd_event* event, std::string item_name, std::string title, bool gnome,
                   Events events)
    : event_(event),
      item_name_(std::move(item_name)),
      events_(std::move(events)),
      unseen_(event, std::move(title), gnome) {}

bool HostLink::follow(sd_bus* bus) {
    bus_ = bus;
    const std::string rule = std::string("type='signal',sender='") + watcher_name + "',path='" +
                             watcher_path + "',interface='" + watcher_name + "'";
    return watcher_.follow(
               bus, watcher_name, [this](const std::string& owner) { on_watcher(owner); }, false) &&
           sd_bus_add_match_async(bus, hosts_match_.out(), rule.c_str(), on_hosts_changed, nullptr,
                                  this) >= 0;
}

void HostLink::start() {
    started_ = true;
    register_item();
}

void HostLink::register_item() {
    if (!started_) return;
    const sd::Message call =
        method_call(bus_, watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem");
    // By the object's path, the watcher taking the connection's unique name
    // from the call: GNOME's AppIndicator extension, given the bus name,
    // dropped most items that came as it started, as its watch of the name
    // answered after it had read the item. Every watcher here takes either.
    if (!call || sd_bus_message_append(call.get(), "s", item_path) < 0) return;
    // The answer tells a missing tray from a refusal.
    sd_bus_message_set_auto_start(call.get(), 0);
    sd_bus_call_async(bus_, register_call_.out(), call.get(), on_registered, this, 0);
}

// A panel that goes or comes has no menu of ours open, nor shows the item; a
// watcher that starts, or starts again, knows nothing of us yet.
void HostLink::on_watcher(const std::string& owner) {
    const bool was_registered = registered();
    drops_ = 0;
    again_.reset();
    taker_.clear();
    hosts_call_.reset();
    set_hosted(false);
    if (events_.watcher_changed) events_.watcher_changed();
    if (!owner.empty()) {
        register_item();
    } else if (was_registered) {
        missing_ = true;
        if (events_.trays_changed) events_.trays_changed();
    }
}

int HostLink::on_registered(sd_bus_message* answer, void* data, sd_bus_error*) {
    auto& self = *static_cast<HostLink*>(data);
    const sd_bus_error* error = sd_bus_message_get_error(answer);
    if (!error) {
        // The watcher that answered took the item; whether a host shows it
        // is its to say.
        const char* watcher = sd_bus_message_get_sender(answer);
        self.taker_ = watcher ? watcher : "?";
        self.missing_ = false;
        self.ask_hosts();
        if (self.events_.trays_changed) self.events_.trays_changed();
        return 1;
    }
    // A connection that ends fails its pending calls as unanswered before it
    // says it ended; that is no tray to wait for, and the end is told alone.
    if (sd_bus_is_open(sd_bus_message_get_bus(answer)) <= 0) return 1;
    if (!tray_missing(error)) {
        // The error's name is checked by the bus; its text is the peer's and
        // is not repeated.
        bus_failed(std::string("the system tray refused the icon (") + error->name + ")");
        return 1;
    }
    // Otherwise the icon waits for a tray, quietly: at login the panel may
    // come up after it, and one that does not is told of by unseen_. Till
    // then a tray of the older kind may show it.
    self.taker_.clear();
    self.missing_ = true;
    if (self.events_.trays_changed) self.events_.trays_changed();
    return 1;
}

// Asked of the watcher by its unique name, so that the answer is the one
// that took the item.
void HostLink::ask_hosts() {
    if (taker_.empty() || taker_ == "?") return;
    const sd::Message call =
        method_call(bus_, taker_.c_str(), watcher_path, properties_interface, "Get");
    if (!call || sd_bus_message_append(call.get(), "ss", watcher_name, host_property) < 0) return;
    sd_bus_call_async(bus_, hosts_call_.out(), call.get(), on_hosts_answer, this, answer_usec);
}

int HostLink::on_hosts_answer(sd_bus_message* answer, void* data, sd_bus_error*) {
    // A watcher that took the item but cannot say whether a host is there is
    // taken to have one: telling the person of a missing tray that is there
    // would send them looking for nothing.
    int hosted = 1;
    if (!sd_bus_message_is_method_error(answer, nullptr))
        sd_bus_message_read(answer, "v", "b", &hosted);
    static_cast<HostLink*>(data)->set_hosted(hosted != 0);
    return 1;
}

// Only the watcher that took the item is heard: of its hosts, as a cue to
// ask it; of the item, when it drops it. It names the item by the
// connection's unique name or the item's bus name, alone or with the
// object's path after it.
int HostLink::on_hosts_changed(sd_bus_message* signal, void* data, sd_bus_error*) {
    auto& self = *static_cast<HostLink*>(data);
    const char* sender = sd_bus_message_get_sender(signal);
    if (self.taker_.empty() || !sender || self.taker_ != sender) return 0;
    if (sd_bus_message_is_signal(signal, watcher_name, "StatusNotifierHostRegistered") > 0 ||
        sd_bus_message_is_signal(signal, watcher_name, "StatusNotifierHostUnregistered") > 0) {
        self.ask_hosts();
    } else if (sd_bus_message_is_signal(signal, watcher_name, "StatusNotifierItemUnregistered") >
               0) {
        const char* service = nullptr;
        if (sd_bus_message_read(signal, "s", &service) < 0 || !service) return 0;
        const char* unique = nullptr;
        sd_bus_get_unique_name(self.bus_, &unique);
        if (names(service, self.item_name_) || (unique && names(service, unique))) self.dropped();
    }
    return 0;
}

void HostLink::dropped() {
    taker_.clear();
    hosts_call_.reset();
    set_hosted(false);
    if (events_.trays_changed) events_.trays_changed();
    if (drops_ >= most_drops || again_) return;
    ++drops_;
    if (sd_event_add_time_relative(event_, again_.out(), CLOCK_MONOTONIC, again_usec, 0,
                                   on_register_again, this) < 0)
        register_item();
}

int HostLink::on_register_again(sd_event_source*, std::uint64_t, void* data) {
    auto& self = *static_cast<HostLink*>(data);
    self.again_.reset();
    if (!self.registered()) self.register_item();
    return 0;
}

void HostLink::set_hosted(bool hosted) {
    hosted_ = hosted;
    unseen_.update(shown());
}

void HostLink::set_shown_elsewhere(bool shown) {
    shown_elsewhere_ = shown;
    unseen_.update(this->shown());
}

}  // namespace tonvira::platform::tray

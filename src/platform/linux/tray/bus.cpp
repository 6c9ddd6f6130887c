// Bounded calls on the session bus, and following who owns a name.
#include "platform/linux/tray/bus.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string_view>
#include <utility>

namespace tonvira::platform::tray {

sd::Message method_call(sd_bus* bus, const char* destination, const char* path,
                        const char* interface, const char* member) {
    sd::Message call;
    if (sd_bus_message_new_method_call(bus, call.out(), destination, path, interface, member) < 0)
        return {};
    return call;
}

sd::Message call_within(sd_bus* bus, sd_bus_message* call, std::uint64_t usec) {
    struct Waiting {
        sd::Message reply;
        bool done = false;
    } waiting;
    auto on_reply = [](sd_bus_message* answer, void* data, sd_bus_error*) -> int {
        auto& into = *static_cast<Waiting*>(data);
        into.done = true;
        if (!sd_bus_message_is_method_error(answer, nullptr))
            into.reply = sd::Message(sd_bus_message_ref(answer));
        return 1;
    };
    // The time limit is kept by serve_until rather than by sd-bus, which
    // would fail a call whose answer is already waiting when the process was
    // held up past it.
    sd::Slot slot;
    if (sd_bus_call_async(bus, slot.out(), call, on_reply, &waiting, UINT64_MAX) < 0) return {};
    serve_until(bus, usec, [&] { return waiting.done; });
    return std::move(waiting.reply);
}

namespace {

// A wait that ends this much later than it was asked to was this process
// held up (stopped, or starved on a loaded machine), not the peers silent.
constexpr std::chrono::milliseconds overrun{100};
// However often the process is held up, it stops waiting this long after its
// patience at the latest.
constexpr std::chrono::seconds held_up_at_most{30};

}  // namespace

bool serve_until(sd_bus* bus, std::uint64_t usec, const std::function<bool()>& done) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::ceil;
    using std::chrono::microseconds;
    const microseconds patience(usec);
    const auto start = Clock::now();
    const auto latest = start + patience + held_up_at_most;
    microseconds held{0};
    auto mark = start;
    // A turn of work longer than `overrun`, or a wait longer than asked by
    // as much, was a hold-up, and none of it counts: a process stopped as it
    // began to wait cannot tell how much of the wait it was there for, and
    // the answer may have come at once, or may still want a turn of its own
    // with the bus (a fresh connection's handshake).
    const auto account = [&](microseconds could_take) {
        const auto now = Clock::now();
        const auto took = ceil<microseconds>(now - mark);
        if (took > could_take + overrun) held += took;
        mark = now;
    };
    // Counted to the last step accounted for: a hold-up after it is
    // accounted for with the next.
    const auto left = [&] {
        return std::min(patience + held - ceil<microseconds>(mark - start),
                        ceil<microseconds>(latest - mark));
    };
    while (!done()) {
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0) return false;
        account(microseconds{0});
        const microseconds wait = left();
        if (wait.count() <= 0) break;
        if (processed > 0) continue;
        const int woken = sd_bus_wait(bus, static_cast<std::uint64_t>(wait.count()));
        if (woken < 0 && woken != -EINTR) return false;
        account(wait);
    }
    // One more look, briefly: the process may have been held up between its
    // last look and the end of its time, while the answer came.
    const auto last = Clock::now() + overrun;
    while (!done() && Clock::now() < last) {
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0) return false;
        if (processed == 0) break;
    }
    return true;
}

std::optional<std::uint32_t> request_name(sd_bus* bus, const char* name, bool queue) {
    constexpr std::uint32_t do_not_queue = 4;
    const sd::Message request = method_call(bus, bus_name, bus_path, bus_name, "RequestName");
    if (!request || sd_bus_message_append(request.get(), "su", name, queue ? 0u : do_not_queue) < 0)
        return {};
    const sd::Message granted = call_within(bus, request.get(), answer_usec);
    std::uint32_t outcome = 0;
    if (!granted || sd_bus_message_read(granted.get(), "u", &outcome) < 0) return {};
    return outcome;
}

bool from_bus(sd_bus_message* message) {
    const char* sender = sd_bus_message_get_sender(message);
    return sender && std::string_view(sender) == bus_name;
}

bool NameOwner::follow(sd_bus* bus, std::string name, Changed changed, bool ask) {
    stop();
    name_ = std::move(name);
    changed_ = std::move(changed);
    const std::string rule = std::string("type='signal',sender='") + bus_name + "',path='" +
                             bus_path + "',interface='" + bus_name +
                             "',member='NameOwnerChanged',arg0='" + name_ + "'";
    if (sd_bus_add_match_async(bus, match_.out(), rule.c_str(), on_changed, nullptr, this) < 0)
        return false;
    if (!ask) return true;
    // No time limit: the bus always answers, and one set here would fail
    // the answer of a process held up past it (stopped, say) though it came.
    const sd::Message call = method_call(bus, bus_name, bus_path, bus_name, "GetNameOwner");
    return call && sd_bus_message_append(call.get(), "s", name_.c_str()) >= 0 &&
           sd_bus_call_async(bus, call_.out(), call.get(), on_answer, this, UINT64_MAX) >= 0;
}

void NameOwner::stop() {
    match_.reset();
    call_.reset();
    owner_.clear();
}

bool NameOwner::sent(sd_bus_message* message) const {
    const char* sender = sd_bus_message_get_sender(message);
    return sender && !owner_.empty() && owner_ == sender;
}

// An error answer is a name without an owner.
int NameOwner::on_answer(sd_bus_message* answer, void* data, sd_bus_error*) {
    auto& self = *static_cast<NameOwner*>(data);
    const char* owner = nullptr;
    if (sd_bus_message_is_method_error(answer, nullptr) ||
        sd_bus_message_read(answer, "s", &owner) < 0) {
        self.owner_.clear();
    } else {
        self.owner_ = owner;
    }
    return 1;
}

int NameOwner::on_changed(sd_bus_message* signal, void* data, sd_bus_error*) {
    auto& self = *static_cast<NameOwner*>(data);
    const char* name = nullptr;
    const char* old_owner = nullptr;
    const char* new_owner = nullptr;
    if (!from_bus(signal) ||
        sd_bus_message_read(signal, "sss", &name, &old_owner, &new_owner) < 0 || self.name_ != name)
        return 0;
    self.owner_ = new_owner;
    // The handler may stop this follower; nothing of it is touched after.
    if (self.changed_) {
        const Changed changed = self.changed_;
        const std::string owner = self.owner_;
        changed(owner);
    }
    return 0;
}

}  // namespace tonvira::platform::tray

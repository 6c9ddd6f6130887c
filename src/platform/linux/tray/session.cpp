#include "platform/linux/tray/session.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tonvira::platform::tray {

struct Claim::Claimant {
    Claim* claim = nullptr;
    std::string unique;
    std::uint32_t pid = 0;
    bool live = false;
    bool gone = false;
    bool asked = false;     // ahead of this process, asked whether it is a claimant
    bool answered = false;  // an answer or an error came back
    sd::Slot question;      // Running, open for as long as it goes unanswered
    NameOwner departure;    // the bus's word when it leaves
    sd::Slot check;         // whether it is still on the bus
};

namespace {

bool set(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value != '\0';
}

// A claimant is asked whether it is one with Running, which gives its process
// id; a later claimant that went on without its answer says so with WentOn.
constexpr const char* running = "Running";
constexpr const char* went_on = "WentOn";

// The object path of a well-known name: "org.example.App" is at
// "/org/example/App".
std::string path_of(const char* name) {
    std::string path = "/";
    for (const char* c = name; *c; ++c) path += *c == '.' ? '/' : (*c == '-' ? '_' : *c);
    return path;
}

std::uint32_t own_pid() {
    return static_cast<std::uint32_t>(::getpid());
}

}  // namespace

bool session_present() {
    if (!set("WAYLAND_DISPLAY") && !set("DISPLAY")) return false;
    sd::Bus bus;
    if (sd_bus_open_user(bus.out()) < 0) return false;
    // Connecting is not enough: a bus that never answers is no session.
    const sd::Message call = method_call(bus.get(), bus_name, bus_path, bus_name, "GetId");
    return call && call_within(bus.get(), call.get(), answer_usec);
}

std::unique_ptr<Claim> Claim::make(sd_event* event, const char* name, Changed changed,
                                   std::uint64_t usec) {
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD(running, "", "u", on_running, 0),
        SD_BUS_METHOD(went_on, "u", "", on_went_on, SD_BUS_VTABLE_METHOD_NO_REPLY),
        SD_BUS_VTABLE_END,
    };
    std::unique_ptr<Claim> claim(new Claim());
    claim->changed_ = std::move(changed);
    claim->path_ = path_of(name);
    if (sd_bus_open_user(claim->bus_.out()) < 0) return nullptr;
    sd_bus* bus = claim->bus_.get();
    // The object is there before the name, so that whoever finds this
    // connection among the name's owners can ask it at once.
    if (sd_bus_add_object_vtable(bus, claim->object_.out(), claim->path_.c_str(), name, vtable,
                                 claim.get()) < 0)
        return nullptr;
    const std::optional<std::uint32_t> outcome = request_name(bus, name, true);
    if (!outcome || (*outcome != name_had && *outcome != name_queued)) return nullptr;

    if (claim->ask_ahead(name)) claim->wait_for_answers(usec);
    if (!claim->behind_) {
        // The silent ones hear of this process whenever they run again.
        for (const auto& other : claim->claimants_) {
            if (other->answered) continue;
            const sd::Message tell =
                method_call(bus, other->unique.c_str(), claim->path_.c_str(), name, went_on);
            if (tell && sd_bus_message_set_expect_reply(tell.get(), 0) >= 0 &&
                sd_bus_message_append(tell.get(), "u", own_pid()) >= 0)
                sd_bus_send(bus, tell.get(), nullptr);
        }
        // Served from now on: questions are answered and late answers heard.
        if (event) sd_bus_attach_event(bus, event, SD_EVENT_PRIORITY_NORMAL);
    }
    claim->settled_ = true;
    return claim;
}

// The claimants' slots go before the connection they are on.
Claim::~Claim() = default;

std::vector<std::uint32_t> Claim::others() const {
    std::vector<std::uint32_t> pids;
    for (const auto& other : claimants_)
        if (other->live && !other->gone) pids.push_back(other->pid);
    return pids;
}

// The owner first, then the queue in the order the bus took them; each one
// ahead of this connection is asked at once, with no time limit of its own.
bool Claim::ask_ahead(const char* name) {
    sd_bus* bus = bus_.get();
    const char* self = nullptr;
    const sd::Message list = method_call(bus, bus_name, bus_path, bus_name, "ListQueuedOwners");
    if (sd_bus_get_unique_name(bus, &self) < 0 || !list ||
        sd_bus_message_append(list.get(), "s", name) < 0)
        return false;
    const sd::Message owners = call_within(bus, list.get(), answer_usec);
    if (!owners || sd_bus_message_enter_container(owners.get(), 'a', "s") < 0) return false;
    const char* each = nullptr;
    while (sd_bus_message_read_basic(owners.get(), 's', &each) > 0 &&
           std::string_view(each) != self) {
        Claimant& other = add(each, true);
        const sd::Message ask = method_call(bus, each, path_.c_str(), name, running);
        if (!ask || sd_bus_call_async(bus, other.question.out(), ask.get(), on_answer, &other,
                                      UINT64_MAX) < 0)
            other.answered = true;
    }
    return true;
}

// Until each one asked has answered or `usec` has passed, whichever comes
// first; questions from others are answered meanwhile.
void Claim::wait_for_answers(std::uint64_t usec) {
    serve_until(bus_.get(), usec, [this] {
        for (const auto& other : claimants_)
            if (other->asked && !other->answered) return false;
        return true;
    });
}

// Followed from the moment it is known, so that its leaving is never missed:
// the bus sends its word of that after anything the claimant sent before.
Claim::Claimant& Claim::add(std::string unique, bool asked) {
    for (auto& other : claimants_)
        if (other->unique == unique) return *other;
    auto other = std::make_unique<Claimant>();
    other->claim = this;
    other->unique = std::move(unique);
    other->asked = asked;
    Claimant* added = other.get();
    other->departure.follow(
        bus_.get(), other->unique,
        [added](const std::string& owner) {
            if (!owner.empty()) return;
            added->gone = true;
            added->live = false;
            added->question.reset();
            added->check.reset();
        },
        false);
    claimants_.push_back(std::move(other));
    return *claimants_.back();
}

void Claim::live(Claimant& claimant, std::uint32_t pid) {
    if (claimant.gone || claimant.live) return;
    claimant.live = true;
    claimant.pid = pid;
    if (!settled_) {
        behind_ = behind_ || claimant.asked;
    } else if (changed_) {
        changed_();
    }
}

int Claim::on_running(sd_bus_message* call, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(call, "u", own_pid());
}

// A later claimant went on without this one's answer: it counts once the bus
// says it is still there.
int Claim::on_went_on(sd_bus_message* call, void* data, sd_bus_error*) {
    auto& self = *static_cast<Claim*>(data);
    const char* sender = sd_bus_message_get_sender(call);
    std::uint32_t pid = 0;
    if (!sender || sd_bus_message_read(call, "u", &pid) < 0) return 0;
    Claimant& other = self.add(sender, false);
    if (other.asked || other.live) return 0;
    other.pid = pid;
    const sd::Message ask =
        method_call(self.bus_.get(), bus_name, bus_path, bus_name, "NameHasOwner");
    if (ask && sd_bus_message_append(ask.get(), "s", sender) >= 0)
        sd_bus_call_async(self.bus_.get(), other.check.out(), ask.get(), on_still_there, &other,
                          UINT64_MAX);  // the bus always answers
    return 0;
}

// Any answer but an error is a claimant's: its process id when it gives one.
int Claim::on_answer(sd_bus_message* answer, void* data, sd_bus_error*) {
    auto& other = *static_cast<Claimant*>(data);
    other.answered = true;
    if (sd_bus_message_is_method_error(answer, nullptr)) {
        other.gone = true;
        return 0;
    }
    std::uint32_t pid = 0;
    sd_bus_message_read(answer, "u", &pid);
    other.claim->live(other, pid);
    return 0;
}

int Claim::on_still_there(sd_bus_message* answer, void* data, sd_bus_error*) {
    auto& other = *static_cast<Claimant*>(data);
    int there = 0;
    if (!sd_bus_message_is_method_error(answer, nullptr) &&
        sd_bus_message_read(answer, "b", &there) >= 0 && there)
        other.claim->live(other, other.pid);
    return 0;
}

}  // namespace tonvira::platform::tray

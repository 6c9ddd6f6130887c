// Held up: a bounded call whose caller is stopped past its deadline while the
// answer comes, or before its handshake is through; and a claim on the
// session's name against stand-in claimants of the test's own: one ahead
// that answers only after the claim stopped waiting, and later ones that
// went on without an answer, one of which left before it was heard.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/tray/bus.hpp"
#include "platform/linux/tray/sd.hpp"
#include "platform/linux/tray/session.hpp"
#include "support/bus.hpp"

namespace tonvira::platform {
namespace {

using namespace bus_test;
using namespace std::chrono_literals;
using ClaimTest = BusFixture;

constexpr const char* name = "org.tonvira.ClaimTest";
constexpr const char* path = "/org/tonvira/ClaimTest";
constexpr const char* answerer = "org.tonvira.Answerer";

// A caller in a process of its own: on a fresh connection, it gives `ask`
// the call of Ask to the answerer, and ends with 0 when `ask` says the
// answer came (2 when it cannot ask).
pid_t fork_caller(const std::function<bool(sd_bus*, sd_bus_message*)>& ask) {
    const pid_t caller = ::fork();
    if (caller != 0) return caller;
    sd::Bus bus;
    if (sd_bus_open_user(bus.out()) < 0) ::_exit(2);
    const sd::Message call = tray::method_call(bus.get(), answerer, path, name, "Ask");
    if (!call) ::_exit(2);
    ::_exit(ask(bus.get(), call.get()) ? 0 : 1);
}
bool call_within(sd_bus* bus, sd_bus_message* call) {
    return bool(tray::call_within(bus, call, 300'000));
}

// A claimant as another copy is one, on a connection that the test serves or
// holds up as it likes; it gives `pid` as its own.
struct StandIn {
    sd::Bus bus;
    sd::Slot object;
    std::uint32_t pid = 0;
    std::vector<std::uint32_t> went_on;

    explicit StandIn(std::uint32_t own_pid) : pid(own_pid) {
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Running", "", "u", on_running, 0),
            SD_BUS_METHOD("WentOn", "u", "", on_went_on, SD_BUS_VTABLE_METHOD_NO_REPLY),
            SD_BUS_VTABLE_END,
        };
        if (sd_bus_open_user(bus.out()) >= 0)
            sd_bus_add_object_vtable(bus.get(), object.out(), path, name, vtable, this);
    }
    static int on_running(sd_bus_message* call, void* data, sd_bus_error*) {
        return sd_bus_reply_method_return(call, "u", static_cast<StandIn*>(data)->pid);
    }
    static int on_went_on(sd_bus_message* call, void* data, sd_bus_error*) {
        std::uint32_t pid = 0;
        if (sd_bus_message_read(call, "u", &pid) >= 0)
            static_cast<StandIn*>(data)->went_on.push_back(pid);
        return 0;
    }
    // Says that it went on without the claim's answer, to the claim's connection.
    void tell(const std::string& claim) const {
        sd::Message call;
        sd_bus_message_new_method_call(bus.get(), call.out(), claim.c_str(), path, name, "WentOn");
        sd_bus_message_append(call.get(), "u", pid);
        sd_bus_send(bus.get(), call.get(), nullptr);
        sd_bus_flush(bus.get());
    }
};

// The caller, a process of its own, is stopped the moment its call arrives,
// and let go well after its deadline; the answer has been waiting all along.
TEST_F(ClaimTest, AnAnswerWaitingWhenAHeldUpCallerWakesIsTaken) {
    struct Answerer {
        pid_t caller = -1;
        bool asked = false;
    } state;
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD(
            "Ask", "", "",
            +[](sd_bus_message* call, void* data, sd_bus_error*) -> int {
                auto& self = *static_cast<Answerer*>(data);
                ::kill(self.caller, SIGSTOP);
                self.asked = true;
                return sd_bus_reply_method_return(call, "");
            },
            0),
        SD_BUS_VTABLE_END,
    };
    Peer peer(loop());
    sd::Slot object;
    ASSERT_GE(sd_bus_add_object_vtable(peer.get(), object.out(), path, name, vtable, &state), 0);
    ASSERT_TRUE(peer.own(answerer));

    state.caller = fork_caller(call_within);
    ASSERT_GE(state.caller, 0);
    ASSERT_TRUE(eventually([&] { return state.asked; }));
    pump(600ms);  // held up twice as long as it would wait
    ::kill(state.caller, SIGCONT);
    int status = 0;
    ASSERT_EQ(::waitpid(state.caller, &status, 0), state.caller);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the answer that was there was not taken";
}

// A caller held up before its fresh connection's handshake is through, for
// longer than it would wait: the handshake and the call still take their
// turns with the bus once it runs again, and the answer is taken.
TEST_F(ClaimTest, ACallerHeldUpBeforeItsHandshakeStillGetsItsAnswer) {
    sd::Message asked;
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD(
            "Ask", "", "",
            +[](sd_bus_message* call, void* data, sd_bus_error*) -> int {
                *static_cast<sd::Message*>(data) = sd::Message(sd_bus_message_ref(call));
                return 1;
            },
            0),
        SD_BUS_VTABLE_END,
    };
    Peer peer(loop());
    sd::Slot object;
    ASSERT_GE(sd_bus_add_object_vtable(peer.get(), object.out(), path, name, vtable, &asked), 0);
    ASSERT_TRUE(peer.own(answerer));

    const pid_t caller = fork_caller([](sd_bus* bus, sd_bus_message* call) {
        bool answered = false;
        sd::Slot slot;
        if (sd_bus_call_async(
                bus, slot.out(), call,
                [](sd_bus_message* answer, void* into, sd_bus_error*) -> int {
                    *static_cast<bool*>(into) = !sd_bus_message_is_method_error(answer, nullptr);
                    return 1;
                },
                &answered, UINT64_MAX) < 0)
            ::_exit(2);
        bool stopped = false;
        tray::serve_until(bus, 300'000, [&] {
            if (!std::exchange(stopped, true)) ::raise(SIGSTOP);
            return answered;
        });
        return answered;
    });
    ASSERT_GE(caller, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(caller, &status, WUNTRACED), caller);
    ASSERT_TRUE(WIFSTOPPED(status));
    pump(600ms);  // held up twice as long as it would wait
    EXPECT_FALSE(asked) << "the call went out before the handshake was through";
    ::kill(caller, SIGCONT);
    ASSERT_TRUE(eventually([&] { return bool(asked); }));
    ASSERT_GE(sd_bus_reply_method_return(asked.get(), ""), 0);
    ASSERT_EQ(::waitpid(caller, &status, 0), caller);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the answer that came once it ran was not taken";
}

// A caller held up in its wait, for longer than it would wait, while the bus
// answered the first step of its fresh connection's handshake: none of that
// wait counts, and the rest of the handshake and the call take their turns
// once it runs again.
TEST_F(ClaimTest, ACallerHeldUpWhileItWaitsWaitsOnOnceItRuns) {
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD(
            "Ask", "", "",
            +[](sd_bus_message* call, void*, sd_bus_error*) -> int {
                return sd_bus_reply_method_return(call, "");
            },
            0),
        SD_BUS_VTABLE_END,
    };
    Peer peer(loop());
    sd::Slot object;
    ASSERT_GE(sd_bus_add_object_vtable(peer.get(), object.out(), path, name, vtable, nullptr), 0);
    ASSERT_TRUE(peer.own(answerer));

    // The bus is held up first, so that the caller's handshake waits on it.
    ASSERT_EQ(::kill(bus_.pid(), SIGSTOP), 0);
    const pid_t caller = fork_caller(call_within);
    ASSERT_GE(caller, 0);
    const auto polling = [&] {
        std::ifstream syscall("/proc/" + std::to_string(caller) + "/syscall");
        std::string number;
        syscall >> number;
        return number == std::to_string(SYS_ppoll) || number == std::to_string(SYS_poll);
    };
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!polling() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ::kill(caller, SIGSTOP);
    int status = 0;
    ASSERT_EQ(::waitpid(caller, &status, WUNTRACED), caller);
    ASSERT_TRUE(WIFSTOPPED(status));
    // The bus answers while the caller is stopped, twice as long as it would
    // wait.
    ::kill(bus_.pid(), SIGCONT);
    pump(600ms);
    ::kill(caller, SIGCONT);
    // The answerer is served meanwhile.
    ASSERT_TRUE(eventually([&] { return ::waitpid(caller, &status, WNOHANG) == caller; }));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the wait it was stopped in was counted";
}

// A process that stops itself right after asking who owns a name, for longer
// than calls wait, finds the bus's answer when it runs again.
TEST_F(ClaimTest, TheOwnerOfANameIsKnownToAProcessHeldUpWhileItWasAsked) {
    Peer owner(loop());
    ASSERT_TRUE(owner.own(name));
    const pid_t follower = ::fork();
    ASSERT_GE(follower, 0);
    if (follower == 0) {
        sd::Event event;
        sd::Bus bus;
        if (sd_event_new(event.out()) < 0 || sd_bus_open_user(bus.out()) < 0 ||
            sd_bus_attach_event(bus.get(), event.get(), SD_EVENT_PRIORITY_NORMAL) < 0)
            ::_exit(2);
        tray::NameOwner followed;
        if (!followed.follow(bus.get(), name, {})) ::_exit(2);
        sd_bus_flush(bus.get());
        ::raise(SIGSTOP);
        for (int turn = 0; turn < 100 && followed.owner().empty(); ++turn)
            sd_event_run(event.get(), 10'000);
        ::_exit(followed.owner().empty() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(follower, &status, WUNTRACED), follower);
    ASSERT_TRUE(WIFSTOPPED(status));
    pump(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::microseconds(tray::answer_usec) + 500ms));
    ::kill(follower, SIGCONT);
    ASSERT_EQ(::waitpid(follower, &status, 0), follower);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the owner's name, answered all along, was not taken";
}

TEST_F(ClaimTest, AClaimantAheadThatAnswersLateIsHeardAndHearsOfThisOne) {
    StandIn ahead(4242);
    ASSERT_EQ(tray::request_name(ahead.bus.get(), name, true), tray::name_had);
    int changes = 0;
    // The claimant ahead is held up: nothing serves its connection yet.
    const auto claim = tray::Claim::make(
        loop(), name, [&] { ++changes; }, 200'000);
    ASSERT_TRUE(claim);
    EXPECT_FALSE(claim->behind()) << "a silent claimant is not waited for";
    EXPECT_TRUE(claim->others().empty());
    EXPECT_EQ(changes, 0);

    // It runs again: it answers the question that waited for it, and hears
    // that this one went on.
    ASSERT_GE(sd_bus_attach_event(ahead.bus.get(), loop(), SD_EVENT_PRIORITY_NORMAL), 0);
    ASSERT_TRUE(eventually([&] { return changes > 0; }));
    EXPECT_EQ(claim->others(), std::vector<std::uint32_t>{4242});
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(ahead.went_on, std::vector<std::uint32_t>{static_cast<std::uint32_t>(::getpid())});

    // It leaves, and is no longer counted.
    ahead.bus.reset();
    EXPECT_TRUE(eventually([&] { return claim->others().empty(); }));
}

TEST_F(ClaimTest, ALaterClaimantThatWentOnCountsWhileItIsOnTheBus) {
    int changes = 0;
    const auto claim = tray::Claim::make(loop(), name, [&] { ++changes; });
    ASSERT_TRUE(claim);
    EXPECT_FALSE(claim->behind());
    const std::string owner =
        host_->answer(tray::bus_name, tray::bus_path, tray::bus_name, "GetNameOwner", "s", name);
    ASSERT_GT(owner.size(), 2u) << owner;
    const std::string unique = owner.substr(1, owner.size() - 2);

    // One that said so and left before it was heard never counts; one that
    // stays does.
    auto gone = std::make_unique<StandIn>(1111);
    StandIn stays(2222);
    ASSERT_EQ(tray::request_name(gone->bus.get(), name, true), tray::name_queued);
    ASSERT_EQ(tray::request_name(stays.bus.get(), name, true), tray::name_queued);
    gone->tell(unique);
    gone.reset();
    stays.tell(unique);
    // The bus answers in order, so the first one's fate is known by now.
    ASSERT_TRUE(eventually([&] { return changes > 0; }));
    EXPECT_EQ(claim->others(), std::vector<std::uint32_t>{2222});
    EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace tonvira::platform

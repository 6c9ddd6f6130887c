// Desktop notices on a private bus, shown to a notification service of the
// test's own: what reaches it and when, and what of its word counts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/tray/notices.hpp"
#include "support/bus.hpp"

namespace tonvira::platform {
namespace {

using namespace bus_test;
using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

class Notices : public TrayFixture {
  protected:
    std::unique_ptr<tray::Notices> open_notices() {
        return tray::Notices::open(loop(), "tonvira",
                                   {[this] { ++actions_; }, [this] { ++closed_; }});
    }
    Calls calls_of(FakeNotifications& service) {
        pump(50ms);
        return std::exchange(service.calls, {});
    }
    int actions_ = 0;
    int closed_ = 0;
};

TEST_F(Notices, CriticalNeverExpiringReplacedInPlaceWithAnActionWhereOffered) {
    for (const bool actions : {true, false}) {
        SCOPED_TRACE(actions ? "a service with actions" : "one without");
        Peer desktop(loop());
        FakeNotifications service(desktop, actions ? Calls{"body", "actions"} : Calls{"body"});
        const auto notices = open_notices();
        ASSERT_TRUE(notices);
        const std::string offered = actions ? "[\"act\", \"Turn off\"]" : "[]";
        notices->show("Viewing", "Ann", "Turn off");
        notices->show("Viewing", "Ann", "Turn off");
        EXPECT_EQ(calls_of(service),
                  Calls{"Notify 0 Viewing / Ann " + offered + " urgency=2 expiry=0"});
        // Changes while one is on its way wait for its answer, and only the
        // last of them is sent.
        notices->show("Viewing", "Ann\nBob", "Turn off");
        notices->show("Viewing", "Bob", "Turn off");
        notices->show("Viewing", "Carl", "Turn off");
        EXPECT_EQ(calls_of(service),
                  (Calls{"Notify 1 Viewing / Ann\nBob " + offered + " urgency=2 expiry=0",
                         "Notify 1 Viewing / Carl " + offered + " urgency=2 expiry=0"}));
        notices->withdraw();
        notices->withdraw();
        EXPECT_EQ(calls_of(service), Calls{"Close 1"});
    }
}

TEST_F(Notices, OnlyTheServicesOwnerAndOnlyOurLiveNoticeCount) {
    Peer desktop(loop());
    FakeNotifications service(desktop, {"actions"});
    const auto notices = open_notices();
    ASSERT_TRUE(notices);
    notices->show("Viewing", "Ann", "Turn off");
    ASSERT_EQ(calls_of(service).size(), 1u);

    // Forged by another connection, about another notice, another action.
    Peer stranger(loop());
    FakeNotifications::emit_from(stranger, "ActionInvoked", 1, tray::Notices::action_key);
    FakeNotifications::emit_from(stranger, "NotificationClosed", 1, nullptr);
    service.emit("ActionInvoked", 2, tray::Notices::action_key);
    service.emit("ActionInvoked", 1, "default");
    service.emit("NotificationClosed", 7);
    pump(50ms);
    EXPECT_EQ(actions_, 0);
    EXPECT_EQ(closed_, 0);
    for (int flood = 0; flood < 200; ++flood)
        service.emit("ActionInvoked", 1, tray::Notices::action_key);
    pump(100ms);
    EXPECT_EQ(actions_, 200);

    // Dismissed by the person: not shown again, whatever changes, until it
    // is withdrawn and wanted anew.
    service.emit("NotificationClosed", 1);
    pump(50ms);
    EXPECT_EQ(closed_, 1);
    service.emit("ActionInvoked", 1, tray::Notices::action_key);
    notices->show("Viewing", "Ann\nBob", "Turn off");
    EXPECT_EQ(calls_of(service), Calls{});
    EXPECT_EQ(actions_, 200);
    notices->withdraw();
    notices->show("Viewing", "Bob", "Turn off");
    EXPECT_EQ(calls_of(service),
              Calls{"Notify 0 Viewing / Bob [\"act\", \"Turn off\"] urgency=2 expiry=0"});
}

TEST_F(Notices, AServiceThatFailsIsSilentOrRestartsHoldsNothingUp) {
    {
        Peer desktop(loop());
        FakeNotifications service(desktop, {"actions"}, FakeNotifications::Answers::Errors);
        const auto notices = open_notices();
        notices->show("Viewing", "Ann", "Turn off");
        EXPECT_EQ(calls_of(service).size(), 1u);
        // Nothing up to close.
        notices->withdraw();
        EXPECT_EQ(calls_of(service), Calls{});
    }
    {
        Peer desktop(loop());
        FakeNotifications service(desktop, {"actions"}, FakeNotifications::Answers::Nothing);
        const auto notices = open_notices();
        for (int change = 0; change < 50; ++change)
            notices->show("Viewing", std::to_string(change), "Turn off");
        // One Notify on its way at a time.
        EXPECT_EQ(calls_of(service).size(), 1u);
    }
    Peer desktop(loop());
    std::optional<FakeNotifications> service(std::in_place, desktop, Calls{"actions"});
    const auto notices = open_notices();
    notices->show("Viewing", "Ann", "Turn off");
    EXPECT_EQ(calls_of(*service).size(), 1u);
    // The service goes and another comes: the notice is shown there anew.
    service.reset();
    desktop.release("org.freedesktop.Notifications");
    Peer next(loop());
    FakeNotifications again(next, {"actions"});
    ASSERT_TRUE(eventually([&] { return !again.calls.empty(); }));
    EXPECT_EQ(again.calls,
              Calls{"Notify 0 Viewing / Ann [\"act\", \"Turn off\"] urgency=2 expiry=0"});
}

}  // namespace
}  // namespace tonvira::platform

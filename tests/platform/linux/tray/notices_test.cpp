// Desktop notices on a private bus, shown to a notification service of the
// test's own: what reaches it and when, what of its word counts, and a
// service that answers late or never.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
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
using Answers = FakeNotifications::Answers;
using Late = FakeNotifications::Lateness;

const std::string given_up =
    "tonvira-menu: the notification service did not answer; its notice is given up\n";

class Notices : public TrayFixture {
  protected:
    std::unique_ptr<tray::Notices> open_notices(
        std::uint64_t give_up_usec = tray::Notices::give_up_usec) {
        return tray::Notices::open(
            loop(), "tonvira",
            {[this] { ++actions_; }, [this] { ++closed_; }, [this] { ++answered_; }}, give_up_usec);
    }
    // What the service was asked since the last look, once `expected` calls
    // came (however loaded the machine), and whatever more comes in a moment.
    Calls calls_of(FakeNotifications& service, std::size_t expected) {
        eventually([&] { return service.calls.size() >= expected; });
        pump(50ms);
        return std::exchange(service.calls, {});
    }
    int actions_ = 0;
    int closed_ = 0;
    int answered_ = 0;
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
        EXPECT_EQ(calls_of(service, 1),
                  Calls{"Notify 0 Viewing / Ann " + offered + " urgency=2 expiry=0"});
        // Changes while one is on its way wait for its answer, and only the
        // last of them is sent.
        notices->show("Viewing", "Ann\nBob", "Turn off");
        notices->show("Viewing", "Bob", "Turn off");
        notices->show("Viewing", "Carl", "Turn off");
        EXPECT_EQ(calls_of(service, 2),
                  (Calls{"Notify 1 Viewing / Ann\nBob " + offered + " urgency=2 expiry=0",
                         "Notify 1 Viewing / Carl " + offered + " urgency=2 expiry=0"}));
        notices->withdraw();
        notices->withdraw();
        EXPECT_EQ(calls_of(service, 1), Calls{"Close 1"});
        // Each comes with the program's face: its name, icon and desktop entry.
        for (const test::NotifyCall& asked : service.notified) {
            EXPECT_EQ(asked.application, "tonvira");
            EXPECT_EQ(asked.icon, "tonvira-menu");
            EXPECT_EQ(asked.desktop_entry, "tonvira-menu");
        }
        EXPECT_EQ(service.notified.size(), 3u);
    }
}

TEST_F(Notices, OnlyTheServicesOwnerAndOnlyOurLiveNoticeCount) {
    Peer desktop(loop());
    FakeNotifications service(desktop, {"actions"});
    const auto notices = open_notices();
    ASSERT_TRUE(notices);
    notices->show("Viewing", "Ann", "Turn off");
    ASSERT_EQ(calls_of(service, 1).size(), 1u);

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
    EXPECT_TRUE(eventually([&] { return actions_ >= 200; }));
    EXPECT_EQ(actions_, 200);

    // Dismissed by the person: not shown again, whatever changes, until it
    // is withdrawn and wanted anew.
    service.emit("NotificationClosed", 1);
    EXPECT_TRUE(eventually([&] { return closed_ > 0; }));
    EXPECT_EQ(closed_, 1);
    service.emit("ActionInvoked", 1, tray::Notices::action_key);
    notices->show("Viewing", "Ann\nBob", "Turn off");
    EXPECT_EQ(calls_of(service, 0), Calls{});
    EXPECT_EQ(actions_, 200);
    notices->withdraw();
    notices->show("Viewing", "Bob", "Turn off");
    EXPECT_EQ(calls_of(service, 1),
              Calls{"Notify 0 Viewing / Bob [\"act\", \"Turn off\"] urgency=2 expiry=0"});
}

TEST_F(Notices, AServiceThatFailsIsSilentOrRestartsHoldsNothingUp) {
    {
        Peer desktop(loop());
        FakeNotifications service(desktop, {"actions"}, FakeNotifications::Answers::Errors);
        const auto notices = open_notices();
        notices->show("Viewing", "Ann", "Turn off");
        EXPECT_EQ(calls_of(service, 1).size(), 1u);
        // A refusal is an answer: nothing is on its way any more.
        EXPECT_EQ(answered_, 1);
        // Nothing up to close.
        notices->withdraw();
        EXPECT_EQ(calls_of(service, 0), Calls{});
    }
    {
        Peer desktop(loop());
        FakeNotifications service(desktop, {"actions"}, FakeNotifications::Answers::Nothing);
        const auto notices = open_notices();
        for (int change = 0; change < 50; ++change)
            notices->show("Viewing", std::to_string(change), "Turn off");
        // One Notify on its way at a time.
        EXPECT_EQ(calls_of(service, 1).size(), 1u);
        EXPECT_EQ(answered_, 1) << "only the refusal before";
    }
    Peer desktop(loop());
    std::optional<FakeNotifications> service(std::in_place, desktop, Calls{"actions"});
    const auto notices = open_notices();
    notices->show("Viewing", "Ann", "Turn off");
    EXPECT_EQ(calls_of(*service, 1).size(), 1u);
    // The service goes and another comes: the notice is shown there anew.
    service.reset();
    desktop.release("org.freedesktop.Notifications");
    Peer next(loop());
    FakeNotifications again(next, {"actions"});
    ASSERT_TRUE(eventually([&] { return !again.calls.empty(); }));
    EXPECT_EQ(again.calls,
              Calls{"Notify 0 Viewing / Ann [\"act\", \"Turn off\"] urgency=2 expiry=0"});
}

// A body is plain text: escaped for a service that reads markup, as it is
// for one that does not, and a body that would read otherwise waits for the
// service to say which it is, however late it says so.
TEST_F(Notices, ABodyShowsAsWrittenWhereTheServiceReadsMarkup) {
    const std::string body = "Tom & Jerry <b>";
    const struct {
        const char* what;
        Calls capabilities;
        Late late;
        std::string sent;
    } cases[] = {
        {"markup", {"body", "body-markup"}, Late{}, "Tom &amp; Jerry &lt;b&gt;"},
        {"plain text", {"body"}, Late{}, body},
        {"markup, said late",
         {"body", "body-markup"},
         Late{0ms, 400ms},
         "Tom &amp; Jerry &lt;b&gt;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Peer desktop(loop());
        FakeNotifications service(desktop, c.capabilities, Answers::Ids, c.late);
        const auto notices = open_notices();
        ASSERT_TRUE(notices);
        notices->show("Viewing", body, "", false);
        EXPECT_EQ(calls_of(service, 1),
                  Calls{"Notify 0 Viewing / " + c.sent + " [] urgency=1 expiry=-1"});
        notices->withdraw();
        EXPECT_EQ(calls_of(service, 1), Calls{"Close 1"});
    }
}

const std::string offered = "[\"act\", \"Turn off\"]";

std::string notify(std::uint32_t replaces, const std::string& body, const std::string& actions) {
    return "Notify " + std::to_string(replaces) + " Viewing / " + body + " " + actions +
           " urgency=2 expiry=0";
}

// A service started on demand: its capabilities come after the notice is
// due, and every answer long after the bus's usual bound.
TEST_F(Notices, ALateServiceShowsOneNoticeWithItsActionAndClosesIt) {
    Peer desktop(loop());
    FakeNotifications service(desktop, {"body", "actions"}, Answers::Ids, Late{5s, 3s});
    const auto notices = open_notices();
    ASSERT_TRUE(notices);
    std::size_t most_up = 0;
    const auto up = [&] {
        most_up = std::max(most_up, service.on_screen.size());
        return service.on_screen.size();
    };
    notices->show("Viewing", "Ann", "Turn off");
    // Shown first without the action it could not yet know of, then with
    // it in place, once the first answer came.
    ASSERT_TRUE(eventually(
        [&] { return up() == 1 && service.on_screen.begin()->second == notify(1, "Ann", offered); },
        20s))
        << (service.calls.empty() ? "nothing sent" : service.calls.back());
    service.emit("ActionInvoked", 1, tray::Notices::action_key);
    EXPECT_TRUE(eventually([&] { return actions_ > 0; }));
    notices->withdraw();
    EXPECT_TRUE(eventually([&] { return up() == 0; }, 10s));
    pump(100ms);
    EXPECT_EQ(most_up, 1u);
    EXPECT_EQ(actions_, 1);
    // Not for the first sending, which was sent again with its action, and
    // not for that, whose answer came once it was no longer wanted.
    EXPECT_EQ(answered_, 0);
    EXPECT_EQ(service.calls, (Calls{notify(0, "Ann", "[]"), notify(1, "Ann", offered), "Close 1"}));
}

// At most one notice of ours on screen: nothing fresh is sent while one is
// unanswered, and a service that never answers is given up once, aloud; the
// next service to come is not held up by it.
TEST_F(Notices, AServiceThatNeverAnswersGetsOneNoticeAndIsGivenUpOnce) {
    Peer desktop(loop());
    std::optional<FakeNotifications> service(std::in_place, desktop, Calls{"actions"},
                                             Answers::Nothing);
    const auto notices = open_notices(300'000);
    ASSERT_TRUE(notices);
    testing::internal::CaptureStderr();
    notices->show("Viewing", "Ann", "Turn off");
    for (const char* body : {"Bob", "Carl", "Dora"}) {
        pump(250ms);
        notices->show("Viewing", body, "Turn off");
    }
    notices->withdraw();
    notices->show("Viewing", "Eve", "Turn off");
    pump(500ms);
    notices->flush(5'000'000);
    EXPECT_EQ(service->calls, Calls{notify(0, "Ann", offered)});

    // It gives way, still connected, to a service that answers.
    service.reset();
    desktop.release("org.freedesktop.Notifications");
    Peer next(loop());
    FakeNotifications again(next, {"actions"});
    ASSERT_TRUE(eventually([&] { return !again.calls.empty(); }));
    pump(50ms);
    EXPECT_EQ(again.calls, Calls{notify(0, "Eve", offered)});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), given_up);
}

// An answer after the give-up bound is still the service's word on the
// notice it shows: its id is taken, and the notice follows what is wanted.
TEST_F(Notices, AnAnswerAfterTheGiveUpIsAdopted) {
    struct Case {
        const char* what;
        std::function<void(tray::Notices&, FakeNotifications&)> meanwhile;
        Calls calls;
        std::size_t up;
        int actions;
    };
    const std::vector<Case> cases = {
        {"changed meanwhile: shown again in place",
         [](tray::Notices& notices, FakeNotifications&) {
             notices.show("Viewing", "Bob", "Turn off");
         },
         {notify(0, "Ann", offered), notify(1, "Bob", offered)},
         1,
         0},
        {"withdrawn meanwhile: closed",
         [](tray::Notices& notices, FakeNotifications&) { notices.withdraw(); },
         {notify(0, "Ann", offered), "Close 1"},
         0,
         0},
        {"its action chosen before the answer: taken with the answer",
         [](tray::Notices&, FakeNotifications& service) {
             service.emit("ActionInvoked", 1, tray::Notices::action_key);
         },
         {notify(0, "Ann", offered)},
         1,
         1},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        actions_ = 0;
        Peer desktop(loop());
        FakeNotifications service(desktop, {"actions"}, Answers::Ids, Late{800ms, 0ms});
        const auto notices = open_notices(200'000);
        ASSERT_TRUE(notices);
        testing::internal::CaptureStderr();
        notices->show("Viewing", "Ann", "Turn off");
        ASSERT_TRUE(eventually([&] { return !service.calls.empty(); }));
        pump(400ms);
        each.meanwhile(*notices, service);
        ASSERT_TRUE(eventually([&] { return service.calls.size() == each.calls.size(); }));
        pump(1200ms);
        EXPECT_EQ(service.calls, each.calls);
        EXPECT_EQ(service.on_screen.size(), each.up);
        EXPECT_EQ(actions_, each.actions);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), given_up);
    }
}

}  // namespace
}  // namespace tonvira::platform

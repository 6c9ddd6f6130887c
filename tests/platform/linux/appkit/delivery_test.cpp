// A passing notice seen out before the program goes on: the front end waits
// for the notification centre's word that it was delivered, which the layer
// gives once the desktop's notification service answered, and never waits
// longer than its bound, however late the service answers, or if it never does.
#include "front/delivery.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "front/objc.hpp"
#include "platform/linux/appkit/layer.hpp"
#include "support/tray_bus.hpp"

namespace tonvira::platform {
namespace {

using namespace bus_test;
using namespace std::chrono_literals;
using objc::cls;
using objc::sel;
using objc::send;
using Answers = FakeNotifications::Answers;
using Clock = std::chrono::steady_clock;

struct Case {
    const char* what;
    Answers answers;
    std::chrono::milliseconds late;    // how long after the Notify the service answers
    std::chrono::milliseconds within;  // the bound of the wait
    bool said;                         // whether the word comes in time
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.what;
}

class Delivery : public Tray, public testing::WithParamInterface<Case> {};

TEST_P(Delivery, WaitsForTheServicesAnswerWithinItsBound) {
    const Case& c = GetParam();
    Peer desktop(loop());
    FakeNotifications service(desktop, {"body"}, c.answers, FakeNotifications::Lateness{c.late});
    id center = send(cls("NSUserNotificationCenter"), sel("defaultUserNotificationCenter"));
    ASSERT_NE(center, nil);

    const Clock::time_point start = Clock::now();
    EXPECT_EQ(delivery::say(center, "Already running", c.within), c.said);
    const Clock::duration waited = Clock::now() - start;
    // The bound holds, with room for a loaded machine; without the word the
    // wait is all of it.
    EXPECT_LT(waited, c.within + 1500ms);
    if (!c.said) {
        EXPECT_GE(waited, c.within);
    }
    EXPECT_EQ(send(center, sel("delegate")), nil) << "the centre's own delegate, none, is back";

    // An answer after the bound reaches nobody and changes nothing.
    pump(c.late + 300ms);
    EXPECT_EQ(service.calls,
              std::vector<std::string>{"Notify 0 Already running /  [] urgency=1 expiry=-1"});
    EXPECT_EQ(send(center, sel("delegate")), nil);
    send<void>(center, sel("removeAllDeliveredNotifications"));
}

INSTANTIATE_TEST_SUITE_P(
    Services, Delivery,
    testing::Values(Case{"AtOnce", Answers::Ids, 0ms, 2000ms, true},
                    Case{"LateWithinTheBound", Answers::Ids, 600ms, 2000ms, true},
                    // Refused: nothing more of it is on its way.
                    Case{"Refusing", Answers::Errors, 0ms, 2000ms, true},
                    Case{"LatePastTheBound", Answers::Ids, 900ms, 300ms, false},
                    Case{"Never", Answers::Nothing, 0ms, 400ms, false}),
    [](const testing::TestParamInfo<Case>& each) { return std::string(each.param.what); });

}  // namespace
}  // namespace tonvira::platform

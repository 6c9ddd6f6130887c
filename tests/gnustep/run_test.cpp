// The whole menu-bar mode on GNUstep: -[NSApplication run] with the front
// end's own timer and polling thread, looked at from inside GNUstep's loop,
// and ended by the menu's Quit; a notice an earlier run left is taken back
// at the start, and Quit takes back the notices before the process ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "front/appkit.hpp"
#include "gnustep/later.hpp"
#include "gnustep/missing_calls.hpp"
#include "gnustep/notifications.hpp"
#include "gnustep/raises.hpp"
#include "gnustep/status_bar.hpp"
#include "support/fake_service.hpp"

namespace tonvira::appkit {
namespace {

using objc::sel;
using objc::send;
using test::FakeService;
using test::Reply;

std::string tool_tip() {
    const std::vector<id> items = gnustep::status_items();
    if (items.size() != 1) return std::to_string(items.size()) + " status items";
    return objc::text(send(send(items[0], sel("button")), sel("toolTip")));
}

// Looks every tenth of a second, for five seconds at most, for the service's
// state in the tool tip; then chooses Quit, the menu's last row.
void look(int left) {
    const bool drawn = tool_tip() == "tonvira: Paused";
    if (!drawn && left > 0) {
        gnustep::after(0.1, [left] { look(left - 1); });
        return;
    }
    if (!drawn) {
        std::fprintf(stderr, "the tool tip stayed \"%s\"\n", tool_tip().c_str());
        std::_Exit(1);
    }
    for (const std::string& line : gnustep::raised())
        std::fprintf(stderr, "raised %s\n", line.c_str());
    if (!gnustep::raised().empty()) std::_Exit(1);
    if (gnustep::activation_policy() != 1) std::_Exit(1);
    if (!gnustep::delivered().empty()) {
        std::fprintf(stderr, "the earlier run's notice is still there\n");
        std::_Exit(1);
    }
    id menu = send(gnustep::status_items()[0], sel("menu"));
    const long rows = send<long>(menu, sel("numberOfItems"));
    send<void, long>(menu, sel("performActionForItemAtIndex:"), rows - 1);
    std::fprintf(stderr, "Quit did not end the process\n");
    std::_Exit(1);
}

// A notice as an earlier run that ended without taking it back left it.
void leave_a_notice() {
    const objc::Owned left = objc::Owned::adopt(send(objc::cls("NSUserNotification"), sel("new")));
    id center = send(objc::cls("NSUserNotificationCenter"), sel("defaultUserNotificationCenter"));
    send<void, id>(center, sel("deliverNotification:"), left.get());
}

TEST(OnGnustepLoop, FollowsTheServiceAndQuitsFromTheMenu) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FakeService service(Reply::line(R"({"t":"state","state":"paused","linked":true})"));
            ::setenv("TONVIRA_MENU_SOCKET", service.path().c_str(), 1);
            leave_a_notice();
            gnustep::after(0.1, [] { look(50); });
            const int status = appkit::run();
            std::fprintf(stderr, "the loop ended with %d\n", status);
            std::_Exit(2);
        },
        // Once at the start and once by Quit.
        testing::ExitedWithCode(0),
        "took back every notification(.|\n)*took back every notification");
}

}  // namespace
}  // namespace tonvira::appkit

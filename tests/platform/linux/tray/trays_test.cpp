// Which tray an item goes into, from what it knows of the session's trays:
// no display, bus or GTK needed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/tray/trays.hpp"

namespace tonvira::platform::tray {
namespace {

TEST(XembedPlan, AWatcherFirstAndTheDockOnlyWithoutOne) {
    // registered, watcher missing, X display, dock failed, dock up, docked,
    // the watcher missing for the whole grace
    struct Case {
        const char* what;
        Trays trays;
        Plan plan;  // dock, in
    };
    const std::vector<Case> cases = {
        {"the watcher has not answered yet",
         {false, false, true, false, false, false},
         {false, Tray::none}},
        {"a watcher has the item",
         {true, false, true, false, false, false},
         {false, Tray::status_notifier}},
        {"a watcher came while docked: the dock goes",
         {true, false, true, false, true, true},
         {false, Tray::status_notifier}},
        {"no watcher, an X display: the dock is wanted",
         {false, true, true, false, false, false},
         {true, Tray::none}},
        {"docked", {false, true, true, false, true, true}, {true, Tray::xembed}},
        {"the dock is up, not docked yet or with no tray to dock in",
         {false, true, true, false, true, false},
         {true, Tray::none}},
        {"no X display (Wayland alone)",
         {false, true, false, false, false, false},
         {false, Tray::none}},
        {"no GTK module, or it cannot open the display",
         {false, true, true, true, false, false},
         {false, Tray::none}},
        {"no watcher yet within the grace: no dock, no GTK",
         {false, true, true, false, false, false, false},
         {false, Tray::none}},
    };
    for (const Case& each : cases) {
        const Plan got = plan(each.trays);
        EXPECT_EQ(got.dock, each.plan.dock) << each.what;
        EXPECT_EQ(got.in, each.plan.in) << each.what;
    }
}

TEST(XembedPlan, TheWordsNameTheKindOfTray) {
    EXPECT_EQ(std::string(in_tray_line(Tray::xembed)),
              "tonvira-menu: the icon is in the system tray (XEmbed)\n");
    EXPECT_EQ(std::string(in_tray_line(Tray::status_notifier)),
              "tonvira-menu: the icon is in the system tray (StatusNotifierItem)\n");
    EXPECT_EQ(std::string(in_tray_line(Tray::none)), "");
}

}  // namespace
}  // namespace tonvira::platform::tray

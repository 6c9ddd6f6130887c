// The desktop's names, as XDG_CURRENT_DESKTOP gives them: a list split by
// colons, each name compared in any case.
#include "platform/linux/tray/desktop.hpp"

#include <gtest/gtest.h>

namespace tonvira::platform::tray {
namespace {

// Runs a table of desktop lists through desktop_of and checks the four flags of each result, then
// the answer that recolours_symbolic gives on that same result.
TEST(Desktop, NamesInTheListInAnyCase) {
    struct Case {
        const char* names;
        // The rows below fill these by position, and all are bool, so a reordering here would
        // still compile while testing the wrong flags.
        bool gnome, xfce, lxqt, kde, recolours;
    };
    // A name counts only when the whole entry between colons matches: "GNOME-Classic" alone sets
    // nothing, "GNOME:GNOME-Classic" sets gnome by its first entry, and "LXQtish:KDE" sets kde but
    // not lxqt. An empty list or a lone colon sets no flag.
    const Case cases[] = {
        {"GNOME", true, false, false, false, true},
        {"gnome", true, false, false, false, true},
        {"ubuntu:GNOME", true, false, false, false, true},
        {"GNOME-Flashback:GNOME", true, false, false, false, true},
        {"GNOME:GNOME-Classic", true, false, false, false, true},
        {"GNOME-Classic", false, false, false, false, false},
        {"X-GNOME", false, false, false, false, false},
        {"XFCE", false, true, false, false, true},
        {"X-Cinnamon:xfce", false, true, false, false, true},
        {"XFCE4", false, false, false, false, false},
        {"LXQt", false, false, true, false, false},
        {"ubuntu:lxqt", false, false, true, false, false},
        {"LXQtish:KDE", false, false, false, true, false},
        {"KDE", false, false, false, true, false},
        {"kde", false, false, false, true, false},
        {"KDE-ish", false, false, false, false, false},
        {"", false, false, false, false, false},
        {":", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        const Desktop desktop = desktop_of(c.names);
        // EXPECT rather than ASSERT lets the remaining flags and rows run after a mismatch, with
        // the list printed to tell which row failed.
        EXPECT_EQ(desktop.gnome, c.gnome) << c.names;
        EXPECT_EQ(desktop.xfce, c.xfce) << c.names;
        EXPECT_EQ(desktop.lxqt, c.lxqt) << c.names;
        EXPECT_EQ(desktop.kde, c.kde) << c.names;
        // Only panels that draw symbolic icons in their own colour get names.
        EXPECT_EQ(desktop.recolours_symbolic(), c.recolours) << c.names;
    }
}

}  // namespace
}  // namespace tonvira::platform::tray

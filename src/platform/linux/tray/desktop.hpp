// Which desktop the session says it runs: the names of XDG_CURRENT_DESKTOP,
// a list split by colons and compared in any case, read in this one place.
#pragma once

#include <string_view>

namespace tonvira::platform::tray {

struct Desktop {
    bool gnome = false;  // GNOME, whose shell shows items only through an extension
    bool xfce = false;   // Xfce, whose panel keeps a dark mode of its own
    bool lxqt = false;   // LXQt, whose panel theme is a few files
    bool kde = false;    // KDE Plasma, whose colour scheme is in kdeglobals

    // Whether the panel draws symbolic icons named to it in its own text
    // colour: Xfce's and GNOME's, whose GTK and Shell do. Elsewhere a named
    // icon may be drawn in the flat grey it is stored in.
    bool recolours_symbolic() const { return gnome || xfce; }
};

// The desktops a list names.
Desktop desktop_of(std::string_view current_desktop);

// The desktops of this session's XDG_CURRENT_DESKTOP; none when it is unset.
Desktop current_desktop();

}  // namespace tonvira::platform::tray

// src/platform/linux/tray/: a status item on the desktop's panel over the
// session bus, in plain C++ values. The layer above hands it rows, a picture,
// a tool tip and an attention flag, and gets back the id of a row a person
// chose. One concept to a file:
//
//   tray.hpp             the plain values: Row, Pixels, Picture
//   item.*               Item, which owns and wires the parts below
//   status_notifier.*    the item's own object (org.kde.StatusNotifierItem)
//   menu.*               its menu (com.canonical.dbusmenu) and the menus hosts hold open
//   host_link.*          the watcher, its hosts, and whether anything shows the item
//   unseen.*             the word to the person when nothing shows it
//   panel_colours.*      the panel's shade, from its sources in order:
//   portal_scheme.*        the settings portal's colour scheme
//   xfce_panel.*           Xfce's panel dark mode
//   display.*              the display's XSETTINGS manager, on libxcb
//   xsettings.*            its property's parser
//   theme.*                the rules for theme names and LXQt's panel theme
//   pixmaps.*            the pictures in the protocol's form, in the panel's shade
//   trays.*              the choice between trays of the newer and older kind
//   dock.*               the dock in an XEmbed tray, through the GTK module
//   notices.*            desktop notifications
//   session.*            what a desktop session is, and the one icon per session
//   bus.*  sd.hpp        bounded bus calls, a name's owner, handles of libsystemd
//   desktop.*  place.hpp  report.*   the desktop's names, our own folder, lines on stderr
//
// It knows no Objective-C, no menu text and nothing of the program's model:
// it includes only its own headers, libsystemd, libxcb, the standard library
// and the interface of the GTK module it loads for trays of the older kind.
//
// Main thread only: the connections are served by the caller's sd-event loop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tonvira::platform::tray {

// One row of the menu.
struct Row {
    std::string label;
    bool enabled = true;
    bool separator = false;
    std::uint64_t id = 0;  // the owner's own, given back when the row is chosen

    bool operator==(const Row&) const = default;
};

// A picture: RGBA bytes in straight alpha, rows from the top. Empty, with
// width and height 0, for none.
struct Pixels {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const Pixels&) const = default;
};

// One picture drawn at one or more sizes, each size once, the smallest first;
// hosts take the size that suits their panel. Empty for none.
using Picture = std::vector<std::shared_ptr<const Pixels>>;

}  // namespace tonvira::platform::tray

// The system status bar and its items, which GNUstep declares but does not
// make: its +[NSStatusBar systemStatusBar] gives nil, and its NSStatusItem is
// a placeholder without the button that AppKit has had since macOS 10.10. The
// stand-in bar keeps its items as the system's does; each item's button is a
// real GNUstep NSStatusBarButton, so that the picture and the tool tip go
// into GNUstep's own button and view code.
#pragma once

#include <objc/runtime.h>

#include <vector>

namespace tonvira::gnustep {

// Puts the stand-in bar behind +[NSStatusBar systemStatusBar]. Main thread,
// before the front end first asks for the bar.
void install_status_bar();

// The items now in the bar, oldest first; not retained.
std::vector<id> status_items();

}  // namespace tonvira::gnustep

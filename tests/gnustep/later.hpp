// Work for GNUstep's own run loop, from a timer of its own: how a test looks
// at the front end from inside -[NSApplication run].
#pragma once

#include <functional>

namespace tonvira::gnustep {

// Runs `work` once on the main run loop `seconds` from now, in the timer's
// autorelease pool. Main thread.
void after(double seconds, std::function<void()> work);

}  // namespace tonvira::gnustep

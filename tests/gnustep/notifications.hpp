// The user notifications: NSUserNotification and NSUserNotificationCenter,
// which GNUstep's Foundation declares but builds only with a compiler that
// synthesises properties (clang); Debian builds it with GCC, so its library
// has neither class. The stand-in centre keeps what was delivered, replaces a
// notification delivered again under the same identifier, as macOS does,
// tells its delegate of an activation that a test makes, and says on
// standard error when it takes every notification back.
#pragma once

#include <objc/runtime.h>

#include <vector>

namespace tonvira::gnustep {

// Registers both classes under AppKit's names. Main thread, before the front
// end first asks for the centre.
void install_notifications();

// The notifications the default centre shows now, oldest first; not retained.
std::vector<id> delivered();

// Activates `notification` as the person would, with AppKit's activation
// type (2: its action button), telling the centre's delegate.
void activate(id notification, long type);

}  // namespace tonvira::gnustep

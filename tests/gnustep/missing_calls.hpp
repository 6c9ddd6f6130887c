// The calls that GNUstep's own AppKit classes lack and the front end makes:
// -[NSApplication setActivationPolicy:] (macOS 10.6), NSImage's template
// flag (-setTemplate:, -isTemplate, macOS 10.5) and a view's accessibility
// label (-setAccessibilityLabel:, -accessibilityLabel, macOS 10.10). They are added to GNUstep's
// classes, which do everything else themselves.
#pragma once

#include <objc/runtime.h>

namespace tonvira::gnustep {

// Adds the calls. Main thread, before the front end runs.
void install_missing_calls();

// The policy set last, -1 before any.
long activation_policy();

}  // namespace tonvira::gnustep

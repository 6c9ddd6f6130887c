// What the tray says on standard error, what happens when an item's bus
// fails for good, and how the process ends when the icon cannot be shown.
//
// Main thread only, like the items.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tonvira::platform::tray {

// Writes one line, which ends in a newline, to standard error at once: the
// tray's only way to speak to a terminal.
void say(std::string_view line);

// What happens when an item's bus fails for good: its connection ended, or
// the item could not be put on the bus or was refused by the tray. By
// default one line on standard error that begins "tonvira-menu: ", and the
// process ends with status 1, since an icon nobody can see must not run on
// unseen; tests may note the reason instead. Null restores the default.
void set_failure_handler(std::function<void(const std::string& why)> handler);

// Reports a failure of an item's bus as set_failure_handler says.
void bus_failed(const std::string& why);

// Ends the process with status 1 after one line on standard error,
// "tonvira-menu: " and `why`: at once, without destructors, as other threads
// may still be asking the service, but through std::quick_exit, so that what
// was registered with std::at_quick_exit (the notice taken back) runs first.
[[noreturn]] void end(const std::string& why);

}  // namespace tonvira::platform::tray

// src/platform/linux/appkit/: the AppKit-shaped layer on the GNU Objective-C
// runtime, registered before main: objects, strings and data, pictures,
// menus, the status bar, notifications, the application and its loop. It
// shows its status items and notices through the tray, converting them into
// plain values, and knows nothing of the program's model or its texts. It
// includes the bridge (front/objc.hpp), the tray and itself.
//
// This header is what tests see of the layer beyond its classes: the desktop
// session, the live object count, the main loop, menu clicks, decoded
// pictures and the status bar's items. The front end never includes it.
//
// Only the main thread may use the layer's AppKit objects, timers and these
// functions; live_objects and reference counting work from any thread.
#pragma once

#include <objc/runtime.h>
#include <systemd/sd-event.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/tray/tray.hpp"

namespace tonvira::platform {

// Whether CGSessionCopyCurrentDictionary finds a desktop session: a graphical
// display and a session bus (a tray may come later). Tests may force the
// answer; nullopt, the default, looks at the environment and the bus. While
// it is forced, -[NSApplication run] leaves the session's icon name alone. A
// status item made where no bus can be reached lives in memory alone.
void set_desktop_session(std::optional<bool> present);

// Objects allocated and not yet deallocated, including the shared application
// and the system status bar, which live as long as the process.
std::size_t live_objects();

// Runs the main loop like -[NSApplication run] for the given time, or until
// -stop: is sent, and returns. A loop started from inside one of the loop's
// own events returns at once.
void run_for(std::chrono::milliseconds duration);

// The main loop's sd-event loop, which serves the status items' bus
// connections and fires the timers; tests attach their own connections to it.
sd_event* main_event();

// Runs `work` once on the main loop after `delay`, in an autorelease pool.
// Works due together run in the order given, and each costs the loop the
// same however many wait.
void after(std::chrono::milliseconds delay, std::function<void()> work);

// Chooses a menu item as a person would in its menu: when the item is
// enabled and has an action that its target answers, sends the action to the
// target with the item as sender, inside an autorelease pool. An item in a
// menu that enables its items automatically counts as enabled exactly when
// that holds. Gives whether the action was sent.
bool click(id item);

// Whether an item shows as enabled: its own state, or, in a menu that enables
// its items automatically, whether it has an action its target answers.
bool shows_enabled(id item);

// Whether a click on the item would send an action now.
bool clickable(id item);

// The pixels an NSImage decoded: RGBA bytes, rows from the top. Empty, with
// width and height 0, for nil or anything that is not an image.
using Pixels = tray::Pixels;
Pixels pixels(id image);

// The same pixels without a copy, null for anything that is not an image.
// Images made from equal PNG bytes share one decoding while it is among the
// recent ones, so equal pointers mean equal pictures.
std::shared_ptr<const Pixels> shared_pixels(id image);

// The picture at every size an NSImage has, the smallest first: the pixels it
// was made from and those of each NSBitmapImageRep added to it, one of each
// size, a representation added later taking the place of an earlier one of
// its size (the one it was made from included). Empty for nil or anything
// that is not an image.
std::vector<std::shared_ptr<const Pixels>> sized_pixels(id image);

// The status items now in the system status bar, oldest first; not retained.
std::vector<id> status_items();

}  // namespace tonvira::platform

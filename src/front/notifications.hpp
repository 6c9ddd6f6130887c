// The program's notices, through the notification centre: that someone is
// viewing the screen, that the icon already runs, that the web panel could
// not be opened. Main thread only.
#pragma once

#include <string>

#include "front/objc.hpp"

namespace tonvira::appkit {

class Target;

// The notification centre; nil outside an app bundle on macOS, where the
// menu and the picture alone tell.
id notification_center();

// Takes back every notice of ours.
void remove_notices();

// A passing notice that the icon already runs.
void say_already_running();

// Raises, changes or takes back the viewing notice for the state drawn last:
// whether someone is `viewing`, and `body`, the words that say who.
void follow_notice(Target& state, bool viewing, const std::string& body);

// Whether `notification` is the viewing notice, by its identifier.
bool is_viewing_notice(id notification);

// A passing notice that the web panel could not be opened, and `why`.
void say_panel_failed(const std::string& why);

}  // namespace tonvira::appkit

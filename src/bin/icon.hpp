// The icon's two entry points: the menu-bar application and its GUI check.
// On Linux they live in a module of their own, with the front end, the layer,
// the tray and the libraries only they need (the Objective-C runtime, sd-bus,
// libpng), which the program loads for those two modes alone, so that the
// terminal modes start without any of it. On macOS they are linked into the
// program, whose system frameworks come from the shared cache at no cost.
#pragma once

#include <string_view>

extern "C" {
// The menu-bar application; returns the exit status.
int tonvira_menu_icon_run();
// Makes the status item once, reads it back and reports; returns the exit status.
int tonvira_menu_icon_gui_check();
}

// The names the program looks the entry points up by in the module.
inline constexpr const char* icon_run_name = "tonvira_menu_icon_run";
inline constexpr const char* icon_gui_check_name = "tonvira_menu_icon_gui_check";

// What each failure of the GUI check begins with, also when its report
// cannot be written.
inline constexpr std::string_view icon_gui_check_failure = "gui-check failed: ";

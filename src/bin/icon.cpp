#include "bin/icon.hpp"

#include "front/appkit.hpp"
#include "front/gui_check.hpp"

static_assert(icon_gui_check_failure == tonvira::appkit::gui_check_failure);

// The only names the module exports; everything else in it stays hidden.
#define TONVIRA_EXPORTED __attribute__((visibility("default")))

extern "C" {

TONVIRA_EXPORTED int tonvira_menu_icon_run() {
    return tonvira::appkit::run();
}

TONVIRA_EXPORTED int tonvira_menu_icon_gui_check() {
    return tonvira::appkit::gui_check();
}
}

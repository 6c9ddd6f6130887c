// The GUI self-test of the menu-bar front end.
#pragma once

#include <objc/runtime.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"

namespace tonvira::appkit {

// Makes the status item once, reads it back and reports; returns the exit
// status. Each problem is told on a line that begins with gui_check_failure.
inline constexpr std::string_view gui_check_failure = "gui-check failed: ";
int gui_check();

// What the check finds wrong with a status item, against the menu it should show.
std::vector<std::string> problems_of(id status_item, const model::Menu& expected);

// The text in double quotes, with quotes, backslashes, control, invisible and
// combining characters escaped so that the report shows exactly what it is.
std::string quote(std::string_view text);

}  // namespace tonvira::appkit

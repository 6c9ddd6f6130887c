// The times the end-to-end tests shorten, so that they wait for what happens
// rather than out the program's own graces. Only a build with its tests reads
// them (TONVIRA_TEST_TIMES, which the build defines for that alone): the
// installed program always keeps its own times.
#pragma once

#include <chrono>

namespace tonvira::platform::tray {

// The time in milliseconds that the environment variable `name` gives in a
// build for tests, when it is a whole number from 1 to 600000; `otherwise`
// in any other case.
std::chrono::milliseconds test_time(const char* name, std::chrono::milliseconds otherwise);

}  // namespace tonvira::platform::tray

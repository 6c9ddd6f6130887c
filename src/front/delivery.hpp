// A passing notice from a program that ends right after it: the system's
// notification centre hands notices on to a process of its own, and one that
// is still on its way when the program ends may never be shown. So the
// program waits, a short while at most, for the centre's word that the
// notice was delivered.
#pragma once

#include <chrono>
#include <string_view>

#include "front/objc.hpp"
#include "front/test_time.hpp"

namespace tonvira::delivery {

using Clock = std::chrono::steady_clock;

// How long the word is waited for: a centre answers in milliseconds, and one
// that takes longer is stuck; the program must not hang on it.
inline const Clock::duration wait =
    test_time::setting("TONVIRA_TEST_LAST_NOTICE_MS", std::chrono::seconds(2));

// Delivers through `center` a notice of `title` without an action, and serves
// the main thread's run loop until the centre tells its delegate that it was
// delivered, or `within` has passed. Meanwhile the centre's delegate is an
// object of ours, which also has the notice shown while the program counts
// as the one in front; the delegate it had is given back before this returns.
// Gives whether the word came in time; one that comes later changes nothing.
// Main thread only.
bool say(id center, std::string_view title, Clock::duration within = wait);

}  // namespace tonvira::delivery

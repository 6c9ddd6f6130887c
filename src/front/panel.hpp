// Opening the web panel: an opener child for each click that is not a repeat,
// never more than a few alive at once, and one thread that reaps them all.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tonvira::panel {

// A click within `gap` of the last opener's start is a repeat and is ignored,
// and so is a click while `most` openers are alive: a flood of clicks, or an
// opener that stays while it starts a browser, never piles up processes.
struct Bounds {
    std::chrono::milliseconds gap{1000};
    std::size_t most = 4;
};

// The openers of one front end.
class Openers {
  public:
    // The opener fixed when the program was built, with the panel's address.
    Openers();
    // `command`: the program, looked up on PATH, and its arguments.
    Openers(std::vector<std::string> command, Bounds bounds);
    // The waiter goes on until the children it has are reaped, then ends.
    ~Openers();
    Openers(const Openers&) = delete;
    Openers& operator=(const Openers&) = delete;

    // Main thread: starts an opener unless the bounds say no, and returns at
    // once. A failure to start is not reported.
    void open();

  private:
    struct Children;  // what the waiter and the clicks share
    static void reap(const std::shared_ptr<Children>& children);

    const std::vector<std::string> command_;
    const Bounds bounds_;
    std::optional<std::chrono::steady_clock::time_point> last_start_;
    std::shared_ptr<Children> children_;
};

}  // namespace tonvira::panel

// Opening the web panel: an opener child for each click that is not a repeat,
// never more than a few alive at once, and one thread that reaps them all and
// tells of an opener that failed.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tonvira::panel {

// A click within `gap` of the last opener's start is a repeat and is ignored,
// and so is a click while `most` openers are alive: a flood of clicks, or an
// opener that stays while it starts a browser, never piles up processes.
// An opener that fails within `heard` of its start is told of; one that
// lasts longer may be a browser that it became, whose end says nothing of
// the panel.
struct Bounds {
    std::chrono::milliseconds gap{1000};
    std::size_t most = 4;
    std::chrono::milliseconds heard{5000};
};

// Told why an opener failed, in a few words, once for the click that started
// it: on the clicking thread when it could not start, on the waiter's when it
// ended with an error. Never called with a lock of the openers held.
using Failed = std::function<void(std::string why)>;

// The openers of one front end.
class Openers {
  public:
    // The opener fixed when the program was built, with the panel's address.
    explicit Openers(Failed failed);
    // `command`: the program, looked up on PATH, and its arguments.
    Openers(std::vector<std::string> command, Bounds bounds, Failed failed);
    // The waiter goes on until the children it has are reaped, then ends.
    ~Openers();
    Openers(const Openers&) = delete;
    Openers& operator=(const Openers&) = delete;

    // Main thread: starts an opener unless the bounds say no, and returns at
    // once, never waiting for the opener.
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

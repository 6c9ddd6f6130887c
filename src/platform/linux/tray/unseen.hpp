// When the person is told that no tray shows the item, and in what words: a
// rule of its own, pure, so that its timing is tested alone. The item
// (unseen.cpp) follows it with what the tray's watcher says of its hosts.
//
// Main thread only, like the items.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/linux/tray/test_time.hpp"

namespace tonvira::platform::tray::unseen {

using Clock = std::chrono::steady_clock;

// How long an item may go unseen after it starts: at login the panel often
// comes up a few seconds after the programs that put icons in it.
inline const Clock::duration grace =
    test_time("TONVIRA_TEST_TRAY_GRACE_MS", std::chrono::seconds(10));

enum class Step : std::uint8_t { None, Tell, Withdraw };

class Rule {
  public:
    explicit Rule(Clock::time_point start, Clock::duration wait = grace) : due_(start + wait) {}

    // What to do now that the item is `shown`, or not. The person is told
    // once, when it has not been shown by the time the wait is over, and the
    // word is taken back once it is shown after all. An item that was shown
    // in time and then lost its tray (a panel restarting) is no news.
    Step next(bool shown, Clock::time_point now);

    // When an item not shown yet is to be told about.
    Clock::time_point due() const { return due_; }

  private:
    Clock::time_point due_;
    bool seen_ = false;
    bool told_ = false;
    bool withdrawn_ = false;
};

// Whether the desktop list of XDG_CURRENT_DESKTOP (names separated by
// colons; null when unset) names GNOME.
bool names_gnome(const char* desktops);

// What the person is told about the item known as `name`: a notice's title
// and body, and the line for standard error (with its newline). On GNOME the
// extension that hosts such items is missing or off; elsewhere the panel's
// tray, if there is one, shows only the older kind of tray icon.
struct Words {
    std::string title;
    std::string body;
    std::string line;
};
Words words(const std::string& name, bool gnome);

}  // namespace tonvira::platform::tray::unseen

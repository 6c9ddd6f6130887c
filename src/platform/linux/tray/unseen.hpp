// The word to the person when no tray shows the item: when it is said (a
// pure rule, so that its timing is tested alone), in what words, and the
// saying itself, once on standard error and in a desktop notice, taken back
// when a tray shows the item after all.
//
// Main thread only, like the items.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/linux/tray/notices.hpp"
#include "platform/linux/tray/sd.hpp"
#include "platform/linux/tray/test_time.hpp"

namespace tonvira::platform::tray {
namespace unseen {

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

}  // namespace unseen

class Unseen {
  public:
    // For the item known as `name` on the desktop `gnome` or not; the wait
    // starts now, on the loop `event`.
    Unseen(sd_event* event, std::string name, bool gnome);
    Unseen(const Unseen&) = delete;
    Unseen& operator=(const Unseen&) = delete;

    // Whether the person can see the item now.
    void update(bool shown);
    // Takes back the word on screen, if any, as the process ends: waits for
    // the close to be sent for `usec` at most.
    void take_back(std::uint64_t usec);

  private:
    static int on_due(sd_event_source*, std::uint64_t, void* data);

    sd_event* event_;
    std::string name_;
    bool gnome_;
    bool shown_ = false;
    unseen::Rule rule_{unseen::Clock::now()};
    sd::Source timer_;
    std::unique_ptr<Notices> notice_;  // once the person was told
};

}  // namespace tonvira::platform::tray

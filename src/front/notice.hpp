// When the notice that someone is viewing the screen goes up, changes and
// goes: a rule of its own, pure, so that its timing is tested alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "front/test_time.hpp"

namespace tonvira::notice {

using Clock = std::chrono::steady_clock;

// How long viewing must have ended before the notice goes: two polling
// periods, so that a viewer whose connection drops and comes back, or a
// service that flips its answer, does not make it pop up and vanish.
inline const Clock::duration linger =
    test_time::setting("TONVIRA_TEST_NOTICE_LINGER_MS", std::chrono::seconds(4));

// The notice's words for the people viewing the screen, named as the
// service names them: one or two by name, more by their number; nothing
// without a name to give, when the title says it all.
std::string words(const std::vector<std::string>& viewers);

enum class Step : std::uint8_t { None, Raise, Update, Withdraw };

class Rule {
  public:
    explicit Rule(Clock::duration after_viewing = linger) : linger_(after_viewing) {}

    // What to do now that the drawn state says whether someone is `viewing`,
    // who (`body`), and whether the notice raised is still `shown` (false
    // once the person dismissed it, which holds until the viewing ends).
    Step next(bool viewing, const std::string& body, bool shown, Clock::time_point now);

    bool up() const { return up_; }

  private:
    Clock::duration linger_;
    bool up_ = false;
    bool dismissed_ = false;
    std::string body_;
    std::optional<Clock::time_point> ended_;  // when the viewing last ended, while it is over
};

}  // namespace tonvira::notice

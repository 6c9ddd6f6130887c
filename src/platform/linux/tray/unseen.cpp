/*
 * Two paths feed one rule: each update() records whether the item is shown and asks the rule at
 * once, and a timer set at construction asks again with the recorded value when the wait ends. The
 * rule's answer is carried out in update() alone, so both paths speak and withdraw alike. Without
 * an event loop there is no timer and no notice, and only a later update() can bring the line on
 * standard error.
 */
#include "platform/linux/tray/unseen.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/linux/tray/report.hpp"

namespace tonvira::platform::tray {
namespace unseen {

// With a wait of 10 s, unseen at 9 s gives None, unseen at 10 s gives Tell, shown at 12 s gives
// Withdraw, and every later call gives None.
Step Rule::next(bool shown, Clock::time_point now) {
    if (shown) {
        seen_ = true;
        if (!told_ || withdrawn_) return Step::None;
        withdrawn_ = true;
        return Step::Withdraw;
    }
    // One showing sets seen_ for good, so an item lost later is never told about.
    if (seen_ || told_ || now < due_) return Step::None;
    told_ = true;
    return Step::Tell;
}

Words words(const std::string& name, bool gnome) {
    // GNOME shows such items only through its AppIndicator extension.
    const std::string advice = gnome ? "turn on the AppIndicator extension"
                                     : "use a tray that shows StatusNotifierItem icons";
    std::string body = advice + ", and it appears.";
    // Works only while both advices begin with a lowercase ASCII letter: 't' becomes 'T'. The line
    // for standard error keeps the lowercase, as it follows a colon.
    body.front() = static_cast<char>(body.front() - 'a' + 'A');
    return Words{"No tray shows the " + name + " icon yet", body,
                 "tonvira-menu: no tray shows the icon yet: " + advice + ", and it appears\n"};
}

}  // namespace unseen

namespace {

// A late telling is no harm; sd-event may gather wake-ups within this.
constexpr std::uint64_t accuracy_usec = 100'000;

// The steady clock is the monotonic clock, which sd-event counts in
// microseconds; rounding up never fires before the rule's time.
std::uint64_t usec_of(unseen::Clock::time_point at) {
    return static_cast<std::uint64_t>(
        std::chrono::ceil<std::chrono::microseconds>(at.time_since_epoch()).count());
}

}  // namespace

Unseen::Unseen(sd_event* event, std::string name, bool gnome)
    : event_(event), name_(std::move(name)), gnome_(gnome) {
    if (event_)
        sd_event_add_time(event_, timer_.out(), CLOCK_MONOTONIC, usec_of(rule_.due()),
                          accuracy_usec, on_due, this);
}

void Unseen::update(bool shown) {
    // Kept for on_due, which has no news of its own and repeats the last state.
    shown_ = shown;
    switch (rule_.next(shown, unseen::Clock::now())) {
        case unseen::Step::Tell: {
            const unseen::Words said = unseen::words(name_, gnome_);
            say(said.line);
            if (event_) notice_ = Notices::open(event_, name_, {});
            if (notice_) notice_->show(said.title, said.body, "");
            return;
        }
        case unseen::Step::Withdraw:
            if (notice_) notice_->withdraw();
            return;
        case unseen::Step::None:
            return;
    }
}

void Unseen::take_back(std::uint64_t usec) {
    // Null until the person is told, and still null if no notice could be opened.
    if (!notice_) return;
    notice_->withdraw();
    notice_->flush(usec);
}

int Unseen::on_due(sd_event_source*, std::uint64_t, void* data) {
    auto& self = *static_cast<Unseen*>(data);
    self.update(self.shown_);
    return 0;
}

}  // namespace tonvira::platform::tray

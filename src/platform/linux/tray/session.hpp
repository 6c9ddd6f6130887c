// What a desktop session is, for the tray: a graphical display and a session
// bus; and a well-known name on that bus that processes queue for, which
// tells each of them which other live claimants there are.
//
// Main thread only, like the items.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/tray/bus.hpp"
#include "platform/linux/tray/sd.hpp"

namespace tonvira::platform::tray {

// Whether this is a desktop session: a graphical display (WAYLAND_DISPLAY or
// DISPLAY) and a session bus that answers. Whether a tray runs there yet does
// not count: an item waits for one. Gives up on the bus after a bounded wait,
// and at once when there is none.
bool session_present();

// A place in the queue for a well-known name, on a connection of its own that
// answers as a claimant: a process that merely holds the name does not.
//
// Claiming asks every claimant ahead at once and waits at most `usec` in all.
// One that answers in time puts this process behind it. One that is silent
// (held up at a slow login, say) is not waited for: this process goes on,
// tells it so, and keeps its question open, so that whichever of the two is
// held up, each learns of the other once both run, and `changed` says so.
// The bus orders the queue, so of processes that claim together exactly one
// finds none ahead.
class Claim {
  public:
    using Changed = std::function<void()>;

    // Null without a bus or when the bus refuses the name: nothing to share.
    static std::unique_ptr<Claim> make(sd_event* event, const char* name, Changed changed,
                                       std::uint64_t usec = answer_usec);
    ~Claim();
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

    // Whether a live claimant ahead answered in time.
    bool behind() const { return behind_; }
    // The process ids of the other claimants known to be live: those ahead
    // that answered, in time or later, and later ones that went on without
    // hearing from this one. One that leaves the bus is dropped.
    std::vector<std::uint32_t> others() const;

  private:
    struct Claimant;

    Claim() = default;
    bool ask_ahead(const char* name);
    void wait_for_answers(std::uint64_t usec);
    Claimant& add(std::string unique, bool asked);
    void live(Claimant& claimant, std::uint32_t pid);

    static int on_running(sd_bus_message* call, void* data, sd_bus_error*);
    static int on_went_on(sd_bus_message* call, void* data, sd_bus_error*);
    static int on_answer(sd_bus_message* answer, void* data, sd_bus_error*);
    static int on_still_there(sd_bus_message* answer, void* data, sd_bus_error*);

    sd::Bus bus_;
    sd::Slot object_;
    std::string path_;
    std::vector<std::unique_ptr<Claimant>> claimants_;
    Changed changed_;
    bool behind_ = false;
    bool settled_ = false;  // make() has returned: news goes to `changed_`
};

}  // namespace tonvira::platform::tray

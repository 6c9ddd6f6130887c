// What a desktop session is, for the tray: a graphical display and a session
// bus; and a well-known name on that bus that processes queue for, which
// tells each of them whether a live claimant is ahead of it.
//
// Main thread only, like the items.
#pragma once

#include <cstdint>

#include "platform/linux/tray/sd.hpp"

namespace tonvira::platform::tray {

// Whether this is a desktop session: a graphical display (WAYLAND_DISPLAY or
// DISPLAY) and a session bus that answers. Whether a tray runs there yet does
// not count: an item waits for one. Gives up on the bus after a bounded wait,
// and at once when there is none.
bool session_present();

// Queues for a well-known name on a connection of its own, which answers as a
// claimant, and finds whether a live claimant is ahead in the queue (the
// owner first): a process that holds the name without answering does not
// count. The bus orders the queue, so of processes that claim together
// exactly one finds none ahead. Then `event` serves the connection and
// `holder` keeps it for as long as the claim is to stand.
struct Claim {
    // No live claimant is ahead; with no bus, or none that answers, there is
    // nothing to share and the claim counts as had.
    bool had = true;
    std::uint32_t holder_pid = 0;  // of the live claimant ahead, 0 if unknown
};
Claim claim_name(sd_event* event, const char* name, sd::Bus& holder);

}  // namespace tonvira::platform::tray

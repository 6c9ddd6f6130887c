// The one channel between the worker threads and the main thread that
// draws: the newest answer, who is viewing the screen, and a count of their
// changes; and why the web panel could not be opened, if it could not.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/model.hpp"

namespace tonvira::shared {

// When a request was sent, taken before its connect.
using Sent = std::chrono::steady_clock::time_point;

// Owned jointly through std::shared_ptr by the target and every worker thread.
class Shared {
  public:
    // Stores the answer to a request sent at `sent`, unless the cell holds the
    // answer to a request sent later: answers may arrive out of order, and an
    // answer to an older question (a poll read before a switch) must not undo
    // a newer one. A snapshot equal to the stored one changes nothing but the
    // time it is current from; a different one is counted as a change.
    void set(const model::Snapshot& snapshot, Sent sent);

    // A snapshot that answers no request: as new as the moment it is stored.
    void set(const model::Snapshot& snapshot) { set(snapshot, Sent::clock::now()); }

    // A copy of the stored snapshot, taken under the lock.
    model::Snapshot snapshot() const;

    // Who is viewing the screen, one name each, as the service last named
    // them; a change counts like a change of the snapshot.
    void set_viewers(std::vector<std::string> viewers);
    std::vector<std::string> viewers() const;

    // Why an opening of the web panel failed, for the main thread to say
    // once: the newest word stands for those not yet taken, which it would
    // replace on screen at once anyway. Not counted as a change.
    void set_panel_failure(std::string why);
    std::optional<std::string> take_panel_failure();

    // How often the snapshot has changed; read without the lock.
    std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  private:
    mutable std::mutex lock_;
    model::Snapshot snapshot_ = model::not_answering;
    Sent sent_ = Sent::min();  // of the request the stored snapshot answers
    std::vector<std::string> viewers_;
    std::optional<std::string> panel_failure_;
    std::atomic<std::uint64_t> generation_{0};
};

}  // namespace tonvira::shared

// The one channel between the threads that ask the service and the main
// thread that draws: the latest snapshot and a count of its changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/model.hpp"

namespace tonvira::shared {

// Owned jointly through std::shared_ptr by the target and every worker thread.
class Shared {
  public:
    // Stores the snapshot if it differs from the stored one, counting the change.
    void set(const model::Snapshot& snapshot);

    // A copy of the stored snapshot, taken under the lock.
    model::Snapshot snapshot() const;

    // How often the snapshot has changed; read without the lock.
    std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  private:
    mutable std::mutex lock_;
    model::Snapshot snapshot_ = model::not_answering;
    std::atomic<std::uint64_t> generation_{0};
};

}  // namespace tonvira::shared

#include "front/shared.hpp"

namespace tonvira::shared {

void Shared::set(const model::Snapshot& snapshot, Sent sent) {
    const std::lock_guard guard(lock_);
    if (sent < sent_) return;
    sent_ = sent;
    if (snapshot == snapshot_) return;
    snapshot_ = snapshot;
    generation_.fetch_add(1, std::memory_order_release);
}

model::Snapshot Shared::snapshot() const {
    const std::lock_guard guard(lock_);
    return snapshot_;
}

}  // namespace tonvira::shared

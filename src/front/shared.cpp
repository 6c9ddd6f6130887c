#include "front/shared.hpp"

#include <utility>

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

void Shared::set_viewers(std::vector<std::string> viewers) {
    const std::lock_guard guard(lock_);
    if (viewers == viewers_) return;
    viewers_ = std::move(viewers);
    generation_.fetch_add(1, std::memory_order_release);
}

std::vector<std::string> Shared::viewers() const {
    const std::lock_guard guard(lock_);
    return viewers_;
}

void Shared::set_panel_failure(std::string why) {
    const std::lock_guard guard(lock_);
    panel_failure_ = std::move(why);
}

std::optional<std::string> Shared::take_panel_failure() {
    const std::lock_guard guard(lock_);
    return std::exchange(panel_failure_, std::nullopt);
}

}  // namespace tonvira::shared

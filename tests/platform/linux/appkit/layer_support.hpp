// What the layer's tests share: a probe class made the way the front end
// makes its target, with a log of what its objects saw, the layer's objects
// made as the front end makes them, and a fixture that starts each test with
// an empty log and an open pool and ends it with no object left alive.
#pragma once

#include <gtest/gtest.h>
#include <objc/runtime.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "front/objc.hpp"

namespace tonvira::platform::layer_support {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// What the probe objects saw.
struct Log {
    int deallocs = 0;
    bool retain_in_dealloc = false;
    std::vector<id> senders;
    std::vector<Clock::time_point> fired_at;
    std::function<void(id)> on_fire;
};
extern Log log;

// A subclass made the way the front end makes its target: an ivar of its
// own, a dealloc that ends in NSObject's, and an action method fire:.
Class probe_class();
objc::Owned make(id cls_object);
objc::Owned probe();
unsigned long retains(id object);
objc::Owned menu_item(const char* title, SEL action);
objc::Owned image_with(id data);
objc::Owned image_from(const Bytes& bytes);
id item_at(id menu, long index);
objc::Owned new_status_item();
objc::Owned schedule(double seconds, id target, const char* action, bool repeats, id info = nil);

// Every test starts with an empty log and an open pool, and must leave no
// object behind once the pool is gone.
class Layer : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

  private:
    std::size_t baseline_ = 0;
    std::optional<objc::AutoreleasePool> pool_;
};

}  // namespace tonvira::platform::layer_support

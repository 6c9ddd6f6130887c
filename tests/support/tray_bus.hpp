// What the tests of the layer's status items on the bus share: a probe
// target for clicks, status items and menus, and a fixture that gives each
// test its own bus, a tray host with a watcher served by the layer's main
// loop, and checks that no object is left alive.
#pragma once

#include <gtest/gtest.h>
#include <objc/runtime.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "front/objc.hpp"
#include "platform/linux/appkit/layer.hpp"
#include "support/bus.hpp"

namespace tonvira::platform::bus_test {

// A layer test target that notes the items it was sent from.
extern std::vector<id> chosen;
Class probe_class();

// A status item in the system status bar.
objc::Owned new_status_item();
// A menu item for the probe; no action when `action` is null.
objc::Owned probe_item(id target, const char* title, const char* action, bool enabled);
objc::Owned menu_of(const std::vector<id>& items, bool autoenables = false);

// Every test has its own bus with a watcher on it served by the layer's main
// loop, and an open pool, and leaves no object behind once the pool is gone.
class Tray : public BusFixture {
  protected:
    Tray() : BusFixture(main_event()) {}
    void SetUp() override {
        BusFixture::SetUp();
        baseline_ = live_objects();
        chosen.clear();
        pool_.emplace();
    }
    void TearDown() override {
        run_for(20ms);  // clicks still on their way
        pool_.reset();
        EXPECT_EQ(live_objects(), baseline_) << "objects left alive";
        EXPECT_TRUE(status_items().empty());
        set_desktop_session(std::nullopt);
    }

    std::size_t baseline_ = 0;
    std::optional<objc::AutoreleasePool> pool_;
};

}  // namespace tonvira::platform::bus_test

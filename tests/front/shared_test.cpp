#include "front/shared.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tonvira::shared {
namespace {

using model::Reach;
using model::Snapshot;
using model::SwitchState;

TEST(Shared, CountsOnlyChanges) {
    Shared cell;
    EXPECT_EQ(cell.snapshot(), model::not_answering);
    cell.set(model::not_answering);
    EXPECT_EQ(cell.generation(), 0u);

    const Snapshot paused{Reach::Up, SwitchState::Paused, false, true};
    cell.set(paused);
    cell.set(paused);
    EXPECT_EQ(cell.generation(), 1u);
    // A change of viewing alone counts, though a paused menu looks the same.
    cell.set({Reach::Up, SwitchState::Paused, true, true});
    EXPECT_EQ(cell.generation(), 2u);

    const Snapshot on{Reach::Up, SwitchState::On, false, true};
    cell.set(paused);
    cell.set(on);
    EXPECT_EQ(cell.generation(), 4u);
    EXPECT_EQ(cell.snapshot(), on);
}

// Writers on several threads: every change counts once and the last store wins.
TEST(Shared, ConcurrentWritersAndAReader) {
    Shared cell;
    const Snapshot a{Reach::Up, SwitchState::On, false, true};
    const Snapshot b{Reach::Up, SwitchState::Off, false, true};
    constexpr int rounds = 2000;
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < rounds; ++i) cell.set((i + w) % 2 ? a : b);
        });
    }
    std::uint64_t seen = 0;
    for (int i = 0; i < rounds; ++i) {
        const std::uint64_t now = cell.generation();
        EXPECT_GE(now, seen);
        seen = now;
        const Snapshot copy = cell.snapshot();
        EXPECT_TRUE(copy == a || copy == b || copy == model::not_answering);
    }
    for (std::thread& writer : writers) writer.join();
    cell.set(a);
    const std::uint64_t settled = cell.generation();
    cell.set(a);
    EXPECT_EQ(cell.generation(), settled);
    EXPECT_EQ(cell.snapshot(), a);
    EXPECT_LE(settled, 4u * rounds + 1);
}

}  // namespace
}  // namespace tonvira::shared

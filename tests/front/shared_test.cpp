#include "front/shared.hpp"

#include <gtest/gtest.h>

#include <chrono>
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

// Answers arrive in any order; the cell keeps the one to the latest request.
TEST(Shared, KeepsTheAnswerToTheLatestRequest) {
    const Snapshot on{Reach::Up, SwitchState::On, false, true};
    const Snapshot paused{Reach::Up, SwitchState::Paused, false, true};
    struct Store {
        Snapshot snapshot;
        int sent;  // milliseconds after the first request
    };
    struct Case {
        const char* name;
        std::vector<Store> stores;
        Snapshot want;
        std::uint64_t generation;
    };
    const std::vector<Case> cases = {
        {"in the order sent", {{paused, 0}, {on, 1}}, on, 2},
        {"an older answer after a newer one", {{paused, 1}, {on, 0}}, paused, 1},
        // A switch answered with the state the cell holds still outdates a
        // poll sent before it.
        {"an equal answer moves the time on", {{paused, 0}, {paused, 2}, {on, 1}}, paused, 1},
        {"sent at the same moment", {{paused, 0}, {on, 0}}, on, 2},
        {"a failure older than the answer held", {{on, 1}, {model::not_answering, 0}}, on, 1},
    };
    const Sent first = Sent::clock::now();
    for (const Case& c : cases) {
        Shared cell;
        for (const Store& store : c.stores) {
            cell.set(store.snapshot, first + std::chrono::milliseconds(store.sent));
        }
        EXPECT_EQ(cell.snapshot(), c.want) << c.name;
        EXPECT_EQ(cell.generation(), c.generation) << c.name;
    }
}

// Writers on several threads: every change counts once and the counter only grows.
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

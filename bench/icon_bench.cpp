// The cost of one redraw's pure work: the menu for a snapshot, the picture for its kind.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>

#include "core/icon.hpp"
#include "core/model.hpp"

namespace {

using tonvira::model::IconKind;
using tonvira::model::Reach;
using tonvira::model::Snapshot;
using tonvira::model::SwitchState;

IconKind kind_of(const benchmark::State& state) {
    return static_cast<IconKind>(state.range(0));
}

void BM_IconDraw(benchmark::State& state) {
    const IconKind kind = kind_of(state);
    for (auto _ : state) benchmark::DoNotOptimize(tonvira::icon::draw(kind));
    state.SetLabel(std::string(tonvira::model::name_of(kind)));
}
BENCHMARK(BM_IconDraw)->DenseRange(0, 4);

void BM_IconPng(benchmark::State& state) {
    const IconKind kind = kind_of(state);
    for (auto _ : state) benchmark::DoNotOptimize(tonvira::icon::png(kind));
    state.SetLabel(std::string(tonvira::model::name_of(kind)));
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * tonvira::icon::png_size));
}
BENCHMARK(BM_IconPng)->DenseRange(0, 4);

struct Named {
    const char* name;
    Snapshot snapshot;
};

constexpr std::array<Named, 5> snapshots{{
    {"not answering", tonvira::model::not_answering},
    {"elsewhere", {Reach::Elsewhere, SwitchState::On, false, false}},
    {"not linked", {Reach::Up, SwitchState::On, false, false}},
    {"viewing", {Reach::Up, SwitchState::On, true, true}},
    {"paused", {Reach::Up, SwitchState::Paused, false, true}},
}};

void BM_ModelBuild(benchmark::State& state) {
    const Named& named = snapshots.at(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(tonvira::model::build(named.snapshot));
    state.SetLabel(named.name);
}
BENCHMARK(BM_ModelBuild)->DenseRange(0, snapshots.size() - 1);

}  // namespace

// World::Step in four populations: the defaults, large maximums, a crowded
// start, and the late ticks of the lab tool's crowded run.
#include <benchmark/benchmark.h>

#include <memory>

#include "settings/Settings.h"
#include "sim/World.h"

namespace {

std::unique_ptr<Settings> MakeSettings(int32_t maxPlants, int32_t maxBugs)
{
    auto record = std::make_unique<Settings>(Settings::DefaultsOnly{});
    record->maxPlants = maxPlants;
    record->maxBugs = maxBugs;
    return record;
}

// The world changes with every tick, so each of these runs a fixed number of
// ticks: a faster build must not time a later, different world.
void StepAfterWarmUp(benchmark::State& state, int32_t maxPlants, int32_t maxBugs,
                     uint32_t seed = 20240601u, int warmUpTicks = 1000)
{
    auto record = MakeSettings(maxPlants, maxBugs);
    World world(*record, seed);
    for (int i = 0; i < warmUpTicks; ++i) {
        world.Step();
    }
    for (auto _ : state) {
        world.Step();
    }
    state.counters["ticks/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
    state.counters["bugs"] = world.BugCount();
    state.counters["plants"] = world.PlantCount();
}

void BM_StepDefaults(benchmark::State& state)
{
    StepAfterWarmUp(state, 40, 250);
}
BENCHMARK(BM_StepDefaults)->Iterations(200000);

void BM_StepLarge(benchmark::State& state)
{
    StepAfterWarmUp(state, 5000, 10000);
}
BENCHMARK(BM_StepLarge)->Iterations(1000);

// The first 50 ticks after 2,000 random bugs and 1,000 random plants were
// added; each iteration builds its world afresh outside the timing.
void BM_StepCrowded(benchmark::State& state)
{
    auto record = MakeSettings(5000, 10000);
    uint32_t seed = 1;
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<World>(*record, seed++);
        for (int i = 0; i < 2000; ++i) {
            world->AddRandomBug();
        }
        for (int i = 0; i < 1000; ++i) {
            world->AddRandomPlant();
        }
        state.ResumeTiming();
        for (int i = 0; i < 50; ++i) {
            world->Step();
        }
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
    }
    state.counters["ticks/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 50.0,
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StepCrowded)->Unit(benchmark::kMillisecond);

// The lab tool's crowded run (seed 42, 5,000 plants and 10,000 bugs allowed)
// from tick 9,000 on, where it holds about 5,000 plants and some thousands of
// bugs: ticks 9,001 to 9,300, one tick per iteration.
void BM_StepCrowdedRun(benchmark::State& state)
{
    StepAfterWarmUp(state, 5000, 10000, 42, 9000);
}
BENCHMARK(BM_StepCrowdedRun)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Saving and loading worlds: encoding and decoding in memory, and the whole
// file round (atomic write, read, checks) for the populations that 10,000
// ticks reach at the default maximums and at large ones.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "settings/Settings.h"
#include "sim/WorldFile.h"

namespace {

// A world of exactly `bugs` random bugs and `plants` random plants (the
// file's cost depends on the counts alone).
std::unique_ptr<World> MakeWorld(Settings& record, int bugs, int plants)
{
    record.maxBugs = bugs;
    record.maxPlants = plants;
    auto world = std::make_unique<World>(EmptyWorld, record);
    world->random.Seed(7u);
    for (int i = 0; i < bugs; ++i) {
        world->AddRandomBug();
    }
    for (int i = 0; i < plants; ++i) {
        world->AddRandomPlant();
    }
    return world;
}

void Counters(benchmark::State& state, size_t bytes)
{
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_EncodeWorld(benchmark::State& state)
{
    Settings record(Settings::DefaultsOnly{});
    auto world = MakeWorld(record, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    size_t bytes = 0;
    for (auto _ : state) {
        std::vector<uint8_t> file = EncodeWorld(*world);
        bytes = file.size();
        benchmark::DoNotOptimize(file.data());
    }
    Counters(state, bytes);
}

void BM_DecodeWorld(benchmark::State& state)
{
    Settings record(Settings::DefaultsOnly{});
    auto world = MakeWorld(record, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::vector<uint8_t> file = EncodeWorld(*world);
    for (auto _ : state) {
        LoadedWorld loaded;
        std::string error;
        if (!DecodeWorld(file.data(), file.size(), loaded, error)) {
            state.SkipWithError(error.c_str());
        }
        benchmark::DoNotOptimize(loaded.world.get());
    }
    Counters(state, file.size());
}

// SaveWorld then LoadWorld through a file in the temporary folder.
void BM_SaveAndLoadFile(benchmark::State& state)
{
    Settings record(Settings::DefaultsOnly{});
    auto world = MakeWorld(record, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("quorvel-bench-" + std::to_string(getpid()) + ".qvw"))
                                 .string();
    for (auto _ : state) {
        std::string error;
        LoadedWorld loaded;
        if (!SaveWorld(*world, path, error) ||
            !LoadWorld(path, loaded, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    Counters(state, static_cast<size_t>(std::filesystem::file_size(path)));
    std::remove(path.c_str());
}

// Bugs and plants after 10,000 ticks from seed 1: at the default maximums
// (250 bugs, 40 plants), at 5,000 plants and 10,000 bugs, and at 10,000
// plants and 5,000 bugs.
#define WORLD_SIZES Args({9, 41})->Args({236, 5001})->Args({731, 10001})
BENCHMARK(BM_EncodeWorld)->WORLD_SIZES;
BENCHMARK(BM_DecodeWorld)->WORLD_SIZES;
BENCHMARK(BM_SaveAndLoadFile)->WORLD_SIZES;

}  // namespace

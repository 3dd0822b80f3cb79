// One composed frame (background restore + Render) at 1920 x 1080, 32 bits,
// against a plain copy of the same surface, which no frame can beat. The
// frame benchmarks take the number of threads the frame is composed on.
//
// The crowded world of a long run (Crowded10k, more than 6,000 bugs) is that of
//   quorvel-sim --seed 42 --ticks 10000 --max-plants 5000 --max-bugs 10000
// which takes a while to simulate: the first run keeps it in the build folder
// as a world file (crowded-world-42-10000.qvw, the very file that command
// writes with --save-world) and later runs read it back; delete the file to
// simulate it again. QUORVEL_BENCH_TICKS=N simulates N ticks instead (and
// keeps nothing), for quick trials.
//
// The sheets are made here (15 frames of 48 x 48 for bugs, one for plants: a
// shaded disc with a drop shadow on a transparent ground) so that the figures
// do not depend on any theme's pictures.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gfx/FrameComposer.h"
#include "gfx/FramePool.h"
#include "gfx/Scene.h"
#include "gfx/SpriteView.h"
#include "surfaces/ZOvo.h"
#include "platform/memory/MemoryPlatform.h"
#include "settings/Settings.h"
#include "sim/World.h"
#include "sim/WorldFile.h"
#include "pictures/Image.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kCell = 48;

void MakeDiscSheet(Image& image, int frames, int hue)
{
    const int w = kCell * frames;
    image.header = new BitmapInfoHeader{40, w, kCell, 1, 8, 0, 0, 0, 0, 0, 0};
    image.pixels = new uint8_t[static_cast<size_t>(w) * kCell];
    image.palette = new uint8_t[1024]();
    for (int i = 0; i < 248; ++i) {
        image.palette[4 * i] = static_cast<uint8_t>((i * 3 + hue) & 255);
        image.palette[4 * i + 1] = static_cast<uint8_t>(i);
        image.palette[4 * i + 2] = static_cast<uint8_t>(255 - i);
    }
    for (int f = 0; f < frames; ++f) {
        const double wobble = 2.0 * std::sin(f * 0.4);
        for (int y = 0; y < kCell; ++y) {
            for (int x = 0; x < kCell; ++x) {
                const double dx = x - 23.5 - wobble;
                const double dy = y - 24.5;
                const double r = std::sqrt(dx * dx + dy * dy);
                const double sr = std::sqrt((dx + 3) * (dx + 3) + (dy + 3) * (dy + 3));
                uint8_t p = 253;
                if (r < 19) {
                    p = static_cast<uint8_t>(std::min(247.0, r * 12));
                } else if (sr < 19) {
                    p = 248;
                }
                image.pixels[y * w + f * kCell + x] = p;
            }
        }
    }
}

struct Scene {
    MemoryPlatform platform;
    Settings config{Settings::DefaultsOnly{}};
    ZOvo background;
    ZOvo output;
    Image plantSheets[24];
    Image bugSheets[24];
    SpriteView plantViews[24];
    SpriteView bugViews[24];
    std::unique_ptr<World> world;
    Rect rect{0, 0, kWidth, kHeight};
    SpriteSizes sizes = ComputeSizeMetrics(kWidth, kHeight, 1.0f, 1.0f);

    Scene()
    {
        SetPlatform(&platform);
        WindowHandle window = platform.MakeWindow(kWidth, kHeight);
        background.Create(0, 0, kWidth, kHeight, 32, window);
        output.Create(0, 0, kWidth, kHeight, 32, window);
        for (int i = 0; i < background.pitch * kHeight; ++i) {
            background.bits[i] = static_cast<uint8_t>((i * 7) ^ (i >> 11));
        }
        for (int k = 0; k < 24; ++k) {
            MakeDiscSheet(plantSheets[k], 1, k * 10);
            MakeDiscSheet(bugSheets[k], 15, k * 10 + 5);
            FillSpriteView(plantViews[k], plantSheets[k], 1);
            FillSpriteView(bugViews[k], bugSheets[k], 15);
        }
    }
    ~Scene()
    {
        world.reset();
        background.Destroy();
        output.Destroy();
    }

    // Destination pixels the sprites of one frame cover (before clipping).
    double SpritePixels() const
    {
        double total = 0;
        for (Plant* p = world->PlantHead(); p != nullptr; p = p->next) {
            const double e = 2 * std::sqrt(p->shownEnergy / kScenePi);
            total += static_cast<int>(e * sizes.plantWidthRange + sizes.plantMinWidth) *
                     static_cast<int>(e * sizes.plantHeightRange + sizes.plantMinHeight);
        }
        for (Bug* b = world->BugHead(); b != nullptr; b = b->next) {
            const double e = 2 * std::sqrt(b->shownEnergy / kScenePi);
            total += static_cast<int>(e * sizes.bugWidthRange + sizes.bugMinWidth) *
                     static_cast<int>(e * sizes.bugHeightRange + sizes.bugMinHeight);
        }
        return total;
    }

    // FNV-1a over the output surface, folded to 32 bits so that the counter
    // (a double) shows it exactly.
    double Digest() const
    {
        uint64_t hash = 14695981039346656037u;
        const size_t bytes = static_cast<size_t>(output.pitch) * kHeight;
        for (size_t i = 0; i < bytes; ++i) {
            hash = (hash ^ output.bits[i]) * 1099511628211u;
        }
        return static_cast<double>(static_cast<uint32_t>(hash ^ (hash >> 32)));
    }

    // Each scene has its own platform; the one being measured must be the
    // one installed.
    void Install(bool filtered)
    {
        SetPlatform(&platform);
        world->settings.filterGraphics = filtered ? 1 : 0;
    }

    // A frame composed in full, as the saver composes one that changed
    // nearly everywhere.
    void Frame(FramePool* pool)
    {
        ComposeWorld(*world, background, output, kWidth, kHeight, sizes, plantViews, bugViews, pool);
    }
};

Scene& SteadyScene()
{
    static Scene* scene = [] {
        auto* s = new Scene();
        s->world = std::make_unique<World>(s->config, 12345u);
        for (int i = 0; i < 1000; ++i) {
            s->world->Step();
        }
        return s;
    }();
    return *scene;
}

Scene& CrowdedScene()
{
    static Scene* scene = [] {
        auto* s = new Scene();
        s->config.maxPlants = 2000;
        s->config.maxBugs = 500;
        s->world = std::make_unique<World>(s->config, 12345u);
        while (s->world->PlantCount() < 2000) {
            s->world->AddRandomPlant();
        }
        while (s->world->BugCount() < 500) {
            s->world->AddRandomBug();
        }
        for (Plant* p = s->world->PlantHead(); p != nullptr; p = p->next) {
            p->shownEnergy = p->energy;
        }
        int n = 0;
        for (Bug* b = s->world->BugHead(); b != nullptr; b = b->next, ++n) {
            b->shownEnergy = b->energy;
            b->heading = std::fmod(n * 0.77, 6.28) - 3.14;
            b->animFrame = n % 15;
        }
        return s;
    }();
    return *scene;
}

// The long run's world, simulated as quorvel-sim simulates it, or read back
// from its world file.
Scene& Crowded10kScene()
{
    static Scene* scene = [] {
        auto* s = new Scene();
        s->config.maxPlants = 5000;
        s->config.maxBugs = 10000;
        const std::string path = std::string(QUORVEL_BENCH_DATA_DIR) + "/crowded-world-42-10000.qvw";
        const char* ticksText = std::getenv("QUORVEL_BENCH_TICKS");
        const long ticks = ticksText != nullptr ? std::strtol(ticksText, nullptr, 10) : 10000;
        const bool keep = ticks == 10000;
        if (keep) {
            LoadedWorld loaded;
            std::string error;
            if (LoadWorld(path, loaded, error) &&
                loaded.settings.SameMaximums(WorldSettings::From(s->config))) {
                s->world = loaded.TakeUp(s->config);
                return s;
            }
        }
        s->world = std::make_unique<World>(s->config, 42u);
        for (long t = 0; t < ticks; ++t) {
            s->world->Step();
        }
        std::string error;
        if (keep && !SaveWorld(*s->world, path, error)) {
            std::fprintf(stderr, "bench_gfx: %s\n", error.c_str());
        }
        return s;
    }();
    return *scene;
}

// One pool per thread count, started when first measured and kept.
FramePool* PoolOf(int threads)
{
    static std::unique_ptr<FramePool> pools[FramePool::kMostThreads + 1];
    if (threads < 1 || threads > FramePool::kMostThreads) {
        return nullptr;
    }
    if (pools[threads] == nullptr) {
        pools[threads] = std::make_unique<FramePool>(threads);
    }
    return pools[threads].get();
}

void BM_Memcpy(benchmark::State& state)
{
    Scene& s = SteadyScene();
    s.Install(false);
    const size_t bytes = static_cast<size_t>(s.output.pitch) * kHeight;
    for (auto _ : state) {
        std::memcpy(s.output.bits, s.background.bits, bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The restore alone: the part of a frame that is a copy of the whole surface.
void BM_Restore(benchmark::State& state)
{
    Scene& s = SteadyScene();
    s.Install(false);
    FramePool* pool = PoolOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        RestoreBackground(s.background, s.output, s.rect, 4, pool);
        benchmark::ClobberMemory();
    }
}

void RunFrames(benchmark::State& state, Scene& s, bool filtered)
{
    s.Install(filtered);
    FramePool* pool = PoolOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        s.Frame(pool);
        benchmark::ClobberMemory();
    }
    state.counters["plants"] = s.world->PlantCount();
    state.counters["bugs"] = s.world->BugCount();
    state.counters["spritePixels"] = s.SpritePixels();
    // A checksum of the composed frame: a faster drawing must leave it as it was.
    state.counters["digest"] = s.Digest();
}

void BM_SteadyDraw(benchmark::State& state) { RunFrames(state, SteadyScene(), false); }
void BM_SteadyDrawFiltered(benchmark::State& state) { RunFrames(state, SteadyScene(), true); }
void BM_CrowdedDraw(benchmark::State& state) { RunFrames(state, CrowdedScene(), false); }
void BM_CrowdedDrawFiltered(benchmark::State& state) { RunFrames(state, CrowdedScene(), true); }
void BM_Crowded10kDraw(benchmark::State& state) { RunFrames(state, Crowded10kScene(), false); }
void BM_Crowded10kDrawFiltered(benchmark::State& state)
{
    RunFrames(state, Crowded10kScene(), true);
}

// The listing alone (sort keys, the two sorts, every sprite's place), the
// part of a crowded frame that comes before any drawing.
void BM_Crowded10kListScene(benchmark::State& state)
{
    Scene& s = Crowded10kScene();
    s.Install(false);
    FramePool* pool = PoolOf(static_cast<int>(state.range(0)));
    std::vector<SceneSprite> sprites;
    for (auto _ : state) {
        ListScene(*s.world, kWidth, kHeight, s.sizes, s.plantViews, s.bugViews, sprites, pool);
        benchmark::DoNotOptimize(sprites.data());
        benchmark::ClobberMemory();
    }
    state.counters["sprites"] = static_cast<double>(sprites.size());
}

// Render alone over a surface already in the cache (no restore between
// frames, so the shadows darken; the timing is what matters).
void BM_SteadyRenderOnly(benchmark::State& state)
{
    Scene& s = SteadyScene();
    s.Install(false);
    for (auto _ : state) {
        RenderWorld(*s.world, s.output, kWidth, kHeight, s.sizes, s.plantViews, s.bugViews);
        benchmark::ClobberMemory();
    }
}

// Render alone, each time over a freshly restored surface (the restore is not
// timed): the drawing's share of a frame, with the caches as a frame leaves them.
void RenderAfterRestore(benchmark::State& state, Scene& s, bool filtered)
{
    s.Install(filtered);
    for (auto _ : state) {
        state.PauseTiming();
        RestoreBackground(s.background, s.output, s.rect, 4);
        state.ResumeTiming();
        RenderWorld(*s.world, s.output, kWidth, kHeight, s.sizes, s.plantViews, s.bugViews);
        benchmark::ClobberMemory();
    }
}

void BM_SteadyRenderDraw(benchmark::State& state) { RenderAfterRestore(state, SteadyScene(), false); }
void BM_SteadyRenderDrawFiltered(benchmark::State& state)
{
    RenderAfterRestore(state, SteadyScene(), true);
}

// A world stepped once per frame, each frame composed from the last (only
// what changed) or in full, as the saver at its default settings composes
// them: the cost of one frame of a run. The scene is its own, so that the
// other benchmarks' frames stay as they are.
Scene& SteppingScene()
{
    static Scene* scene = [] {
        auto* s = new Scene();
        s->world = std::make_unique<World>(s->config, 12345u);
        for (int i = 0; i < 1000; ++i) {
            s->world->Step();
        }
        return s;
    }();
    return *scene;
}

void ComposeStepped(benchmark::State& state, bool full)
{
    Scene& s = SteppingScene();
    s.Install(false);
    FramePool* pool = PoolOf(static_cast<int>(state.range(0)));
    FrameComposer composer;
    std::vector<Rect> areas;
    composer.Compose(*s.world, s.output, s.background, kWidth, kHeight, s.sizes, s.plantViews,
                     s.bugViews, pool, nullptr, true, areas);
    double pixels = 0;
    for (auto _ : state) {
        s.world->Step();
        composer.Compose(*s.world, s.output, s.background, kWidth, kHeight, s.sizes,
                         s.plantViews, s.bugViews, pool, nullptr, full, areas);
        for (const Rect& a : areas) {
            pixels += static_cast<double>(a.right - a.left) * (a.bottom - a.top);
        }
        benchmark::ClobberMemory();
    }
    // The share of the frame composed and presented again, on average.
    state.counters["redrawn"] =
        pixels / (static_cast<double>(state.iterations()) * kWidth * kHeight);
}

void BM_SteppedCompose(benchmark::State& state) { ComposeStepped(state, false); }
void BM_SteppedComposeFull(benchmark::State& state) { ComposeStepped(state, true); }

}  // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);
// The argument is the number of threads.
#define QUORVEL_THREADS_ARGS ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(12)
BENCHMARK(BM_Restore)->QUORVEL_THREADS_ARGS->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SteadyDraw)->QUORVEL_THREADS_ARGS->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SteadyDrawFiltered)->QUORVEL_THREADS_ARGS->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CrowdedDraw)->QUORVEL_THREADS_ARGS->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CrowdedDrawFiltered)->QUORVEL_THREADS_ARGS->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Crowded10kDraw)->QUORVEL_THREADS_ARGS->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Crowded10kDrawFiltered)->QUORVEL_THREADS_ARGS->Unit(benchmark::kMicrosecond);
// The crowded frames again with the processor time of every thread of the
// process (the frame threads too) as the CPU time, per frame.
BENCHMARK(BM_Crowded10kDraw)->Name("BM_Crowded10kDrawAllThreads")->ArgName("threads")->Arg(1)->Arg(8)
    ->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Crowded10kDrawFiltered)->Name("BM_Crowded10kDrawFilteredAllThreads")->ArgName("threads")
    ->Arg(1)->Arg(8)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Crowded10kListScene)->ArgName("threads")->Arg(1)->Arg(8)->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SteadyRenderOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SteadyRenderDraw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SteadyRenderDrawFiltered)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_SteppedCompose)->QUORVEL_THREADS_ARGS->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SteppedComposeFull)->QUORVEL_THREADS_ARGS->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

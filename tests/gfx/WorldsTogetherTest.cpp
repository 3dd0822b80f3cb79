// Worlds are independent: several of them, made with different seeds and
// settings (one read from a world file), stepped and drawn at once on threads
// of their own, give exactly the file bytes and frames each gives alone.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GfxFixture.h"
#include "gfx/FramePool.h"
#include "gfx/Scene.h"
#include "settings/Settings.h"
#include "sim/World.h"
#include "sim/WorldFile.h"

namespace {

constexpr int kWidth = 120;
constexpr int kHeight = 90;

struct Recipe {
    const char* what;
    uint32_t seed;
    int32_t maxPlants;
    int32_t maxBugs;
    double mutationRate;
    uint8_t filter;
    float bugScale;
    int bandThreads;           // 1: drawn on the world's own thread alone
    uint64_t savedAfter;       // > 0: the world is read from the file it was saved in at this age
};

const Recipe kRecipes[] = {
    {"defaults", 1u, 40, 250, 0.1, 0, 1.0f, 1, 0},
    {"crowded, filtered", 42u, 300, 600, 0.3, 1, 1.5f, 1, 0},
    {"tiny, no mutation, in bands", 7u, 5, 3, 0.0, 0, 2.0f, 3, 0},
    {"from a world file", 9u, 60, 120, 1.0, 1, 0.5f, 1, 150},
};

// What one world gives: its file after every stretch of ticks and the frame
// drawn then.
struct Outcome {
    std::vector<std::vector<uint8_t>> files;
    std::vector<std::vector<uint8_t>> frames;
};

// A world with everything it is drawn with. Built on the test's thread, since
// surfaces are made through the one platform; run on any.
struct WorldRun {
    Settings record{Settings::DefaultsOnly{}};
    std::unique_ptr<World> world;
    SpriteSizes sizes;
    Image plantSheets[24];
    Image bugSheets[24];
    SpriteView plantViews[24];
    SpriteView bugViews[24];
    ZOvo background;
    ZOvo output;
    int bandThreads = 1;

    void Step(uint64_t ticks)
    {
        for (uint64_t t = 0; t < ticks; ++t) {
            world->Step();
        }
    }

    Outcome Go(int stretches, uint64_t ticks)
    {
        Outcome outcome;
        FramePool pool(bandThreads);
        for (int s = 0; s < stretches; ++s) {
            Step(ticks);
            outcome.files.push_back(EncodeWorld(*world));
            EXPECT_TRUE(RestoreBackground(background, output, Rect{0, 0, kWidth, kHeight}, 4, &pool));
            RenderWorld(*world, output, kWidth, kHeight, sizes, plantViews, bugViews, &pool);
            const int rows = output.height < 0 ? -output.height : output.height;
            outcome.frames.emplace_back(output.bits, output.bits + static_cast<size_t>(output.pitch) * rows);
        }
        return outcome;
    }
};

}  // namespace

class WorldsTogetherTest : public GfxTest {
protected:
    static constexpr int kStretches = 4;
    static constexpr uint64_t kTicks = 250;

    std::unique_ptr<WorldRun> Make(const Recipe& r)
    {
        auto run = std::make_unique<WorldRun>();
        run->record.maxPlants = r.maxPlants;
        run->record.maxBugs = r.maxBugs;
        run->record.mutationRate = r.mutationRate;
        run->record.filterGraphics = r.filter;
        run->world = std::make_unique<World>(run->record, r.seed);
        if (r.savedAfter > 0) {
            run->Step(r.savedAfter);
            const std::vector<uint8_t> file = EncodeWorld(*run->world);
            LoadedWorld loaded;
            std::string error;
            EXPECT_TRUE(DecodeWorld(file.data(), file.size(), loaded, error)) << error;
            run->world = loaded.TakeUp(run->record);
        }
        run->sizes = ComputeSizeMetrics(kWidth, kHeight, 1.0f, r.bugScale);
        run->bandThreads = r.bandThreads;
        for (int k = 0; k < 24; ++k) {
            // Discs of palette colours with a transparent surround and a
            // shadow rim, different per sheet.
            MakeSheet(run->plantSheets[k], 8, 8, [k](int x, int y) {
                const int d = (x - 4) * (x - 4) + (y - 4) * (y - 4);
                return static_cast<uint8_t>(d < 9 ? 10 + k * 5 + x : d < 14 ? ShadowIndex : TransparentIndex);
            });
            MakeSheet(run->bugSheets[k], 6 * 15, 6, [k](int x, int y) {
                const int cx = x % 6 - 3;
                const int cy = y - 3 + (x / 6) % 2;
                const int d = cx * cx + cy * cy;
                return static_cast<uint8_t>(d < 5 ? 130 + k * 4 + y : d < 8 ? ShadowIndex : TransparentIndex);
            });
            EXPECT_TRUE(FillSpriteView(run->plantViews[k], run->plantSheets[k], 1));
            EXPECT_TRUE(FillSpriteView(run->bugViews[k], run->bugSheets[k], 15));
        }
        MakeSurface(run->background, kWidth, kHeight, 32);
        for (int i = 0; i < run->background.pitch * kHeight; ++i) {
            run->background.bits[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
        }
        MakeSurface(run->output, kWidth, kHeight, 32);
        return run;
    }
};

TEST_F(WorldsTogetherTest, WorldsSteppedAndDrawnAtOnceGiveWhatEachGivesAlone)
{
    std::vector<Outcome> alone;
    for (const Recipe& r : kRecipes) {
        alone.push_back(Make(r)->Go(kStretches, kTicks));
    }

    // Every recipe twice, so that equal worlds also run side by side.
    std::vector<std::unique_ptr<WorldRun>> runs;
    for (int copy = 0; copy < 2; ++copy) {
        for (const Recipe& r : kRecipes) {
            runs.push_back(Make(r));
        }
    }
    std::vector<Outcome> together(runs.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < runs.size(); ++i) {
        threads.emplace_back([&, i] { together[i] = runs[i]->Go(kStretches, kTicks); });
    }
    for (std::thread& t : threads) {
        t.join();
    }

    const size_t recipes = std::size(kRecipes);
    for (size_t i = 0; i < runs.size(); ++i) {
        const Recipe& r = kRecipes[i % recipes];
        const Outcome& expected = alone[i % recipes];
        ASSERT_EQ(together[i].files.size(), static_cast<size_t>(kStretches)) << r.what;
        for (int s = 0; s < kStretches; ++s) {
            EXPECT_TRUE(together[i].files[s] == expected.files[s]) << r.what << ", stretch " << s;
            EXPECT_TRUE(together[i].frames[s] == expected.frames[s]) << r.what << ", stretch " << s;
        }
    }
    // The worlds really are different ones, and each changes as it runs.
    for (size_t a = 0; a < recipes; ++a) {
        EXPECT_FALSE(alone[a].files[0] == alone[a].files[kStretches - 1]) << kRecipes[a].what;
        for (size_t b = a + 1; b < recipes; ++b) {
            EXPECT_FALSE(alone[a].frames.back() == alone[b].frames.back())
                << kRecipes[a].what << " and " << kRecipes[b].what;
        }
    }
}

// A world's results do not depend on what other worlds in the process have
// done before it: a world made after others have run is the one made first.
TEST_F(WorldsTogetherTest, AWorldMadeLaterInTheProcessIsTheSameWorld)
{
    const Outcome first = Make(kRecipes[1])->Go(2, kTicks);
    for (const Recipe& r : kRecipes) {
        Make(r)->Go(1, kTicks);
    }
    const Outcome later = Make(kRecipes[1])->Go(2, kTicks);
    EXPECT_TRUE(first.files == later.files);
    EXPECT_TRUE(first.frames == later.frames);
}

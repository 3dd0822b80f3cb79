// Frames composed from the last one against the full composition: long runs
// of random worlds, stepped between frames (sometimes not at all, sometimes
// several times), on both surface depths, with both drawings, with and
// without a translucent panel over the scene, on one thread and on several.
// Every frame must have exactly the full composition's bytes, and the areas
// handed to presenting must hold every pixel that changed since the frame
// before; presenting just those areas must leave the window, 1:1 or
// stretched, as presenting the whole frame does.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "GfxFixture.h"
#include "gfx/FrameComposer.h"
#include "gfx/FramePool.h"
#include "gfx/Scene.h"
#include "settings/Settings.h"
#include "sim/World.h"

namespace {

constexpr int kWidth = 211;
constexpr int kHeight = 157;

// A translucent box whose shade changes now and then: drawn over what is
// below, as the statistics panel is.
struct FakePanel {
    Rect box{3, kHeight - 60, 90, kHeight - 4};  // stored rows
    uint8_t shade = 0;

    void Draw(ZOvo& z) const
    {
        const int bpp = (z.format & 0xFFFF) / 8;
        for (int row = box.top; row < box.bottom; ++row) {
            for (int x = box.left; x < box.right; ++x) {
                uint8_t* p = z.bits + static_cast<size_t>(row) * z.pitch + x * bpp;
                for (int c = 0; c < 3; ++c) {
                    p[c] = static_cast<uint8_t>((p[c] + shade + c * 40) / 2);
                }
            }
        }
    }
};

class FrameComposerTest : public GfxTest {
protected:
    Settings config{Settings::DefaultsOnly{}};
    SpriteSizes sizes;
    Image plantSheets[24];
    Image bugSheets[24];
    SpriteView plantViews[24];
    SpriteView bugViews[24];

    void SetUp() override
    {
        GfxTest::SetUp();
        window = platform.MakeWindow(kWidth, kHeight);
        // Sheets with transparent and shadow pixels among the colours.
        ASSERT_TRUE(MakeSpeckledSheets(plantSheets, bugSheets, plantViews, bugViews));
        // Sprites large against the frame, so that they overlap and reach
        // past its edges.
        sizes = ComputeSizeMetrics(kWidth, kHeight, 3.0f, 4.0f);
    }

    void MakeBackground(ZOvo& background, int depth)
    {
        MakeSurface(background, kWidth, kHeight, depth);
        for (int i = 0; i < background.pitch * kHeight; ++i) {
            background.bits[i] = static_cast<uint8_t>(i * 31 + (i >> 7));
        }
    }
};

// Whether every byte that differs between two frames lies in one of the areas
// (screen rows).
bool ChangesWithin(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                   const ZOvo& z, const std::vector<Rect>& areas)
{
    const int bpp = (z.format & 0xFFFF) / 8;
    for (int row = 0; row < kHeight; ++row) {
        for (int x = 0; x < kWidth; ++x) {
            const size_t at = static_cast<size_t>(row) * z.pitch + x * bpp;
            if (std::memcmp(&before[at], &after[at], 3) == 0) {
                continue;
            }
            const int screenRow = kHeight - 1 - row;
            bool inside = false;
            for (const Rect& a : areas) {
                inside = inside || (x >= a.left && x < a.right && screenRow >= a.top && screenRow < a.bottom);
            }
            if (!inside) {
                return false;
            }
        }
    }
    return true;
}

TEST_F(FrameComposerTest, EveryFrameHasTheFullCompositionsBytes)
{
    struct Case {
        int depth;
        uint8_t filter;
        bool panel;
        int threads;
        int maxBugs;
    };
    const Case cases[] = {
        {24, 0, false, 1, 60}, {32, 0, true, 1, 60},  {24, 1, true, 1, 60},
        {32, 1, false, 3, 60}, {24, 0, true, 4, 400}, {32, 1, true, 4, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << ", filter " << int{c.filter}
                                        << ", panel " << c.panel << ", threads " << c.threads);
        config.filterGraphics = c.filter;
        config.maxBugs = c.maxBugs;
        config.maxPlants = 40;
        World world(config, static_cast<uint32_t>(1234 + c.depth + c.filter + c.threads));
        for (int i = 0; i < c.maxBugs / 2; ++i) {
            world.AddRandomBug();
        }
        ZOvo background;
        ZOvo incremental;
        ZOvo reference;
        MakeBackground(background, c.depth);
        MakeSurface(incremental, kWidth, kHeight, c.depth, 0x5A);
        MakeSurface(reference, kWidth, kHeight, c.depth, 0x5A);  // the same row padding
        FramePool pool(c.threads);
        FrameComposer composer;
        FrameComposer full;
        FakePanel panel;
        uint8_t lastShade = 0;
        uint32_t dice = 77;
        auto roll = [&] {
            dice = dice * 1103515245u + 12345u;
            return (dice >> 16) % 8;
        };
        std::vector<uint8_t> before;
        std::vector<Rect> areas;
        std::vector<Rect> fullAreas;
        int partial = 0;
        int unchanged = 0;
        for (int frame = 0; frame < 250; ++frame) {
            // 0 steps now and then (the same frame again), else 1 to 3.
            const uint32_t steps = roll() < 2 ? 0 : 1 + roll() % 3;
            for (uint32_t s = 0; s < steps; ++s) {
                world.Step();
            }
            if (roll() == 0) {
                panel.shade = static_cast<uint8_t>(panel.shade + 37);
            }
            FrameComposer::Overlay layer;
            layer.box = panel.box;
            layer.changed = panel.shade != lastShade || frame == 0;
            lastShade = panel.shade;
            layer.draw = [&] { panel.Draw(incremental); };
            ASSERT_TRUE(composer.Compose(world, incremental, background, kWidth, kHeight, sizes,
                                         plantViews, bugViews, &pool, c.panel ? &layer : nullptr, false, areas));
            // The reference composes the same world (its listing changes
            // nothing a second listing would not change the same way).
            FrameComposer::Overlay fullLayer = layer;
            fullLayer.draw = [&] { panel.Draw(reference); };
            ASSERT_TRUE(full.Compose(world, reference, background, kWidth, kHeight, sizes, plantViews,
                                     bugViews, &pool, c.panel ? &fullLayer : nullptr, true, fullAreas));
            ASSERT_EQ(fullAreas.size(), 1u);
            const std::vector<uint8_t> now = Bytes(incremental);
            ASSERT_TRUE(now == Bytes(reference)) << "frame " << frame;
            if (frame > 0) {
                ASSERT_TRUE(ChangesWithin(before, now, incremental, areas)) << "frame " << frame;
                partial += areas.size() == 1 && areas[0].right - areas[0].left == kWidth &&
                                   areas[0].bottom - areas[0].top == kHeight
                               ? 0
                               : 1;
                unchanged += areas.empty() ? 1 : 0;
            }
            before = now;
        }
        EXPECT_EQ(incremental.accessCount, 0);
        EXPECT_EQ(background.accessCount, 0);
        // The runs do exercise the partial frames and the unchanged ones.
        EXPECT_GT(partial, 50);
        EXPECT_GT(unchanged, 10);
    }
}

// Presenting only the areas leaves the window as presenting the whole frame
// does, 1:1 and stretched (the in-memory layer stretches the whole frame).
TEST_F(FrameComposerTest, PresentingTheAreasShowsTheWholeFrame)
{
    config.maxBugs = 60;
    for (int flag : {0, 1}) {
        SCOPED_TRACE(flag);
        World world(config, 99u);
        WindowHandle areasWindow = platform.MakeWindow(flag == 0 ? kWidth : 2 * kWidth + 3, 2 * kHeight);
        WindowHandle wholeWindow = platform.MakeWindow(flag == 0 ? kWidth : 2 * kWidth + 3, 2 * kHeight);
        ZOvo background;
        ZOvo output;
        MakeBackground(background, 24);
        ASSERT_TRUE(output.Create(0, 0, kWidth, kHeight, 24, areasWindow));
        ZOvo twin;  // the same pixels, shown in the other window
        ASSERT_TRUE(twin.Create(0, 0, kWidth, kHeight, 24, wholeWindow));
        FrameComposer composer;
        std::vector<Rect> areas;
        for (int frame = 0; frame < 60; ++frame) {
            world.Step();
            ASSERT_TRUE(composer.Compose(world, output, background, kWidth, kHeight, sizes,
                                         plantViews, bugViews, nullptr, nullptr, false, areas));
            if (!areas.empty()) {
                ASSERT_TRUE(output.UpdateAreas(flag, areas.data(), areas.size()));
            }
            std::memcpy(twin.bits, output.bits, static_cast<size_t>(output.pitch) * kHeight);
            ASSERT_TRUE(twin.Update(flag));
            ASSERT_TRUE(platform.WindowOf(areasWindow).pixels == platform.WindowOf(wholeWindow).pixels)
                << "frame " << frame;
        }
        EXPECT_FALSE(output.UpdateAreas(2, areas.data(), areas.size()));
    }
}

// The merged rectangles cover every box and never overlap; boxes that cover
// most of the frame give the whole frame.
TEST(MergeDamageTest, CoversEveryBoxWithRectanglesThatDoNotOverlap)
{
    uint32_t seed = 5;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int32_t>((seed >> 8) % n);
    };
    for (int round = 0; round < 200; ++round) {
        std::vector<Rect> boxes;
        const int n = 1 + next(40);
        for (int i = 0; i < n; ++i) {
            const int32_t l = next(300);
            const int32_t t = next(200);
            boxes.push_back(Rect{l, t, std::min(300, l + 1 + next(30)), std::min(200, t + 1 + next(30))});
        }
        std::vector<Rect> merged = boxes;
        MergeDamage(merged, 300, 200);
        for (const Rect& b : boxes) {
            for (int32_t y = b.top; y < b.bottom; ++y) {
                for (int32_t x = b.left; x < b.right; ++x) {
                    int covering = 0;
                    for (const Rect& m : merged) {
                        covering += x >= m.left && x < m.right && y >= m.top && y < m.bottom;
                    }
                    ASSERT_EQ(covering, 1) << "round " << round;
                }
            }
        }
        for (size_t i = 0; i < merged.size(); ++i) {
            for (size_t j = i + 1; j < merged.size(); ++j) {
                const Rect& a = merged[i];
                const Rect& b = merged[j];
                ASSERT_FALSE(a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom);
            }
        }
    }
    std::vector<Rect> most{Rect{0, 0, 300, 120}, Rect{0, 150, 10, 160}};
    MergeDamage(most, 300, 200);
    ASSERT_EQ(most.size(), 1u);
    EXPECT_EQ(most[0].right, 300);
    EXPECT_EQ(most[0].bottom, 200);
}

}  // namespace

/*
 * Checks the two ways of fitting a theme's background picture to a surface, by covered area and by
 * nearest pixel. A test writes pictures and a theme file naming one of them into a temporary
 * directory, fits the picture into a new surface through the settings record, and reads the pixels
 * back to compare them with a computed pattern. The fixture's platform must be set before a
 * surface is created, and the theme must name the right picture before each fit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "SurfacePixels.h"
#include "ThemeFixture.h"
#include "surfaces/ZOvo.h"
#include "platform/memory/MemoryPlatform.h"
#include "settings/Settings.h"
#include "theme/BackgroundFit.h"

using themetest::TempDir;

namespace {

using Colour = std::function<uint32_t(int, int)>;

uint32_t Red(uint32_t c) { return (c >> 16) & 0xFF; }
uint32_t Green(uint32_t c) { return (c >> 8) & 0xFF; }
uint32_t Blue(uint32_t c) { return c & 0xFF; }

// A picture with a different colour at every position, upright coordinates
// (row 0 at the bottom).
uint32_t Pattern(int c, int r)
{
    // The factors 37 and 53 are odd, so red repeats only after 256 columns and green only after
    // 256 rows, and neighbours always differ. Column 1, row 0 gives red 48, green 7 and blue 8.
    return static_cast<uint32_t>(((c * 37 + 11) & 0xFF) << 16 | ((r * 53 + 7) & 0xFF) << 8 |
                                 ((c * 5 + r * 17 + 3) & 0xFF));
}

class BackgroundFitTest : public ::testing::Test {
protected:
    TempDir dir;
    MemoryPlatform platform;
    Settings record{Settings::DefaultsOnly{}};
    WindowHandle window = nullptr;

    void SetUp() override
    {
        SetPlatform(&platform);
        window = platform.MakeWindow(64, 64);
        std::strcpy(record.installDir, dir.path.string().c_str());
        std::strcpy(record.themeFile, "Fit.QVL");
        // The theme names back.bmp from the start, so tests that write that file need no UseTheme.
        dir.Write("Fit.QVL", "[Theme]\nBackgroundFile = back.bmp\n");
    }
    // The platform is a member of the fixture and ends with it, so the global pointer is cleared
    // first.
    void TearDown() override { SetPlatform(nullptr); }

    void UseTheme(const std::string& picture)
    {
        // The same theme file is overwritten while the record stays unchanged, so the tests count
        // on each fit reading the file again.
        dir.Write("Fit.QVL", "[Theme]\nBackgroundFile = " + picture + "\n");
    }

    // Fits into a new width x height surface of `depth` bits; pixels in stored
    // rows, 0x00RRGGBB.
    std::vector<uint32_t> Fit(bool nearest, int width, int height, int depth = 24)
    {
        // A new surface for each fit keeps pixels of an earlier result out of the comparison.
        ZOvo surface;
        EXPECT_TRUE(surface.Create(0, 0, width, height, static_cast<uint32_t>(depth), window));
        EXPECT_TRUE(nearest ? FitBackgroundNearest(record, surface)
                            : FitBackgroundArea(record, surface));
        return testsupport::SurfacePixels(surface);
    }
};

TEST(OverlapAreaTest, Intersections)
{
    struct Case {
        OverlapRect a;
        OverlapRect b;
        double area;
    } cases[] = {
        {{0, 0, 1, 1}, {0.5, 0.5, 1.5, 1.5}, 0.25},
        {{0, 0, 1, 1}, {1, 0, 2, 1}, 0.0},      // touching along an edge
        {{0, 0, 1, 1}, {2, 2, 3, 3}, 0.0},      // apart
        {{0, 0, 4, 4}, {1, 1, 2, 3}, 2.0},      // contained
        {{-0.5, -0.5, 0.5, 0.5}, {-0.25, 0.25, 0.75, 1.25}, 0.1875},
    };
    // Both orders are tried because the area must not depend on which rectangle comes first. In
    // the last case the overlap is 0.75 wide, from -0.25 to 0.5, and 0.25 high, from 0.25 to 0.5,
    // which gives 0.1875.
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(OverlapArea(c.a, c.b), c.area);
        EXPECT_DOUBLE_EQ(OverlapArea(c.b, c.a), c.area);
    }
}

TEST_F(BackgroundFitTest, SameSizeIsAnExactCopy)
{
    // Seven pixels of three bytes make rows of 21 bytes, so the file's rows carry padding that the
    // reader has to step over.
    dir.Write("back.bmp", themetest::Bmp24(7, 5, Pattern));
    for (int depth : {24, 32}) {
        const std::vector<uint32_t> got = Fit(false, 7, 5, depth);
        for (int r = 0; r < 5; ++r) {
            for (int c = 0; c < 7; ++c) {
                ASSERT_EQ(got[r * 7 + c], Pattern(c, r)) << c << "," << r << " depth " << depth;
            }
        }
    }
}

TEST_F(BackgroundFitTest, AreaDoublingBlendsNeighboursAndBlackBeyondTheEdge)
{
    // 320 x 240 on 640 x 480: half-pixel steps.
    dir.Write("back.bmp", themetest::Bmp24(320, 240, Pattern));
    // Each target pixel covers an area one whole picture pixel wide, starting at half its own
    // coordinate. Column 2 covers 1.0 to 2.0, exactly one pixel, while column 1 covers 0.5 to 1.5
    // and mixes two in equal parts.
    const std::vector<uint32_t> got = Fit(false, 640, 480);
    const auto at = [&](int c, int r) { return got[static_cast<size_t>(r) * 640 + c]; };
    // The components are added before halving, so the fraction is lost once, at the end: 11 and 48
    // give 29.
    const auto half = [](uint32_t a, uint32_t b) {
        return ((Red(a) + Red(b)) / 2) << 16 | ((Green(a) + Green(b)) / 2) << 8 |
               ((Blue(a) + Blue(b)) / 2);
    };
    EXPECT_EQ(at(0, 0), Pattern(0, 0));
    EXPECT_EQ(at(2, 2), Pattern(1, 1));
    EXPECT_EQ(at(1, 0), half(Pattern(0, 0), Pattern(1, 0)));
    EXPECT_EQ(at(0, 1), half(Pattern(0, 0), Pattern(0, 1)));
    EXPECT_EQ(at(639, 10), half(Pattern(319, 5), 0));  // column 320 is outside: black
    EXPECT_EQ(at(10, 479), half(Pattern(5, 239), 0));
    // The corner takes a quarter of the last pixel.
    const uint32_t p = Pattern(319, 239);
    // The result is truncated, not rounded: the corner's red is 38, a quarter of it is 9.5, and 9
    // is stored.
    const auto quarter = [](uint32_t v) { return static_cast<uint32_t>(v * 0.25); };
    EXPECT_EQ(at(639, 479), quarter(Red(p)) << 16 | quarter(Green(p)) << 8 | quarter(Blue(p)));
}

TEST_F(BackgroundFitTest, NearestReducesAndLeavesRowsPastThePictureBlack)
{
    dir.Write("back.bmp", themetest::Bmp24(1280, 960, Pattern));
    std::vector<uint32_t> got = Fit(true, 640, 480);
    // The steps of 7 and 3 only thin out the comparison; with a scale of exactly 2 each target
    // pixel must hit picture pixel (2c, 2r).
    for (int r = 0; r < 480; r += 7) {
        for (int c = 0; c < 640; c += 3) {
            ASSERT_EQ(got[static_cast<size_t>(r) * 640 + c], Pattern(2 * c, 2 * r)) << c << "," << r;
        }
    }

    // 800 x 200: the last row samples picture row 200, outside the picture.
    dir.Write("back.bmp", themetest::Bmp24(800, 200, [](int c, int r) { return Pattern(c, r) | 0x010101; }));
    // The picture has the lowest bit set in each component, so no pixel of it is black and a zero
    // can come only from outside it.
    got = Fit(true, 640, 480);
    for (int c = 0; c < 640; ++c) {
        ASSERT_EQ(got[479u * 640 + c], 0u) << c;
        // Row 478 samples trunc(478 * 200 / 480 + 0.5) = trunc(199.67) = 199, the last row of the
        // picture; row 479 gives 200.08 and misses it.
        ASSERT_NE(got[478u * 640 + c], 0u) << c;
    }
    EXPECT_EQ(got[0], Pattern(0, 0) | 0x010101);
    EXPECT_EQ(got[478u * 640 + 639], Pattern(799, 199) | 0x010101);  // trunc(639 * 1.25 + 0.5)
}

TEST_F(BackgroundFitTest, SixteenBitPicturesKeepTheirFiveBitComponents)
{
    // One pixel 0x7FFF (each component 31), its row padded to 4 bytes.
    dir.Write("back.bmp", testsupport::Bmp(1, 1, 16, {{0xFF, 0x7F}}));
    // A component of 31 reaches the surface as 0x1F and is not stretched to 0xFF. Both ways of
    // fitting must agree on this.
    EXPECT_EQ(Fit(false, 1, 1)[0], 0x1F1F1Fu);
    EXPECT_EQ(Fit(true, 1, 1)[0], 0x1F1F1Fu);
}

// Pictures stored top-down or right to left fit exactly like the upright
// picture they show: the same pixels in the same places.
TEST_F(BackgroundFitTest, NegativeSizesAreFittedUpright)
{
    // Width and height differ, so swapping the axes or mirroring with the wrong size would show.
    constexpr int w = 5;
    constexpr int h = 4;
    dir.Write("upright.bmp", themetest::Bmp24(w, h, Pattern));
    // The rows are stored from the top, so stored row 0 shows upright row 3.
    dir.Write("topdown.bmp",
              themetest::Bmp24(w, -h, [](int c, int s) { return Pattern(c, h - 1 - s); }));
    struct Stored {
        const char* name;
        uint8_t descriptor;
        Colour colour;
    } tgas[] = {
        {"default.tga", 0x00, [](int c, int s) { return Pattern(c, s); }},
        {"right.tga", 0x10, [](int s, int r) { return Pattern(w - 1 - s, r); }},
        {"top.tga", 0x20, [](int c, int s) { return Pattern(c, h - 1 - s); }},
        {"topright.tga", 0x30, [](int s, int t) { return Pattern(w - 1 - s, h - 1 - t); }},
    };
    for (const Stored& t : tgas) {
        dir.Write(t.name, themetest::Tga24(w, h, t.descriptor, t.colour));
    }

    // The area fits cover the same size and two enlargements with uneven steps; the nearest fits
    // cover reductions. In uneven steps a mirrored fit would blend or pick other pixels than the
    // upright one.
    struct Surface {
        bool nearest;
        int width;
        int height;
    } surfaces[] = {{false, 5, 4}, {false, 8, 6}, {false, 13, 7}, {true, 3, 2}, {true, 4, 3}};
    for (const Surface& s : surfaces) {
        UseTheme("upright.bmp");
        // The upright picture's own result is the reference, so this test proves that the
        // orientations agree, not that the values are right.
        const std::vector<uint32_t> expected = Fit(s.nearest, s.width, s.height);
        UseTheme("topdown.bmp");
        EXPECT_EQ(Fit(s.nearest, s.width, s.height), expected) << "top-down BMP " << s.width;
        for (const Stored& t : tgas) {
            UseTheme(t.name);
            EXPECT_EQ(Fit(s.nearest, s.width, s.height), expected) << t.name << " " << s.width;
        }
    }
}

TEST_F(BackgroundFitTest, FailuresLeaveTheSurfaceAlone)
{
    ZOvo surface;
    ASSERT_TRUE(surface.Create(0, 0, 2, 2, 24, window));
    // One marked pixel gives the surface content to lose; a failed fit that cleared the surface
    // first would be noticed.
    const uint8_t marker[4] = {1, 2, 3, 0};
    ASSERT_TRUE(surface.Plot(1, 1, marker));
    const std::vector<uint32_t> before = testsupport::SurfacePixels(surface);

    dir.Write("Fit.QVL", "[Theme]\nPlantScale = 1\n");  // no BackgroundFile
    EXPECT_FALSE(FitBackgroundArea(record, surface));
    EXPECT_FALSE(FitBackgroundNearest(record, surface));
    // The theme is readable again but names a picture that was never written, so the failure comes
    // one step later than before.
    UseTheme("missing.bmp");
    EXPECT_FALSE(FitBackgroundArea(record, surface));
    // Here the theme file itself does not exist.
    std::strcpy(record.themeFile, "No Such Theme.QVL");
    EXPECT_FALSE(FitBackgroundNearest(record, surface));
    // One comparison at the end covers all four failed calls, since a change made by any of them
    // would still be there.
    EXPECT_EQ(testsupport::SurfacePixels(surface), before);
}

}  // namespace

// The lab tool's frame: composed on the in-memory platform from a small theme
// written by the test, written as BMP or PNG.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "lab/LabRender.h"
#include "SurfacePixels.h"
#include "ThemeFixture.h"
#include "surfaces/ZOvo.h"
#include "platform/memory/MemoryPlatform.h"
#include "settings/Settings.h"
#include "sim/Random.h"
#include "sim/World.h"
#include "theme/BackgroundFit.h"

using themetest::TempDir;

namespace {

// Gives each cell of the 16 x 10 ground picture a colour that changes with column and row. At the
// last cell, c = 15 and r = 9, the channels are 175, 123 and 114, so none carries into the next
// one.
uint32_t Ground(int c, int r)
{
    return static_cast<uint32_t>((40 + c * 9) << 16 | (60 + r * 7) << 8 | (90 + c + r));
}

std::string ReadFile(const std::string& path)
{
    // Binary mode keeps the bytes as written, which the size and offset checks depend on. A file
    // that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds a little-endian value from the highest byte down: 36 00 00 00 in hex gives 54. There is
// no range check, so at + 3 must lie within the string.
uint32_t Le32(const std::string& bytes, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        // The cast stops a byte above 0x7F from being sign-extended over the bits already gathered
        // where char is signed.
        v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    }
    return v;
}

class LabRenderTest : public ::testing::Test {
protected:
    TempDir dir;
    Settings record{Settings::DefaultsOnly{}};
    std::unique_ptr<World> world;
    StatsHistory history;
    static constexpr int kWidth = 48;
    static constexpr int kHeight = 30;

    void SetUp() override
    {
        world = std::make_unique<World>(record, 7u);
        for (int i = 0; i < 200; ++i) {
            world->Step();
        }
        dir.Write("art/ground.bmp", themetest::Bmp24(16, 10, Ground));
        dir.Write("art/bug.bmp", themetest::Bmp8(15 * 6, 6, 7));
        dir.Write("art/plant.bmp", themetest::Bmp8(6, 6, 200));
        WriteTheme("");
    }
    void TearDown() override
    {
        world.reset();
    }

    // A theme of every key, the ones named in `without` left out.
    void WriteTheme(const std::string& without)
    {
        std::string text = "[Theme]\r\nBugScale = 4\r\nPlantScale = 3\r\nBackgroundFile = art\\ground.bmp\r\n";
        // Runs through 24 values per stem. The name in `without` is compared whole, so leaving out
        // PlantFile0 keeps PlantFile15, and an empty string leaves out nothing.
        for (int n = 0; n <= 345; n += 15) {
            const std::string bug = "BugFile" + std::to_string(n);
            const std::string plant = "PlantFile" + std::to_string(n);
            if (bug != without) {
                text += bug + " = art\\bug.bmp\r\n";
            }
            if (plant != without) {
                text += plant + " = art\\plant.bmp\r\n";
            }
        }
        dir.Write("Lab Theme.QVL", text);
    }

    LabRenderOptions Options(const std::string& out, bool filter = false) const
    {
        LabRenderOptions options;
        options.outPath = (dir.path / out).string();
        options.width = kWidth;
        options.height = kHeight;
        options.themePath = (dir.path / "Lab Theme.QVL").string();
        options.filter = filter;
        options.programPath = "quorvel-sim";
        return options;
    }

    // The background alone, fitted as the saver fits it: stored rows, 0x00RRGGBB.
    std::vector<uint32_t> FittedBackground()
    {
        MemoryPlatform platform;
        SetPlatform(&platform);
        std::vector<uint32_t> pixels;
        {
            // The inner block destroys the surface while the platform is still installed and
            // alive.
            ZOvo surface;
            EXPECT_TRUE(surface.Create(0, 0, kWidth, kHeight, 24, platform.MakeWindow(kWidth, kHeight)));
            // The theme's paths go into a copy because a test compares the world's settings with
            // `record` after a render.
            Settings theme = record;
            std::snprintf(theme.installDir, sizeof theme.installDir, "%s", dir.path.string().c_str());
            std::snprintf(theme.themeFile, sizeof theme.themeFile, "%s", "Lab Theme.QVL");
            // This has to be the same fit the rendered frame uses, or background pixels with no
            // sprite over them could still differ.
            EXPECT_TRUE(FitBackgroundArea(theme, surface));
            pixels = testsupport::SurfacePixels(surface);
        }
        // The platform is a local, so it is uninstalled before it goes out of scope.
        SetPlatform(nullptr);
        return pixels;
    }
};

TEST_F(LabRenderTest, BmpHoldsTheStoredRowsAndPngTheSamePictureUpright)
{
    world->settings.filterGraphics = 1;  // the command line decides, not the settings
    ASSERT_EQ(RenderLabFrame(Options("frame.bmp"), *world), 0);
    // Rendering writes the filter option into the world's own settings and leaves it there, so the
    // 1 set above has become 0.
    EXPECT_EQ(world->settings.filterGraphics, 0);
    // The theme is the command line's for this frame; the world keeps its own.
    EXPECT_EQ(std::string(world->settings.installDir), std::string(record.installDir));
    EXPECT_EQ(std::string(world->settings.themeFile), std::string(record.themeFile));

    const std::string bmp = ReadFile((dir.path / "frame.bmp").string());
    // Rows are padded to a multiple of four bytes. 48 pixels take 144 bytes and need no padding;
    // 47 would take 141 and be padded to 144.
    const uint32_t rowBytes = (kWidth * 3 + 3) & ~3u;
    // The size must be 54 + 144 * 30 = 4374. A mismatch ends the test here, because the reads
    // below index the bytes unchecked.
    ASSERT_EQ(bmp.size(), 54 + rowBytes * kHeight);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(Le32(bmp, 2), bmp.size());
    EXPECT_EQ(Le32(bmp, 10), 54u);
    EXPECT_EQ(Le32(bmp, 18), static_cast<uint32_t>(kWidth));
    EXPECT_EQ(Le32(bmp, 22), static_cast<uint32_t>(kHeight));  // bottom-up, as stored
    // The bit count is a 16-bit field; the upper half of this read belongs to the compression
    // field at 30 and is masked off.
    EXPECT_EQ(Le32(bmp, 28) & 0xFFFF, 24u);
    EXPECT_EQ(Le32(bmp, 30), 0u);

    // The frame is the fitted background with the sprites over it.
    const std::vector<uint32_t> background = FittedBackground();
    int same = 0;
    int drawn = 0;
    for (int r = 0; r < kHeight; ++r) {
        for (int c = 0; c < kWidth; ++c) {
            // Both sides are in stored row order, so r needs no flip. The file keeps blue, green,
            // red, and the bytes are put together as 0x00RRGGBB to match the reference.
            const size_t at = 54 + r * rowBytes + c * 3;
            const uint32_t pixel = uint32_t{static_cast<uint8_t>(bmp[at + 2])} << 16 |
                                   uint32_t{static_cast<uint8_t>(bmp[at + 1])} << 8 |
                                   static_cast<uint8_t>(bmp[at]);
            (pixel == background[r * kWidth + c] ? same : drawn) += 1;
        }
    }
    // How much the sprites cover is not fixed here, so only bounds are checked: more than 360 of
    // the 1440 pixels still show background, and at least one does not.
    EXPECT_GT(same, kWidth * kHeight / 4);
    EXPECT_GT(drawn, 0);

    // The world is not stepped between the two renders, so the files can be compared pixel for
    // pixel.
    ASSERT_EQ(RenderLabFrame(Options("frame.PNG"), *world), 0);
    int w = 0;
    int h = 0;
    int channels = 0;
    // The last argument asks for three bytes per pixel whatever the file holds, which the index
    // arithmetic below relies on.
    unsigned char* png =
        stbi_load((dir.path / "frame.PNG").string().c_str(), &w, &h, &channels, 3);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Row 0 of the decoded picture is the top, but the bitmap starts at the bottom: y = 0
            // reads stored row 29, at byte 54 + 29 * 144 = 4230.
            const size_t stored = 54 + (kHeight - 1 - y) * rowBytes + x * 3;
            const unsigned char* p = png + (y * kWidth + x) * 3;
            ASSERT_EQ(p[0], static_cast<uint8_t>(bmp[stored + 2])) << x << "," << y;
            ASSERT_EQ(p[1], static_cast<uint8_t>(bmp[stored + 1])) << x << "," << y;
            ASSERT_EQ(p[2], static_cast<uint8_t>(bmp[stored])) << x << "," << y;
        }
    }
    stbi_image_free(png);

    // The filtered frame sets the switch the scene reads.
    ASSERT_EQ(RenderLabFrame(Options("filtered.bmp", true), *world), 0);
    EXPECT_EQ(world->settings.filterGraphics, 1);
}

TEST_F(LabRenderTest, ThemesThatCannotBeLoadedFailWithTheirReason)
{
    struct Case {
        const char* without;  // the key left out of the theme; "" for none
        const char* themeName;
        const char* expected;  // in the error output
    } cases[] = {
        {"", "Missing.QVL", "cannot open the theme file"},
        {"BugFile120", "Lab Theme.QVL", "Could not open graphics: "},
        {"PlantFile0", "Lab Theme.QVL", "a plant sprite sheet cannot be read"},
        {"BackgroundFile", "Lab Theme.QVL", "background picture"},
    };
    for (const Case& c : cases) {
        WriteTheme(c.without);
        if (std::string(c.without) == "BackgroundFile") {
            std::string text = ReadFile((dir.path / "Lab Theme.QVL").string());
            // WriteTheme cannot leave this key out, so it is renamed. "Background = ..." neither
            // starts with "BackgroundFile" nor is a beginning of it, so prefix matching does not
            // find it.
            text.replace(text.find("BackgroundFile"), 14, "Background");
            dir.Write("Lab Theme.QVL", text);
        }
        LabRenderOptions options = Options("never.bmp");
        // The first case leaves a complete theme on disk and fails only because this path names
        // another file.
        options.themePath = (dir.path / c.themeName).string();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(RenderLabFrame(options, *world), 1) << c.without;
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(errors.find(c.expected), std::string::npos) << errors;
        // A failed render must leave no output. The cases share this name, so a file left by one
        // would fail the later ones too.
        EXPECT_FALSE(std::filesystem::exists(dir.path / "never.bmp"));
    }
}

// --overlay draws the panel into its corner and nothing else; it needs the
// shipped font beside the theme, and a frame too small for the panel is the
// plain frame.
TEST_F(LabRenderTest, OverlayChangesOnlyThePanelsCorner)
{
    const std::string font = std::string(QUORVEL_TEST_FONT_DIR) + "/DejaVuSans.ttf";
    // The font is optional in a build, so its absence skips the test instead of failing it.
    if (!std::ifstream(font).good()) {
        GTEST_SKIP() << "no font in this build";
    }
    for (uint64_t tick = 1; tick <= 200; ++tick) {
        RecordLabTick(history, *world, tick);
    }
    // The history is handed over for plain frames as well, so `overlay` is the only option that
    // differs between two renders of one size.
    auto render = [&](const std::string& name, bool overlay, int w, int h) {
        LabRenderOptions options = Options(name);
        options.width = w;
        options.height = h;
        options.overlay = overlay;
        options.history = history;
        return RenderLabFrame(options, *world);
    };
    // This must run before the font is copied into the theme's directory below. Asking for the
    // panel without it fails and writes no file.
    EXPECT_EQ(render("nofont.bmp", true, 400, 300), 1);
    EXPECT_FALSE(std::ifstream((dir.path / "nofont.bmp").string()).good());

    dir.Write("DejaVuSans.ttf", ReadFile(font));
    ASSERT_EQ(render("plain.bmp", false, 400, 300), 0);
    ASSERT_EQ(render("panel.bmp", true, 400, 300), 0);
    const std::string plain = ReadFile((dir.path / "plain.bmp").string());
    const std::string panel = ReadFile((dir.path / "panel.bmp").string());
    ASSERT_EQ(plain.size(), panel.size());
    const size_t pitch = (400 * 3 + 3) / 4 * 4;
    int inside = 0;
    int outside = 0;
    // Starts behind the 54 header bytes and compares single bytes, so one changed pixel can count
    // up to three times.
    for (size_t i = 54; i < plain.size(); ++i) {
        if (plain[i] == panel[i]) {
            continue;
        }
        // With a pitch of 1200, the first pixel byte gives row 299, the bottom of the screen, and
        // byte 54 + 299 * 1200 gives row 0. The panel may touch only the top left 300 x 150
        // pixels.
        const size_t row = 299 - (i - 54) / pitch;  // screen row of a bottom-up file
        const size_t column = (i - 54) % pitch / 3;
        (row < 150 && column < 300 ? inside : outside) += 1;
    }
    // More than 1000 differing bytes means at least 334 changed pixels, so a few stray ones do not
    // pass for a panel.
    EXPECT_GT(inside, 1000);
    EXPECT_EQ(outside, 0);

    ASSERT_EQ(render("tiny-plain.bmp", false, kWidth, kHeight), 0);
    // A frame too small for the panel is not an error: the render still returns 0.
    ASSERT_EQ(render("tiny-panel.bmp", true, kWidth, kHeight), 0);
    EXPECT_EQ(ReadFile((dir.path / "tiny-plain.bmp").string()),
              ReadFile((dir.path / "tiny-panel.bmp").string()));
}

}  // namespace

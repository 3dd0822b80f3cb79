/*
 * Checks how a theme file and the pictures it names become scales, sprite sheets and a fitted
 * background, and what the user is told when that fails. Each test writes its files into a
 * temporary directory that the settings record names as the install directory, then passes that
 * record to the loading functions. Failures show in the return value, in which images hold a
 * picture, and in the message boxes the in-memory platform records. That platform has to be
 * installed before windows and surfaces are made, and is taken out again after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "SurfacePixels.h"
#include "ThemeFixture.h"
#include "surfaces/ZOvo.h"
#include "platform/memory/MemoryPlatform.h"
#include "settings/Settings.h"
#include "theme/BackgroundFit.h"
#include "pictures/Image.h"
#include "theme/ThemeLoader.h"

using themetest::TempDir;

namespace {

// The keys of one stem for n = 0, 15, ... 345, in ascending order.
std::vector<std::string> SheetKeys(const std::string& stem)
{
    std::vector<std::string> keys;
    // The key for n lands at index n / 15, so BugFile120 is entry 8 and the last entry is 23. The
    // tests use the same numbering for loaded sheets.
    for (int n = 0; n <= 345; n += 15) {
        keys.push_back(stem + std::to_string(n));
    }
    return keys;
}

class ThemeLoaderTest : public ::testing::Test {
protected:
    TempDir dir;
    MemoryPlatform platform;
    Settings record{Settings::DefaultsOnly{}};
    WindowHandle window = nullptr;

    void SetUp() override
    {
        SetPlatform(&platform);
        // The window is also the owner expected on message boxes, although the sheet loaders are
        // never handed it.
        window = platform.MakeWindow(8, 6);
        const std::string install = dir.path.string();
        // The strict comparison leaves room for the terminator that strcpy adds; a longer
        // temporary path stops the test before the copy.
        ASSERT_LT(install.size(), sizeof record.installDir);
        std::strcpy(record.installDir, install.c_str());
        std::strcpy(record.themeFile, "Test Theme.QVL");
        dir.Write("sheet.bmp", themetest::Bmp8(4, 2, 7));
    }
    // The platform is a member of the fixture and is destroyed after this, so it must not stay
    // installed.
    void TearDown() override { SetPlatform(nullptr); }

    std::string InstallPath(const std::string& name) const { return (dir.path / name).string(); }

    void WriteTheme(const std::string& body) { dir.Write("Test Theme.QVL", body); }

    // "[Theme]" with every bug and plant key naming sheet.bmp, minus `skip`.
    std::string FullTheme(const std::string& skip = "") const
    {
        // Sheets share one picture, so a test can break a single key and know that the others
        // load.
        std::string text = "[Theme]\n";
        for (const char* stem : {"BugFile", "PlantFile"}) {
            for (const std::string& key : SheetKeys(stem)) {
                if (key != skip) {
                    text += key + " = sheet.bmp\n";
                }
            }
        }
        return text;
    }
};

TEST_F(ThemeLoaderTest, ScalesFallBackToOneOrZero)
{
    // A key or section that is absent gives 1, a value without a number gives 0, and so does a
    // missing file.
    struct Case {
        const char* theme;  // nullptr: no theme file
        float bug;
        float plant;
    } cases[] = {
        {"[Theme]\nBugScale = 2\n", 2.0f, 1.0f},
        {"[Theme]\nPlantScale=0.5\nBugScale=3\n", 3.0f, 0.5f},
        {"[Other]\nBugScale = 2\nPlantScale = 2\n", 1.0f, 1.0f},
        {"[Theme]\nBugScale = big\nPlantScale =\n", 0.0f, 0.0f},
        {nullptr, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        // Clears the previous case's theme so that the nullptr case really has none. Removing a
        // file that is not there is no error.
        std::filesystem::remove(dir.path / "Test Theme.QVL");
        if (c.theme != nullptr) {
            WriteTheme(c.theme);
        }
        // Exact comparison works because 0, 0.5, 1, 2 and 3 have exact float values.
        EXPECT_EQ(ReadBugScale(record), c.bug) << (c.theme ? c.theme : "(none)");
        EXPECT_EQ(ReadPlantScale(record), c.plant) << (c.theme ? c.theme : "(none)");
    }
    EXPECT_TRUE(platform.messageBoxes.empty());
}

TEST_F(ThemeLoaderTest, SheetsLoadInEitherKeyOrder)
{
    for (bool descending : {false, true}) {
        std::string text = "[Theme]\n";
        for (const char* stem : {"BugFile", "PlantFile"}) {
            std::vector<std::string> keys = SheetKeys(stem);
            // In descending order BugFile150 stands before BugFile15, and a prefix match can take
            // the first for the second. Both name the same picture, so the sheet loads either way.
            if (descending) {
                std::reverse(keys.begin(), keys.end());
            }
            for (const std::string& key : keys) {
                text += key + "=sheet.bmp\n";
            }
        }
        WriteTheme(text);
        // New arrays for each order keep pictures from the ascending pass from hiding a failure in
        // the descending one.
        Image bugs[kThemeSheetCount];
        Image plants[kThemeSheetCount];
        EXPECT_TRUE(LoadBugSheets(record, bugs));
        EXPECT_TRUE(LoadPlantSheets(record, plants));
        for (int k = 0; k < kThemeSheetCount; ++k) {
            EXPECT_TRUE(bugs[k].HoldsPicture()) << k;
            EXPECT_TRUE(plants[k].HoldsPicture()) << k;
        }
    }
    EXPECT_TRUE(platform.messageBoxes.empty());
}

TEST_F(ThemeLoaderTest, MissingKeyStopsAtThatSheetAndNamesTheInstallDirectory)
{
    WriteTheme(FullTheme("PlantFile120"));
    Image plants[kThemeSheetCount];
    EXPECT_FALSE(LoadPlantSheets(record, plants));
    for (int k = 0; k < kThemeSheetCount; ++k) {
        // 120 / 15 = 8: sheets 0 to 7 were loaded before the gap and are kept, while 8 and
        // everything after it stay empty.
        EXPECT_EQ(plants[k].HoldsPicture(), k < 8) << k;
    }
    ASSERT_EQ(platform.messageBoxes.size(), 1u);
    const MemoryPlatform::MessageBoxRecord& box = platform.messageBoxes[0];
    // With no value for the key, the file name is empty and the reported path is just the
    // directory and a separator.
    EXPECT_EQ(box.text, dir.path.string() + kPathSeparator);
    EXPECT_EQ(box.caption, "Could not open graphics");
    EXPECT_EQ(box.flags, win::MbOk);
    EXPECT_EQ(box.owner, window);
}

TEST_F(ThemeLoaderTest, UnreadablePictureNamesItsPath)
{
    dir.Write("broken.bmp", std::string("XM not a bitmap"));
    std::string text = FullTheme();
    // 21 is the length of the entry being replaced. The space after 30 keeps the search from
    // stopping at BugFile300.
    text.replace(text.find("BugFile30 = sheet.bmp"), 21, "BugFile30 = broken.bmp");
    WriteTheme(text);
    Image bugs[kThemeSheetCount];
    EXPECT_FALSE(LoadBugSheets(record, bugs));
    EXPECT_TRUE(bugs[1].HoldsPicture());
    EXPECT_FALSE(bugs[2].HoldsPicture());
    // Sheet 3 names a good picture but stays empty, because loading stops at the first failure.
    EXPECT_FALSE(bugs[3].HoldsPicture());
    ASSERT_EQ(platform.messageBoxes.size(), 1u);
    EXPECT_EQ(platform.messageBoxes[0].text, InstallPath("broken.bmp"));
}

TEST_F(ThemeLoaderTest, ASetOfSheetsIsHeldToAMemoryBudget)
{
    // An 18-byte TGA that declares 4096 x 4096 pixels of 24 bits (48 MiB):
    // it loads, zero-filled, but two of them pass the budget of a set.
    std::vector<uint8_t> header(18, 0);
    // Type 2 is uncompressed true colour. Sizes are little-endian with the low byte first, so 0x10
    // in the high byte means 0x1000 = 4096.
    header[2] = 2;
    header[13] = 0x10;  // width 4096
    header[15] = 0x10;  // height 4096
    header[16] = 24;
    dir.Write("huge.tga", header);
    std::string text = FullTheme();
    for (const char* key : {"BugFile0 = sheet.bmp", "BugFile15 = sheet.bmp"}) {
        // Both entries end in the nine characters "sheet.bmp". Cutting them off leaves "BugFile0 =
        // ", to which the new name is added.
        text.replace(text.find(key), std::strlen(key), std::string(key, std::strlen(key) - 9) + "huge.tga");
    }
    WriteTheme(text);
    Image bugs[kThemeSheetCount];
    EXPECT_FALSE(LoadBugSheets(record, bugs));
    // The first picture alone is accepted, so the second fails on the running total and not on its
    // own size.
    EXPECT_TRUE(bugs[0].HoldsPicture());
    EXPECT_FALSE(bugs[1].HoldsPicture());
    ASSERT_EQ(platform.messageBoxes.size(), 1u);
    EXPECT_EQ(platform.messageBoxes[0].text, InstallPath("huge.tga"));
    EXPECT_EQ(platform.messageBoxes[0].caption, "Could not open graphics");
}

TEST_F(ThemeLoaderTest, MissingThemeOrSectionFails)
{
    Image bugs[kThemeSheetCount];
    ZOvo background;
    ASSERT_TRUE(background.Create(0, 0, 8, 6, 24, window));
    // No theme file: false without a message.
    EXPECT_FALSE(LoadBugSheets(record, bugs));
    EXPECT_FALSE(LoadBackground(record, background));
    EXPECT_TRUE(platform.messageBoxes.empty());
    // No "[Theme]" section: the first sheet's path is the install directory.
    WriteTheme("[Them]\nBugFile0 = sheet.bmp\nBackgroundFile = sheet.bmp\n");
    // "[Them]" is not taken as a beginning of "[Theme]": the closing bracket is compared as well
    // and differs from the "e".
    EXPECT_FALSE(LoadBugSheets(record, bugs));
    ASSERT_EQ(platform.messageBoxes.size(), 1u);
    EXPECT_EQ(platform.messageBoxes[0].text, dir.path.string() + kPathSeparator);
    EXPECT_FALSE(LoadBackground(record, background));
    // The count is still 1: a background that cannot be loaded is reported only by the return
    // value, unlike a sheet.
    EXPECT_EQ(platform.messageBoxes.size(), 1u);
}

TEST_F(ThemeLoaderTest, BackslashesInValuesSeparateDirectories)
{
    dir.Write("sheets/deep/sheet.bmp", themetest::Bmp8(4, 2, 9));
    std::string text = "[Theme]\r\n";
    for (const std::string& key : SheetKeys("BugFile")) {
        text += key + " = sheets\\deep\\sheet.bmp\r\n";
    }
    WriteTheme(text);
    Image bugs[kThemeSheetCount];
    EXPECT_TRUE(LoadBugSheets(record, bugs));
    // Index 23 is the sheet for 345, the last one, so the whole set was found through the nested
    // path.
    EXPECT_TRUE(bugs[23].HoldsPicture());
    EXPECT_EQ(PicturePath(record, "a\\b.bmp"),
              JoinPath(record.installDir, std::string("a") + kPathSeparator + "b.bmp"));
}

using testsupport::SurfacePixels;

TEST_F(ThemeLoaderTest, BackgroundFitDependsOnTheWidthComparison)
{
    // The colour changes along both axes, so that the two ways of fitting give different pixels.
    const auto gradient = [](int c, int r) {
        return static_cast<uint32_t>(c * 40 << 16 | r * 60 << 8 | (c + r) * 20);
    };
    // As wide as the 8-pixel surface: area fitting; one pixel wider: nearest.
    for (int pictureWidth : {8, 9}) {
        // Five rows go onto six, so even the picture of equal width has to be resampled and the
        // two fits can differ.
        dir.Write("back.bmp", themetest::Bmp24(pictureWidth, 5, gradient));
        WriteTheme("[Theme]\nBackgroundFile = back.bmp\n");
        ZOvo loaded, area, nearest;
        for (ZOvo* surface : {&loaded, &area, &nearest}) {
            ASSERT_TRUE(surface->Create(0, 0, 8, 6, 32, window));
        }
        ASSERT_TRUE(LoadBackground(record, loaded));
        ASSERT_TRUE(FitBackgroundArea(record, area));
        ASSERT_TRUE(FitBackgroundNearest(record, nearest));
        // If both fits gave the same pixels, the comparison below would pass whichever one
        // LoadBackground chose.
        ASSERT_NE(SurfacePixels(area), SurfacePixels(nearest));
        EXPECT_EQ(SurfacePixels(loaded), SurfacePixels(pictureWidth == 8 ? area : nearest))
            << pictureWidth;
    }
}

}  // namespace

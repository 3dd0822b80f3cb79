/*
 * Checks how the settings record is loaded, repaired and saved as a raw 808-byte image, and how
 * paths and resolution texts are parsed. Default construction of Settings loads from the directory
 * the in-memory platform names, so each test prepares platform and files first and constructs the
 * record afterwards. Save writes a temporary file and has the platform put it in place of the old
 * one, which is why many tests count the files left in the directory. DefaultsOnly builds a record
 * without that load, for tests that write their own file. The last two tests need no directory,
 * but the final one borrows the global settings pointer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "platform/memory/MemoryPlatform.h"
#include "settings/Settings.h"

namespace fs = std::filesystem;

namespace {

// The install and the Windows directory are kept apart, so a test can tell which of the two a
// settings file went to.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() /
               ("quorvel-settings-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "install");
        fs::create_directories(root / "windows");
        platform.windowsDirectory = (root / "windows").string();
        platform.hasInstallDir = true;
        platform.installDir = (root / "install").string();
        // The platform must be in place before a test constructs a Settings, since the constructor
        // already asks it for the directory.
        SetPlatform(&platform);
    }
    void TearDown() override
    {
        SetPlatform(nullptr);
        fs::remove_all(root);
    }
    fs::path InstallFile() const { return root / "install" / kSettingsFileName; }
    fs::path WindowsFile() const { return root / "windows" / kSettingsFileName; }
    static void WriteBytes(const fs::path& path, const std::vector<unsigned char>& bytes)
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static std::vector<unsigned char> ReadBytes(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static std::vector<unsigned char> RecordBytes(const Settings& s)
    {
        // The bytes of the object itself, unused ones included, are what the file must hold, so
        // comparing them catches changes in fields that no check names.
        const auto* p = reinterpret_cast<const unsigned char*>(&s);
        return {p, p + sizeof s};
    }

    fs::path root;
    MemoryPlatform platform;
};

void ExpectDefaults(const Settings& s)
{
    // Exact comparison works for the doubles too, because the defaults are plain literals and not
    // results of arithmetic. The install directory is left to the callers, as it depends on the
    // platform.
    EXPECT_EQ(s.maxPlants, 40);
    EXPECT_EQ(s.maxBugs, 250);
    EXPECT_EQ(s.mutationRate, 0.1);
    EXPECT_EQ(s.timeRate, 0.0);
    EXPECT_STREQ(s.themeFile, "Traditional Theme 1.QVL");
    EXPECT_STREQ(s.resolution, "640x480 - Good quality");
    EXPECT_EQ(s.filterGraphics, 0);
}

}  // namespace

TEST_F(SettingsFile, MissingFileGivesDefaultsAndCreatesEmptyFileThatSaveFills)
{
    Settings s;
    ExpectDefaults(s);
    EXPECT_EQ(std::string(s.installDir), platform.installDir);
    ASSERT_TRUE(fs::exists(InstallFile()));
    // The load leaves an empty file behind, which the next load would treat as too short and
    // answer with defaults. Only Save gives it the full 808 bytes.
    EXPECT_EQ(fs::file_size(InstallFile()), 0u);

    s.maxBugs = 77;
    s.Save();
    EXPECT_EQ(fs::file_size(InstallFile()), 808u);
    Settings again;
    EXPECT_EQ(again.maxBugs, 77);
}

TEST_F(SettingsFile, RoundTripKeepsEveryByte)
{
    Settings s;
    // Neither count is a sensible one, yet both must come back unchanged: loading does not force
    // the counts into a range.
    s.maxPlants = -3;
    s.maxBugs = 20000;
    s.mutationRate = 0.37;
    s.timeRate = 0.0033;
    std::strcpy(s.themeFile, "Other.QVL");
    std::strcpy(s.resolution, "Desktop - Best quality");
    s.filterGraphics = 1;
    // A nonzero byte in the unused part shows that saving and loading carry it along and do not
    // clear it.
    s.padding[1] = 0xAB;
    s.Save();
    const auto saved = ReadBytes(InstallFile());
    EXPECT_EQ(saved, RecordBytes(s));

    Settings loaded;
    EXPECT_EQ(RecordBytes(loaded), saved);
    // No temporary file is left beside it.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root / "install")) {
        ++files;
    }
    EXPECT_EQ(files, 1);
}

TEST_F(SettingsFile, ShortFileGivesDefaultsLongFileIsTakenWholeWithItsInstallDir)
{
    Settings stored(Settings::DefaultsOnly{});
    stored.maxBugs = 5;
    std::strcpy(stored.installDir, (root / "elsewhere").string().c_str());
    auto bytes = RecordBytes(stored);

    // One byte short of the record is enough to reject the file as a whole: the stored 5 bugs are
    // ignored and 250 comes back.
    WriteBytes(InstallFile(), {bytes.begin(), bytes.end() - 1});  // 807 bytes
    Settings shortOne;
    ExpectDefaults(shortOne);
    EXPECT_EQ(std::string(shortOne.installDir), platform.installDir);

    // The four extra bytes are ignored. The stored install directory wins here over the
    // platform's, unlike in the short file, where nothing stored is used.
    bytes.insert(bytes.end(), {1, 2, 3, 4});  // 812 bytes
    WriteBytes(InstallFile(), bytes);
    Settings longOne;
    EXPECT_EQ(longOne.maxBugs, 5);
    EXPECT_EQ(std::string(longOne.installDir), (root / "elsewhere").string());
}

TEST_F(SettingsFile, MissingRegistryValueUsesWindowsDirectory)
{
    // Without an install directory the record keeps an empty string, and both the load and the
    // later save fall back to the Windows directory.
    platform.hasInstallDir = false;
    Settings s;
    EXPECT_STREQ(s.installDir, "");
    EXPECT_TRUE(fs::exists(WindowsFile()));
    EXPECT_FALSE(fs::exists(InstallFile()));
    s.maxPlants = 9;
    s.Save();
    EXPECT_EQ(fs::file_size(WindowsFile()), 808u);
}

TEST_F(SettingsFile, TrailingSeparatorNamesTheSameFile)
{
    // The record now carries a directory that ends in a separator, and the file must still turn up
    // under the path written without it.
    platform.installDir += kPathSeparator;
    Settings s;
    s.maxPlants = 12;
    s.Save();
    EXPECT_EQ(fs::file_size(InstallFile()), 808u);
}

TEST_F(SettingsFile, DamagedFieldsAreMadeSafe)
{
    Settings stored(Settings::DefaultsOnly{});
    // Filling the arrays to the last byte leaves no terminator in them. The load has to put one in
    // the last place, which makes the length 259, or strlen would run on into the next field.
    std::memset(stored.themeFile, 'A', sizeof stored.themeFile);
    std::memset(stored.resolution, '7', sizeof stored.resolution);
    std::memset(stored.installDir, 'B', sizeof stored.installDir);
    // Values that are not finite are replaced by the defaults, 0.1 and 0.0, where an ordinary odd
    // number would be kept.
    stored.mutationRate = std::numeric_limits<double>::quiet_NaN();
    stored.timeRate = -std::numeric_limits<double>::infinity();
    WriteBytes(InstallFile(), RecordBytes(stored));

    Settings s;
    EXPECT_EQ(std::strlen(s.themeFile), 259u);
    EXPECT_EQ(std::strlen(s.resolution), 259u);
    EXPECT_EQ(std::strlen(s.installDir), 259u);
    EXPECT_EQ(s.mutationRate, 0.1);
    EXPECT_EQ(s.timeRate, 0.0);
}

TEST_F(SettingsFile, FailedSaveKeepsTheOldFile)
{
    Settings s;
    s.maxBugs = 11;
    s.Save();
    const auto before = ReadBytes(InstallFile());

    s.maxBugs = 12;
    // The replacing step fails from here on, so the new count of 12 stays in memory while the file
    // keeps 11.
    platform.failReplaceFile = true;
    s.Save();
    EXPECT_EQ(ReadBytes(InstallFile()), before);

    // A directory that cannot take the temporary file: the old file stays too.
    std::strcpy(s.installDir, (root / "missing-directory").string().c_str());
    // The install directory held in the record decides where Save writes, so this one aims at a
    // folder that does not exist and must not create it.
    s.Save();
    EXPECT_FALSE(fs::exists(root / "missing-directory"));
    int files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root / "install")) {
        ++files;
    }
    EXPECT_EQ(files, 1);
}

TEST_F(SettingsFile, LoadRemovesOldTemporariesOfAKilledSave)
{
    // Temporary files come in two name shapes, the settings name with a suffix and the short
    // "~Quorvel-" form, and the clean-up has to know both.
    const fs::path stale = root / "install" / (std::string(kSettingsFileName) + ".1a2b3.tmp");
    const fs::path fresh = root / "install" / (std::string(kSettingsFileName) + ".4c5d6.tmp");
    const fs::path staleShort = root / "install" / "~Quorvel-0a1b2c3d.tmp";
    const fs::path other = root / "install" / "notes.tmp";
    for (const fs::path& p : {stale, staleShort, fresh, other}) {
        WriteBytes(p, {1, 2, 3});
    }
    for (const fs::path& p : {stale, staleShort, other}) {
        // Five minutes counts as old, while the untouched file is only moments old. The notes file
        // is aged as well, to show that age alone is not enough and the name must match.
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    }
    Settings s;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(staleShort));
    EXPECT_TRUE(fs::exists(fresh));  // may be another process's save in progress
    EXPECT_TRUE(fs::exists(other));
}

// A settings file that is a symbolic link (as dotfile managers make them) is
// saved at the link's target, relative links read from the link's folder; the
// link stays a link. A dangling link gets its target created.
TEST_F(SettingsFile, SaveGoesThroughSymbolicLinksToTheTarget)
{
    fs::create_directories(root / "dotfiles" / "deeper");
    const fs::path target = root / "dotfiles" / "deeper" / "quorvel.cfg";
    // From the install folder, "../dotfiles/hop" leads to the second link, whose
    // "deeper/quorvel.cfg" counts from the dotfiles folder. Reading either from the working
    // directory, or the second from the install folder, would miss the target.
    fs::create_symlink(fs::path("..") / "dotfiles" / "hop", InstallFile());
    fs::create_symlink(fs::path("deeper") / "quorvel.cfg", root / "dotfiles" / "hop");

    Settings dangling;  // loading creates the missing target, empty
    ASSERT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
    dangling.maxBugs = 31;
    EXPECT_TRUE(dangling.Save());
    EXPECT_TRUE(fs::is_symlink(InstallFile()));
    EXPECT_EQ(ReadBytes(target), RecordBytes(dangling));

    Settings again;
    EXPECT_EQ(again.maxBugs, 31);
    again.maxBugs = 32;
    EXPECT_TRUE(again.Save());
    EXPECT_TRUE(fs::is_symlink(InstallFile()));
    EXPECT_EQ(ReadBytes(target), RecordBytes(again));
    // A temporary file could be left beside the link or beside the target, so both folders are
    // searched.
    for (const fs::path& folder : {root / "install", root / "dotfiles" / "deeper"}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
        }
    }

    // A loop of links saves nothing and does not hang.
    fs::remove(target);
    // The target now points back to the hop that points to it, so following the links has no end.
    fs::create_symlink(root / "dotfiles" / "hop", target);
    EXPECT_FALSE(again.Save());
}

// The temporary file of a save lies beside the settings file and its name is
// shorter than the settings file's own, so a settings path that the system
// can take leaves room for the temporary one (Windows paths end at 259).
TEST_F(SettingsFile, TemporaryFileHasAShortNameBesideTheSettingsFile)
{
    std::string longDir = (root / "install").string() + "/";
    // The directory is padded to 258 characters less the file name. The separator and the name
    // then bring the whole path to exactly 259. The temporary root has to be short enough for
    // that, because the subtraction is unsigned and would wrap to a huge length.
    longDir += std::string(258 - longDir.size() - std::strlen(kSettingsFileName), 'd');
    fs::create_directories(longDir);
    platform.installDir = longDir;
    Settings s;
    ASSERT_EQ(s.FilePath().size(), 259u);
    EXPECT_TRUE(s.Save());
    // The platform remembers the source path of the last replacement, which is the only trace of
    // the temporary file once the save is done.
    const std::string temporary = platform.lastReplacedFrom;
    EXPECT_LT(temporary.size(), s.FilePath().size());
    EXPECT_EQ(fs::path(temporary).parent_path(), fs::path(longDir));
    EXPECT_EQ(fs::path(temporary).extension(), ".tmp");
    EXPECT_EQ(fs::file_size(s.FilePath()), 808u);
}

TEST(JoinPath, AddsOneSeparatorOnlyWhenNeeded)
{
    const std::string sep(1, kPathSeparator);
    // An empty directory adds no separator, since a leading one would turn a relative name into an
    // absolute path.
    EXPECT_EQ(JoinPath("", "a.QVL"), "a.QVL");
    EXPECT_EQ(JoinPath("dir", "a.QVL"), "dir" + sep + "a.QVL");
    EXPECT_EQ(JoinPath("dir" + sep, "a.QVL"), "dir" + sep + "a.QVL");
}

TEST(ParseResolution, Table)
{
    struct Case {
        const char* text;
        bool ok;
        int width;
        int height;
    };
    // The width is read from the start of the text, the height from behind the 'x'. In "big
    // 800x600" the width therefore reads as 0, while the height is 600. A capital 'X' does not
    // count, and a width too large for an int stops at 2147483647.
    const Case cases[] = {
        {"320x240 - Best speed", true, 320, 240},
        {"640x480 - Good quality", true, 640, 480},
        {"800x600 - Better quality", true, 800, 600},
        {"Desktop - Best quality", false, 0, 0},
        {"1024X768", false, 0, 0},
        {"1024x768", true, 1024, 768},
        {"  -20x30", true, -20, 30},
        {"big 800x600", true, 0, 600},   // the width scan starts at the very beginning
        {"x1 2x3", true, 0, 3},          // the 'x' is looked for from the first digit on
        {"99999999999x5", true, 2147483647, 5},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        int w = -1, h = -1;
        EXPECT_EQ(ParseResolutionText(c.text, w, h), c.ok) << c.text;
        // The sizes are compared only for accepted texts, so what a refused one leaves in them is
        // not laid down here.
        if (c.ok) {
            EXPECT_EQ(w, c.width) << c.text;
            EXPECT_EQ(h, c.height) << c.text;
        }
    }
    Settings s(Settings::DefaultsOnly{});
    // ParseResolution takes its text from the global record, here the default "640x480 - Good
    // quality". The pointer is cleared at the end because the record is local to this test, and
    // the checks between do not return early.
    settings = &s;
    int w = 0, h = 0;
    EXPECT_TRUE(ParseResolution(w, h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    settings = nullptr;
}

// The extras file: what its text gives, and how it is found, read and written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <string>

#include "platform/memory/MemoryPlatform.h"
#include "settings/Extras.h"
#include "settings/Settings.h"

namespace fs = std::filesystem;

namespace {

// The text is a std::string and not a C string because two rows hold NUL bytes inside it. The name
// is printed when a row fails.
struct ParseCase {
    const char* name;
    std::string text;
    bool showStatistics;
    bool keepWorld;
};

TEST(ExtrasParse, ReadsSwitchesAndIgnoresWhatItCannotRead)
{
    // The rows built with an explicit length, 8 and 18 bytes, need it: a plain literal would be
    // cut at its first NUL, so the garbage row would lose its leading bytes and the other its
    // newline. Values count only when fully understood, so 2, an empty value and "maybe" leave the
    // flag as it was. A flag therefore ends at its last readable value: 1 then 0 gives off, 1 then
    // "maybe" stays on.
    const ParseCase cases[] = {
        {"empty", "", false, false},
        {"as written", Extras{true, true}.Text(), true, true},
        {"one on", "ShowStatistics=1\n", true, false},
        {"other on", "KeepWorldBetweenRuns=1", false, true},
        {"CR LF, blanks, case", "[Extras]\r\n  showstatistics =  Yes \r\nKEEPWORLDBETWEENRUNS\t=\ton\r\n",
         true, true},
        {"words", "ShowStatistics=true\nKeepWorldBetweenRuns=off\n", true, false},
        {"the last line wins", "ShowStatistics=1\nShowStatistics=0\n", false, false},
        {"comments", "; ShowStatistics=1\n# KeepWorldBetweenRuns=1\n", false, false},
        {"bad values keep the default", "ShowStatistics=2\nKeepWorldBetweenRuns=\n", false, false},
        {"a bad value keeps the earlier good one", "ShowStatistics=1\nShowStatistics=maybe\n", true,
         false},
        {"no equals sign", "ShowStatistics 1\n", false, false},
        {"unknown keys", "Show=1\nShowStatisticsX=1\nKeepWorld=1\n", false, false},
        {"a prefix is not the key", "ShowStat=1\n", false, false},
        {"binary garbage", std::string("\0\xff\x01=\n\xfe\xfe\n", 8) + "ShowStatistics=1\n", true, false},
        {"NUL inside a value", std::string("ShowStatistics=1\0\n", 18), false, false},
        {"a very long line", std::string(100000, 'x') + "=1\nShowStatistics=1\n", true, false},
    };
    for (const ParseCase& c : cases) {
        const Extras extras = Extras::Parse(c.text);
        EXPECT_EQ(extras.showStatistics, c.showStatistics) << c.name;
        EXPECT_EQ(extras.keepWorld, c.keepWorld) << c.name;
    }
}

class ExtrasFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Seed, process id and test name together keep tests and parallel runs in separate
        // directories.
        root = fs::temp_directory_path() /
               ("quorvel-extras-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        platform.hasInstallDir = true;
        platform.installDir = root.string();
        platform.windowsDirectory = root.string();
        // The platform is installed after its directories are filled in, and removed again in the
        // tear-down before this fixture, which owns it, is destroyed.
        SetPlatform(&platform);
    }
    void TearDown() override
    {
        SetPlatform(nullptr);
        fs::remove_all(root);
    }
    static std::string Read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        // The empty second iterator marks the end of the stream, so a file that cannot be opened
        // reads as an empty string.
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path root;
    MemoryPlatform platform;
};

TEST_F(ExtrasFile, LivesBesideTheSettingsFile)
{
    Settings record;
    EXPECT_EQ(fs::path(ExtrasFilePath(record)), root / kExtrasFileName);
    EXPECT_EQ(fs::path(ExtrasFilePath(record)).parent_path(), fs::path(record.FilePath()).parent_path());
}

TEST_F(ExtrasFile, MissingFileGivesDefaultsAndSavedFileReadsBack)
{
    const std::string path = (root / kExtrasFileName).string();
    Extras extras;
    // Set before the failing load, to show that Load puts the defaults back and does not merely
    // leave the object alone.
    extras.showStatistics = true;
    EXPECT_FALSE(extras.Load(path));
    EXPECT_FALSE(extras.showStatistics);
    EXPECT_FALSE(extras.keepWorld);

    extras.showStatistics = true;
    ASSERT_TRUE(extras.Save(path));
    Extras again;
    ASSERT_TRUE(again.Load(path));
    EXPECT_TRUE(again.showStatistics);
    EXPECT_FALSE(again.keepWorld);
    // Any temporary file that Save left in the directory would show up here under another name.
    for (const auto& entry : fs::directory_iterator(root)) {
        EXPECT_EQ(entry.path().filename(), kExtrasFileName) << "left behind: " << entry.path();
    }
}

TEST_F(ExtrasFile, FailedSaveKeepsTheOldFile)
{
    const std::string path = (root / kExtrasFileName).string();
    { std::ofstream(path, std::ios::binary) << "ShowStatistics=1\nmy own note\n"; }
    // The braces above close the stream first, so the bytes read here are complete. The unknown
    // line in them must survive too.
    const std::string before = Read(path);
    platform.failReplaceFile = true;
    EXPECT_FALSE(Extras{}.Save(path));
    EXPECT_EQ(Read(path), before);
    EXPECT_FALSE(Extras{}.Save((root / "no such folder" / kExtrasFileName).string()));
    // One entry means that neither failed save left a temporary file and that the missing folder
    // was not created.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

TEST_F(ExtrasFile, OversizedOrUnreadableFilesGiveWhatTheirStartSays)
{
    const std::string path = (root / kExtrasFileName).string();
    {
        std::ofstream out(path, std::ios::binary);
        // The newlines alone fill the limit, so the second setting starts 17 bytes past it and
        // must not be seen.
        out << "ShowStatistics=1\n" << std::string(kExtrasMaxBytes, '\n') << "KeepWorldBetweenRuns=1\n";
    }
    Extras extras;
    EXPECT_TRUE(extras.Load(path));
    EXPECT_TRUE(extras.showStatistics);
    EXPECT_FALSE(extras.keepWorld);  // beyond the part that is read

    fs::remove(path);
    fs::create_directory(path);  // a folder where the file should be
    // Load's result is left open here. The flag is still true from the load before, so the next
    // check shows that it was reset.
    EXPECT_NO_FATAL_FAILURE(extras.Load(path));
    EXPECT_FALSE(extras.showStatistics);
}

}  // namespace

// Where the Linux saver keeps each user's files, and its file operations.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/linux/InstallDirectory.h"
#include "platform/linux/LinuxPlatform.h"
#include "saver/KeptWorld.h"
#include "settings/Extras.h"
#include "settings/Settings.h"

namespace {

namespace fs = std::filesystem;

class LinuxFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        root = fs::temp_directory_path() /
               ("quorvel-linux-" + std::to_string(getpid()) + "-" + test);
        fs::remove_all(root);
        fs::create_directories(root / "system" / "Traditional");
        Touch(root / "system" / "Traditional Theme 1.QVL", "theme");
        Touch(root / "system" / "Help.html", "help");
        Touch(root / "system" / kSettingsFileName, "stale");
        Touch(root / "system" / kKeptWorldFileName, "someone's world");
        Touch(root / "system" / (std::string(kKeptWorldFileName) + kDamagedSuffix), "");
        SetPlatform(&platform);
    }
    void TearDown() override { fs::remove_all(root); }
    static void Touch(const fs::path& path, const std::string& text)
    {
        std::ofstream(path, std::ios::trunc) << text;
    }
    fs::path root;
    LinuxPlatform platform;
};

// A record as an earlier version saved it, naming `installDir`.
std::string EarlierRecord(const std::string& installDir)
{
    Settings record(Settings::DefaultsOnly{});
    record.maxBugs = 1234;
    std::strncpy(record.installDir, installDir.c_str(), sizeof record.installDir - 1);
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

Settings ReadRecord(const fs::path& path)
{
    const SettingsFileContent content = ReadSettingsFile(path.string());
    Settings record(Settings::DefaultsOnly{});
    if (content.bytes.size() >= sizeof record) {
        std::memcpy(static_cast<void*>(&record), content.bytes.data(), sizeof record);
    }
    return record;
}

// An ordinary user's files of an earlier version: the settings, extras and
// kept worlds beside links to every theme in $XDG_DATA_HOME/quorvel. They
// move over once, the record now naming the shared folder, and the links go.
TEST_F(LinuxFilesTest, EarlierUserFilesMoveOverOnceAndTheLinksGo)
{
    const fs::path system = root / "system";
    const fs::path earlier = root / "data" / "quorvel";
    const fs::path config = root / "config" / "quorvel";
    const fs::path state = root / "state" / "quorvel";
    fs::create_directories(earlier);
    Touch(earlier / kSettingsFileName, EarlierRecord(earlier.string() + "/"));
    Touch(earlier / kExtrasFileName, "KeepWorldBetweenRuns=1\n");
    Touch(earlier / kKeptWorldFileName, "world");
    Touch(earlier / (std::string(kKeptWorldFileName) + kDamagedSuffix), "damaged");
    fs::create_symlink(system / "Traditional Theme 1.QVL", earlier / "Traditional Theme 1.QVL");
    fs::create_symlink(system / "Traditional", earlier / "Traditional");
    platform.SetDirectories(system.string(), config.string(), state.string());

    MoveEarlierFiles(platform, earlier.string(), system.string(), config.string(), state.string());
    const Settings moved = ReadRecord(config / kSettingsFileName);
    EXPECT_EQ(moved.maxBugs, 1234);
    EXPECT_STREQ(moved.installDir, system.c_str());
    EXPECT_EQ(fs::file_size(config / kSettingsFileName), sizeof(Settings));
    EXPECT_TRUE(fs::is_regular_file(config / kExtrasFileName));
    EXPECT_TRUE(fs::is_regular_file(state / kKeptWorldFileName));
    EXPECT_TRUE(fs::is_regular_file(state / (std::string(kKeptWorldFileName) + kDamagedSuffix)));
    EXPECT_EQ(fs::status(config).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(fs::symlink_status(earlier)));  // nothing else was in it
    EXPECT_FALSE(fs::is_symlink(system / "Traditional Theme 1.QVL"));

    // Once: a record the user saves later in the old place (an older
    // version run again) is not taken over the new one.
    fs::create_directories(earlier);
    Touch(earlier / kSettingsFileName, EarlierRecord("/elsewhere"));
    Touch(earlier / "notes.txt", "mine");
    MoveEarlierFiles(platform, earlier.string(), system.string(), config.string(), state.string());
    EXPECT_STREQ(ReadRecord(config / kSettingsFileName).installDir, system.c_str());
    EXPECT_TRUE(fs::exists(earlier / kSettingsFileName));
    EXPECT_TRUE(fs::exists(earlier / "notes.txt"));
}

// Root's runs of an earlier version kept their files in the install
// directory itself: they move to root's own folders, the themes stay, and a
// record naming that folder keeps naming it (it holds the themes).
TEST_F(LinuxFilesTest, FilesInTheInstallDirectoryMoveOutAndTheThemesStay)
{
    const fs::path system = root / "system";
    const fs::path config = root / "config" / "quorvel";
    const fs::path state = root / "state" / "quorvel";
    Touch(system / kSettingsFileName, EarlierRecord(system.string()));
    platform.SetDirectories(system.string(), config.string(), state.string());
    MoveEarlierFiles(platform, system.string(), system.string(), config.string(), state.string());
    EXPECT_STREQ(ReadRecord(config / kSettingsFileName).installDir, system.c_str());
    EXPECT_TRUE(fs::exists(state / kKeptWorldFileName));
    EXPECT_FALSE(fs::exists(system / kSettingsFileName));
    EXPECT_FALSE(fs::exists(system / kKeptWorldFileName));
    EXPECT_TRUE(fs::exists(system / "Traditional Theme 1.QVL"));
    EXPECT_TRUE(fs::is_directory(system / "Traditional"));
}

// Nothing to move, or nothing that may be moved (another user's files in a
// folder this user may not write): no folder is made.
TEST_F(LinuxFilesTest, NothingToMoveMakesNoFolder)
{
    const fs::path system = root / "system";
    const fs::path config = root / "config" / "quorvel";
    const fs::path state = root / "state" / "quorvel";
    platform.SetDirectories(system.string(), config.string(), state.string());
    MoveEarlierFiles(platform, (root / "none").string(), system.string(), config.string(),
                     state.string());
    fs::create_directories(root / "fifo");
    ASSERT_EQ(mkfifo((root / "fifo" / kSettingsFileName).c_str(), 0600), 0);
    MoveEarlierFiles(platform, (root / "fifo").string(), system.string(), config.string(),
                     state.string());
    if (geteuid() != 0) {
        fs::permissions(system, fs::perms::owner_write, fs::perm_options::remove);
        MoveEarlierFiles(platform, system.string(), system.string(), config.string(),
                         state.string());
        fs::permissions(system, fs::perms::owner_write, fs::perm_options::add);
        EXPECT_TRUE(fs::exists(system / kSettingsFileName));
    }
    EXPECT_FALSE(fs::exists(root / "config"));
    EXPECT_FALSE(fs::exists(root / "state"));
}

// A run keeps its files in the user's folders, made only when written, and
// reads the themes from the shared folder, which it never writes.
TEST_F(LinuxFilesTest, SettingsExtrasAndWorldLiveInTheUsersFolders)
{
    const fs::path system = root / "system";
    fs::remove(system / kSettingsFileName);
    const fs::path config = root / "config" / "quorvel";
    const fs::path state = root / "state" / "quorvel";
    platform.SetDirectories(system.string(), config.string(), state.string());
    Settings record;  // loads: the folder is made for the empty file
    EXPECT_STREQ(record.installDir, system.c_str());
    EXPECT_EQ(record.FilePath(), (config / kSettingsFileName).string());
    EXPECT_EQ(ExtrasFilePath(record), (config / kExtrasFileName).string());
    EXPECT_EQ(KeptWorldPath(record), (state / kKeptWorldFileName).string());
    EXPECT_FALSE(fs::exists(state));
    ASSERT_TRUE(record.Save());
    EXPECT_EQ(fs::file_size(config / kSettingsFileName), sizeof(Settings));
    EXPECT_FALSE(fs::exists(system / kSettingsFileName));
    EXPECT_TRUE(platform.PrepareUserDirectory(KeptWorldPath(record)));
    EXPECT_EQ(fs::status(state).permissions() & fs::perms::all, fs::perms::owner_all);
    // Any other folder is left to its owner.
    EXPECT_TRUE(platform.PrepareUserDirectory((root / "other" / "file").string()));
    EXPECT_FALSE(fs::exists(root / "other"));
}

TEST_F(LinuxFilesTest, FindFilesMatchesTheExtensionIgnoringCase)
{
    const fs::path system = root / "system";
    Touch(system / "b.qvl", "");
    Touch(system / "c.QvL", "");
    Touch(system / ".QVL", "");
    Touch(system / "d.QVL.bak", "");
    fs::create_directories(system / "folder.QVL");
    fs::create_symlink(system / "b.qvl", system / "link.qvl");
    const std::vector<std::string> expected{"Traditional Theme 1.QVL", "b.qvl", "c.QvL",
                                            "link.qvl"};
    EXPECT_EQ(platform.FindFiles(system.string(), "QVL"), expected);
    EXPECT_TRUE(platform.FindFiles((root / "missing").string(), "QVL").empty());
}

TEST_F(LinuxFilesTest, ReplaceFilePutsTheNewFileInPlace)
{
    const fs::path from = root / "new.tmp";
    const fs::path to = root / "settings.cfg";
    Touch(from, "new");
    Touch(to, "old");
    ASSERT_TRUE(platform.ReplaceFile(from.string(), to.string()));
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(fs::file_size(to), 3u);

    Touch(from, "lost");
    EXPECT_FALSE(platform.ReplaceFile(from.string(), (root / "no" / "such" / "dir").string()));
    EXPECT_FALSE(fs::exists(from));  // removed on failure
}

TEST(LinuxPlatformTest, InstallDirectoryIsNeverCut)
{
    LinuxPlatform platform;
    platform.SetDirectories(std::string(300, 'a'), "/tmp", "/tmp");
    char buffer[kPathBufferSize];
    EXPECT_FALSE(platform.ReadInstallDir(buffer, sizeof buffer));
    platform.SetDirectories("/opt/quorvel", "/tmp", "/tmp");
    ASSERT_TRUE(platform.ReadInstallDir(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "/opt/quorvel");
}

}  // namespace

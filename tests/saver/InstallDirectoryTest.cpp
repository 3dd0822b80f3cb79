// The Linux stand-ins of the install directory and of the file operations.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/linux/InstallDirectory.h"
#include "platform/linux/LinuxPlatform.h"
#include "saver/KeptWorld.h"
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
    }
    void TearDown() override { fs::remove_all(root); }
    static void Touch(const fs::path& path, const std::string& text)
    {
        std::ofstream(path, std::ios::trunc) << text;
    }
    fs::path root;
};

TEST_F(LinuxFilesTest, UserFolderLinksEverySystemEntryAndKeepsTheUsersOwn)
{
    const fs::path system = root / "system";
    const fs::path user = root / "user" / "quorvel";
    fs::create_directories(user);
    Touch(user / "Help.html", "mine");                                 // the user's own file
    fs::create_symlink(system / "Gone Theme.QVL", user / "Gone Theme.QVL");  // dangling, ours
    fs::create_symlink(root / "elsewhere", user / "Traditional");     // dangling, not ours

    ASSERT_TRUE(LinkThemeFolder(system.string(), user.string()));
    EXPECT_EQ(fs::read_symlink(user / "Traditional Theme 1.QVL"), system / "Traditional Theme 1.QVL");
    EXPECT_TRUE(fs::is_directory(user / "Traditional"));  // a dangling link is renewed
    EXPECT_FALSE(fs::is_symlink(user / "Help.html"));
    std::ifstream help(user / "Help.html");
    std::string text;
    help >> text;
    EXPECT_EQ(text, "mine");
    EXPECT_FALSE(fs::exists(fs::symlink_status(user / "Gone Theme.QVL")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(user / kSettingsFileName)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(user / kKeptWorldFileName)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(user / (std::string(kKeptWorldFileName) + kDamagedSuffix))));

    // Again, with the user's settings saved in between: kept as they are.
    Touch(user / kSettingsFileName, "settings");
    ASSERT_TRUE(LinkThemeFolder(system.string(), user.string()));
    EXPECT_FALSE(fs::is_symlink(user / kSettingsFileName));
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
    LinuxPlatform platform;
    const std::vector<std::string> expected{"Traditional Theme 1.QVL", "b.qvl", "c.QvL",
                                            "link.qvl"};
    EXPECT_EQ(platform.FindFiles(system.string(), "QVL"), expected);
    EXPECT_TRUE(platform.FindFiles((root / "missing").string(), "QVL").empty());
}

TEST_F(LinuxFilesTest, ReplaceFilePutsTheNewFileInPlace)
{
    LinuxPlatform platform;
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
    platform.SetDirectories(std::string(300, 'a'), "/tmp");
    char buffer[kPathBufferSize];
    EXPECT_FALSE(platform.ReadInstallDir(buffer, sizeof buffer));
    platform.SetDirectories("/opt/quorvel", "/tmp");
    ASSERT_TRUE(platform.ReadInstallDir(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "/opt/quorvel");
}

}  // namespace

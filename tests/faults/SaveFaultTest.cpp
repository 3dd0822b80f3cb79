// The settings file under the faults a saver meets in the field: the process
// killed at any moment (also in the middle of Save), a full disk, a directory
// it may not write. In every case the file on disk is a whole record, the old
// one or the new one, never a mixture, a truncation or nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "SaverFixture.h"
#include "platform/memory/MemoryPlatform.h"
#include "saver/SaverState.h"
#include "saver/ScreenSaver.h"
#include "settings/Settings.h"

namespace {

namespace fs = std::filesystem;

std::vector<char> Bytes(const Settings& record)
{
    const char* p = reinterpret_cast<const char*>(&record);
    return std::vector<char>(p, p + sizeof record);
}

std::vector<char> ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int StaleTemporaries(const fs::path& dir)
{
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".tmp") {
            ++count;
        }
    }
    return count;
}

class SaveFaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = savertest::FreshDirectory("faults");
        platform.hasInstallDir = true;
        platform.installDir = dir.string();
        platform.windowsDirectory = dir.string();
        SetPlatform(&platform);
        oldRecord = Record(111, "320x240 - Best speed");
        newRecord = Record(222, "800x600 - Better quality");
    }
    void TearDown() override
    {
        SetPlatform(nullptr);
        std::error_code ignored;
        fs::permissions(dir, fs::perms::owner_all, ignored);
        fs::remove_all(dir, ignored);
    }

    // Two records that differ in many places, so that a file holding parts of
    // both is told apart from either.
    Settings Record(int32_t tag, const char* resolution) const
    {
        Settings record(Settings::DefaultsOnly{});
        record.maxBugs = tag;
        record.maxPlants = -tag;
        record.mutationRate = tag / 1000.0;
        record.timeRate = tag / 7.0;
        std::snprintf(record.themeFile, sizeof record.themeFile, "Theme %d.QVL", tag);
        std::snprintf(record.installDir, sizeof record.installDir, "%s", dir.string().c_str());
        std::snprintf(record.resolution, sizeof record.resolution, "%s", resolution);
        std::memset(record.installDir + dir.string().size() + 1, tag & 0x7F,
                    sizeof record.installDir - dir.string().size() - 1);
        record.filterGraphics = tag & 1;
        return record;
    }

    fs::path File() const { return dir / kSettingsFileName; }

    // Runs `work` in a child process and returns its exit status (-1 when it
    // did not exit normally).
    template <typename Work>
    int InChild(Work work)
    {
        const pid_t pid = fork();
        if (pid == 0) {
            _exit(work());
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    MemoryPlatform platform;
    fs::path dir;
    Settings oldRecord{Settings::DefaultsOnly{}};
    Settings newRecord{Settings::DefaultsOnly{}};
};

// A child saves the two records in turn as fast as it can and is killed with
// SIGKILL after a random delay; whatever moment the kill hits, the file is
// one of the two records, whole.
TEST_F(SaveFaultTest, KilledWhileSavingLeavesTheOldOrTheNewRecord)
{
    oldRecord.Save();
    ASSERT_EQ(ReadAll(File()), Bytes(oldRecord));
    const auto oldBytes = Bytes(oldRecord);
    const auto newBytes = Bytes(newRecord);

    std::mt19937 random(20261221);
    std::uniform_int_distribution<int> delayMicros(0, 4000);
    int sawOld = 0;
    int sawNew = 0;
    constexpr int kRounds = 150;
    for (int round = 0; round < kRounds; ++round) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (;;) {
                newRecord.Save();
                oldRecord.Save();
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(random)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);

        const auto bytes = ReadAll(File());
        ASSERT_EQ(bytes.size(), sizeof(Settings)) << "round " << round;
        const bool isOld = bytes == oldBytes;
        const bool isNew = bytes == newBytes;
        ASSERT_TRUE(isOld || isNew) << "round " << round << ": a mixture of the two records";
        sawOld += isOld;
        sawNew += isNew;
    }
    // Both outcomes occur in practice; what matters above is that nothing else does.
    RecordProperty("old", sawOld);
    RecordProperty("new", sawNew);
    RecordProperty("stale_temporaries", StaleTemporaries(dir));
}

// The same with the whole saver: a child runs saver lifetimes (create, frames,
// destroy, which saves the record it loaded with one field changed) and is
// killed at a random moment of one of them.
TEST_F(SaveFaultTest, SaverKilledAtAnyMomentLeavesAWholeRecord)
{
    savertest::WriteTheme(dir);
    oldRecord = Settings(Settings::DefaultsOnly{});
    std::snprintf(oldRecord.installDir, sizeof oldRecord.installDir, "%s", dir.string().c_str());
    oldRecord.Save();
    Settings other = oldRecord;
    other.maxBugs = 251;
    const auto a = Bytes(oldRecord);
    const auto b = Bytes(other);

    std::mt19937 random(7);
    std::uniform_int_distribution<int> delayMicros(0, 60000);
    for (int round = 0; round < 40; ++round) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            platform.clockStep = 1;
            WindowHandle window = platform.MakeWindow(320, 240);
            platform.activeWindow = window;
            for (int run = 0;; ++run) {
                ScreenSaverProc(window, win::WmCreate, 0, 0);
                ScreenSaverProc(window, win::WmPaint, 0, 0);
                if (settings != nullptr) {
                    settings->maxBugs = settings->maxBugs == 250 ? 251 : 250;
                }
                ScreenSaverProc(window, win::WmDestroy, 0, 0);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(random)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        const auto bytes = ReadAll(File());
        ASSERT_TRUE(bytes == a || bytes == b) << "round " << round << ": " << bytes.size() << " bytes";
    }
}

// A disk that takes no more data (the file size limit makes every write past
// 100 bytes fail, as a full disk does): the save fails and the old file stays,
// with no temporary file left behind.
TEST_F(SaveFaultTest, FullDiskKeepsTheOldFile)
{
    oldRecord.Save();
    const int status = InChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100, 100};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return 3;
        }
        newRecord.Save();
        return 0;
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(ReadAll(File()), Bytes(oldRecord));
    EXPECT_EQ(StaleTemporaries(dir), 0);
}

// A real full file system: a tmpfs of one page, filled up. Needs the right to
// mount (root in a container); skipped elsewhere.
TEST_F(SaveFaultTest, FullFileSystemKeepsTheOldFile)
{
    const fs::path mountPoint = dir / "tiny";
    fs::create_directories(mountPoint);
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=4k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    platform.installDir = mountPoint.string();
    Settings before = oldRecord;
    Settings after = newRecord;
    std::snprintf(before.installDir, sizeof before.installDir, "%s", mountPoint.c_str());
    std::snprintf(after.installDir, sizeof after.installDir, "%s", mountPoint.c_str());
    before.Save();
    // Take whatever room is left.
    {
        std::ofstream filler(mountPoint / "filler", std::ios::binary);
        const std::vector<char> block(512, 'f');
        for (int i = 0; i < 64 && filler; ++i) {
            filler.write(block.data(), static_cast<std::streamsize>(block.size()));
            filler.flush();
        }
    }
    after.Save();
    const auto bytes = ReadAll(mountPoint / kSettingsFileName);
    const int stale = StaleTemporaries(mountPoint);
    umount(mountPoint.c_str());
    EXPECT_EQ(bytes, Bytes(before));
    EXPECT_EQ(stale, 0);
}

// A directory the saver may not write. As root the child gives up its rights
// first (root writes anywhere); `work` runs in that child, and its status 3
// means the rights could not be given up.
template <typename Work>
int AsUnprivilegedChild(Work work)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(3);
        }
        _exit(work());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr fs::perms kReadOnlyFolder = fs::perms::owner_read | fs::perms::owner_exec |
                                      fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec;

// Neither the folder nor the file may be written: the save fails and the old
// file stays.
TEST_F(SaveFaultTest, ReadOnlyDirectoryAndFileKeepTheOldFile)
{
    oldRecord.Save();
    fs::permissions(File(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir, kReadOnlyFolder);
    const int status = AsUnprivilegedChild([&] { return newRecord.Save() ? 1 : 0; });
    fs::permissions(dir, fs::perms::owner_all);
    if (status == 3) {
        GTEST_SKIP() << "cannot give up root rights here";
    }
    EXPECT_EQ(status, 0) << "the save reported success";
    EXPECT_EQ(ReadAll(File()), Bytes(oldRecord));
    EXPECT_EQ(StaleTemporaries(dir), 0);
}

// A writable settings file in a folder the user may not write (no temporary
// file can be made beside it): the record is written in place. And when that
// write fails midway (here: the file size limit stops it after 100 bytes), the
// old record is put back whole, and the save reports the failure.
TEST_F(SaveFaultTest, WritableFileInReadOnlyDirectoryIsWrittenInPlace)
{
    oldRecord.Save();
    fs::permissions(File(), fs::perms::owner_read | fs::perms::owner_write |
                                fs::perms::group_read | fs::perms::group_write |
                                fs::perms::others_read | fs::perms::others_write);
    fs::permissions(dir, kReadOnlyFolder);
    const int cut = AsUnprivilegedChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100, 100};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return 4;
        }
        return newRecord.Save() ? 1 : 0;
    });
    const auto afterCut = ReadAll(File());
    const int whole = AsUnprivilegedChild([&] { return newRecord.Save() ? 0 : 1; });
    fs::permissions(dir, fs::perms::owner_all);
    if (cut == 3) {
        GTEST_SKIP() << "cannot give up root rights here";
    }
    EXPECT_EQ(cut, 0) << "a cut write reported success";
    EXPECT_EQ(afterCut, Bytes(oldRecord));
    EXPECT_EQ(whole, 0);
    EXPECT_EQ(ReadAll(File()), Bytes(newRecord));
    EXPECT_EQ(StaleTemporaries(dir), 0);
}

// The platform refusing the final replacement (as it may on a full or
// read-only disk) removes the new file and keeps the old one.
TEST_F(SaveFaultTest, FailedReplacementKeepsTheOldFile)
{
    oldRecord.Save();
    platform.failReplaceFile = true;
    newRecord.Save();
    EXPECT_EQ(ReadAll(File()), Bytes(oldRecord));
    EXPECT_EQ(StaleTemporaries(dir), 0);
}

}  // namespace

// A theme made to eat memory: every one of its 49 pictures names the same
// 18-byte TGA, whose header declares 16384 x 4096 pixels of 32 bits (256 MiB,
// the most a single picture may have). A short TGA loads with its missing
// pixels zeroed, so without a bound each sheet would hold 256 MiB of zeros and
// the saver 12 GiB for a theme of less than 2 KiB. The theme loading holds a
// set of sheets to a budget, so the saver refuses the sheets and runs on.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

void WriteHugeTheme(const fs::path& dir)
{
    // A header of 16384 x 4096 32-bit pixels and not one pixel.
    savertest::WriteFile(dir / "huge.tga", testsupport::Tga(16384, 4096, 32, 0, {}));
    std::ofstream theme(dir / "Traditional Theme 1.QVL", std::ios::trunc);
    theme << "[Theme]\nBugScale=1\nPlantScale=1\nBackgroundFile=huge.tga\n";
    for (int n = 0; n < 360; n += 15) {
        theme << "BugFile" << n << "=huge.tga\n";
    }
    for (int n = 0; n < 360; n += 15) {
        theme << "PlantFile" << n << "=huge.tga\n";
    }
}

// In a child held to 3 GiB of address space, so that the test itself can
// never take the machine's memory: the saver starts, runs and ends, and what
// it holds after starting stays under 1 GiB.
TEST(HostileThemeMemory, TinyThemeCannotMakeTheSaverHoldGigabytes)
{
    if (kSanitized) {
        GTEST_SKIP() << "needs an address-space limit, which the sanitizers do not allow";
    }
    const fs::path dir = savertest::FreshDirectory("huge-theme");
    WriteHugeTheme(dir);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit limit{rlim_t{3} << 30, rlim_t{3} << 30};
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            _exit(3);
        }
        static MemoryPlatform platform;
        SetPlatform(&platform);
        platform.hasInstallDir = true;
        platform.installDir = dir.string();
        platform.windowsDirectory = dir.string();
        platform.clockStep = 1;
        WindowHandle window = platform.MakeWindow(320, 240);
        platform.activeWindow = window;
        ScreenSaverProc(window, win::WmCreate, 0, 0);
        const long resident = ResidentKiB();
        std::fprintf(stderr, "resident after start: %ld KiB\n", resident);
        ScreenSaverProc(window, win::WmPaint, 0, 0);
        ScreenSaverProc(window, win::WmDestroy, 0, 0);
        _exit(resident >= 0 && resident < (1L << 20) ? 0 : 1);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    fs::remove_all(dir);
    ASSERT_NE(done, 0) << "the saver did not start and end within two minutes";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the saver holds 1 GiB or more for a theme of 2 KiB";
}

}  // namespace

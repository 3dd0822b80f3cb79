// The saver's two threads pressed together: repaints arrive as fast as the
// window thread can send them while the frame thread steps, draws and
// presents, over several whole lifetimes (create, frames, paints, destroy).
// Run under ThreadSanitizer by tests/e2e/hardening.sh; under the other builds
// it checks that the saver survives the load and ends cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "SaverFixture.h"
#include "surfaces/ZOvo.h"
#include "platform/memory/MemoryPlatform.h"
#include "saver/SaverState.h"
#include "saver/ScreenSaver.h"
#include "settings/Settings.h"

namespace {

namespace fs = std::filesystem;

TEST(SaverStress, PaintsWhileTheFrameThreadPresents)
{
    MemoryPlatform platform;
    SetPlatform(&platform);
    const fs::path dir = savertest::FreshDirectory("stress");
    platform.hasInstallDir = true;
    platform.installDir = dir.string();
    platform.windowsDirectory = dir.string();
    platform.clockStep = 1;
    savertest::WriteTheme(dir);

    SaverState& state = GetSaverState();
    // Both ways of presenting: a stretch for a fixed resolution, the plain
    // copy at the window's own size.
    const char* const resolutions[] = {"320x240 - Best speed", "Desktop - Best quality",
                                       "640x480 - Good quality"};
    for (const char* resolution : resolutions) {
        savertest::WriteSettings(dir, resolution, 0.0);
        WindowHandle window = platform.MakeWindow(400, 300);
        platform.activeWindow = window;
        const uint64_t frames = state.frames;
        ScreenSaverProc(window, win::WmCreate, 0, 0);
        ASSERT_EQ(state.running.load(), 1);
        // A repaint every millisecond: far more than any window system sends,
        // yet not a loop that holds the surface so tightly that a sanitized
        // build on a busy machine starves the frame thread of it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int paints = 0;
        while ((state.frames < frames + 10 || paints < 200) &&
               std::chrono::steady_clock::now() < deadline) {
            ScreenSaverProc(window, win::WmPaint, 0, 0);
            ++paints;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_GE(state.frames, frames + 10) << resolution;
        ScreenSaverProc(window, win::WmDestroy, 0, 0);
        EXPECT_EQ(state.alive.load(), 0);
        EXPECT_EQ(state.world, nullptr);
        EXPECT_EQ(fs::file_size(dir / kSettingsFileName), sizeof(Settings));
    }
    for (ZOvo* surface : {state.output, state.background}) {
        if (surface != nullptr && surface->state == ZOvo::Created) {
            surface->Destroy();
        }
    }
    SetPlatform(nullptr);
    fs::remove_all(dir);
}

// Time rates a damaged record or the dialog may hold: negative (the world
// steps and no frame is drawn after the first), absurdly negative or large
// (held to the 32-bit range). The saver keeps stepping, answers repaints and
// ends cleanly whatever the rate.
TEST(SaverStress, HostileTimeRatesKeepTheWorldSteppingAndEndCleanly)
{
    MemoryPlatform platform;
    SetPlatform(&platform);
    const fs::path dir = savertest::FreshDirectory("time-rate");
    platform.hasInstallDir = true;
    platform.installDir = dir.string();
    platform.windowsDirectory = dir.string();
    platform.clockStep = 1;
    savertest::WriteTheme(dir);
    SaverState& state = GetSaverState();
    for (double rate : {-1.0, -1.0e300, 1.0e300, -0.0001}) {
        savertest::WriteSettings(dir, "320x240 - Best speed", rate);
        WindowHandle window = platform.MakeWindow(320, 240);
        platform.activeWindow = window;
        const uint64_t steps = state.steps;
        ScreenSaverProc(window, win::WmCreate, 0, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (state.steps < steps + 5 && std::chrono::steady_clock::now() < deadline) {
            ScreenSaverProc(window, win::WmPaint, 0, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_GE(state.steps, steps + 5) << "time rate " << rate;
        ScreenSaverProc(window, win::WmDestroy, 0, 0);
        EXPECT_EQ(state.alive.load(), 0) << "time rate " << rate;
    }
    for (ZOvo* surface : {state.output, state.background}) {
        if (surface != nullptr && surface->state == ZOvo::Created) {
            surface->Destroy();
        }
    }
    SetPlatform(nullptr);
    fs::remove_all(dir);
}

}  // namespace

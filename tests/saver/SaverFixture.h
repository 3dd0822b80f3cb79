// A theme of tiny pictures in a directory of its own, a settings file writer,
// and the one fixture of the tests that run the saver window, for the saver's
// tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PictureBytes.h"
#include "platform/memory/MemoryPlatform.h"
#include "saver/SaverState.h"
#include "saver/ScreenSaver.h"
#include "settings/Settings.h"
#include "settings/SettingsOverrides.h"
#include "surfaces/ZOvo.h"

namespace savertest {

namespace fs = std::filesystem;

inline fs::path FreshDirectory(const std::string& tag)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps runs of the same tests at the same time (other
    // build trees on the machine) out of each other's directories.
    std::string name = "quorvel-saver-" + tag + "-" + std::to_string(getpid()) + "-" +
                       info->test_suite_name() + "-" + info->name();
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    const fs::path path = fs::temp_directory_path() / name;
    fs::remove_all(path);
    fs::create_directories(path);
    return path;
}

// A BMP of the given size: 8 bits with a grey palette (all pixels index 7),
// or 24 bits of one colour.
inline std::vector<uint8_t> Bmp(int width, int height, int bits)
{
    return bits == 8 ? testsupport::Bmp8(width, height, 7)
                     : testsupport::Bmp24(width, height, [](int, int) { return 0x404040u; });
}

inline void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// "Traditional Theme 1.QVL" naming 24 bug and 24 plant sheets and a
// background, all in `dir`.
inline void WriteTheme(const fs::path& dir, const std::string& bugScale = "1")
{
    WriteFile(dir / "bug.bmp", Bmp(30, 2, 8));
    WriteFile(dir / "plant.bmp", Bmp(4, 4, 8));
    WriteFile(dir / "back.bmp", Bmp(8, 6, 24));
    std::ofstream theme(dir / "Traditional Theme 1.QVL", std::ios::trunc);
    theme << "[Theme]\n";
    for (int n = 0; n < 360; n += 15) {
        theme << "BugFile" << n << "=bug.bmp\n";
    }
    for (int n = 0; n < 360; n += 15) {
        theme << "PlantFile" << n << "=plant.bmp\n";
    }
    theme << "BackgroundFile=back.bmp\nBugScale=" << bugScale << "\nPlantScale=1\n";
}

// Writes a settings file holding the defaults with the given changes.
inline void WriteSettings(const fs::path& dir, const char* resolution, double timeRate)
{
    Settings record(Settings::DefaultsOnly{});
    std::snprintf(record.resolution, sizeof record.resolution, "%s", resolution);
    std::snprintf(record.installDir, sizeof record.installDir, "%s", dir.string().c_str());
    record.timeRate = timeRate;
    std::ofstream out(dir / kSettingsFileName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&record), sizeof record);
}

// A saver window's test on the in-memory platform `P`: a fresh directory is
// the install and the windows directory, and the clock moves 1 ms a reading.
// Whatever a test leaves, the tear-down ends a saver still running in
// `window`, frees the process's surfaces while the platform that made them is
// there, and resets the overrides, the default procedure and the platform.
template <typename P = MemoryPlatform>
class SaverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetPlatform(&platform);
        SetDefScreenSaverProc(nullptr);
        dir = FreshDirectory("run");
        platform.hasInstallDir = true;
        platform.installDir = dir.string();
        platform.windowsDirectory = dir.string();
        platform.clockStep = 1;
    }
    void TearDown() override
    {
        SaverState& state = GetSaverState();
        if (state.running || state.alive || state.starting) {
            ScreenSaverProc(window, win::WmDestroy, 0, 0);
        }
        for (ZOvo* surface : {state.output, state.background}) {
            if (surface != nullptr && surface->state == ZOvo::Created) {
                EXPECT_TRUE(surface->Destroy());
            }
        }
        SetSettingsOverrides(SettingsOverrides{});
        SetDefScreenSaverProc(nullptr);
        SetPlatform(nullptr);
        fs::remove_all(dir);
    }

    P platform;
    WindowHandle window = nullptr;
    fs::path dir;
};

}  // namespace savertest

// A theme of tiny pictures in a directory of its own, and a settings file
// writer, for the saver's tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PictureBytes.h"
#include "settings/Settings.h"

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

}  // namespace savertest

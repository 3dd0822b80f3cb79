// What the fuzz targets share: a scratch directory of the process's own, file
// writing, and a tiny valid picture to put beside a fuzzed theme.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzzsupport {

// <TMPDIR>/quorvel-fuzz-<pid>-<name>/, created once, removed at exit. Each
// fuzzing process (libFuzzer -jobs runs several) has its own.
inline const std::string& ScratchDir(const char* name)
{
    static const std::string dir = [name] {
        const char* tmp = std::getenv("TMPDIR");
        std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                           "/quorvel-fuzz-" + std::to_string(getpid()) + "-" + name;
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        static std::string removeAtExit;
        removeAtExit = path;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(removeAtExit, ignored);
        });
        return path;
    }();
    return dir;
}

inline bool WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

inline void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// An 8-bit BMP sheet of 4 x 2 pixels: a grey palette, index 253 (transparent)
// around a 248 (shadow) and a body pixel, as a sprite sheet has them.
inline std::vector<uint8_t> TinySheetBmp()
{
    std::vector<uint8_t> out{'B', 'M'};
    const int width = 4;
    const int height = 2;
    Put32(out, 1078 + width * height);
    Put32(out, 0);
    Put32(out, 1078);
    Put32(out, 40);
    Put32(out, width);
    Put32(out, height);
    Put16(out, 1);
    Put16(out, 8);
    for (int i = 0; i < 6; ++i) {
        Put32(out, 0);
    }
    for (int i = 0; i < 256; ++i) {
        out.push_back(static_cast<uint8_t>(i));
        out.push_back(static_cast<uint8_t>(i));
        out.push_back(static_cast<uint8_t>(i));
        out.push_back(0);
    }
    const uint8_t rows[8] = {253, 248, 100, 253, 253, 120, 140, 253};
    out.insert(out.end(), rows, rows + 8);
    return out;
}

// A 24-bit TGA of 3 x 2 pixels, for a background picture.
inline std::vector<uint8_t> TinyBackgroundTga()
{
    std::vector<uint8_t> out(18, 0);
    out[2] = 2;
    out[12] = 3;
    out[14] = 2;
    out[16] = 24;
    for (int i = 0; i < 3 * 2; ++i) {
        out.push_back(static_cast<uint8_t>(40 * i));
        out.push_back(static_cast<uint8_t>(90 + i));
        out.push_back(static_cast<uint8_t>(200 - 20 * i));
    }
    return out;
}

}  // namespace fuzzsupport

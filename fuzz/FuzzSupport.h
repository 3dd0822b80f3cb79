// What the fuzz targets share: a scratch directory of the process's own, file
// writing, and tiny valid pictures (built by the test support library) to put
// beside a fuzzed theme.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "PictureBytes.h"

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

// An 8-bit BMP sheet of 4 x 2 pixels: a grey palette, index 253 (transparent)
// around a 248 (shadow) and a body pixel, as a sprite sheet has them.
inline std::vector<uint8_t> TinySheetBmp()
{
    return testsupport::Bmp(4, 2, 8, {{253, 248, 100, 253}, {253, 120, 140, 253}});
}

// A 24-bit TGA of 3 x 2 pixels, for a background picture.
inline std::vector<uint8_t> TinyBackgroundTga()
{
    return testsupport::Tga24(3, 2, 0, [](int column, int row) {
        const int i = row * 3 + column;
        return static_cast<uint32_t>((200 - 20 * i) << 16 | (90 + i) << 8 | (40 * i));
    });
}

}  // namespace fuzzsupport

// Small theme and picture files written by the tests into a directory of
// their own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace themetest {

namespace fs = std::filesystem;

// A fresh directory per test, removed afterwards.
class TempDir {
public:
    TempDir()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("quorvel-theme-") + info->test_suite_name() + "-" + info->name();
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
        path = fs::temp_directory_path() / name;
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    fs::path path;

    // Writes the bytes exactly as given (no line-end translation).
    std::string Write(const std::string& name, const std::string& bytes) const
    {
        const fs::path file = path / name;
        fs::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file.string();
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        return Write(name, std::string(bytes.begin(), bytes.end()));
    }
};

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

// A 24-bit BMP of width x height; colour(column, storedRow) gives 0x00RRGGBB
// for the pixel stored at that position (stored row 0 comes first in the file:
// the bottom row for a positive height, the top row for a negative one).
inline std::vector<uint8_t> Bmp24(int width, int height,
                                  const std::function<uint32_t(int, int)>& colour)
{
    const int w = width < 0 ? -width : width;
    const int h = height < 0 ? -height : height;
    const int padding = (4 - (w * 3) % 4) % 4;
    std::vector<uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    Put32(out, 54 + static_cast<uint32_t>((w * 3 + padding) * h));
    Put32(out, 0);
    Put32(out, 54);
    Put32(out, 40);
    Put32(out, static_cast<uint32_t>(width));
    Put32(out, static_cast<uint32_t>(height));
    Put16(out, 1);
    Put16(out, 24);
    for (int i = 0; i < 6; ++i) {
        Put32(out, 0);
    }
    for (int row = 0; row < h; ++row) {
        for (int column = 0; column < w; ++column) {
            const uint32_t c = colour(column, row);
            out.push_back(static_cast<uint8_t>(c));
            out.push_back(static_cast<uint8_t>(c >> 8));
            out.push_back(static_cast<uint8_t>(c >> 16));
        }
        for (int i = 0; i < padding; ++i) {
            out.push_back(0);
        }
    }
    return out;
}

// An 8-bit BMP of width x height, all pixels index `index`, grey palette.
inline std::vector<uint8_t> Bmp8(int width, int height, uint8_t index)
{
    const int padding = (4 - width % 4) % 4;
    std::vector<uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    Put32(out, 1078 + static_cast<uint32_t>((width + padding) * height));
    Put32(out, 0);
    Put32(out, 1078);
    Put32(out, 40);
    Put32(out, static_cast<uint32_t>(width));
    Put32(out, static_cast<uint32_t>(height));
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
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width + padding; ++column) {
            out.push_back(column < width ? index : 0);
        }
    }
    return out;
}

// An uncompressed 24-bit TGA; `descriptor` bits 4 and 5 give the origin.
// colour(column, storedRow) as for Bmp24, in the file's own order.
inline std::vector<uint8_t> Tga24(int width, int height, uint8_t descriptor,
                                  const std::function<uint32_t(int, int)>& colour)
{
    std::vector<uint8_t> out(18, 0);
    out[2] = 2;
    out[12] = static_cast<uint8_t>(width);
    out[13] = static_cast<uint8_t>(width >> 8);
    out[14] = static_cast<uint8_t>(height);
    out[15] = static_cast<uint8_t>(height >> 8);
    out[16] = 24;
    out[17] = descriptor;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const uint32_t c = colour(column, row);
            out.push_back(static_cast<uint8_t>(c));
            out.push_back(static_cast<uint8_t>(c >> 8));
            out.push_back(static_cast<uint8_t>(c >> 16));
        }
    }
    return out;
}

}  // namespace themetest

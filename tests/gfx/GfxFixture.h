// Helpers shared by the drawing and scene tests: an in-memory platform with a
// window, surfaces on it, and 8-bit sheets built in memory.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "gfx/SpriteView.h"
#include "surfaces/ZOvo.h"
#include "platform/memory/MemoryPlatform.h"
#include "pictures/Image.h"

// An 8-bit sheet of w x h stored rows; palette entry i is (blue i, green
// 255 - i, red (i * 3) & 255) unless a test sets it.
inline void MakeSheet(Image& image, int w, int h, const std::function<uint8_t(int, int)>& pixel)
{
    delete image.header;
    delete[] image.pixels;
    delete[] image.palette;
    image.header = new BitmapInfoHeader{40, w, h, 1, 8, 0, 0, 0, 0, 0, 0};
    const int rows = h < 0 ? -h : h;
    const int columns = w < 0 ? -w : w;
    // Exactly the sheet's bytes, so that a read past them is caught by the
    // address sanitiser.
    image.pixels = new uint8_t[static_cast<size_t>(columns) * rows];
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            image.pixels[y * columns + x] = pixel(x, y);
        }
    }
    image.palette = new uint8_t[1024];
    for (int i = 0; i < 256; ++i) {
        image.palette[4 * i] = static_cast<uint8_t>(i);
        image.palette[4 * i + 1] = static_cast<uint8_t>(255 - i);
        image.palette[4 * i + 2] = static_cast<uint8_t>((i * 3) & 255);
        image.palette[4 * i + 3] = 0;
    }
}

// A theme's 24 plant sheets (13 x 11, one frame) and 24 bug sheets (nine
// frames of 15 x 10) whose pixels are a hash of their place: colours with
// transparent (253) and shadow (248) pixels among them. False when a view
// cannot be made.
inline bool MakeSpeckledSheets(Image (&plantSheets)[24], Image (&bugSheets)[24],
                               SpriteView (&plantViews)[24], SpriteView (&bugViews)[24])
{
    for (int k = 0; k < 24; ++k) {
        auto pixel = [k](int x, int y) {
            const uint32_t h = (static_cast<uint32_t>(x * 7919 + y * 104729 + k)) * 2654435761u;
            const uint32_t r = (h >> 20) % 10;
            return r < 3 ? uint8_t{253} : r < 4 ? uint8_t{248} : static_cast<uint8_t>((h >> 8) % 240);
        };
        MakeSheet(plantSheets[k], 13, 11, pixel);
        MakeSheet(bugSheets[k], 15 * 9, 10, pixel);
        if (!FillSpriteView(plantViews[k], plantSheets[k], 1) || !FillSpriteView(bugViews[k], bugSheets[k], 15)) {
            return false;
        }
    }
    return true;
}

inline void SetPaletteEntry(Image& image, int index, uint8_t blue, uint8_t green, uint8_t red)
{
    image.palette[4 * index] = blue;
    image.palette[4 * index + 1] = green;
    image.palette[4 * index + 2] = red;
}

class GfxTest : public ::testing::Test {
protected:
    MemoryPlatform platform;
    WindowHandle window = nullptr;

    // Installed at construction: fixtures built on this one may need the
    // platform in their own members' constructors.
    GfxTest() { SetPlatform(&platform); }

    void SetUp() override { window = platform.MakeWindow(64, 64); }
    // Surfaces that are members of derived fixtures are destroyed before this.
    ~GfxTest() override { SetPlatform(nullptr); }

    // A created surface whose bytes are all `fill`.
    void MakeSurface(ZOvo& z, int w, int h, int depth, uint8_t fill = 0)
    {
        ASSERT_TRUE(z.Create(0, 0, w, h, static_cast<uint32_t>(depth), window));
        std::memset(z.bits, fill, static_cast<size_t>(z.pitch) * (h < 0 ? -h : h));
    }

    static std::vector<uint8_t> Bytes(const ZOvo& z)
    {
        const int rows = z.height < 0 ? -z.height : z.height;
        return std::vector<uint8_t>(z.bits, z.bits + static_cast<size_t>(z.pitch) * rows);
    }

    static const uint8_t* Pixel(const ZOvo& z, int x, int row)
    {
        return z.bits + static_cast<size_t>(row) * z.pitch + x * (z.format & 0xFFFF) / 8;
    }
};

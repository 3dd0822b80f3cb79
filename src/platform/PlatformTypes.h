// The small types the core shares with the platform layers: opaque handles,
// the rectangle, the device-independent bitmap header and the window-system
// numbers. Code that needs only these (the simulation, the pictures, the
// surfaces) includes this header, not the whole Platform interface.
#pragma once

#include <cstdint>

using WindowHandle = void*;
using DeviceContext = void*;
using BitmapHandle = void*;
using GdiObject = void*;

// (left, top, right, bottom); right and bottom are exclusive.
struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    bool operator==(const Rect&) const = default;
};

// The 40-byte device-independent bitmap header, field for field.
struct BitmapInfoHeader {
    uint32_t size;
    int32_t width;
    int32_t height;
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t sizeImage;
    int32_t xPelsPerMeter;
    int32_t yPelsPerMeter;
    uint32_t clrUsed;
    uint32_t clrImportant;
};
static_assert(sizeof(BitmapInfoHeader) == 40, "bitmap header must be 40 bytes");

// What pictures and surfaces share about a bitmap's size.
namespace bitmap {
// The size a header's width or height stands for: its sign only records the
// order of the rows (or columns). Wide enough for INT32_MIN.
constexpr int64_t Magnitude(int32_t v)
{
    return v < 0 ? -int64_t{v} : int64_t{v};
}

// The largest picture read and the largest surface created: no side above
// kMaxSide, no more than kMaxPixelBytes of pixel memory. A hostile file or
// resolution is refused before anything is allocated.
inline constexpr int32_t kMaxSide = 32768;
inline constexpr uint64_t kMaxPixelBytes = uint64_t{256} << 20;
}  // namespace bitmap

// Window-system numbers the core uses. They carry the values of the system
// they come from, so a Windows layer can pass its own numbers straight through.
namespace win {
inline constexpr uint32_t WmCreate = 0x0001;
inline constexpr uint32_t WmDestroy = 0x0002;
inline constexpr uint32_t WmPaint = 0x000F;
inline constexpr uint32_t WmClose = 0x0010;
inline constexpr uint32_t WmInitDialog = 0x0110;
inline constexpr uint32_t WmCommand = 0x0111;

inline constexpr uint32_t MbOk = 0x00000000;
inline constexpr uint32_t MbIconError = 0x00000010;

inline constexpr uint32_t BiRgb = 0;
inline constexpr uint32_t BiBitfields = 3;

inline constexpr int Halftone = 4;  // stretch mode
}  // namespace win

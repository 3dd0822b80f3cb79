// The picture formats the generator writes: 8-bit sprite sheets with the two
// reserved palette indices, 24-bit backgrounds, the 16-colour program icon,
// the full-colour icon for icon themes, and PNG (or BMP) previews.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Raster.h"

namespace themegen {

constexpr int kShadowIndex = 248;
constexpr int kTransparentIndex = 253;

// A sprite ready for the palette: per pixel either transparent, shadow, or a colour.
struct Sprite {
    enum Kind : uint8_t { Clear = 0, Shadow = 1, Solid = 2 };
    int width = 0, height = 0;
    std::vector<uint8_t> kind;
    std::vector<Rgb> colour;
};

// Hard-edged sprite from a resolved picture, with a soft (dithered) drop
// shadow offset down and to the right.
Sprite MakeSprite(const Picture& pic, double shadowDx, double shadowDy, double shadowBlur, double shadowStrength);
// Frames side by side.
Sprite JoinFrames(const std::vector<Sprite>& frames);

struct Indexed {
    int width = 0, height = 0;
    std::vector<uint8_t> index;      // top row first
    std::vector<uint8_t> palette;    // 256 × (b, g, r, 0)
};
// Reduces the sprite's colours to the 254 free palette entries.
Indexed Quantise(const Sprite& sprite);

// 24-bit picture, top row first, 8-bit channels r, g, b.
struct RgbImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    void Set(int x, int y, Rgb c);
    Rgb Get(int x, int y) const;
};

bool WriteBmp8(const std::string& path, const Indexed& image);
bool WriteBmp24(const std::string& path, const RgbImage& image);
// PNG when the name ends in .png and the PNG writer is available, else BMP.
bool WritePreview(const std::string& path, const RgbImage& image);

// 32-bit picture with straight (not premultiplied) alpha, top row first,
// 8-bit channels r, g, b, a.
struct RgbaImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};
// PNG only; false when the file cannot be written or no PNG writer was built in.
bool WritePng(const std::string& path, const RgbaImage& image);
bool WriteFile(const std::string& path, const std::string& bytes);
// Why this thread's last WriteFile (or a writer over it) failed.
const std::string& LastWriteError();

// Icon images: 4 bits per pixel over the standard 16-colour palette, with
// the AND mask from `opaque`.
struct IconImage {
    int size = 0;
    std::vector<uint8_t> index;   // top row first, 0..15
    std::vector<uint8_t> opaque;  // 1 = drawn
};
uint8_t NearestStandardColour(Rgb c);
bool WriteIco(const std::string& path, const std::vector<IconImage>& images);

}  // namespace themegen

// Text for the statistics panel: a TrueType font rasterised with stb_truetype
// at one pixel size, its glyphs kept once drawn, and coverage-blended into
// plain 24- or 32-bit pixel memory.
//
// The rasteriser trusts the offsets inside a font file, so a damaged or
// hostile file could make it read outside the file. It is therefore only ever
// handed the exact font this build ships: Load checks the file's SHA-256
// against the digest recorded when the program was built, and refuses any
// other file (the panel is then not shown).
//
// The rasteriser works in single-precision floats, with SSE2 on every build,
// so a glyph has the same coverage bytes on Linux and on 32-bit Windows.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* kStatsFontFileName = "DejaVuSans.ttf";
// Font files larger than this are not read.
inline constexpr size_t kStatsFontMaxBytes = 16u << 20;

// The SHA-256 of the font file the build ships ("" when the build found none:
// then no font loads and the panel is never shown).
const char* ShippedFontDigest();

struct Rgb {
    uint8_t r;
    uint8_t g;
    uint8_t b;
};

// Pixel memory to blend into: rows of `pitch` bytes, blue-green-red(-unused)
// pixels of 3 or 4 bytes; `bottomUp` when row 0 of the memory is the bottom
// line. Coordinates given to the drawing functions are screen rows, row 0 at
// the top; everything outside the memory or outside `clip` is left alone.
struct BlendTarget {
    uint8_t* bits = nullptr;
    int32_t pitch = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerPixel = 0;
    bool bottomUp = true;
    // Screen-space limits of drawing (right and bottom exclusive).
    int32_t clipLeft = 0;
    int32_t clipTop = 0;
    int32_t clipRight = 0;
    int32_t clipBottom = 0;

    bool Usable() const;
    // Blends colour at coverage alpha (0 to 255) over the pixel at (x, y).
    void Blend(int32_t x, int32_t y, Rgb colour, uint32_t alpha);
    // The same over a rectangle.
    void BlendRect(int32_t left, int32_t top, int32_t right, int32_t bottom, Rgb colour,
                   uint32_t alpha);
};

class StatsFont {
public:
    StatsFont();
    ~StatsFont();
    StatsFont(const StatsFont&) = delete;
    StatsFont& operator=(const StatsFont&) = delete;

    // Reads the font at `path` when its SHA-256 is `digest`; false (and no
    // font) when the file is missing, unreadable, too large, another file, or
    // the rasteriser cannot read it.
    bool Load(const std::string& path, std::string_view digest = ShippedFontDigest());
    // The same without the digest, for the system's own copy of the font
    // (installed by the distribution's font package, never by a user).
    bool LoadSystemFont(const std::string& path);
    bool Loaded() const { return loaded_; }

    // The size to draw at: ascent minus descent in pixels (at least 1). A
    // change drops the glyphs kept.
    void SetPixelHeight(int pixels);
    int PixelHeight() const { return pixelHeight_; }
    // Distance from the top of a line to the baseline, in pixels.
    int Ascent() const { return ascent_; }

    // The advance of `text` in pixels, rounded up. Characters outside
    // printable ASCII draw as '?'.
    int TextWidth(std::string_view text);
    // Draws `text` with its pen starting at x and its baseline on row
    // `baseline`; returns the pen's end, rounded up.
    int Draw(BlendTarget& target, int x, int baseline, std::string_view text, Rgb colour);

private:
    bool LoadChecked(const std::string& path, const std::string_view* digest);

    struct Glyph {
        bool made = false;
        int x0 = 0;  // offset of the coverage box from the pen and baseline
        int y0 = 0;
        int width = 0;
        int height = 0;
        std::vector<uint8_t> coverage;
    };
    // Four horizontal positions a pen may have within a pixel.
    static constexpr int kPhases = 4;
    static constexpr int kFirst = 32;
    static constexpr int kLast = 126;

    static int Printable(unsigned char c);
    const Glyph& GlyphAt(int codepoint, int phase);
    // Advances the pen over `text`, calling draw(glyph, pixelX) for each.
    template <typename DrawFn>
    float Walk(float pen, std::string_view text, DrawFn draw);

    struct FontInfo;
    std::unique_ptr<FontInfo> info_;
    std::vector<uint8_t> data_;
    bool loaded_ = false;
    int pixelHeight_ = 0;
    float scale_ = 0;
    int ascent_ = 0;
    std::array<float, kLast - kFirst + 1> advances_{};
    std::vector<Glyph> glyphs_;  // (codepoint - kFirst) * kPhases + phase
};

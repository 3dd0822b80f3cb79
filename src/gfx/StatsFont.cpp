/*
 * Loads a TrueType font from a file, turns its characters into coverage bitmaps on demand and
 * blends text into 24- or 32-bit pixel memory. Until a load succeeds, measuring gives 0 and
 * drawing hands back its x. Setting a pixel height fixes the scale and empties the glyph cache,
 * which then refills as text is walked. Measuring and drawing share that walk, so both advance the
 * pen by the same rules. The cache is filled without a lock, so one font object must not be used
 * by two threads at once.
 */
#include "gfx/StatsFont.h"

#include "files/FileAccess.h"

#include <cmath>
#include <cstdio>

#include "gfx/Sha256.h"

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wtype-limits"
#pragma GCC diagnostic ignored "-Wcast-qual"
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop

#ifndef QUORVEL_FONT_SHA256
#define QUORVEL_FONT_SHA256 ""
#endif

const char* ShippedFontDigest()
{
    return QUORVEL_FONT_SHA256;
}

// The pitch must cover a whole row, which also rules out a negative one: bottom-up memory is
// described by bottomUp instead.
bool BlendTarget::Usable() const
{
    return bits != nullptr && width > 0 && height > 0 && (bytesPerPixel == 3 || bytesPerPixel == 4) &&
           pitch >= width * bytesPerPixel;
}

void BlendTarget::Blend(int32_t x, int32_t y, Rgb colour, uint32_t alpha)
{
    // The clip rectangle is in the caller's top-down coordinates, so it is tested before the row
    // is flipped; its right and bottom are exclusive.
    if (alpha == 0 || x < 0 || y < 0 || x >= width || y >= height || x < clipLeft || y < clipTop ||
        x >= clipRight || y >= clipBottom) {
        return;
    }
    if (alpha > 255) {
        alpha = 255;
    }
    const int32_t row = bottomUp ? height - 1 - y : y;
    uint8_t* p = bits + static_cast<int64_t>(row) * pitch + static_cast<int64_t>(x) * bytesPerPixel;
    const uint32_t keep = 255 - alpha;
    // Adding 127 rounds to the nearest value: 100 under 200 at alpha 128 gives (12700 + 25600 +
    // 127) / 255 = 150. Alpha 255 gives exactly the colour. A fourth byte is left as it was.
    p[0] = static_cast<uint8_t>((p[0] * keep + colour.b * alpha + 127) / 255);
    p[1] = static_cast<uint8_t>((p[1] * keep + colour.g * alpha + 127) / 255);
    p[2] = static_cast<uint8_t>((p[2] * keep + colour.r * alpha + 127) / 255);
}

void BlendTarget::BlendRect(int32_t left, int32_t top, int32_t right, int32_t bottom, Rgb colour,
                            uint32_t alpha)
{
    for (int32_t y = top; y < bottom; ++y) {
        for (int32_t x = left; x < right; ++x) {
            Blend(x, y, colour, alpha);
        }
    }
}

struct StatsFont::FontInfo {
    stbtt_fontinfo font;
};

// Defined below FontInfo because the owning pointer info_ needs the complete type to destroy it.
StatsFont::StatsFont() = default;
StatsFont::~StatsFont() = default;

bool StatsFont::Load(const std::string& path, std::string_view digest)
{
    return LoadChecked(path, &digest);
}

bool StatsFont::LoadSystemFont(const std::string& path)
{
    return LoadChecked(path, nullptr);
}

// `digest` null: any file (the system's own font).
bool StatsFont::LoadChecked(const std::string& path, const std::string_view* digest)
{
    // Clearing first means a failed load leaves no font instead of the previous one. The zero
    // height also keeps the later SetPixelHeight from returning early.
    loaded_ = false;
    info_.reset();
    data_.clear();
    glyphs_.clear();
    pixelHeight_ = 0;
    if (digest != nullptr && digest->empty()) {
        return false;
    }
    // Only a regular file: a FIFO or a device there would make the frame
    // thread wait on it for ever.
    std::FILE* file = OpenForReading(path);
    if (file == nullptr) {
        return false;
    }
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    bool fits = true;
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        // Tested before appending, so the buffer never grows past the limit; a file of exactly
        // that size is accepted.
        if (data.size() + got > kStatsFontMaxBytes) {
            fits = false;
            break;
        }
        data.insert(data.end(), chunk, chunk + got);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    // The digest is taken over the bytes in memory that are parsed below, so a later change to the
    // file has no effect. The text must match exactly, letter case included.
    if (!fits || failed || data.empty() ||
        (digest != nullptr && Sha256Hex(data.data(), data.size()) != *digest)) {
        return false;
    }
    auto info = std::make_unique<FontInfo>();
    const int offset = stbtt_GetFontOffsetForIndex(data.data(), 0);
    if (offset < 0 || stbtt_InitFont(&info->font, data.data(), offset) == 0) {
        return false;
    }
    // stb_truetype keeps a pointer to the file's bytes and makes no copy, so data_ must stay
    // unchanged while info_ is in use.
    data_ = std::move(data);
    info->font.data = data_.data();  // the bytes moved with their vector's buffer
    info_ = std::move(info);
    loaded_ = true;
    // Needs loaded_ already set, otherwise it would return without setting a scale.
    SetPixelHeight(12);
    return true;
}

void StatsFont::SetPixelHeight(int pixels)
{
    if (!loaded_) {
        return;
    }
    pixels = pixels < 1 ? 1 : pixels > 512 ? 512 : pixels;
    if (pixels == pixelHeight_) {
        return;
    }
    pixelHeight_ = pixels;
    scale_ = stbtt_ScaleForPixelHeight(&info_->font, static_cast<float>(pixels));
    int ascent = 0;
    int descent = 0;
    int lineGap = 0;
    stbtt_GetFontVMetrics(&info_->font, &ascent, &descent, &lineGap);
    ascent_ = static_cast<int>(std::floor(static_cast<float>(ascent) * scale_ + 0.5f));
    for (int c = kFirst; c <= kLast; ++c) {
        int advance = 0;
        int bearing = 0;
        stbtt_GetCodepointHMetrics(&info_->font, c, &advance, &bearing);
        advances_[c - kFirst] = static_cast<float>(advance) * scale_;
    }
    // Bitmaps of the old scale are dropped here, so references from GlyphAt do not survive a
    // change of height.
    glyphs_.assign(static_cast<size_t>(kLast - kFirst + 1) * kPhases, Glyph{});
}

int StatsFont::Printable(unsigned char c)
{
    return c >= kFirst && c <= kLast ? c : '?';
}

const StatsFont::Glyph& StatsFont::GlyphAt(int codepoint, int phase)
{
    Glyph& glyph = glyphs_[static_cast<size_t>(codepoint - kFirst) * kPhases + phase];
    if (glyph.made) {
        return glyph;
    }
    // Set before the box is known, so that an empty glyph is remembered too and not measured
    // again.
    glyph.made = true;
    const float shift = static_cast<float>(phase) / kPhases;
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
    stbtt_GetCodepointBitmapBoxSubpixel(&info_->font, codepoint, scale_, scale_, shift, 0.0f, &x0,
                                        &y0, &x1, &y1);
    if (x1 <= x0 || y1 <= y0 || x1 - x0 > 4 * pixelHeight_ || y1 - y0 > 4 * pixelHeight_) {
        return glyph;  // a space, or a box no glyph of this size has
    }
    glyph.x0 = x0;
    glyph.y0 = y0;
    glyph.width = x1 - x0;
    glyph.height = y1 - y0;
    glyph.coverage.assign(static_cast<size_t>(glyph.width) * glyph.height, 0);
    stbtt_MakeCodepointBitmapSubpixel(&info_->font, glyph.coverage.data(), glyph.width,
                                      glyph.height, glyph.width, scale_, scale_, shift, 0.0f,
                                      codepoint);
    return glyph;
}

template <typename DrawFn>
float StatsFont::Walk(float pen, std::string_view text, DrawFn draw)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const int c = Printable(static_cast<unsigned char>(text[i]));
        // Floor, not truncation, keeps the fraction non-negative left of zero: a pen at -0.25
        // gives whole -1 and fraction 0.75.
        const float whole = std::floor(pen);
        int phase = static_cast<int>((pen - whole) * kPhases);
        phase = phase < 0 ? 0 : phase >= kPhases ? kPhases - 1 : phase;
        draw(GlyphAt(c, phase), static_cast<int>(whole));
        pen += advances_[c - kFirst];
        if (i + 1 < text.size()) {
            // Mapped like the drawn character, so kerning fits the '?' that replaces a byte out of
            // range.
            const int next = Printable(static_cast<unsigned char>(text[i + 1]));
            pen += static_cast<float>(stbtt_GetCodepointKernAdvance(&info_->font, c, next)) * scale_;
        }
    }
    return pen;
}

// Walks from pen 0 with a callback that draws nothing, yet still fills the glyph cache. A width of
// 30.2 is reported as 31.
int StatsFont::TextWidth(std::string_view text)
{
    if (!loaded_) {
        return 0;
    }
    const float end = Walk(0.0f, text, [](const Glyph&, int) {});
    return static_cast<int>(std::ceil(end));
}

int StatsFont::Draw(BlendTarget& target, int x, int baseline, std::string_view text, Rgb colour)
{
    if (!loaded_ || !target.Usable()) {
        return x;
    }
    const float end = Walk(static_cast<float>(x), text, [&](const Glyph& glyph, int penX) {
        for (int row = 0; row < glyph.height; ++row) {
            const uint8_t* line = glyph.coverage.data() + static_cast<size_t>(row) * glyph.width;
            for (int column = 0; column < glyph.width; ++column) {
                // Coverage serves as alpha, and Blend drops whatever falls outside the target or
                // its clip, so text may start off the edge.
                target.Blend(penX + glyph.x0 + column, baseline + glyph.y0 + row, colour, line[column]);
            }
        }
    });
    return static_cast<int>(std::ceil(end));
}

#include "gfx/SpriteView.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "gfx/ZOvo.h"
#include "theme/Image.h"

uint8_t TintTable[65536];
uint8_t ClampTable[512];

namespace {

// TintTable with its two indices swapped: [tint * 256 + channel]. A sprite
// has one tint, so its lookups stay within 256 neighbouring bytes instead of
// striding through the whole table 256 bytes at a time, which a first-level
// cache cannot hold.
uint8_t tintRows[65536];

}  // namespace

void BuildDrawTables()
{
    for (int c = 0; c < 256; ++c) {
        for (int t = 0; t < 256; ++t) {
            double v = c * (t * (1.0 / 510) + 1);
            if (v < 0) {
                v = 0;
            } else if (v > 255) {
                v = 255;
            }
            TintTable[c * 256 + t] = static_cast<uint8_t>(v);
            tintRows[t * 256 + c] = static_cast<uint8_t>(v);
        }
    }
    for (int i = 0; i < 512; ++i) {
        ClampTable[i] = static_cast<uint8_t>(i < 255 ? i : 255);
    }
}

namespace {

// The tables are filled before the program's entry code runs, so that no
// thread ever sees them half written.
struct DrawTablesAtStart {
    DrawTablesAtStart() { BuildDrawTables(); }
} drawTablesAtStart;

int64_t Magnitude(int32_t v)
{
    return v < 0 ? -int64_t{v} : int64_t{v};
}

// trunc(v) limited to [0, high]; v may be any double, NaN reads 0.
int32_t TruncInto(double v, int32_t high)
{
    if (!(v >= 0)) {
        return 0;
    }
    if (v >= high) {
        return high;
    }
    return static_cast<int32_t>(v);
}

// Everything one sprite's drawing needs, worked out once before the pixel
// loops: the clipped destination and, per destination column, the truncated
// source column (accumulated exactly as the per-row addition would give it).
struct Frame {
    uint8_t* target = nullptr;  // first destination pixel (top, left)
    int64_t pitch = 0;
    int bytesPerPixel = 0;
    int32_t width = 0;   // clipped destination size
    int32_t height = 0;
    double sx0 = 0;
    double sy = 0;
    double xStep = 0;
    double yStep = 0;
    const uint8_t* pixels = nullptr;
    const uint8_t* palette = nullptr;
    int32_t rowBytes = 0;
    int32_t lastColumn = 0;     // the sheet's last column
    int32_t lastFrameRow = 0;   // frameHeight - 1
    int64_t frameBase = 0;      // stored sheet row of the frame's row 0
    int32_t lastSheetRow = 0;
};

// Sheet row pointer of the frame's row r (r already truncated, >= 0).
inline const uint8_t* SourceRow(const Frame& f, int32_t r)
{
    if (r > f.lastFrameRow) {
        r = f.lastFrameRow;
    }
    int64_t stored = f.frameBase + r;
    if (stored < 0) {
        stored = 0;
    } else if (stored > f.lastSheetRow) {
        stored = f.lastSheetRow;
    }
    return f.pixels + stored * f.rowBytes;
}

// A view that can be drawn: a loaded 8-bit sheet with a palette, and fields
// that agree with it.
const Image* DrawableSheet(const SpriteView& view)
{
    const Image* sheet = view.sheet;
    if (sheet == nullptr || view.pixels == nullptr || sheet->pixels != view.pixels ||
        sheet->header == nullptr || sheet->palette == nullptr) {
        return nullptr;
    }
    const BitmapInfoHeader& h = *sheet->header;
    if (h.bitCount != 8 || view.bytesPerPixel != 1 || h.width == 0 || h.height == 0 ||
        view.rowBytes != Magnitude(h.width) || view.frameWidth <= 0 || view.frameHeight <= 0) {
        return nullptr;
    }
    return sheet;
}

// Steps 1 to 7 of the drawing set-up. Opens the access session (the caller
// closes it) and answers whether anything is to be drawn.
bool Prepare(const SpriteView& view, const Image& sheet, ZOvo& target, const Rect& dest,
             Frame& f)
{
    int64_t w = int64_t{dest.right} - dest.left;
    int64_t h = int64_t{dest.bottom} - dest.top;
    int64_t left = dest.left;
    int64_t top = dest.top;

    const int64_t surfaceWidth = target.GetWidth();
    const int64_t surfaceHeight = target.GetHeight();
    const int depth = target.GetBitDepth();
    const int64_t pitch = target.GetPitch();
    target.Access();
    uint8_t* bits = target.GetPtr();
    if (bits == nullptr || (depth != 24 && depth != 32) || w <= 0 || h <= 0) {
        return false;
    }

    const int64_t columns = Magnitude(sheet.header->width);
    const int64_t rows = Magnitude(sheet.header->height);
    const bool stacked = view.frameCount > 1 && columns <= rows;

    f.xStep = (view.frameWidth - 1) / static_cast<double>(w);
    f.yStep = (view.frameHeight - 1) / static_cast<double>(h);
    f.sx0 = stacked ? 0.0 : static_cast<double>(view.frameIndex) * view.frameWidth;
    f.sy = 0;
    if (left < 0) {
        f.sx0 = f.sx0 - static_cast<double>(left) * f.xStep;
        w += left;
        left = 0;
    }
    if (top < 0) {
        f.sy = static_cast<double>(-top) * f.yStep;
        h += top;
        top = 0;
    }
    if (left + w > surfaceWidth) {
        w = surfaceWidth - left;
    }
    if (top + h > surfaceHeight) {
        h = surfaceHeight - top;
    }
    if (w <= 0 || h <= 0) {
        return false;
    }

    f.bytesPerPixel = (depth + 1) / 8;
    f.pitch = pitch;
    f.target = bits + top * pitch + left * f.bytesPerPixel;
    f.width = static_cast<int32_t>(w);
    f.height = static_cast<int32_t>(h);
    f.pixels = view.pixels;
    f.palette = sheet.palette;
    f.rowBytes = view.rowBytes;
    f.lastColumn = static_cast<int32_t>(columns - 1);
    f.lastSheetRow = static_cast<int32_t>(rows - 1);
    f.lastFrameRow = view.frameHeight - 1;
    f.frameBase = stacked ? rows - (int64_t{view.frameIndex} + 1) * view.frameHeight : 0;
    return true;
}

// Per-thread scratch for the per-column source offsets: grown when a wider
// sprite comes, never shrunk, so a frame allocates nothing once warm.
std::vector<int32_t>& ColumnScratch(size_t size)
{
    thread_local std::vector<int32_t> scratch;
    if (scratch.size() < size) {
        scratch.resize(size);
    }
    return scratch;
}

// What one sheet byte does to a destination pixel, for one sprite's tint:
// new = (old & keep) | ((old >> 1) & half) | colour. Transparent keeps all of
// it, the shadow halves the three colour bytes, a palette index puts in its
// tinted colour; the fourth byte of a 32-bit pixel is always kept. keep and
// half are the same for every sprite; colour is built per sprite, so that
// the three cases and the three tint lookups become three loads from tables.
struct KeepAndHalf {
    uint32_t keep[256];
    uint32_t half[256];
    constexpr KeepAndHalf() : keep(), half()
    {
        for (int p = 0; p < 256; ++p) {
            keep[p] = p == TransparentIndex ? 0xFFFFFFFFu : 0xFF000000u;
            half[p] = p == ShadowIndex ? 0x007F7F7Fu : 0;
        }
    }
};
constexpr KeepAndHalf kKeepAndHalf;

// tintRow: the 256 tinted values of the sprite's tint, by channel.
void BuildColours(uint32_t* colour, const uint8_t* palette, const uint8_t* tintRow)
{
    for (int p = 0; p < 256; ++p) {
        uint32_t entry;  // blue, green, red, reserved
        std::memcpy(&entry, palette + p * 4, 4);
        if constexpr (std::endian::native != std::endian::little) {
            entry = (entry >> 24) | ((entry >> 8) & 0xFF00u) | ((entry << 8) & 0xFF0000u);
        }
        colour[p] = uint32_t{tintRow[entry & 0xFF]} | (uint32_t{tintRow[(entry >> 8) & 0xFF]} << 8) |
                    (uint32_t{tintRow[(entry >> 16) & 0xFF]} << 16);
    }
    colour[TransparentIndex] = 0;
    colour[ShadowIndex] = 0;
}

inline uint32_t LoadPixel(const uint8_t* d, std::integral_constant<int, 4>)
{
    uint32_t v;
    std::memcpy(&v, d, 4);
    return v;
}

// A 24-bit pixel is read and written as three bytes: the last pixel of a
// surface may end exactly at the end of its memory.
inline uint32_t LoadPixel(const uint8_t* d, std::integral_constant<int, 3>)
{
    return uint32_t{d[0]} | (uint32_t{d[1]} << 8) | (uint32_t{d[2]} << 16);
}

inline void StorePixel(uint8_t* d, uint32_t v, std::integral_constant<int, 4>)
{
    std::memcpy(d, &v, 4);
}

inline void StorePixel(uint8_t* d, uint32_t v, std::integral_constant<int, 3>)
{
    d[0] = static_cast<uint8_t>(v);
    d[1] = static_cast<uint8_t>(v >> 8);
    d[2] = static_cast<uint8_t>(v >> 16);
}

// A sprite's destination rows lie a surface pitch apart, too far for the
// hardware to guess; without a hint nearly every row starts with a wait for
// memory. Rows are announced this many rows ahead of their drawing.
constexpr int32_t kRowsAhead = 6;

// The hints are forced inline: the compiler counts a prefetch as no effect at
// all, so a helper made of nothing else looks like a function without effects,
// and its calls are dropped as dead code when it is not inlined first.

[[gnu::always_inline]] inline void PrefetchSpan(const uint8_t* p, int64_t bytes)
{
#if defined(__GNUC__)
    for (int64_t offset = 0; offset < bytes; offset += 64) {
        __builtin_prefetch(p + offset, 1);
    }
    __builtin_prefetch(p + bytes - 1, 1);
#else
    (void)p;
    (void)bytes;
#endif
}

[[gnu::always_inline]] inline void PrefetchFirstRows(const Frame& f)
{
    for (int32_t i = 0; i < kRowsAhead && i < f.height; ++i) {
        PrefetchSpan(f.target + i * f.pitch, int64_t{f.width} * f.bytesPerPixel);
    }
}

[[gnu::always_inline]] inline void PrefetchAhead(const Frame& f, int32_t row, const uint8_t* line)
{
    if (row + kRowsAhead < f.height) {
        PrefetchSpan(line + kRowsAhead * f.pitch, int64_t{f.width} * f.bytesPerPixel);
    }
}

// The first and last column in lo..hi of a sheet row that is not transparent;
// false when all of them are. Sprites sit on a transparent ground, so most
// rows have long transparent ends; they are passed over eight bytes at a time.
bool OpaqueBounds(const uint8_t* row, int32_t lo, int32_t hi, int32_t& first, int32_t& last)
{
    constexpr uint64_t kClear = 0x0101010101010101u * TransparentIndex;
    constexpr bool little = std::endian::native == std::endian::little;
    int32_t a = lo;
    for (; a + 7 <= hi; a += 8) {
        uint64_t word;
        std::memcpy(&word, row + a, 8);
        if (word != kClear) {
            word ^= kClear;
            a += (little ? std::countr_zero(word) : std::countl_zero(word)) / 8;
            break;
        }
    }
    while (a <= hi && row[a] == TransparentIndex) {
        ++a;
    }
    if (a > hi) {
        return false;
    }
    int32_t b = hi;
    for (; b - 7 >= a; b -= 8) {
        uint64_t word;
        std::memcpy(&word, row + b - 7, 8);
        if (word != kClear) {
            word ^= kClear;
            b -= (little ? std::countl_zero(word) : std::countr_zero(word)) / 8;
            break;
        }
    }
    while (row[b] == TransparentIndex) {
        --b;  // stops at a at the latest
    }
    first = a;
    last = b;
    return true;
}

// Index of the first of the n ascending values that is not below key (n when
// there is none). The number of steps depends on n only, and each step is a
// conditional move rather than a branch the processor would have to guess.
inline int32_t FirstNotBelow(const int32_t* values, int32_t n, int32_t key)
{
    if (n <= 0) {
        return 0;
    }
    const int32_t* base = values;
    while (n > 1) {
        const int32_t half = n / 2;
        base += (base[half - 1] < key) * half;
        n -= half;
    }
    return static_cast<int32_t>(base - values) + (*base < key ? 1 : 0);
}

template <int B>
void DrawRows(const Frame& f, const int32_t* column, const uint32_t* colour)
{
    const uint32_t* keep = kKeepAndHalf.keep;
    const uint32_t* half = kKeepAndHalf.half;
    const std::integral_constant<int, B> bytes;
    double sy = f.sy;
    uint8_t* line = f.target;
    PrefetchFirstRows(f);
    for (int32_t i = 0; i < f.height; ++i, line += f.pitch) {
        PrefetchAhead(f, i, line);
        const uint8_t* source = SourceRow(f, TruncInto(sy + 0.5, f.lastFrameRow));
        // Transparent ends of the row leave the surface as it is: only the
        // columns that sample the row's opaque part are visited. The sampled
        // columns ascend, so those are one run of destination columns.
        int32_t opaqueFirst;
        int32_t opaqueLast;
        if (!OpaqueBounds(source, column[0], column[f.width - 1], opaqueFirst, opaqueLast)) {
            sy += f.yStep;
            continue;
        }
        const int32_t first = FirstNotBelow(column, f.width, opaqueFirst);
        const int32_t end = FirstNotBelow(column, f.width, opaqueLast + 1);
        uint8_t* d = line + first * B;
        for (int32_t j = first; j < end; ++j, d += B) {
            const uint8_t p = source[column[j]];
            const uint32_t old = LoadPixel(d, bytes);
            StorePixel(d, (old & keep[p]) | ((old >> 1) & half[p]) | colour[p], bytes);
        }
        sy += f.yStep;
    }
}

// Exact quotients n / d for the box filter by one multiplication: with
// m = floor(2^32 / d) + 1, (n * m) >> 32 equals n / d whenever n * d < 2^32,
// which holds for every sum of a box of at most kFastBox pixels (n is at most
// 255 * d).
constexpr uint32_t kFastBox = 2048;
uint64_t reciprocal[kFastBox + 1];

struct ReciprocalsAtStart {
    ReciprocalsAtStart()
    {
        for (uint32_t d = 1; d <= kFastBox; ++d) {
            reciprocal[d] = (uint64_t{1} << 32) / d + 1;
        }
    }
} reciprocalsAtStart;

inline uint32_t Quotient(uint32_t n, uint32_t d)
{
    return static_cast<uint32_t>((n * reciprocal[d]) >> 32);
}

// Per sheet byte, for the box filter: the palette colour as three 21-bit
// lanes (0 for the two special indices), and which count it adds to (sprite,
// transparent or shadow, also 21-bit lanes). A box of at most kFastBox pixels
// cannot carry from one lane into the next.
struct BoxRule {
    uint64_t colour[256];
    uint64_t count[256];
};

constexpr int kLane = 21;
constexpr uint64_t kLaneMask = (uint64_t{1} << kLane) - 1;

void BuildBoxRule(BoxRule& rule, const uint8_t* palette)
{
    for (int p = 0; p < 256; ++p) {
        const uint8_t* entry = palette + p * 4;
        rule.colour[p] = uint64_t{entry[0]} | (uint64_t{entry[1]} << kLane) |
                         (uint64_t{entry[2]} << (2 * kLane));
        rule.count[p] = 1;
    }
    rule.colour[TransparentIndex] = 0;
    rule.count[TransparentIndex] = uint64_t{1} << kLane;
    rule.colour[ShadowIndex] = 0;
    rule.count[ShadowIndex] = uint64_t{1} << (2 * kLane);
}

// The box filter by column sums: for one destination row every box covers
// the same sheet rows, so the packed sums of each sheet column over those rows
// are added up once, as running totals along the row, and a box of columns
// x0..x1 is the difference of two running totals. `span` sheet columns times
// the box rows must stay within kFastBox pixels so that no lane overflows.
template <int B>
void DrawFilteredRowsFast(const Frame& f, const int32_t* edge, const uint8_t* tintRow,
                          const BoxRule& rule, uint64_t* colourTotals, uint64_t* countTotals)
{
    const std::integral_constant<int, B> bytes;
    double sy = f.sy;
    uint8_t* line = f.target;
    PrefetchFirstRows(f);
    for (int32_t i = 0; i < f.height; ++i, line += f.pitch, sy += f.yStep) {
        PrefetchAhead(f, i, line);
        const int32_t y0 = TruncInto(sy, f.lastFrameRow);
        const int32_t y1 = TruncInto(sy + f.yStep, f.lastFrameRow);
        // Boxes of transparent pixels only leave the surface as it is: only
        // the destination columns whose boxes reach the opaque part of the
        // box rows are visited, and only their sheet columns summed.
        int32_t opaqueFirst = edge[f.width] + 1;
        int32_t opaqueLast = -1;
        for (int32_t y = y0; y <= y1; ++y) {
            int32_t a;
            int32_t b;
            if (OpaqueBounds(SourceRow(f, y), edge[0], edge[f.width], a, b)) {
                opaqueFirst = a < opaqueFirst ? a : opaqueFirst;
                opaqueLast = b > opaqueLast ? b : opaqueLast;
            }
        }
        if (opaqueLast < 0) {
            continue;
        }
        const int32_t jFirst = FirstNotBelow(edge + 1, f.width, opaqueFirst);
        const int32_t jEnd = FirstNotBelow(edge, f.width, opaqueLast + 1);
        if (jFirst >= jEnd) {
            continue;
        }
        const int32_t first = edge[jFirst];
        const int32_t span = edge[jEnd] - first + 1;
        colourTotals[0] = 0;
        countTotals[0] = 0;
        for (int32_t k = 0; k < span; ++k) {
            colourTotals[k + 1] = colourTotals[k];
            countTotals[k + 1] = countTotals[k];
        }
        for (int32_t y = y0; y <= y1; ++y) {
            const uint8_t* source = SourceRow(f, y) + first;
            uint64_t colour = 0;
            uint64_t count = 0;
            for (int32_t k = 0; k < span; ++k) {
                colour += rule.colour[source[k]];
                count += rule.count[source[k]];
                colourTotals[k + 1] += colour;
                countTotals[k + 1] += count;
            }
        }
        uint8_t* d = line + jFirst * B;
        for (int32_t j = jFirst; j < jEnd; ++j, d += B) {
            const int32_t a = edge[j] - first;
            const int32_t b = edge[j + 1] - first + 1;
            const uint64_t colour = colourTotals[b] - colourTotals[a];
            const uint64_t count = countTotals[b] - countTotals[a];
            const uint32_t spriteCount = static_cast<uint32_t>(count & kLaneMask);
            const uint32_t clearCount = static_cast<uint32_t>((count >> kLane) & kLaneMask);
            const uint32_t shadowCount = static_cast<uint32_t>(count >> (2 * kLane));
            const uint32_t total = spriteCount + clearCount + shadowCount;
            if (clearCount == total) {
                continue;  // only transparent pixels: the surface shows through
            }
            const uint32_t blue = static_cast<uint32_t>(colour & kLaneMask);
            const uint32_t green = static_cast<uint32_t>((colour >> kLane) & kLaneMask);
            const uint32_t red = static_cast<uint32_t>(colour >> (2 * kLane));
            if (spriteCount == total) {
                // Only sprite pixels: the background part is 0 and the sprite
                // part is at most 255, so the clamp changes nothing.
                d[0] = tintRow[Quotient(blue, total)];
                d[1] = tintRow[Quotient(green, total)];
                d[2] = tintRow[Quotient(red, total)];
                continue;
            }
            const uint32_t old = LoadPixel(d, bytes);
            const uint32_t sums[3] = {blue, green, red};
            for (int c = 0; c < 3; ++c) {
                const uint32_t under = (old >> (8 * c)) & 0xFF;
                const uint32_t sprite = spriteCount != 0 ? tintRow[Quotient(sums[c], total)] : 0;
                const uint32_t background =
                    Quotient(clearCount * under + shadowCount * (under >> 1), total);
                d[c] = ClampTable[sprite + background];
            }
        }
    }
}

// The same for boxes too large for the lanes above (a sheet shrunk by a
// factor of more than about 45): plain sums and divisions.
template <int B>
void DrawFilteredRows(const Frame& f, const int32_t* edge, const uint8_t* tintRow)
{
    double sy = f.sy;
    uint8_t* line = f.target;
    for (int32_t i = 0; i < f.height; ++i, line += f.pitch) {
        const int32_t y0 = TruncInto(sy, f.lastFrameRow);
        const int32_t y1 = TruncInto(sy + f.yStep, f.lastFrameRow);
        uint8_t* d = line;
        for (int32_t j = 0; j < f.width; ++j, d += B) {
            const int32_t x0 = edge[j];
            const int32_t x1 = edge[j + 1];
            const uint64_t db = d[0];
            const uint64_t dg = d[1];
            const uint64_t dr = d[2];
            uint64_t sb = 0, sg = 0, sr = 0, spriteCount = 0;
            uint64_t bb = 0, bg = 0, br = 0, backgroundCount = 0;
            for (int32_t y = y0; y <= y1; ++y) {
                const uint8_t* source = SourceRow(f, y);
                for (int32_t x = x0; x <= x1; ++x) {
                    const uint8_t p = source[x];
                    if (p == TransparentIndex) {
                        bb += db;
                        bg += dg;
                        br += dr;
                        ++backgroundCount;
                    } else if (p == ShadowIndex) {
                        bb += db >> 1;
                        bg += dg >> 1;
                        br += dr >> 1;
                        ++backgroundCount;
                    } else {
                        const uint8_t* entry = f.palette + p * 4;
                        sb += entry[0];
                        sg += entry[1];
                        sr += entry[2];
                        ++spriteCount;
                    }
                }
            }
            const uint64_t total = spriteCount + backgroundCount;
            uint32_t pb = 0, pg = 0, pr = 0, gb = 0, gg = 0, gr = 0;
            if (spriteCount != 0) {
                pb = tintRow[(sb / total)];
                pg = tintRow[(sg / total)];
                pr = tintRow[(sr / total)];
            }
            if (backgroundCount != 0) {
                gb = static_cast<uint32_t>(bb / total);
                gg = static_cast<uint32_t>(bg / total);
                gr = static_cast<uint32_t>(br / total);
            }
            d[0] = ClampTable[pb + gb];
            d[1] = ClampTable[pg + gg];
            d[2] = ClampTable[pr + gr];
        }
        sy += f.yStep;
    }
}


// ---------------------------------------------------------------------------
// Sprites worked out once and drawn from the result.
//
// Everything a destination pixel becomes, except for the destination's own
// bytes, follows from the frame's pixels, the palette, the destination size,
// the clipping and the tint. A steady scene draws the same plants at the same
// sizes frame after frame, and bugs change size only now and then, so the
// sheet keeps, per such drawing, what each destination pixel needs: nothing
// at all where the sprite is transparent, a colour where it covers the
// surface, a halving under a shadow, and for a filtered edge the tinted
// sprite part with two multipliers for the background part. A frame then
// does a few integer operations per covered pixel and none elsewhere.
//
// The filtered background part is (n253 * d + n248 * (d >> 1)) / total for a
// destination byte d, a box of `total` source pixels of which n253 are
// transparent and n248 shadow. With m = floor(2^24 / total) + 1 it equals
// (n253 * m * d + n248 * m * (d >> 1)) >> 24 exactly whenever total <= 256:
// write N for the numerator (at most 255 * total) and N = q * total + r;
// m = 2^24 / total + e / total with 1 <= e <= total, so
// N * m / 2^24 = q + r / total + N * e / (total * 2^24), and the last two
// terms stay below (total - 1) / total + 1 / total = 1 as long as
// N * e < 2^24, which N * total <= 255 * 256^2 < 2^24 guarantees. Nothing
// overflows 32 bits either: N * m <= 255 * 2^24 + 255 * 256 < 2^32. Larger
// boxes are drawn directly, without the cache.

constexpr uint32_t kBlendBox = 256;
constexpr int kBlendShift = 24;
// What one sheet, and all sheets together, may keep; when a new drawing would
// pass either, everything else the sheet kept is dropped. A steady scene keeps
// well under a fifth of a MiB per sheet.
constexpr size_t kCacheBytesPerSheet = size_t{256} << 10;
constexpr size_t kCacheBytesInAll = size_t{4} << 20;
// Each thread keeps its own work per sheet (SheetCaches below); only this
// total is shared.
std::atomic<size_t> keptBytesInAll{0};

enum RunKind : int32_t { kSolid, kHalve, kBlend };

// A run of destination columns of one row that all do the same kind of
// thing; `data` indexes the entry's data (one colour per column for kSolid;
// colour, transparent multiplier, shadow multiplier per column for kBlend).
struct Run {
    int32_t x;
    int32_t n;
    int32_t kind;
    uint32_t data;
};

// Exactly what the precomputation reads from the Frame, the pointers and the
// tint; doubles by their bits, so that only identical set-ups match.
struct CacheKey {
    const uint8_t* pixels;
    const uint8_t* palette;
    uint64_t sx0;
    uint64_t sy;
    uint64_t xStep;
    uint64_t yStep;
    int64_t frameBase;
    int32_t width;
    int32_t height;
    int32_t lastColumn;
    int32_t lastFrameRow;
    int32_t lastSheetRow;
    int32_t rowBytes;
    uint32_t tint;
    uint32_t filtered;
    bool operator==(const CacheKey&) const = default;
};

CacheKey MakeKey(const Frame& f, uint8_t tint, bool filtered)
{
    return CacheKey{f.pixels,
                    f.palette,
                    std::bit_cast<uint64_t>(f.sx0),
                    std::bit_cast<uint64_t>(f.sy),
                    std::bit_cast<uint64_t>(f.xStep),
                    std::bit_cast<uint64_t>(f.yStep),
                    f.frameBase,
                    f.width,
                    f.height,
                    f.lastColumn,
                    f.lastFrameRow,
                    f.lastSheetRow,
                    f.rowBytes,
                    tint,
                    filtered ? 1u : 0u};
}

uint64_t HashKey(const CacheKey& k)
{
    const uint64_t parts[] = {reinterpret_cast<uintptr_t>(k.pixels),
                              k.sx0,
                              k.sy,
                              k.xStep,
                              k.yStep,
                              static_cast<uint64_t>(k.frameBase),
                              (uint64_t{static_cast<uint32_t>(k.width)} << 32) |
                                  static_cast<uint32_t>(k.height),
                              (uint64_t{k.tint} << 1) | k.filtered};
    uint64_t h = 14695981039346656037u;
    for (uint64_t p : parts) {
        h = (h ^ p) * 1099511628211u;
        h ^= h >> 29;
    }
    return h;
}

enum EntryState { kSeen, kReady, kUnusable };

// A set-up is worked out once it has been seen this many times. A sheet whose
// kept work overflows (a crowd of sprites of many sizes and tints, more than it
// may keep) asks for twice as many sightings from then on, up to the limit, so
// that it does not spend every frame working out what it then drops.
constexpr uint32_t kFirstSightings = 2;
constexpr uint32_t kMostSightings = 64;

struct CacheEntry {
    CacheKey key;
    uint64_t hash = 0;
    EntryState state = kSeen;
    uint32_t sightings = 1;
    // The sheet bytes the entry was made from (every frame row, the columns
    // lo..hi its drawing reads), compared before each use: a picture changed
    // in place, without a load, is never drawn from old work.
    int32_t columnLo = 0;
    int32_t columnHi = -1;
    std::vector<uint8_t> source;
    std::vector<uint32_t> rowStart;  // height + 1 indices into runs
    std::vector<Run> runs;
    std::vector<uint32_t> data;

    size_t Bytes() const
    {
        return sizeof *this + source.capacity() + rowStart.capacity() * sizeof(uint32_t) +
               runs.capacity() * sizeof(Run) + data.capacity() * sizeof(uint32_t);
    }
};

// What one thread keeps for one sheet.
struct SpriteDrawCache {
    uint8_t palette[1024];
    bool hasPalette = false;
    std::vector<std::unique_ptr<CacheEntry>> entries;
    size_t bytes = 0;
    uint32_t sightingsNeeded = kFirstSightings;

    ~SpriteDrawCache() { Clear(); }

    bool Fits(size_t more) const
    {
        return bytes + more <= kCacheBytesPerSheet &&
               keptBytesInAll.load(std::memory_order_relaxed) + more <= kCacheBytesInAll;
    }
    void Add(size_t more)
    {
        bytes += more;
        keptBytesInAll.fetch_add(more, std::memory_order_relaxed);
    }
    void Remove(size_t less)
    {
        bytes -= less;
        keptBytesInAll.fetch_sub(less, std::memory_order_relaxed);
    }

    void Overflowed()
    {
        if (sightingsNeeded < kMostSightings) {
            sightingsNeeded *= 2;
        }
    }

    void Clear()
    {
        entries.clear();
        Remove(bytes);
    }
};

// The sheets a thread draws and the work it keeps for each, keyed by the
// sheet. A sheet whose picture memory is not the one its work was made from
// (every load and every release replaces it) starts afresh, so nothing a
// sheet kept outlives its picture by design; the source and palette checks
// below make sure of it where an allocator hands the same memory out again.
// A thread keeps work for at most kKeptSheets sheets (a saver draws 48): the
// one drawn least recently makes room, so sheets that are gone give their
// share back. Being the thread's own, the work needs no lock.
constexpr size_t kKeptSheets = 64;

class SheetCaches {
public:
    SpriteDrawCache& For(const Image& sheet)
    {
        ++clock_;
        Slot* slot = nullptr;
        for (Slot& s : slots_) {
            if (s.sheet == &sheet) {
                slot = &s;
                break;
            }
        }
        if (slot == nullptr) {
            if (slots_.size() < kKeptSheets) {
                slot = &slots_.emplace_back();
            } else {
                slot = &slots_.front();
                for (Slot& s : slots_) {
                    if (s.lastUse < slot->lastUse) {
                        slot = &s;
                    }
                }
            }
            slot->sheet = &sheet;
            slot->cache.reset();
        }
        if (slot->cache == nullptr || slot->pixels != sheet.pixels ||
            slot->header != sheet.header || slot->palette != sheet.palette) {
            slot->cache = std::make_unique<SpriteDrawCache>();
            slot->pixels = sheet.pixels;
            slot->header = sheet.header;
            slot->palette = sheet.palette;
        }
        slot->lastUse = clock_;
        return *slot->cache;
    }

private:
    struct Slot {
        const Image* sheet = nullptr;
        const uint8_t* pixels = nullptr;
        const BitmapInfoHeader* header = nullptr;
        const uint8_t* palette = nullptr;
        uint64_t lastUse = 0;
        std::unique_ptr<SpriteDrawCache> cache;
    };
    std::vector<Slot> slots_;
    uint64_t clock_ = 0;
};

thread_local SheetCaches sheetCaches;

bool SourceMatches(const Frame& f, const CacheEntry& e)
{
    const size_t span = static_cast<size_t>(e.columnHi - e.columnLo + 1);
    const uint8_t* kept = e.source.data();
    const uint8_t* first = SourceRow(f, 0) + e.columnLo;
    const uint8_t* last = SourceRow(f, f.lastFrameRow) + e.columnLo;
    if (span == static_cast<size_t>(f.rowBytes) &&
        last - first == static_cast<ptrdiff_t>(f.lastFrameRow) * f.rowBytes) {
        // Whole sheet rows one after another (a sheet of one frame): one block.
        return std::memcmp(kept, first, e.source.size()) == 0;
    }
    for (int32_t r = 0; r <= f.lastFrameRow; ++r, kept += span) {
        if (std::memcmp(kept, SourceRow(f, r) + e.columnLo, span) != 0) {
            return false;
        }
    }
    return true;
}

// The sheet's entry for this drawing, ready to draw from, or null when the
// drawing is to be done directly: until a set-up has been seen often enough
// (one that never recurs costs next to nothing to remember), when it cannot be
// kept, or when the work would not fit. build(entry) fills runs, data and the columns its drawing
// reads (columnLo, columnHi), false when the set-up cannot be kept.
template <typename BuildFn>
CacheEntry* CachedSprite(const Image& sheet, const Frame& f, uint8_t tint, bool filtered,
                         BuildFn build)
{
    SpriteDrawCache& cache = sheetCaches.For(sheet);
    if (!cache.hasPalette || std::memcmp(cache.palette, f.palette, sizeof cache.palette) != 0) {
        cache.Clear();
        std::memcpy(cache.palette, f.palette, sizeof cache.palette);
        cache.hasPalette = true;
    }
    const CacheKey key = MakeKey(f, tint, filtered);
    const uint64_t hash = HashKey(key);
    CacheEntry* entry = nullptr;
    for (const std::unique_ptr<CacheEntry>& e : cache.entries) {
        if (e->hash == hash && e->key == key) {
            entry = e.get();
            break;
        }
    }
    if (entry == nullptr) {
        auto fresh = std::make_unique<CacheEntry>();
        fresh->key = key;
        fresh->hash = hash;
        if (!cache.Fits(fresh->Bytes())) {
            cache.Clear();
            cache.Overflowed();
        }
        cache.Add(fresh->Bytes());
        cache.entries.push_back(std::move(fresh));
        return nullptr;
    }
    if (entry->state == kUnusable) {
        return nullptr;
    }
    if (entry->state == kReady) {
        if (SourceMatches(f, *entry)) {
            return entry;
        }
        // The picture changed under the sheet: nothing it kept is of use.
        cache.Clear();
        return nullptr;
    }
    if (++entry->sightings < cache.sightingsNeeded) {
        return nullptr;
    }
    // Seen often enough: worth the work now.
    const size_t before = entry->Bytes();
    const bool fits = uint64_t{static_cast<uint32_t>(f.width)} * static_cast<uint32_t>(f.height) *
                          4 * sizeof(uint32_t) <
                      kCacheBytesPerSheet;
    const bool built = fits && build(*entry) && entry->columnLo <= entry->columnHi;
    const size_t span = built ? static_cast<size_t>(entry->columnHi - entry->columnLo + 1) : 0;
    const size_t sourceBytes = span * (static_cast<size_t>(f.lastFrameRow) + 1);
    auto unusable = [&] {
        std::vector<Run>().swap(entry->runs);
        std::vector<uint32_t>().swap(entry->data);
        std::vector<uint32_t>().swap(entry->rowStart);
        std::vector<uint8_t>().swap(entry->source);
        entry->state = kUnusable;
        cache.Remove(before);
        cache.Add(entry->Bytes());
        return nullptr;
    };
    if (!built || sourceBytes >= kCacheBytesPerSheet) {
        return unusable();
    }
    entry->source.resize(sourceBytes);
    for (int32_t r = 0; r <= f.lastFrameRow; ++r) {
        std::memcpy(entry->source.data() + static_cast<size_t>(r) * span,
                    SourceRow(f, r) + entry->columnLo, span);
    }
    entry->runs.shrink_to_fit();
    entry->data.shrink_to_fit();
    const size_t after = entry->Bytes();
    if (after > kCacheBytesPerSheet / 2) {
        // More than a sheet should give to one drawing (runs of alternating
        // kinds): always drawn directly.
        return unusable();
    }
    entry->state = kReady;
    cache.Remove(before);
    if (!cache.Fits(after)) {
        // Full: drop everything else the sheet kept.
        cache.Overflowed();
        for (std::unique_ptr<CacheEntry>& e : cache.entries) {
            if (e.get() == entry) {
                std::unique_ptr<CacheEntry> keep = std::move(e);
                cache.Clear();
                cache.entries.push_back(std::move(keep));
                break;
            }
        }
    }
    cache.Add(after);
    return entry;
}

// Appends column j's kind to the row's runs (consecutive columns of one kind
// form one run).
inline void AddColumn(CacheEntry& e, size_t rowFirstRun, int32_t j, int32_t kind)
{
    if (e.runs.size() > rowFirstRun) {
        Run& last = e.runs.back();
        if (last.kind == kind && last.x + last.n == j) {
            ++last.n;
            return;
        }
    }
    e.runs.push_back(Run{j, 1, kind, static_cast<uint32_t>(e.data.size())});
}

// Draw's work: per destination pixel, keep, halve or a tinted colour.
bool BuildDrawEntry(CacheEntry& e, const Frame& f, const int32_t* column, const uint32_t* colour)
{
    e.columnLo = column[0];
    e.columnHi = column[f.width - 1];
    e.rowStart.assign(static_cast<size_t>(f.height) + 1, 0);
    double sy = f.sy;
    for (int32_t i = 0; i < f.height; ++i) {
        e.rowStart[i] = static_cast<uint32_t>(e.runs.size());
        const size_t first = e.runs.size();
        const uint8_t* source = SourceRow(f, TruncInto(sy + 0.5, f.lastFrameRow));
        for (int32_t j = 0; j < f.width; ++j) {
            const uint8_t p = source[column[j]];
            if (p == TransparentIndex) {
                continue;
            }
            if (p == ShadowIndex) {
                AddColumn(e, first, j, kHalve);
            } else {
                AddColumn(e, first, j, kSolid);
                e.data.push_back(colour[p]);
            }
        }
        sy += f.yStep;
    }
    e.rowStart[f.height] = static_cast<uint32_t>(e.runs.size());
    return true;
}

// DrawFiltered's work, by the plain box sums; false for a box too large for
// the exact multipliers.
bool BuildFilteredEntry(CacheEntry& e, const Frame& f, const int32_t* edge, const uint8_t* tintRow)
{
    e.columnLo = edge[0];
    e.columnHi = edge[f.width];
    e.rowStart.assign(static_cast<size_t>(f.height) + 1, 0);
    double sy = f.sy;
    for (int32_t i = 0; i < f.height; ++i, sy += f.yStep) {
        e.rowStart[i] = static_cast<uint32_t>(e.runs.size());
        const size_t first = e.runs.size();
        const int32_t y0 = TruncInto(sy, f.lastFrameRow);
        const int32_t y1 = TruncInto(sy + f.yStep, f.lastFrameRow);
        for (int32_t j = 0; j < f.width; ++j) {
            const int32_t x0 = edge[j];
            const int32_t x1 = edge[j + 1];
            if (uint64_t{static_cast<uint32_t>(y1 - y0 + 1)} * static_cast<uint32_t>(x1 - x0 + 1) >
                kBlendBox) {
                return false;
            }
            uint32_t sums[3] = {0, 0, 0};
            uint32_t spriteCount = 0;
            uint32_t clearCount = 0;
            uint32_t shadowCount = 0;
            for (int32_t y = y0; y <= y1; ++y) {
                const uint8_t* source = SourceRow(f, y);
                for (int32_t x = x0; x <= x1; ++x) {
                    const uint8_t p = source[x];
                    if (p == TransparentIndex) {
                        ++clearCount;
                    } else if (p == ShadowIndex) {
                        ++shadowCount;
                    } else {
                        const uint8_t* entry = f.palette + p * 4;
                        sums[0] += entry[0];
                        sums[1] += entry[1];
                        sums[2] += entry[2];
                        ++spriteCount;
                    }
                }
            }
            const uint32_t total = spriteCount + clearCount + shadowCount;
            if (clearCount == total) {
                continue;
            }
            if (shadowCount == total) {
                AddColumn(e, first, j, kHalve);
                continue;
            }
            uint32_t sprite = 0;
            if (spriteCount != 0) {
                sprite = uint32_t{tintRow[sums[0] / total]} |
                         (uint32_t{tintRow[sums[1] / total]} << 8) |
                         (uint32_t{tintRow[sums[2] / total]} << 16);
            }
            if (spriteCount == total) {
                AddColumn(e, first, j, kSolid);
                e.data.push_back(sprite);
                continue;
            }
            const uint32_t m = (uint32_t{1} << kBlendShift) / total + 1;
            AddColumn(e, first, j, kBlend);
            e.data.push_back(sprite);
            e.data.push_back(clearCount * m);
            e.data.push_back(shadowCount * m);
        }
    }
    e.rowStart[f.height] = static_cast<uint32_t>(e.runs.size());
    return true;
}

inline uint32_t BlendChannel(uint32_t sprite, uint32_t clear, uint32_t shadow, uint32_t under)
{
    const uint32_t v = sprite + ((clear * under + shadow * (under >> 1)) >> kBlendShift);
    return v < 255 ? v : 255;
}

// The runs' loops take their pointers as not aliasing one another: a store
// through a byte pointer could otherwise change anything, the run and the
// colours included, and every iteration would load them again instead of the
// loop being done several pixels at a time.
template <int B>
inline void SolidRun(uint8_t* __restrict d, const uint32_t* __restrict colour, int32_t n)
{
    const std::integral_constant<int, B> bytes;
    for (int32_t k = 0; k < n; ++k) {
        if constexpr (B == 4) {
            StorePixel(d + 4 * k, (LoadPixel(d + 4 * k, bytes) & 0xFF000000u) | colour[k], bytes);
        } else {
            StorePixel(d + 3 * k, colour[k], bytes);
        }
    }
}

template <int B>
inline void HalveRun(uint8_t* __restrict d, int32_t n)
{
    const std::integral_constant<int, B> bytes;
    for (int32_t k = 0; k < n; ++k) {
        const uint32_t old = LoadPixel(d + B * k, bytes);
        StorePixel(d + B * k, (old & 0xFF000000u) | ((old >> 1) & 0x007F7F7Fu), bytes);
    }
}

template <int B>
inline void BlendRun(uint8_t* __restrict d, const uint32_t* __restrict v, int32_t n)
{
    const std::integral_constant<int, B> bytes;
    for (int32_t k = 0; k < n; ++k, d += B, v += 3) {
        const uint32_t old = LoadPixel(d, bytes);
        const uint32_t blue = BlendChannel(v[0] & 0xFF, v[1], v[2], old & 0xFF);
        const uint32_t green = BlendChannel((v[0] >> 8) & 0xFF, v[1], v[2], (old >> 8) & 0xFF);
        const uint32_t red = BlendChannel((v[0] >> 16) & 0xFF, v[1], v[2], (old >> 16) & 0xFF);
        StorePixel(d, (old & 0xFF000000u) | blue | (green << 8) | (red << 16), bytes);
    }
}

template <int B>
void DrawFromEntry(const Frame& f, const CacheEntry& e)
{
    const Run* runs = e.runs.data();
    const uint32_t* data = e.data.data();
    const uint32_t* rowStart = e.rowStart.data();
    uint8_t* line = f.target;
    PrefetchFirstRows(f);
    for (int32_t i = 0; i < f.height; ++i, line += f.pitch) {
        PrefetchAhead(f, i, line);
        const uint32_t end = rowStart[i + 1];
        for (uint32_t r = rowStart[i]; r < end; ++r) {
            const Run run = runs[r];
            uint8_t* d = line + run.x * B;
            if (run.kind == kSolid) {
                SolidRun<B>(d, data + run.data, run.n);
            } else if (run.kind == kHalve) {
                HalveRun<B>(d, run.n);
            } else {
                BlendRun<B>(d, data + run.data, run.n);
            }
        }
    }
}
}  // namespace

namespace {

// Per destination column, the nearest source column (Draw) or the box's first
// column, with one more entry for the last box's end (DrawFiltered).
std::vector<int32_t>& SourceColumns(const Frame& f, double offset, int32_t extra)
{
    std::vector<int32_t>& column = ColumnScratch(static_cast<size_t>(f.width) + extra);
    double sx = f.sx0;
    for (int32_t j = 0; j < f.width + extra; ++j) {
        column[j] = TruncInto(sx + offset, f.lastColumn);
        sx += f.xStep;
    }
    return column;
}

}  // namespace

void SpriteView::Draw(ZOvo& target, const Rect& dest, uint8_t drawTint)
{
    const Image* image = DrawableSheet(*this);
    if (image == nullptr) {
        return;
    }
    Frame f;
    if (Prepare(*this, *image, target, dest, f)) {
        const uint8_t* tintRow = tintRows + drawTint * 256;
        const CacheEntry* kept = CachedSprite(*image, f, drawTint, false, [&](CacheEntry& e) {
            uint32_t colour[256];
            BuildColours(colour, f.palette, tintRow);
            return BuildDrawEntry(e, f, SourceColumns(f, 0.5, 0).data(), colour);
        });
        if (kept != nullptr) {
            if (f.bytesPerPixel == 4) {
                DrawFromEntry<4>(f, *kept);
            } else {
                DrawFromEntry<3>(f, *kept);
            }
        } else {
            const std::vector<int32_t>& column = SourceColumns(f, 0.5, 0);
            uint32_t colour[256];
            BuildColours(colour, f.palette, tintRow);
            if (f.bytesPerPixel == 4) {
                DrawRows<4>(f, column.data(), colour);
            } else {
                DrawRows<3>(f, column.data(), colour);
            }
        }
    }
    target.EndAccess();
}

void SpriteView::DrawFiltered(ZOvo& target, const Rect& dest, uint8_t drawTint)
{
    tint = drawTint;
    const Image* image = DrawableSheet(*this);
    if (image == nullptr) {
        return;
    }
    Frame f;
    if (Prepare(*this, *image, target, dest, f)) {
        const uint8_t* tintRow = tintRows + drawTint * 256;
        const CacheEntry* kept = CachedSprite(*image, f, drawTint, true, [&](CacheEntry& e) {
            return BuildFilteredEntry(e, f, SourceColumns(f, 0.0, 1).data(), tintRow);
        });
        if (kept != nullptr) {
            if (f.bytesPerPixel == 4) {
                DrawFromEntry<4>(f, *kept);
            } else {
                DrawFromEntry<3>(f, *kept);
            }
            target.EndAccess();
            return;
        }
        // Column j's box runs from trunc(sx) to trunc(sx + xStep), and
        // sx + xStep is the next column's accumulated sx: one list of edges.
        const std::vector<int32_t>& edge = SourceColumns(f, 0.0, 1);
        // The largest box: every row box spans at most ceil(yStep) + 1 rows;
        // the running totals cover the sheet columns the row's boxes touch.
        const double boxRows = std::ceil(f.yStep) + 1;
        const int32_t span = edge[f.width] - edge[0] + 1;
        if (boxRows * span <= kFastBox) {
            thread_local std::vector<uint64_t> totals;
            if (totals.size() < 2 * (static_cast<size_t>(span) + 1)) {
                totals.resize(2 * (static_cast<size_t>(span) + 1));
            }
            BoxRule rule;
            BuildBoxRule(rule, f.palette);
            uint64_t* colourTotals = totals.data();
            uint64_t* countTotals = totals.data() + span + 1;
            if (f.bytesPerPixel == 4) {
                DrawFilteredRowsFast<4>(f, edge.data(), tintRow, rule, colourTotals, countTotals);
            } else {
                DrawFilteredRowsFast<3>(f, edge.data(), tintRow, rule, colourTotals, countTotals);
            }
        } else if (f.bytesPerPixel == 4) {
            DrawFilteredRows<4>(f, edge.data(), tintRow);
        } else {
            DrawFilteredRows<3>(f, edge.data(), tintRow);
        }
    }
    target.EndAccess();
}

bool FillSpriteView(SpriteView& view, Image& sheet, int frameCount)
{
    std::memset(&view, 0, sizeof view);
    if (!sheet.HoldsPicture()) {
        return false;
    }
    if (frameCount < 1) {
        frameCount = 1;
    }
    const BitmapInfoHeader& h = *sheet.header;
    const int32_t w = static_cast<int32_t>(Magnitude(h.width));
    const int32_t height = static_cast<int32_t>(Magnitude(h.height));
    const int32_t bytesPerPixel = (h.bitCount + 1) / 8;
    view.sheet = &sheet;
    view.pixels = sheet.pixels;
    if (frameCount == 1) {
        view.frameWidth = w;
        view.frameHeight = height;
    } else if (w > height) {
        view.frameWidth = w / frameCount;
        view.frameHeight = height;
    } else {
        view.frameWidth = w;
        view.frameHeight = height / frameCount;
    }
    view.rowBytes = w * bytesPerPixel;
    view.bytesPerPixel = bytesPerPixel;
    view.frameIndex = 0;
    view.frameCount = frameCount;
    return true;
}

bool RestoreBackground(ZOvo& background, ZOvo& output, const Rect& area, int32_t bytesPerPixel)
{
    // A refused session on a created surface was still counted: close it.
    auto close = [](ZOvo& surface) {
        if (surface.state == ZOvo::Created) {
            surface.EndAccess();
        }
    };
    if (!background.Access()) {
        close(background);
        return false;
    }
    if (!output.Access()) {
        close(output);
        background.EndAccess();
        return false;
    }
    const int64_t h = background.GetHeight();
    const int64_t w = background.GetWidth();
    const int64_t pitch = background.GetPitch();
    const uint8_t* from = background.GetPtr();
    uint8_t* to = output.GetPtr();
    // Both surfaces are meant to be alike; if they are not, copying with the
    // background's pitch would write past the output, so nothing is copied
    // and the restore fails.
    const bool alike = from != nullptr && to != nullptr && output.GetHeight() == h &&
                       output.GetWidth() == w && output.GetPitch() == pitch;
    int64_t left = area.left;
    int64_t right = area.right;
    int64_t storedTop = h - area.bottom;
    int64_t storedBottom = h - area.top;
    if (left < 0) {
        left = 0;
    }
    if (right > w) {
        right = w;
    }
    if (storedTop < 0) {
        storedTop = 0;
    }
    if (storedBottom > h) {
        storedBottom = h;
    }
    int64_t offset = left * bytesPerPixel;
    int64_t span = (right - left) * bytesPerPixel;
    if (offset + span > pitch) {
        span = pitch - offset;  // a pixel size that does not match the surface
    }
    if (alike && bytesPerPixel > 0 && span > 0 && offset == 0 && span == pitch &&
        storedBottom > storedTop) {
        // Whole rows with nothing between them: one block.
        std::memcpy(to + storedTop * pitch, from + storedTop * pitch,
                    static_cast<size_t>((storedBottom - storedTop) * pitch));
    } else if (alike && bytesPerPixel > 0 && span > 0) {
        for (int64_t row = storedTop; row < storedBottom; ++row) {
            std::memcpy(to + row * pitch + offset, from + row * pitch + offset,
                        static_cast<size_t>(span));
        }
    }
    background.EndAccess();
    output.EndAccess();
    return alike;
}

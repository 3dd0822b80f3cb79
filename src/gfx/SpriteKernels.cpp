#include "gfx/SpriteKernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "gfx/SpriteView.h"

namespace sprite {

namespace {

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

}  // namespace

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

namespace {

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

// For the ascending source columns of a sprite, the first destination
// column that samples sheet column column[0] + k or one to its right, for k
// from 0 to column[width - 1] - column[0] + 1: the rows' opaque bounds become
// destination columns by two lookups. Per-thread scratch, valid until the
// thread's next call.
const int32_t* ColumnStarts(const int32_t* column, int32_t width)
{
    thread_local std::vector<int32_t> starts;
    const int32_t span = column[width - 1] - column[0] + 2;
    if (starts.size() < static_cast<size_t>(span)) {
        starts.resize(static_cast<size_t>(span));
    }
    int32_t j = 0;
    for (int32_t k = 0; k < span; ++k) {
        while (j < width && column[j] < column[0] + k) {
            ++j;
        }
        starts[static_cast<size_t>(k)] = j;
    }
    return starts.data();
}

template <int B>
void DrawRows(const Frame& f, const int32_t* column, const uint32_t* colour)
{
    const uint32_t* keep = kKeepAndHalf.keep;
    const uint32_t* half = kKeepAndHalf.half;
    const std::integral_constant<int, B> bytes;
    const int32_t* starts = ColumnStarts(column, f.width);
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
        const int32_t first = starts[opaqueFirst - column[0]];
        const int32_t end = starts[opaqueLast + 1 - column[0]];
        uint8_t* d = line + first * B;
        for (int32_t j = first; j < end; ++j, d += B) {
            const uint8_t p = source[column[j]];
            const uint32_t old = LoadPixel(d, bytes);
            StorePixel(d, (old & keep[p]) | ((old >> 1) & half[p]) | colour[p], bytes);
        }
        sy += f.yStep;
    }
}

// The tinted colour of palette index p (not one of the two special ones).
inline uint32_t TintedColour(const uint8_t* palette, const uint8_t* tintRow, uint8_t p)
{
    const uint8_t* entry = palette + p * 4;
    return uint32_t{tintRow[entry[0]]} | (uint32_t{tintRow[entry[1]]} << 8) |
           (uint32_t{tintRow[entry[2]]} << 16);
}

// The settled counts of the tiles of frame row i, or null where nobody
// keeps them.
inline uint8_t* TileLine(const Coverage& c, int32_t i)
{
    const uint32_t row = static_cast<uint32_t>(c.bandRow + i);
    return c.tiles != nullptr ? c.tiles + row / kTileSize * c.tilePitch : nullptr;
}

// One more pixel settled at frame column j of the row of tileLine.
inline void CountSettled(const Coverage& c, uint8_t* tileLine, int32_t j)
{
    if (tileLine != nullptr) {
        ++tileLine[static_cast<uint32_t>(c.bandColumn + j) / kTileSize];
    }
}

// Draw front to back: the sprite goes under what the sprites drawn before it
// in this pass (the ones drawn after it in the frame) have left. Over a
// pixel, the sprites drawn later either replace what is below (a palette
// colour), halve it (a shadow) or keep it, so its final colour is the
// frontmost palette colour halved once per shadow in front of it; the pixels
// no colour settles are the surface halved as often (FinishCoverage). A
// settled pixel costs the sprites behind it one test of its state, eight
// pixels at a time where all eight are settled. A pixel settles once per
// frame, so its colour is looked up when it settles rather than built for
// the whole palette per sprite.
template <int B>
void DrawRowsUnder(const Frame& f, const int32_t* column, const uint8_t* tintRow, const Coverage& c)
{
    const std::integral_constant<int, B> bytes;
    constexpr uint64_t kAllSettled = 0x0101010101010101u * kSettled;
    const int32_t* starts = ColumnStarts(column, f.width);
    double sy = f.sy;
    uint8_t* line = f.target;
    uint8_t* stateLine = c.state;
    for (int32_t i = 0; i < f.height; ++i, line += f.pitch, stateLine += c.pitch, sy += f.yStep) {
        uint8_t* tileLine = TileLine(c, i);
        const uint8_t* source = SourceRow(f, TruncInto(sy + 0.5, f.lastFrameRow));
        int32_t opaqueFirst;
        int32_t opaqueLast;
        if (!OpaqueBounds(source, column[0], column[f.width - 1], opaqueFirst, opaqueLast)) {
            continue;
        }
        const int32_t first = starts[opaqueFirst - column[0]];
        const int32_t end = starts[opaqueLast + 1 - column[0]];
        for (int32_t j = first; j < end;) {
            if (j + 8 <= end) {
                uint64_t word;
                std::memcpy(&word, stateLine + j, 8);
                if ((word & kAllSettled) == kAllSettled) {
                    j += 8;
                    continue;
                }
            }
            const uint8_t state = stateLine[j];
            if ((state & kSettled) == 0) {
                const uint8_t p = source[column[j]];
                if (p == ShadowIndex) {
                    stateLine[j] = static_cast<uint8_t>(state < kMostShadows ? state + 1 : state);
                } else if (p != TransparentIndex) {
                    uint8_t* d = line + j * B;
                    const uint32_t old = LoadPixel(d, bytes);
                    const uint32_t colour = TintedColour(f.palette, tintRow, p);
                    StorePixel(d, (old & 0xFF000000u) | Darken(colour, state), bytes);
                    stateLine[j] = kSettled;
                    CountSettled(c, tileLine, j);
                }
            }
            ++j;
        }
    }
}

// Exact quotients n / d for the box filter by one multiplication: with
// m = floor(2^32 / d) + 1, (n * m) >> 32 equals n / d whenever n * d < 2^32,
// which holds for every sum of a box of at most kFastBox pixels (n is at most
// 255 * d).
constexpr uint32_t kFastBox = 2048;

constexpr std::array<uint64_t, kFastBox + 1> MakeReciprocals()
{
    std::array<uint64_t, kFastBox + 1> table{};
    for (uint32_t d = 1; d <= kFastBox; ++d) {
        table[d] = (uint64_t{1} << 32) / d + 1;
    }
    return table;
}

constexpr std::array<uint64_t, kFastBox + 1> reciprocal = MakeReciprocals();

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
// The destination columns jFirst .. jEnd - 1 of a row whose boxes (sheet
// rows y0 .. y1, columns edge[j] .. edge[j + 1]) reach a pixel that is not
// transparent; false when there are none. The other boxes are transparent
// only and leave the surface as it is.
bool BoxColumns(const Frame& f, const int32_t* edge, int32_t y0, int32_t y1, int32_t& jFirst,
                int32_t& jEnd)
{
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
        return false;
    }
    jFirst = FirstNotBelow(edge + 1, f.width, opaqueFirst);
    jEnd = FirstNotBelow(edge, f.width, opaqueLast + 1);
    return jFirst < jEnd;
}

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
        int32_t jFirst;
        int32_t jEnd;
        if (!BoxColumns(f, edge, y0, y1, jFirst, jEnd)) {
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

// What one box of sheet pixels holds: the palette colours summed, and how
// many of its pixels are palette, transparent and shadow pixels.
struct BoxSums {
    uint64_t blue = 0;
    uint64_t green = 0;
    uint64_t red = 0;
    uint64_t sprite = 0;
    uint64_t clear = 0;
    uint64_t shadow = 0;
    uint64_t Total() const { return sprite + clear + shadow; }
};

// Per sheet byte: which count it adds to, as three 21-bit lanes (sprite,
// transparent, shadow), and a mask that keeps the palette colour of every
// index but the two special ones.
struct BoxKinds {
    uint64_t count[256];
    uint32_t colourMask[256];
    constexpr BoxKinds() : count(), colourMask()
    {
        for (int p = 0; p < 256; ++p) {
            count[p] = p == TransparentIndex ? uint64_t{1} << 21
                       : p == ShadowIndex    ? uint64_t{1} << 42
                                             : 1;
            colourMask[p] = p == TransparentIndex || p == ShadowIndex ? 0 : 0xFFFFFFFFu;
        }
    }
};
constexpr BoxKinds kBoxKinds;

// The sums of a box, without a branch per pixel. Boxes of more than kFastBox
// pixels would overflow the lanes and are summed one count at a time.
BoxSums SumBox(const Frame& f, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    BoxSums s;
    const uint64_t pixels = (uint64_t(x1 - x0) + 1) * (uint64_t(y1 - y0) + 1);
    if (pixels > kFastBox) {
        for (int32_t y = y0; y <= y1; ++y) {
            const uint8_t* source = SourceRow(f, y);
            for (int32_t x = x0; x <= x1; ++x) {
                const uint8_t p = source[x];
                if (p == TransparentIndex) {
                    ++s.clear;
                } else if (p == ShadowIndex) {
                    ++s.shadow;
                } else {
                    const uint8_t* entry = f.palette + p * 4;
                    s.blue += entry[0];
                    s.green += entry[1];
                    s.red += entry[2];
                    ++s.sprite;
                }
            }
        }
        return s;
    }
    uint64_t colour = 0;
    uint64_t count = 0;
    for (int32_t y = y0; y <= y1; ++y) {
        const uint8_t* source = SourceRow(f, y);
        for (int32_t x = x0; x <= x1; ++x) {
            const uint8_t p = source[x];
            uint32_t entry;
            std::memcpy(&entry, f.palette + p * 4, 4);
            if constexpr (std::endian::native != std::endian::little) {
                entry = (entry >> 24) | ((entry >> 8) & 0xFF00u) | ((entry << 8) & 0xFF0000u);
            }
            entry &= kBoxKinds.colourMask[p];
            colour += uint64_t{entry & 0xFF} | (uint64_t{(entry >> 8) & 0xFF} << kLane) |
                      (uint64_t{(entry >> 16) & 0xFF} << (2 * kLane));
            count += kBoxKinds.count[p];
        }
    }
    s.blue = colour & kLaneMask;
    s.green = (colour >> kLane) & kLaneMask;
    s.red = colour >> (2 * kLane);
    s.sprite = count & kLaneMask;
    s.clear = (count >> kLane) & kLaneMask;
    s.shadow = count >> (2 * kLane);
    return s;
}

// n / d, n at most 255 * d: by the reciprocal where the box is small enough.
inline uint64_t BoxQuotient(uint64_t n, uint64_t d)
{
    return d <= kFastBox ? Quotient(static_cast<uint32_t>(n), static_cast<uint32_t>(d)) : n / d;
}

// One filtered destination byte from its box and the byte below, as
// DrawFilteredRows works it out.
inline uint8_t FilteredChannel(const BoxSums& s, uint64_t sum, uint32_t under, const uint8_t* tintRow)
{
    const uint64_t total = s.Total();
    const uint32_t sprite = s.sprite != 0 ? tintRow[BoxQuotient(sum, total)] : 0;
    const uint32_t background =
        static_cast<uint32_t>(BoxQuotient(s.clear * under + s.shadow * (under >> 1), total));
    return ClampTable[sprite + background];
}

// DrawFiltered front to back, first of two passes. Where nothing in front of
// the sprite has settled a pixel and the pixel's box holds palette pixels
// only, the result is the box's tinted average whatever lies below: the
// sprite writes it and settles the pixel, with its own number as the owner,
// so that the sprites behind it skip the pixel (eight at a time where eight
// are settled). A box of transparent pixels only changes nothing; any other
// box blends with what is below, which is not known yet: the answer says that
// there is such a box, and the second pass (BlendBoxesOver) draws it.
template <int B>
bool SettleBoxes(const Frame& f, const int32_t* edge, const uint8_t* tintRow, Coverage& c)
{
    constexpr uint64_t kAllSettled = 0x0101010101010101u * kSettled;
    bool blends = false;
    double sy = f.sy;
    uint8_t* line = f.target;
    uint8_t* stateLine = c.state;
    uint32_t* ownerLine = c.owner;
    for (int32_t i = 0; i < f.height;
         ++i, line += f.pitch, stateLine += c.pitch, ownerLine += c.pitch, sy += f.yStep) {
        const int32_t y0 = TruncInto(sy, f.lastFrameRow);
        const int32_t y1 = TruncInto(sy + f.yStep, f.lastFrameRow);
        int32_t jFirst;
        int32_t jEnd;
        if (!BoxColumns(f, edge, y0, y1, jFirst, jEnd)) {
            continue;
        }
        uint8_t* tileLine = TileLine(c, i);
        for (int32_t j = jFirst; j < jEnd; ++j) {
            if (j + 8 <= jEnd) {
                uint64_t word;
                std::memcpy(&word, stateLine + j, 8);
                if ((word & kAllSettled) == kAllSettled) {
                    j += 7;
                    continue;
                }
            }
            if ((stateLine[j] & kSettled) != 0) {
                continue;
            }
            const BoxSums s = SumBox(f, edge[j], edge[j + 1], y0, y1);
            if (s.clear == s.Total()) {
                continue;
            }
            if (s.sprite != s.Total()) {
                if (!blends) {
                    blends = true;
                    c.blendTop = i;
                    c.blendLeft = j;
                    c.blendRight = j + 1;
                }
                c.blendBottom = i + 1;
                c.blendLeft = j < c.blendLeft ? j : c.blendLeft;
                c.blendRight = j + 1 > c.blendRight ? j + 1 : c.blendRight;
                continue;
            }
            uint8_t* d = line + j * B;
            d[0] = FilteredChannel(s, s.blue, 0, tintRow);
            d[1] = FilteredChannel(s, s.green, 0, tintRow);
            d[2] = FilteredChannel(s, s.red, 0, tintRow);
            stateLine[j] = kSettled;
            ownerLine[j] = c.order;
            CountSettled(c, tileLine, j);
        }
    }
    return blends;
}

// The second pass, back to front: the sprite's boxes blend over every pixel
// that no sprite settled, or that one behind it settled; where it or a
// sprite in front of it settled the pixel, the sprite does not show.
template <int B>
void BlendBoxesOver(const Frame& f, const int32_t* edge, const uint8_t* tintRow, const Coverage& c)
{
    double sy = f.sy;
    uint8_t* line = f.target;
    const uint8_t* stateLine = c.state;
    const uint32_t* ownerLine = c.owner;
    for (int32_t i = 0; i < f.height;
         ++i, line += f.pitch, stateLine += c.pitch, ownerLine += c.pitch, sy += f.yStep) {
        const int32_t y0 = TruncInto(sy, f.lastFrameRow);
        const int32_t y1 = TruncInto(sy + f.yStep, f.lastFrameRow);
        int32_t jFirst;
        int32_t jEnd;
        if (!BoxColumns(f, edge, y0, y1, jFirst, jEnd)) {
            continue;
        }
        jFirst = jFirst > c.blendLeft ? jFirst : c.blendLeft;
        jEnd = jEnd < c.blendRight ? jEnd : c.blendRight;
        for (int32_t j = jFirst; j < jEnd; ++j) {
            if ((stateLine[j] & kSettled) != 0 && ownerLine[j] >= c.order) {
                continue;
            }
            const BoxSums s = SumBox(f, edge[j], edge[j + 1], y0, y1);
            if (s.clear == s.Total()) {
                continue;
            }
            uint8_t* d = line + j * B;
            d[0] = FilteredChannel(s, s.blue, d[0], tintRow);
            d[1] = FilteredChannel(s, s.green, d[1], tintRow);
            d[2] = FilteredChannel(s, s.red, d[2], tintRow);
        }
    }
}

// Drawing from kept work (SpriteCache.cpp): runs of destination columns that
// take a colour, are halved, or blend a colour with what is below.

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
void DrawFromEntry(const Frame& f, const KeptSprite& e)
{
    const Run* runs = e.runs;
    const uint32_t* data = e.data;
    const uint32_t* rowStart = e.rowStart;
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

template <int B>
void DrawBoxes(const Frame& f, const int32_t* edge, const uint8_t* tintRow)
{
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
        DrawFilteredRowsFast<B>(f, edge, tintRow, rule, totals.data(), totals.data() + span + 1);
    } else {
        DrawFilteredRows<B>(f, edge, tintRow);
    }
}

template <int B>
bool DrawSpriteAs(const Frame& f, SpriteJob& job)
{
    switch (job.kind) {
    case SpriteJob::kKept:
        DrawFromEntry<B>(f, job.kept);
        break;
    case SpriteJob::kNearestUnder:
        DrawRowsUnder<B>(f, job.columns, job.tintRow, job.coverage);
        break;
    case SpriteJob::kNearest: {
        uint32_t colour[256];
        BuildColours(colour, f.palette, job.tintRow);
        DrawRows<B>(f, job.columns, colour);
        break;
    }
    case SpriteJob::kBoxes:
        DrawBoxes<B>(f, job.columns, job.tintRow);
        break;
    case SpriteJob::kBoxesSettle:
        return SettleBoxes<B>(f, job.columns, job.tintRow, job.coverage);
    case SpriteJob::kBoxesOver:
        BlendBoxesOver<B>(f, job.columns, job.tintRow, job.coverage);
        break;
    }
    return false;
}

}  // namespace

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

bool DrawSprite(const Frame& f, SpriteJob& job)
{
    if (f.bytesPerPixel == 4) {
        return DrawSpriteAs<4>(f, job);
    }
    return DrawSpriteAs<3>(f, job);
}

bool AllSettled(const Frame& f, const Coverage& c)
{
    constexpr uint64_t kAllSettled = 0x0101010101010101u * kSettled;
    const uint8_t* stateLine = c.state;
    for (int32_t i = 0; i < f.height; ++i, stateLine += c.pitch) {
        int32_t j = 0;
        for (; j + 8 <= f.width; j += 8) {
            uint64_t word;
            std::memcpy(&word, stateLine + j, 8);
            if ((word & kAllSettled) != kAllSettled) {
                return false;
            }
        }
        for (; j < f.width; ++j) {
            if ((stateLine[j] & kSettled) == 0) {
                return false;
            }
        }
    }
    return true;
}

bool AllSettledByTiles(const Frame& f, const Coverage& c)
{
    const int32_t top = c.bandRow;
    const int32_t bottom = c.bandRow + f.height;
    const int32_t left = c.bandColumn;
    const int32_t right = c.bandColumn + f.width;
    for (int32_t tileTop = top / kTileSize * kTileSize; tileTop < bottom; tileTop += kTileSize) {
        const int32_t tileBottom = std::min(tileTop + kTileSize, c.bandRows);
        const uint8_t* tileLine = c.tiles + tileTop / kTileSize * c.tilePitch;
        const int32_t rowFirst = std::max(top, tileTop);
        const int32_t rowEnd = std::min(bottom, tileBottom);
        for (int32_t tileLeft = left / kTileSize * kTileSize; tileLeft < right; tileLeft += kTileSize) {
            const int32_t tileRight = std::min(tileLeft + kTileSize, c.bandWidth);
            const int32_t settled = tileLine[tileLeft / kTileSize];
            if (settled == (tileBottom - tileTop) * (tileRight - tileLeft)) {
                continue;
            }
            const int32_t columnFirst = std::max(left, tileLeft);
            const int32_t columnEnd = std::min(right, tileRight);
            const bool whole = rowFirst == tileTop && rowEnd == tileBottom && columnFirst == tileLeft &&
                               columnEnd == tileRight;
            if (settled == 0 || whole) {
                return false;
            }
            // Partly settled and partly in the frame: the frame's part of it.
            const uint8_t* stateLine = c.state + (rowFirst - top) * c.pitch - left;
            for (int32_t r = rowFirst; r < rowEnd; ++r, stateLine += c.pitch) {
                for (int32_t x = columnFirst; x < columnEnd; ++x) {
                    if ((stateLine[x] & kSettled) == 0) {
                        return false;
                    }
                }
            }
        }
    }
    return true;
}

}  // namespace sprite

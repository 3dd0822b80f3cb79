#include "gfx/SpriteKernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
            keep[p] = p == TransparentIndex ? 0xFFFFFFFFu : kFourthByte;
            half[p] = p == ShadowIndex ? kHalvedColours : 0;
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
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(d, &v, 2);
    } else {
        d[0] = static_cast<uint8_t>(v);
        d[1] = static_cast<uint8_t>(v >> 8);
    }
    d[2] = static_cast<uint8_t>(v >> 16);
}

// The three colour bytes of a pixel of either size, written without reading
// the pixel first.
constexpr std::integral_constant<int, 3> kColourBytes;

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

// Announces the ends (columns lo and hi) of the sheet row after `source`: the
// row a sprite drawn at about its sheet's height samples next. A guess, worked
// out as an address only (never read through), so a wrong one, or one past
// the sheet, costs only the hint; a sprite's first read of each sheet row
// otherwise waits for it.
[[gnu::always_inline]] inline void PrefetchNextSheetRow(const Frame& f, const uint8_t* source, int32_t lo,
                                                        int32_t hi)
{
#if defined(__GNUC__)
    const uintptr_t next = reinterpret_cast<uintptr_t>(source) + static_cast<uintptr_t>(f.rowBytes);
    __builtin_prefetch(reinterpret_cast<const void*>(next + static_cast<uintptr_t>(lo)));
    __builtin_prefetch(reinterpret_cast<const void*>(next + static_cast<uintptr_t>(hi)));
#else
    (void)f;
    (void)source;
    (void)lo;
    (void)hi;
#endif
}

#if defined(__SSE2__)
// The sixteen bytes at p as a mask of the ones that are not transparent.
inline uint32_t OpaqueMask(const uint8_t* p)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i clear = _mm_set1_epi8(static_cast<char>(TransparentIndex));
    return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, clear))) & 0xFFFFu;
}
#endif

// The first column from a to hi of a sheet row that is not transparent; hi + 1
// when there is none.
inline int32_t FirstOpaque(const uint8_t* row, int32_t a, int32_t hi)
{
    constexpr uint64_t kClear = kEveryByte * TransparentIndex;
    constexpr bool little = std::endian::native == std::endian::little;
#if defined(__SSE2__)
    for (; a + 15 <= hi; a += 16) {
        if (const uint32_t opaque = OpaqueMask(row + a); opaque != 0) {
            return a + std::countr_zero(opaque);
        }
    }
#endif
    for (; a + 7 <= hi; a += 8) {
        uint64_t word;
        std::memcpy(&word, row + a, 8);
        if (word != kClear) {
            word ^= kClear;
            return a + (little ? std::countr_zero(word) : std::countl_zero(word)) / 8;
        }
    }
    while (a <= hi && row[a] == TransparentIndex) {
        ++a;
    }
    return a;
}

// The last column from b down to a of a sheet row that is not transparent,
// row[a] being so.
inline int32_t LastOpaque(const uint8_t* row, int32_t a, int32_t b)
{
    constexpr uint64_t kClear = kEveryByte * TransparentIndex;
    constexpr bool little = std::endian::native == std::endian::little;
#if defined(__SSE2__)
    for (; b - 15 >= a; b -= 16) {
        if (const uint32_t opaque = OpaqueMask(row + b - 15); opaque != 0) {
            return b - 15 + (31 - std::countl_zero(opaque));
        }
    }
#endif
    for (; b - 7 >= a; b -= 8) {
        uint64_t word;
        std::memcpy(&word, row + b - 7, 8);
        if (word != kClear) {
            word ^= kClear;
            return b - (little ? std::countl_zero(word) : std::countr_zero(word)) / 8;
        }
    }
    while (row[b] == TransparentIndex) {
        --b;  // stops at a at the latest
    }
    return b;
}

// The first and last column in lo..hi of a sheet row that is not transparent;
// false when all of them are. Sprites sit on a transparent ground, so most
// rows have long transparent ends; they are passed over sixteen bytes at a
// time (eight without SSE2).
bool OpaqueBounds(const uint8_t* row, int32_t lo, int32_t hi, int32_t& first, int32_t& last)
{
    const int32_t a = FirstOpaque(row, lo, hi);
    if (a > hi) {
        return false;
    }
    first = a;
    last = LastOpaque(row, a, hi);
    return true;
}

// How many starts (FillColumnStarts) the columns have.
inline int32_t StartCount(const int32_t* column, int32_t width) { return column[width - 1] - column[0] + 2; }

// For the ascending source columns of a sprite, the first destination
// column that samples sheet column column[0] + k or one to its right, for k
// from 0 to column[width - 1] - column[0] + 1: the rows' opaque bounds become
// destination columns by two lookups. FillColumnStarts puts them into
// start; ColumnStarts into per-thread scratch, valid until the thread's next
// call.
void FillColumnStarts(const int32_t* column, int32_t width, int32_t* start)
{
    // Each column is the first at or right of the sheet columns from just
    // past the one before it up to its own.
    const int32_t span = StartCount(column, width);
    int32_t k = 0;
    for (int32_t j = 0; j < width; ++j) {
        for (const int32_t to = column[j] - column[0]; k <= to; ++k) {
            start[k] = j;
        }
    }
    for (; k < span; ++k) {
        start[k] = width;
    }
}

const int32_t* ColumnStarts(const int32_t* column, int32_t width)
{
    thread_local std::vector<int32_t> starts;
    if (const size_t span = static_cast<size_t>(StartCount(column, width)); starts.size() < span) {
        starts.resize(span);
    }
    FillColumnStarts(column, width, starts.data());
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

// The settled bits of frame row i, or null where nobody keeps them.
inline uint64_t* BitLine(const Coverage& c, int32_t i)
{
    return c.settledBits != nullptr ? c.settledBits + (c.bandRow + i) * c.bitPitch : nullptr;
}

// Calls pixel(j) for every frame column j from first to end - 1 that the
// row's settled bits leave open, one run of open columns after another; the
// settled runs between them are passed over 64 columns at a time. pixel
// answers whether it settled the column, and its bit is set.
template <typename Pixel>
[[gnu::always_inline]] inline void ForEachOpen(const Coverage& c, uint64_t* bitLine, int32_t first,
                                               int32_t end, Pixel&& pixel)
{
    const int32_t base = c.bandColumn;
    for (int32_t x = NextOpen(bitLine, base + first, base + end); x < base + end;) {
        const int32_t runEnd = NextSettled(bitLine, x, base + end);
        while (x < runEnd) {
            // The run's columns within one word: their bits set at once.
            const int32_t wordEnd = runEnd < (x | 63) + 1 ? runEnd : (x | 63) + 1;
            uint64_t settled = 0;
            for (; x < wordEnd; ++x) {
                settled |= uint64_t{pixel(x - base)} << (x & 63);
            }
            bitLine[(x - 1) >> 6] |= settled;
        }
        x = NextOpen(bitLine, runEnd, base + end);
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
// the whole palette per sprite: from the table kept for the palette and the
// tint (TintedPalettes), which a crowd's sprites share frame after frame.
//
// With the settled bits, a row whose columns are all settled is passed over
// before its sheet row is read, and the others visit their open runs only.
//
// colourOf(p) is the tinted colour of palette index p: one read of a kept
// table (TintedPalettes) or the reads of the palette and the tint.
template <int B, typename ColourOf>
void DrawRowsUnderWith(const Frame& f, const int32_t* column, const int32_t* starts, ColourOf colourOf,
                       const Coverage& c)
{
    const std::integral_constant<int, B> bytes;
    double sy = f.sy;
    uint8_t* line = f.target;
    uint8_t* stateLine = c.state;
    for (int32_t i = 0; i < f.height; ++i, line += f.pitch, stateLine += c.pitch, sy += f.yStep) {
        uint8_t* tileLine = TileLine(c, i);
        uint64_t* bitLine = BitLine(c, i);
        if (bitLine != nullptr && NextOpen(bitLine, c.bandColumn, c.bandColumn + f.width) >= c.bandColumn + f.width) {
            continue;
        }
        const uint8_t* source = SourceRow(f, TruncInto(sy + 0.5, f.lastFrameRow));
        PrefetchNextSheetRow(f, source, column[0], column[f.width - 1]);
        int32_t opaqueFirst;
        int32_t opaqueLast;
        if (!OpaqueBounds(source, column[0], column[f.width - 1], opaqueFirst, opaqueLast)) {
            continue;
        }
        const int32_t first = starts[opaqueFirst - column[0]];
        const int32_t end = starts[opaqueLast + 1 - column[0]];
        if (bitLine != nullptr) {
            // The pixel j of the row settles if it is a palette colour;
            // settle(j) writes what that leaves beside its bit.
            auto open = [&](int32_t j, auto settle) {
                const uint8_t p = source[column[j]];
                const uint8_t state = stateLine[j];
                if (p == ShadowIndex) {
                    stateLine[j] = static_cast<uint8_t>(state < kMostShadows ? state + 1 : state);
                    return false;
                }
                if (p == TransparentIndex) {
                    return false;
                }
                uint8_t* d = line + j * B;
                const uint32_t old = LoadPixel(d, bytes);
                const uint32_t colour = colourOf(p);
                // Most pixels settle with no shadow over them.
                StorePixel(d, (old & kFourthByte) | (state == 0 ? colour : Darken(colour, state)), bytes);
                settle(j);
                return true;
            };
            if (tileLine != nullptr) {
                // The tiles count settled states: the state says it too.
                ForEachOpen(c, bitLine, first, end, [&](int32_t j) {
                    return open(j, [&](int32_t k) {
                        stateLine[k] = kSettled;
                        CountSettled(c, tileLine, k);
                    });
                });
            } else {
                // The bits alone say which pixels are settled; their state
                // bytes keep what they held (FinishCoverage with the bits).
                ForEachOpen(c, bitLine, first, end, [&](int32_t j) { return open(j, [](int32_t) {}); });
            }
            continue;
        }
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
                    const uint32_t colour = colourOf(p);
                    StorePixel(d, (old & kFourthByte) | Darken(colour, state), bytes);
                    stateLine[j] = kSettled;
                    CountSettled(c, tileLine, j);
                }
            }
            ++j;
        }
    }
}

// starts: the columns' starts (KeptNearestColumns gives both).
template <int B>
void DrawRowsUnder(const Frame& f, const int32_t* column, const int32_t* starts, const uint8_t* tintRow,
                   const uint32_t* colours, const Coverage& c)
{
    if (colours != nullptr) {
        DrawRowsUnderWith<B>(f, column, starts, [colours](uint8_t p) { return colours[p]; }, c);
    } else {
        const uint8_t* const palette = f.palette;
        DrawRowsUnderWith<B>(
            f, column, starts, [palette, tintRow](uint8_t p) { return TintedColour(palette, tintRow, p); }, c);
    }
}

// The palette entry of p as packed lanes (0 for the two special indices).
inline uint64_t ColourLanes(const uint8_t* palette, int p)
{
    if (p == TransparentIndex || p == ShadowIndex) {
        return 0;
    }
    const uint8_t* entry = palette + p * 4;  // blue, green, red, reserved
    return PackLanes(entry[0], entry[1], entry[2]);
}

// The same in the narrow lanes, the counts included.
inline uint64_t NarrowLanes(const uint8_t* palette, int p)
{
    if (p == TransparentIndex) {
        return kNarrowClear;
    }
    if (p == ShadowIndex) {
        return kNarrowShadow;
    }
    const uint8_t* entry = palette + p * 4;
    return uint64_t{entry[0]} | (uint64_t{entry[1]} << kNarrowLane) | (uint64_t{entry[2]} << (2 * kNarrowLane));
}

// The colour lanes of the palettes a thread filters with, kept per palette
// (a crowd draws from a few dozen sheets, each sprite from one of them) and
// checked against the palette's bytes before each use.
class ColourLaneCache {
public:
    // Room for all at once: an answer stays where it is until it is replaced.
    ColourLaneCache() { entries_.reserve(kKeptPalettes); }

    // The palette's colour lanes; narrow: its narrow lanes.
    const uint64_t* For(const uint8_t* palette, const uint64_t*& narrow)
    {
        // The palettes' places side by side, so that looking for one reads a
        // few cache lines rather than one per entry.
        for (size_t k = 0; k < entries_.size(); ++k) {
            if (places_[k] == palette && std::memcmp(entries_[k].bytes, palette, sizeof entries_[k].bytes) == 0) {
                narrow = entries_[k].narrow;
                return entries_[k].colour;
            }
        }
        size_t k = next_;
        if (entries_.size() < kKeptPalettes) {
            k = entries_.size();
            entries_.emplace_back();
        } else {
            next_ = (next_ + 1) % kKeptPalettes;
        }
        Entry& e = entries_[k];
        places_[k] = palette;
        std::memcpy(e.bytes, palette, sizeof e.bytes);
        for (int p = 0; p < 256; ++p) {
            e.colour[p] = ColourLanes(palette, p);
            e.narrow[p] = NarrowLanes(palette, p);
        }
        narrow = e.narrow;
        return e.colour;
    }

private:
    static constexpr size_t kKeptPalettes = 64;
    struct Entry {
        uint8_t bytes[1024];
        uint64_t colour[256];
        uint64_t narrow[256];
    };
    std::vector<Entry> entries_;
    const uint8_t* places_[kKeptPalettes] = {};
    size_t next_ = 0;
};

// The destination columns jFirst .. jEnd - 1 of a row whose boxes (sheet
// rows y0 .. y1, columns edge[j] .. edge[j + 1]) reach a pixel that is not
// transparent; false when there are none. The other boxes are transparent
// only and leave the surface as it is.
// The opaque bounds (OpaqueBounds) of the frame's rows within the sheet
// columns of one drawing: consecutive destination rows' boxes share sheet
// rows, so each row is looked at once per drawing, when first asked for.
// Per-thread scratch, one drawing at a time.
class OpaqueRows {
public:
    OpaqueRows(const BoxSource& box, int32_t lo, int32_t hi) : rows_(box.rows), lo_(lo), hi_(hi)
    {
        thread_local std::vector<int32_t> bounds;
        const size_t size = 2 * (static_cast<size_t>(box.frame->lastFrameRow) + 1);
        if (bounds.size() < size) {
            bounds.resize(size);
        }
        std::fill(bounds.begin(), bounds.begin() + static_cast<ptrdiff_t>(size), kUnknown);
        bounds_ = bounds.data();
    }

    // False when row r is transparent in the columns.
    bool Bounds(int32_t r, int32_t& first, int32_t& last)
    {
        int32_t* b = bounds_ + 2 * r;
        if (b[0] == kUnknown && !OpaqueBounds(rows_[r], lo_, hi_, b[0], b[1])) {
            b[0] = kNone;
        }
        first = b[0];
        last = b[1];
        return first != kNone;
    }

private:
    static constexpr int32_t kUnknown = -2;
    static constexpr int32_t kNone = -1;
    const uint8_t* const* rows_;
    int32_t lo_;
    int32_t hi_;
    int32_t* bounds_;
};

// The first of the ascending edges 0 .. n - 1 of a frame's boxes at or right
// of sheet column x (n when there is none): looked for where the sampling
// puts it, edge j lying near sx0 + j * xStep, and found from there a step or
// two along the edges.
class EdgeFinder {
public:
    EdgeFinder(const Frame& f, const int32_t* edge, int32_t n)
        : edge_(edge), n_(n), sx0_(f.sx0), perEdge_(f.xStep > 0 ? 1 / f.xStep : 0)
    {
    }

    int32_t First(int32_t x) const
    {
        int32_t j = TruncInto((x - sx0_) * perEdge_, n_);
        while (j > 0 && edge_[j - 1] >= x) {
            --j;
        }
        while (j < n_ && edge_[j] < x) {
            ++j;
        }
        return j;
    }

private:
    const int32_t* edge_;
    int32_t n_;
    double sx0_;
    double perEdge_;
};

// The columns come from the opaque bounds by the edges (all width + 1 of
// them, in edges): the first box that ends at or right of the first opaque
// column is the one before the first edge there, and the boxes from the
// first edge right of the last opaque column on start past it.
bool BoxColumns(const Frame& f, const EdgeFinder& edges, int32_t lastEdge, OpaqueRows& opaque, int32_t y0,
                int32_t y1, int32_t& jFirst, int32_t& jEnd)
{
    int32_t opaqueFirst = lastEdge + 1;
    int32_t opaqueLast = -1;
    for (int32_t y = y0; y <= y1; ++y) {
        int32_t a;
        int32_t b;
        if (opaque.Bounds(y, a, b)) {
            opaqueFirst = a < opaqueFirst ? a : opaqueFirst;
            opaqueLast = b > opaqueLast ? b : opaqueLast;
        }
    }
    if (opaqueLast < 0) {
        return false;
    }
    const int32_t firstEnding = edges.First(opaqueFirst);
    const int32_t pastLast = edges.First(opaqueLast + 1);
    jFirst = (firstEnding > 1 ? firstEnding : 1) - 1;
    jEnd = pastLast < f.width ? pastLast : f.width;
    return jFirst < jEnd;
}

// Calls row(i, y0, y1, jFirst, jEnd) for every destination row i of the
// frame whose boxes (frame rows y0 .. y1) reach a pixel that is not
// transparent, with the destination columns jFirst .. jEnd - 1 that do
// (BoxColumns); the other rows' boxes leave the surface as it is. The source
// row advances by repeated addition, as for every drawing.
//
// passOver(i), when true, says that row i has nothing left to draw: it is
// passed over before any of its sheet rows is read.
template <typename Row, typename PassOver>
[[gnu::always_inline]] inline void ForEachBoxRow(const Frame& f, const int32_t* edge, const BoxSource& box,
                                                 Row&& row, PassOver&& passOver)
{
    OpaqueRows opaque(box, edge[0], edge[f.width]);
    const EdgeFinder edges(f, edge, f.width + 1);
    double sy = f.sy;
    for (int32_t i = 0; i < f.height; ++i, sy += f.yStep) {
        const int32_t y0 = TruncInto(sy, f.lastFrameRow);
        const int32_t y1 = TruncInto(sy + f.yStep, f.lastFrameRow);
        if (passOver(i)) {
            continue;
        }
        int32_t jFirst;
        int32_t jEnd;
        if (BoxColumns(f, edges, edge[f.width], opaque, y0, y1, jFirst, jEnd)) {
            row(i, y0, y1, jFirst, jEnd);
        }
    }
}

template <typename Row>
[[gnu::always_inline]] inline void ForEachBoxRow(const Frame& f, const int32_t* edge, const BoxSource& box,
                                                 Row&& row)
{
    ForEachBoxRow(f, edge, box, row, [](int32_t) { return false; });
}

// The box filter by column sums: for one destination row every box covers
// the same sheet rows, so the packed sums of each sheet column over those rows
// are added up once, as running totals along the row, and a box of columns
// x0..x1 is the difference of two running totals. `span` sheet columns times
// the box rows must stay within kFastBox pixels so that no lane overflows.
template <int B>
void DrawFilteredRowsFast(const Frame& f, const int32_t* edge, const uint8_t* tintRow,
                          const BoxSource& box, uint64_t* colourTotals, uint64_t* countTotals)
{
    PrefetchFirstRows(f);
    ForEachBoxRow(f, edge, box, [&](int32_t i, int32_t y0, int32_t y1, int32_t jFirst, int32_t jEnd) {
        uint8_t* line = f.target + i * f.pitch;
        PrefetchAhead(f, i, line);
        const int32_t first = edge[jFirst];
        const int32_t span = edge[jEnd] - first + 1;
        colourTotals[0] = 0;
        countTotals[0] = 0;
        for (int32_t k = 0; k < span; ++k) {
            colourTotals[k + 1] = colourTotals[k];
            countTotals[k + 1] = countTotals[k];
        }
        for (int32_t y = y0; y <= y1; ++y) {
            const uint8_t* source = box.rows[y] + first;
            uint64_t colour = 0;
            uint64_t count = 0;
            for (int32_t k = 0; k < span; ++k) {
                colour += box.colour[source[k]];
                count += kBoxCounts.of[source[k]];
                colourTotals[k + 1] += colour;
                countTotals[k + 1] += count;
            }
        }
        uint8_t* d = line + jFirst * B;
        for (int32_t j = jFirst; j < jEnd; ++j, d += B) {
            const int32_t a = edge[j] - first;
            const int32_t b = edge[j + 1] - first + 1;
            const BoxSums sums =
                BoxSums::FromLanes(colourTotals[b] - colourTotals[a], countTotals[b] - countTotals[a]);
            if (sums.OnlyClear()) {
                continue;  // only transparent pixels: the surface shows through
            }
            FilterPixel(d, sums, tintRow);
        }
    });
}

// The same for boxes too large for the lanes above (a sheet shrunk by a
// factor of more than about 45): box by box.
template <int B>
void DrawFilteredRows(const Frame& f, const int32_t* edge, const uint8_t* tintRow, const BoxSource& box)
{
    double sy = f.sy;
    uint8_t* line = f.target;
    for (int32_t i = 0; i < f.height; ++i, line += f.pitch, sy += f.yStep) {
        const int32_t y0 = TruncInto(sy, f.lastFrameRow);
        const int32_t y1 = TruncInto(sy + f.yStep, f.lastFrameRow);
        uint8_t* d = line;
        for (int32_t j = 0; j < f.width; ++j, d += B) {
            FilterPixel(d, SumBox(box, edge[j], edge[j + 1], y0, y1), tintRow);
        }
    }
}

// One destination row of the first pass summed in the narrow lanes
// (SettleBoxes): where it writes, what it settles and counts, its boxes'
// edges and sheet rows, and the running totals' scratch (one per sheet
// column and one more).
struct NarrowRow {
    uint8_t* line;
    uint8_t* stateLine;
    uint32_t* ownerLine;  // or null
    uint32_t order;
    uint8_t* tileLine;  // or null
    int32_t bandColumn;
    uint64_t* bitLine;
    const int32_t* edge;
    const uint8_t* const* source;  // the box rows' sheet rows
    int32_t rows;
    int32_t widest;  // no box spans more columns
    const uint64_t* lanes;
    const uint8_t* tintRow;
    uint64_t* totals;
};

// totals[x] for the sheet columns x from x0 to x1 + 1: the narrow lanes of
// the columns from x0 up to x - 1 over the rows, summed.
[[gnu::always_inline]] inline void RunningTotals(const NarrowRow& r, int32_t x0, int32_t x1)
{
    const uint64_t* lanes = r.lanes;
    uint64_t* totals = r.totals;
    uint64_t total = 0;
    totals[x0] = 0;
    const uint8_t* const* source = r.source;
    // A box row spans one to a few sheet rows: the common counts unrolled.
    if (r.rows == 2) {
        const uint8_t* a = source[0];
        const uint8_t* b = source[1];
        for (int32_t x = x0; x <= x1; ++x) {
            total += lanes[a[x]] + lanes[b[x]];
            totals[x + 1] = total;
        }
    } else if (r.rows == 3) {
        const uint8_t* a = source[0];
        const uint8_t* b = source[1];
        const uint8_t* c = source[2];
        for (int32_t x = x0; x <= x1; ++x) {
            total += lanes[a[x]] + lanes[b[x]] + lanes[c[x]];
            totals[x + 1] = total;
        }
    } else {
        const int32_t rows = r.rows;
        for (int32_t x = x0; x <= x1; ++x) {
            for (int32_t y = 0; y < rows; ++y) {
                total += lanes[source[y][x]];
            }
            totals[x + 1] = total;
        }
    }
}

// The row's open columns jFirst .. jEnd - 1, run by run: the boxes of
// palette pixels only settle, the others that are not transparent only are
// listed from out on (one entry each); answers the end of the list, and
// widens blendFirst .. blendLast to the listed columns. Everything the loop
// reads is held in locals: a store through a byte pointer could otherwise
// change any of it, and each would be read again after every pixel.
template <int B>
PendingBlend* SettleNarrowRow(const NarrowRow& r, int32_t jFirst, int32_t jEnd, PendingBlend* out,
                              int32_t& blendFirst, int32_t& blendLast)
{
    uint8_t* __restrict line = r.line;
    uint8_t* __restrict stateLine = r.stateLine;
    const int32_t base = r.bandColumn;
    uint64_t* bitLine = r.bitLine;
    const int32_t* edge = r.edge;
    const uint8_t* tintRow = r.tintRow;
    const uint64_t* totals = r.totals;
    // The divisor of a box by its width less one.
    uint64_t reciprocal[kNarrowBox];
    for (int32_t w = 0; w < r.widest; ++w) {
        reciprocal[w] = kReciprocals.of[(w + 1) * r.rows];
    }
    // The row's entries are its listed columns in order: the first and the
    // last of them widen the blend area once the row is done.
    PendingBlend* const listed = out;
    const int32_t end = base + jEnd;
    for (int32_t x = NextOpen(bitLine, base + jFirst, end); x < end;) {
        const int32_t runEnd = NextSettled(bitLine, x, end);
        // Box j spans the sheet columns edge[j] .. edge[j + 1]: its sum is
        // the difference of the running totals there.
        int64_t x0 = edge[x - base];
        RunningTotals(r, static_cast<int32_t>(x0), edge[runEnd - base]);
        while (x < runEnd) {
            // The run's columns within one word: their bits set at once.
            const int32_t wordEnd = runEnd < (x | 63) + 1 ? runEnd : (x | 63) + 1;
            uint64_t settled = 0;
            uint64_t bit = uint64_t{1} << (x & 63);
            const int64_t jEndWord = wordEnd - base;
            for (int64_t j = x - base; j < jEndWord; ++j, bit <<= 1) {
                const int64_t x1 = edge[j + 1];
                const uint64_t sum = totals[x1 + 1] - totals[x0];
                const uint64_t m = reciprocal[x1 - x0];
                const uint32_t counts = static_cast<uint32_t>(sum >> 48);
                const uint64_t blue = sum & 0xFFFF;
                const uint64_t green = (sum >> kNarrowLane) & 0xFFFF;
                const uint64_t red = (sum >> (2 * kNarrowLane)) & 0xFFFF;
                if (counts == 0) {
                    // Only palette pixels: the background part is 0 whatever
                    // is below, and a tinted channel needs no clamping.
                    const uint32_t colour = uint32_t{tintRow[(blue * m) >> 32]} |
                                            (uint32_t{tintRow[(green * m) >> 32]} << 8) |
                                            (uint32_t{tintRow[(red * m) >> 32]} << 16);
                    StorePixel(line + j * B, colour, kColourBytes);
                    stateLine[j] = kSettled;
                    settled |= bit;
                } else {
                    BoxSums s;
                    s.clear = counts & 0xFF;
                    s.shadow = counts >> 8;
                    const uint64_t pixels = static_cast<uint64_t>(x1 - x0 + 1) * r.rows;
                    if (s.clear != pixels) {
                        s.sprite = pixels - s.clear - s.shadow;
                        s.colour[0] = blue;
                        s.colour[1] = green;
                        s.colour[2] = red;
                        out = ListBlend(out, line + j * B, s, tintRow);
                    }
                }
                x0 = x1;
            }
            x = wordEnd;
            bitLine[(x - 1) >> 6] |= settled;
            // Owners and tile counts, where kept, of the pixels just settled.
            if ((r.ownerLine != nullptr || r.tileLine != nullptr) && settled != 0) {
                const int32_t word = (x - 1) & ~63;
                for (uint64_t bits = settled; bits != 0; bits &= bits - 1) {
                    const int32_t at = word + std::countr_zero(bits);
                    if (r.ownerLine != nullptr) {
                        r.ownerLine[at - base] = r.order;
                    }
                    if (r.tileLine != nullptr) {
                        ++r.tileLine[static_cast<uint32_t>(at) / kTileSize];
                    }
                }
            }
        }
        x = NextOpen(bitLine, runEnd, end);
    }
    if (out != listed) {
        const int32_t first = static_cast<int32_t>((listed->pixel - line) / B);
        blendFirst = first < blendFirst ? first : blendFirst;
        blendLast = static_cast<int32_t>((out[-1].pixel - line) / B);
    }
    return out;
}

// DrawFiltered front to back, first of two passes. Where nothing in front of
// the sprite has settled a pixel and the pixel's box holds palette pixels
// only, the result is the box's tinted average whatever lies below: the
// sprite writes it and settles the pixel, with its own number as the owner,
// so that the sprites behind it skip the pixel (eight at a time where eight
// are settled). A box of transparent pixels only changes nothing; any other
// box blends with what is below, which is not known yet: the answer says that
// there is such a box, and the second pass (BlendBoxesOver, or BlendPending
// of what is listed) draws it.
//
// With the settled bits and a list, a row whose every box holds at most
// kNarrowBox pixels is summed in the narrow lanes: per run of open columns,
// running totals of the sheet columns the run's boxes span, and per pixel the
// difference of two of them. The box's total is its size. A box spans one
// column more than its edges are apart, at most floor(xStep) + 3 (the edges
// are truncations of positions xStep apart, each rounded once).
template <int B>
bool SettleBoxes(const Frame& f, const int32_t* edge, const uint8_t* tintRow, const BoxSource& box,
                 Coverage& c)
{
    bool blends = false;
    auto settled = [&](int32_t i) {
        const uint64_t* bitLine = BitLine(c, i);
        return bitLine != nullptr && NextOpen(bitLine, c.bandColumn, c.bandColumn + f.width) >= c.bandColumn + f.width;
    };
    const double widest = std::floor(f.xStep) + 3;
    // The running totals of a run, from its first box's first column on.
    uint64_t* totals = nullptr;
    if (c.settledBits != nullptr && c.pending != nullptr) {
        thread_local std::vector<uint64_t> scratch;
        const size_t columns = static_cast<size_t>(edge[f.width]) + 2;
        if (scratch.size() < columns) {
            scratch.resize(columns);
        }
        totals = scratch.data();
    }
    PrefetchFirstRows(f);
    ForEachBoxRow(f, edge, box, [&](int32_t i, int32_t y0, int32_t y1, int32_t jFirst, int32_t jEnd) {
        uint8_t* line = f.target + i * f.pitch;
        PrefetchAhead(f, i, line);
        uint8_t* stateLine = c.state + i * c.pitch;
        // No owners where the first pass lists its pixels to blend.
        uint32_t* ownerLine = c.owner != nullptr ? c.owner + i * c.pitch : nullptr;
        uint8_t* tileLine = TileLine(c, i);
        uint64_t* bitLine = BitLine(c, i);
        // The pixels of the row left to the second pass: the blend area grows
        // to hold them.
        int32_t blendFirst = INT32_MAX;
        int32_t blendLast = -1;
        auto noteBlend = [&](int32_t j) {
            blendFirst = j < blendFirst ? j : blendFirst;
            blendLast = j;
        };
        // A pixel this sprite has just written for good.
        auto settle = [&](int32_t j) {
            stateLine[j] = kSettled;
            if (ownerLine != nullptr) {
                ownerLine[j] = c.order;
            }
            CountSettled(c, tileLine, j);
        };
        const int32_t rows = y1 - y0 + 1;
        if (totals != nullptr && rows * widest <= kNarrowBox) {
            NarrowRow row{line,  stateLine,     ownerLine,  c.order,   tileLine,
                          c.bandColumn, bitLine, edge, box.rows + y0, rows,
                          static_cast<int32_t>(widest), box.narrow, tintRow, totals};
            PendingBlend* out = c.pending->Room(static_cast<size_t>(jEnd - jFirst));
            c.pending->Commit(SettleNarrowRow<B>(row, jFirst, jEnd, out, blendFirst, blendLast));
        } else {
            RowBoxes boxes(box, y0, y1);
            // A box of the row's open pixels: settled here, left alone, or
            // noted for the second pass.
            auto open = [&](int32_t j) {
                const BoxSums s = boxes.Sum(edge[j], edge[j + 1]);
                if (s.OnlyClear()) {
                    return false;
                }
                if (!s.OnlySprite()) {
                    noteBlend(j);
                    if (c.pending != nullptr) {
                        c.pending->Commit(ListBlend(c.pending->Room(4), line + j * B, s, tintRow));
                    }
                    return false;
                }
                // Only palette pixels: the background part is 0 whatever is
                // below.
                FilterPixel(line + j * B, s, tintRow);
                settle(j);
                return true;
            };
            if (bitLine != nullptr) {
                ForEachOpen(c, bitLine, jFirst, jEnd, open);
            } else {
                for (int32_t j = jFirst; j < jEnd; ++j) {
                    if (j + 8 <= jEnd) {
                        uint64_t word;
                        std::memcpy(&word, stateLine + j, 8);
                        if ((word & kAllSettled) == kAllSettled) {
                            j += 7;
                            continue;
                        }
                    }
                    if ((stateLine[j] & kSettled) == 0) {
                        open(j);
                    }
                }
            }
        }
        if (blendLast >= 0) {
            if (!blends) {
                blends = true;
                c.blendTop = i;
                c.blendLeft = blendFirst;
                c.blendRight = blendLast + 1;
            }
            c.blendBottom = i + 1;
            c.blendLeft = blendFirst < c.blendLeft ? blendFirst : c.blendLeft;
            c.blendRight = blendLast + 1 > c.blendRight ? blendLast + 1 : c.blendRight;
        }
    }, settled);
    return blends;
}

// The second pass, back to front: the sprite's boxes blend over every pixel
// that no sprite settled, or that one behind it settled; where it or a
// sprite in front of it settled the pixel, the sprite does not show.
template <int B>
void BlendBoxesOver(const Frame& f, const int32_t* edge, const uint8_t* tintRow, const BoxSource& box,
                    const Coverage& c)
{
    ForEachBoxRow(f, edge, box, [&](int32_t i, int32_t y0, int32_t y1, int32_t jFirst, int32_t jEnd) {
        uint8_t* line = f.target + i * f.pitch;
        const uint8_t* stateLine = c.state + i * c.pitch;
        const uint32_t* ownerLine = c.owner + i * c.pitch;
        RowBoxes boxes(box, y0, y1);
        jFirst = jFirst > c.blendLeft ? jFirst : c.blendLeft;
        jEnd = jEnd < c.blendRight ? jEnd : c.blendRight;
        for (int32_t j = jFirst; j < jEnd; ++j) {
            if ((stateLine[j] & kSettled) != 0 && ownerLine[j] >= c.order) {
                continue;
            }
            const BoxSums s = boxes.Sum(edge[j], edge[j + 1]);
            if (!s.OnlyClear()) {
                FilterPixel(line + j * B, s, tintRow);
            }
        }
    });
}

// Drawing from kept work (SpriteCache.cpp): runs of destination columns that
// take a colour, are halved, or blend a colour with what is below.

// A kBlend column's three words: the sprite part of its three channels,
// the box's transparent and shadow counts (16 bits each), and the reciprocal
// of its total.
inline uint32_t BlendChannel(uint32_t sprite, const uint32_t* v, const KeptDivisor& total, uint32_t under)
{
    return FilteredChannel(sprite, BackgroundPart(v[1] & 0xFFFF, v[1] >> 16, total, under));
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
            StorePixel(d + 4 * k, (LoadPixel(d + 4 * k, bytes) & kFourthByte) | colour[k], bytes);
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
        StorePixel(d + B * k, (old & kFourthByte) | ((old >> 1) & kHalvedColours), bytes);
    }
}

template <int B>
inline void BlendRun(uint8_t* __restrict d, const uint32_t* __restrict v, int32_t n)
{
    const std::integral_constant<int, B> bytes;
    for (int32_t k = 0; k < n; ++k, d += B, v += 3) {
        const uint32_t old = LoadPixel(d, bytes);
        const KeptDivisor total(v[2]);
        const uint32_t blue = BlendChannel(v[0] & 0xFF, v, total, old & 0xFF);
        const uint32_t green = BlendChannel((v[0] >> 8) & 0xFF, v, total, (old >> 8) & 0xFF);
        const uint32_t red = BlendChannel((v[0] >> 16) & 0xFF, v, total, (old >> 16) & 0xFF);
        StorePixel(d, (old & kFourthByte) | blue | (green << 8) | (red << 16), bytes);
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
    const BoxSource box = MakeBoxSource(f);
    if (boxRows * span <= kFastBox) {
        thread_local std::vector<uint64_t> totals;
        if (totals.size() < 2 * (static_cast<size_t>(span) + 1)) {
            totals.resize(2 * (static_cast<size_t>(span) + 1));
        }
        DrawFilteredRowsFast<B>(f, edge, tintRow, box, totals.data(), totals.data() + span + 1);
    } else {
        DrawFilteredRows<B>(f, edge, tintRow, box);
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
        DrawRowsUnder<B>(f, job.columns, job.starts, job.tintRow, job.colours, job.coverage);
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
    case SpriteJob::kBoxesSettle: {
        return SettleBoxes<B>(f, job.columns, job.tintRow, MakeBoxSource(f), job.coverage);
    }
    case SpriteJob::kBoxesOver: {
        BlendBoxesOver<B>(f, job.columns, job.tintRow, MakeBoxSource(f), job.coverage);
        break;
    }
    }
    return false;
}

}  // namespace

BoxSource MakeBoxSource(const Sampling& f)
{
    thread_local ColourLaneCache colours;
    thread_local std::vector<const uint8_t*> rows;
    const size_t frameRows = static_cast<size_t>(f.lastFrameRow) + 1;
    if (rows.size() < frameRows) {
        rows.resize(frameRows);
    }
    for (int32_t r = 0; r <= f.lastFrameRow; ++r) {
        rows[static_cast<size_t>(r)] = SourceRow(f, r);
    }
    BoxSource box{&f, rows.data(), nullptr, nullptr};
    box.colour = colours.For(f.palette, box.narrow);
    return box;
}

BoxSums SumLargeBox(const Sampling& f, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    BoxSums s;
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
                for (int c = 0; c < 3; ++c) {
                    s.colour[c] += entry[c];
                }
                ++s.sprite;
            }
        }
    }
    return s;
}

namespace {

void FillSourceColumns(const Sampling& f, double offset, int32_t extra, int32_t* column)
{
    double sx = f.sx0;
    for (int32_t j = 0; j < f.width + extra; ++j) {
        column[j] = TruncInto(sx + offset, f.lastColumn);
        sx += f.xStep;
    }
}

}  // namespace

double AddedSteps(double from, double step, int64_t n)
{
    for (int64_t k = 0; k < n; ++k) {
        from += step;
    }
    return from;
}

double KeptAddedSteps(double from, double step, int64_t n)
{
    // Sums beyond this many steps are not kept (a sprite far taller than a
    // band), nor a few steps, which cost less than the look-up.
    constexpr int64_t kMostKept = 256;
    constexpr int64_t kFewest = 3;
    constexpr size_t kPlaces = 256;
    if (n < kFewest || n > kMostKept || !std::isfinite(from) || !std::isfinite(step)) {
        return AddedSteps(from, step, n);
    }
    struct Sums {
        uint64_t from = 0;
        uint64_t step = 0;
        std::vector<double> after;  // [k]: from with step added k times
    };
    thread_local std::vector<Sums> kept;
    if (kept.empty()) {
        kept.resize(kPlaces);
    }
    const uint64_t fromBits = std::bit_cast<uint64_t>(from);
    const uint64_t stepBits = std::bit_cast<uint64_t>(step);
    uint64_t mixed = fromBits ^ std::rotl(stepBits, 29);
    mixed = (mixed ^ (mixed >> 31)) * 0x9E3779B97F4A7C15u;
    mixed ^= mixed >> 29;
    Sums& e = kept[mixed % kPlaces];
    if (e.after.empty() || e.from != fromBits || e.step != stepBits) {
        e.from = fromBits;
        e.step = stepBits;
        e.after.assign(1, from);
    }
    while (static_cast<int64_t>(e.after.size()) <= n) {
        e.after.push_back(e.after.back() + step);
    }
    return e.after[static_cast<size_t>(n)];
}

std::vector<int32_t>& SourceColumns(const Sampling& f, double offset, int32_t extra)
{
    std::vector<int32_t>& column = ColumnScratch(static_cast<size_t>(f.width) + extra);
    FillSourceColumns(f, offset, extra, column.data());
    return column;
}

NearestColumns KeptNearestColumns(const Sampling& f)
{
    // Four ways: a sampling's set of four places follows from its key, and
    // a new sampling replaces the one of the four used longest ago. (With one
    // place each, the samplings that happened to share one took turns: one
    // look-up in eight missed in the bench crowd on 8 threads, as the bands a
    // thread draws change from frame to frame and each thread meets most of
    // a crowd's samplings in turn; with four, one in a hundred.) An entry
    // holds the columns, then their starts. A long run's crowd draws about
    // 1,600 samplings, under a MiB of entries.
    struct Entry {
        uint64_t sx0 = 0;
        uint64_t xStep = 0;
        int32_t width = -1;
        int32_t lastColumn = 0;
        uint64_t used = 0;  // the thread's look-up count when last found or kept
        std::vector<int32_t> data;
    };
    constexpr size_t kEntries = 4096;
    constexpr size_t kWays = 4;
    constexpr size_t kMostBytes = size_t{2} << 20;
    thread_local std::vector<Entry> entries;
    thread_local size_t keptBytes = 0;
    thread_local uint64_t lookups = 0;
    thread_local std::vector<int32_t> scratch;
    if (entries.empty()) {
        entries.resize(kEntries);
    }
    const uint64_t sx0 = std::bit_cast<uint64_t>(f.sx0);
    const uint64_t xStep = std::bit_cast<uint64_t>(f.xStep);
    // The doubles' low bits are often all zeros (a frame's first column, a
    // step of few bits): every bit of the key is folded into the place.
    uint64_t mixed = sx0 ^ std::rotl(xStep, 21) ^
                     (uint64_t{static_cast<uint32_t>(f.width)} << 32 | static_cast<uint32_t>(f.lastColumn));
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9u;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBu;
    mixed ^= mixed >> 31;
    ++lookups;
    Entry* const set = &entries[mixed % (kEntries / kWays) * kWays];
    for (size_t way = 0; way < kWays; ++way) {
        Entry& e = set[way];
        if (e.width == f.width && e.sx0 == sx0 && e.xStep == xStep && e.lastColumn == f.lastColumn) {
            e.used = lookups;
            return NearestColumns{e.data.data(), e.data.data() + f.width};
        }
    }
    Entry* oldest = set;
    for (size_t way = 1; way < kWays; ++way) {
        oldest = set[way].used < oldest->used ? &set[way] : oldest;
    }
    Entry& e = *oldest;
    // The columns first, which say how many starts there are.
    const size_t width = static_cast<size_t>(f.width);
    scratch.resize(width);
    FillSourceColumns(f, 0.5, 0, scratch.data());
    const size_t size = width + static_cast<size_t>(StartCount(scratch.data(), f.width));
    // Kept only within the thread's bytes: else drawn from the scratch, as
    // the place's old sampling stays.
    const size_t bytes = size * sizeof(int32_t);
    const size_t oldBytes = e.data.capacity() * sizeof(int32_t);
    int32_t* data;
    if (keptBytes - oldBytes + bytes > kMostBytes) {
        scratch.resize(size);
        data = scratch.data();
    } else {
        e.data.assign(scratch.begin(), scratch.end());
        e.data.resize(size);
        e.data.shrink_to_fit();
        keptBytes = keptBytes - oldBytes + e.data.capacity() * sizeof(int32_t);
        e.sx0 = sx0;
        e.xStep = xStep;
        e.width = f.width;
        e.lastColumn = f.lastColumn;
        e.used = lookups;
        data = e.data.data();
    }
    FillColumnStarts(data, f.width, data + width);
    return NearestColumns{data, data + width};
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

namespace {

// Exact quotients by a box's total d of at most kNarrowBox pixels, as
// kReciprocals but a bit shorter, so that every reciprocal fits 32 bits (the
// SSE2 multiplication takes 32 bits): with m = floor(2^31 / d) + 1,
// (n * m) >> 31 equals n / d whenever n * d < 2^31, which holds for n at most
// 255 * d.
struct NarrowReciprocals {
    uint32_t of[kNarrowBox + 1];
    constexpr NarrowReciprocals() : of()
    {
        for (uint32_t d = 1; d <= kNarrowBox; ++d) {
            of[d] = static_cast<uint32_t>((uint64_t{1} << 31) / d + 1);
        }
    }
};
constexpr NarrowReciprocals kNarrowReciprocals;

// One entry's blend by the plain arithmetic; answers the entry after it.
inline const PendingBlend* BlendEntry(const PendingBlend* p)
{
    const uint64_t word = p->blend;
    uint64_t clear = word & 0xFFFF;
    uint64_t shadow = (word >> 16) & 0xFFFF;
    uint64_t total = word >> 56;
    const PendingBlend* next = p + 1;
    if (total == 0) {
        clear = p[1].blend;
        shadow = p[2].blend;
        total = p[3].blend;
        next = p + 4;
    }
    const BoxDivisor divisor(total);
    uint8_t* d = p->pixel;
    for (int k = 0; k < 3; ++k) {
        const uint32_t part = static_cast<uint32_t>(word >> (32 + 8 * k)) & 0xFF;
        d[k] = FilteredChannel(part, BackgroundPart(clear, shadow, divisor, d[k]));
    }
    return next;
}

}  // namespace

void BlendPendingPixelsPlain(const PendingBlend* first, const PendingBlend* end)
{
    for (const PendingBlend* p = first; p != end;) {
        p = BlendEntry(p);
    }
}

void BlendPendingPixels(const PendingBlend* first, const PendingBlend* end)
{
#if defined(__SSE2__)
    // The three channels at once, in 32-bit lanes: the products of the
    // transparent and shadow counts with the byte below and its half by one
    // multiply-add of 16-bit pairs (at most 255 * 255 per lane), the
    // quotients by the narrow reciprocal, the sprite parts added, and the
    // sums limited to 255 by the packing with saturation, which is what
    // ClampTable does.
    const __m128i zero = _mm_setzero_si128();
    for (const PendingBlend* p = first; p != end;) {
        const uint64_t word = p->blend;
        const uint32_t total = static_cast<uint32_t>(word >> 56);
        if (total == 0) {
            p = BlendEntry(p);
            continue;
        }
        uint8_t* d = p->pixel;
        const uint32_t under = uint32_t{d[0]} | (uint32_t{d[1]} << 8) | (uint32_t{d[2]} << 16);
        const __m128i channels = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(under)), zero);
        const __m128i pairs = _mm_unpacklo_epi16(channels, _mm_srli_epi16(channels, 1));
        const __m128i counts = _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(word)));
        const __m128i sums = _mm_madd_epi16(pairs, counts);
        const __m128i m = _mm_set1_epi32(static_cast<int>(kNarrowReciprocals.of[total]));
        const __m128i outer = _mm_srli_epi64(_mm_mul_epu32(sums, m), 31);
        const __m128i middle = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(sums, 32), m), 31);
        const __m128i quotients = _mm_or_si128(outer, _mm_slli_epi64(middle, 32));
        const __m128i parts =
            _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(static_cast<uint32_t>(word >> 32) & 0xFFFFFFu)), zero);
        const __m128i channel = _mm_add_epi16(_mm_packs_epi32(quotients, zero), parts);
        const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(channel, zero)));
        d[0] = static_cast<uint8_t>(v);
        d[1] = static_cast<uint8_t>(v >> 8);
        d[2] = static_cast<uint8_t>(v >> 16);
        ++p;
    }
#else
    BlendPendingPixelsPlain(first, end);
#endif
}

bool AllSettledByBits(const Frame& f, const Coverage& c)
{
    return AllSettledInBits(c.settledBits, c.bitPitch, c.bandRow, c.bandColumn, f.width, f.height);
}

bool AllSettledInBits(const uint64_t* bits, int64_t bitPitch, int32_t bandRow, int32_t bandColumn,
                      int32_t width, int32_t height)
{
    // The frame's columns in each row: whole words between a first and a
    // last that hold part of them.
    const int32_t left = bandColumn;
    const int32_t last = bandColumn + width - 1;
    const int32_t firstWord = left >> 6;
    const int32_t lastWord = last >> 6;
    const uint64_t firstMask = ~uint64_t{0} << (left & 63);
    const uint64_t lastMask = ~uint64_t{0} >> (63 - (last & 63));
    // From the frame's last stored row to its first: the sprites drawn
    // before it lie lower on the screen, so they cover its lower rows first,
    // and the top row of a sprite that still shows is likeliest to be open.
    const uint64_t* bitLine = bits + (int64_t{bandRow} + height - 1) * bitPitch;
    for (int32_t i = 0; i < height; ++i, bitLine -= bitPitch) {
        if (firstWord == lastWord) {
            if ((~bitLine[firstWord] & firstMask & lastMask) != 0) {
                return false;
            }
            continue;
        }
        uint64_t open = (~bitLine[firstWord] & firstMask) | (~bitLine[lastWord] & lastMask);
        for (int32_t w = firstWord + 1; w < lastWord; ++w) {
            open |= ~bitLine[w];
        }
        if (open != 0) {
            return false;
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

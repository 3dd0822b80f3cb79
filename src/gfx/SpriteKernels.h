// The pixel kernels of the sprite drawing and what they share with its set-up
// and its kept work: the clipped sprite (Frame), the reads from the sheet,
// and the one entry point, which picks the kernels' pixel size once.
//
// Internal to the drawing code; SpriteView.h is the interface.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "gfx/SpriteView.h"

namespace sprite {

// TintTable with its two indices swapped: [tint * 256 + channel]. A sprite
// has one tint, so its lookups stay within 256 neighbouring bytes instead of
// striding through the whole table 256 bytes at a time, which a first-level
// cache cannot hold. Built with TintTable, never written.
extern const std::array<uint8_t, 65536> tintRows;

// trunc(v) limited to [0, high]; v may be any double, NaN reads 0.
inline int32_t TruncInto(double v, int32_t high)
{
    if (!(v >= 0)) {
        return 0;
    }
    if (v >= high) {
        return high;
    }
    return static_cast<int32_t>(v);
}

// What a sprite's pixels are worked out from, once clipped: the clipped
// destination size, the source positions and steps, and the frame's place in
// the sheet. The kernels read nothing else of the sheet, so two drawings that
// compare equal here give every destination pixel the same work (the kept
// work is keyed on it, SpriteCache.cpp). Doubles compare by value: +0 and -0
// sample alike, and a NaN never matches, so such a drawing is never kept.
struct Sampling {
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
    bool operator==(const Sampling&) const = default;
};

// Everything one sprite's drawing needs, worked out once before the pixel
// loops: the sampling and where in the target it lands.
struct Frame : Sampling {
    uint8_t* target = nullptr;  // first destination pixel (top, left)
    int64_t pitch = 0;
    int bytesPerPixel = 0;
};

// Sheet row pointer of the frame's row r (r already truncated, >= 0).
inline const uint8_t* SourceRow(const Sampling& f, int32_t r)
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

// from with step added n times over, one addition at a time, as the row and
// column loops step through a sprite (a product rounds differently). The
// first is the plain loop, the reference. The second gives the same double
// from a per-thread store of the sums each from and step have needed: a
// crowd's sprites are set up again in each band they reach into, that many
// rows in, and the heights of a crowd's sprites are few.
double AddedSteps(double from, double step, int64_t n);
double KeptAddedSteps(double from, double step, int64_t n);

// Per destination column, the nearest source column (offset 0.5, Draw) or the
// box's first column (offset 0, DrawFiltered, with one more entry for the
// last box's end); per-thread scratch, valid until the thread's next call.
std::vector<int32_t>& SourceColumns(const Sampling& f, double offset, int32_t extra);

// The nearest source columns (SourceColumns(f, 0.5, 0)) and, for each sheet
// column from the first of them to one past the last, the first destination
// column that samples it or one to its right. A crowd draws the same few
// hundred samplings (sizes and frames of a sheet) frame after frame: each
// thread keeps the ones it drew last, keyed on every field they follow from.
// Valid until the thread's next call.
struct NearestColumns {
    const int32_t* columns;
    const int32_t* starts;
};
NearestColumns KeptNearestColumns(const Sampling& f);

// The tinted colour of every palette index (0 for the two special ones);
// tintRow: the 256 tinted values of the sprite's tint, by channel.
void BuildColours(uint32_t* colour, const uint8_t* palette, const uint8_t* tintRow);

// The box filter's arithmetic, one formula for every path that filters
// (the kernels, the running totals, the kept work).
//
// Exact quotients n / d by one multiplication: with m = floor(2^32 / d) + 1,
// (n * m) >> 32 equals n / d whenever n * d < 2^32, which holds for every sum
// of a box of at most kFastBox pixels (n is at most 255 * d). Larger boxes
// divide.
inline constexpr uint32_t kFastBox = 2048;
struct Reciprocals {
    uint64_t of[kFastBox + 1];
    constexpr Reciprocals() : of()
    {
        for (uint32_t d = 1; d <= kFastBox; ++d) {
            of[d] = (uint64_t{1} << 32) / d + 1;
        }
    }
};
inline constexpr Reciprocals kReciprocals;

// Division by one box's total d, by its reciprocal where d <= kFastBox.
class BoxDivisor {
public:
    explicit BoxDivisor(uint64_t d) : d_(d), m_(d <= kFastBox ? kReciprocals.of[d] : 0) {}
    uint64_t operator()(uint64_t n) const { return m_ != 0 ? (n * m_) >> 32 : n / d_; }

    // For kept work: a total from 2 to kFastBox has a reciprocal below 2^32,
    // kept in its place (KeptDivisor).
    uint32_t Reciprocal() const { return static_cast<uint32_t>(m_); }

private:
    uint64_t d_;
    uint64_t m_;
};

// The same division by a kept reciprocal of a total from 2 to kFastBox.
class KeptDivisor {
public:
    explicit KeptDivisor(uint32_t m) : m_(m) {}
    uint64_t operator()(uint64_t n) const { return (n * m_) >> 32; }

private:
    uint64_t m_;
};

// Sums of up to kFastBox pixels packed three to a 64-bit word, one lane of
// kLane bits each: colours (blue, green, red; at most 255 * 2048 < 2^21) and
// counts (palette, transparent, shadow). No lane carries into the next.
inline constexpr int kLane = 21;
inline constexpr uint64_t kLaneMask = (uint64_t{1} << kLane) - 1;

inline constexpr uint64_t PackLanes(uint64_t a, uint64_t b, uint64_t c)
{
    return a | (b << kLane) | (c << (2 * kLane));
}

// What one box of sheet pixels holds: the palette colours summed (blue,
// green, red), and how many of its pixels are palette, transparent and
// shadow pixels.
struct BoxSums {
    uint64_t colour[3] = {0, 0, 0};
    uint64_t sprite = 0;
    uint64_t clear = 0;
    uint64_t shadow = 0;
    uint64_t Total() const { return sprite + clear + shadow; }
    bool OnlyClear() const { return clear == Total(); }
    bool OnlySprite() const { return sprite == Total(); }
    bool OnlyShadow() const { return shadow == Total(); }

    static BoxSums FromLanes(uint64_t colours, uint64_t counts)
    {
        BoxSums s;
        s.colour[0] = colours & kLaneMask;
        s.colour[1] = (colours >> kLane) & kLaneMask;
        s.colour[2] = colours >> (2 * kLane);
        s.sprite = counts & kLaneMask;
        s.clear = (counts >> kLane) & kLaneMask;
        s.shadow = counts >> (2 * kLane);
        return s;
    }
};

// Per sheet byte, the count it adds to as packed lanes: palette, transparent
// or shadow.
struct BoxCounts {
    uint64_t of[256];
    constexpr BoxCounts() : of()
    {
        for (int p = 0; p < 256; ++p) {
            of[p] = p == TransparentIndex ? PackLanes(0, 1, 0)
                    : p == ShadowIndex    ? PackLanes(0, 0, 1)
                                          : PackLanes(1, 0, 0);
        }
    }
};
inline constexpr BoxCounts kBoxCounts;

// Sums of at most kNarrowBox pixels packed four to a word in 16-bit lanes:
// blue, green and red (at most 255 * 255), then the transparent count in the
// low byte of the top lane and the shadow count in its high byte. A box's
// sum in these lanes is one addition per pixel; the difference of two
// running totals of them is the sum of the columns between, whatever the
// totals carried into their upper lanes on the way (the words add modulo
// 2^64, and the box's own lanes do not overflow).
inline constexpr uint32_t kNarrowBox = 255;
inline constexpr int kNarrowLane = 16;
inline constexpr uint64_t kNarrowClear = uint64_t{1} << 48;
inline constexpr uint64_t kNarrowShadow = uint64_t{1} << 56;

// What summing one frame's boxes reads: the sheet row of every frame row
// (SourceRow), and per sheet byte its palette colour as packed lanes (0 for
// the two special indices), so that a box is summed by two lookups and two
// additions per pixel; and per sheet byte its narrow lanes (colour or count).
struct BoxSource {
    const Sampling* frame = nullptr;
    const uint8_t* const* rows = nullptr;
    const uint64_t* colour = nullptr;
    const uint64_t* narrow = nullptr;
};

// The frame's box source; per-thread scratch (the colours are kept per
// palette and checked against its bytes), valid until the thread's next call.
BoxSource MakeBoxSource(const Sampling& f);

// The sums of a box of more than kFastBox pixels, one count at a time.
BoxSums SumLargeBox(const Sampling& f, int32_t x0, int32_t x1, int32_t y0, int32_t y1);

// The sums of the box of sheet columns x0..x1 and frame rows y0..y1 (both
// ends included, already truncated). Every filtering path sums its boxes
// here, or with the same lanes as running totals that neighbouring boxes
// share.
[[gnu::always_inline]] inline BoxSums SumBox(const BoxSource& b, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    const uint64_t pixels = (uint64_t(x1 - x0) + 1) * (uint64_t(y1 - y0) + 1);
    if (pixels > kFastBox) {
        return SumLargeBox(*b.frame, x0, x1, y0, y1);
    }
    uint64_t colour = 0;
    uint64_t count = 0;
    for (int32_t y = y0; y <= y1; ++y) {
        const uint8_t* source = b.rows[y];
        for (int32_t x = x0; x <= x1; ++x) {
            colour += b.colour[source[x]];
            count += kBoxCounts.of[source[x]];
        }
    }
    return BoxSums::FromLanes(colour, count);
}

// The boxes of one destination row (all over frame rows y0..y1), summed
// left to right: neighbouring boxes share their edge column, so a box that
// starts where the one summed before it ended takes that column's sums from
// it. Integer sums in any order are the same sums, and no partial sum of a
// box of at most kFastBox pixels can overflow a lane.
class RowBoxes {
public:
    RowBoxes(const BoxSource& box, int32_t y0, int32_t y1) : box_(box), y0_(y0), y1_(y1) {}

    [[gnu::always_inline]] BoxSums Sum(int32_t x0, int32_t x1)
    {
        const uint64_t rows = uint64_t(y1_ - y0_) + 1;
        if ((uint64_t(x1 - x0) + 1) * rows > kFastBox) {
            return SumBox(box_, x0, x1, y0_, y1_);
        }
        return SumFast(x0, x1);
    }

    // Sum of a box known to hold at most kFastBox pixels.
    [[gnu::always_inline]] BoxSums SumFast(int32_t x0, int32_t x1)
    {
        uint64_t colour = 0;
        uint64_t count = 0;
        int32_t x = x0;
        if (x0 == lastX_) {
            colour = lastColour_;
            count = lastCount_;
            ++x;
        }
        for (; x <= x1; ++x) {
            uint64_t columnColour = 0;
            uint64_t columnCount = 0;
            for (int32_t y = y0_; y <= y1_; ++y) {
                const uint8_t p = box_.rows[y][x];
                columnColour += box_.colour[p];
                columnCount += kBoxCounts.of[p];
            }
            colour += columnColour;
            count += columnCount;
            lastX_ = x;
            lastColour_ = columnColour;
            lastCount_ = columnCount;
        }
        return BoxSums::FromLanes(colour, count);
    }

private:
    const BoxSource& box_;
    int32_t y0_;
    int32_t y1_;
    int32_t lastX_ = -1;
    uint64_t lastColour_ = 0;
    uint64_t lastCount_ = 0;
};

// A filtered channel is ClampTable[sprite part + background part]: the sprite
// part the tinted average of the box's palette colours over all its pixels
// (0 without any), the background part the destination byte under it, whole
// for a transparent pixel and halved for a shadow, averaged likewise.
template <typename Divisor>
inline uint32_t SpritePart(uint64_t sum, uint64_t sprite, const Divisor& total, const uint8_t* tintRow)
{
    return sprite != 0 ? tintRow[total(sum)] : 0;
}

template <typename Divisor>
inline uint32_t BackgroundPart(uint64_t clear, uint64_t shadow, const Divisor& total, uint32_t under)
{
    return static_cast<uint32_t>(total(clear * under + shadow * (under >> 1)));
}

inline uint8_t FilteredChannel(uint32_t spritePart, uint32_t backgroundPart)
{
    return ClampTable[spritePart + backgroundPart];
}

// The three channels of one filtered pixel, written over the bytes at d. A
// box of palette pixels only has no background part. (Forced inline, as is
// SumBox: called for nearly every pixel, the sums stay in registers.)
template <typename Divisor = BoxDivisor>
[[gnu::always_inline]] inline void FilterPixel(uint8_t* d, const BoxSums& s, const uint8_t* tintRow)
{
    const Divisor total(s.Total());
    if (s.OnlySprite()) {
        const uint32_t blue = tintRow[total(s.colour[0])];
        const uint32_t green = tintRow[total(s.colour[1])];
        const uint32_t red = tintRow[total(s.colour[2])];
        d[0] = FilteredChannel(blue, 0);
        d[1] = FilteredChannel(green, 0);
        d[2] = FilteredChannel(red, 0);
        return;
    }
    const uint32_t blue = SpritePart(s.colour[0], s.sprite, total, tintRow);
    const uint32_t green = SpritePart(s.colour[1], s.sprite, total, tintRow);
    const uint32_t red = SpritePart(s.colour[2], s.sprite, total, tintRow);
    const uint32_t under[3] = {d[0], d[1], d[2]};
    d[0] = FilteredChannel(blue, BackgroundPart(s.clear, s.shadow, total, under[0]));
    d[1] = FilteredChannel(green, BackgroundPart(s.clear, s.shadow, total, under[1]));
    d[2] = FilteredChannel(red, BackgroundPart(s.clear, s.shadow, total, under[2]));
}

// The entries (PendingBlend, SpriteView.h) of a pixel whose box s blends
// with what is below: one for a box of at most kNarrowBox pixels, four for a
// larger one. Writes them from out on and answers where they end.
inline PendingBlend* ListBlend(PendingBlend* out, uint8_t* pixel, const BoxSums& s, const uint8_t* tintRow)
{
    const uint64_t total = s.Total();
    const BoxDivisor divisor(total);
    const uint64_t parts = SpritePart(s.colour[0], s.sprite, divisor, tintRow) |
                           (SpritePart(s.colour[1], s.sprite, divisor, tintRow) << 8) |
                           (SpritePart(s.colour[2], s.sprite, divisor, tintRow) << 16);
    if (total <= kNarrowBox) {
        *out = PendingBlend{pixel, s.clear | (s.shadow << 16) | (parts << 32) | (total << 56)};
        return out + 1;
    }
    out[0] = PendingBlend{pixel, parts << 32};
    out[1] = PendingBlend{nullptr, s.clear};
    out[2] = PendingBlend{nullptr, s.shadow};
    out[3] = PendingBlend{nullptr, total};
    return out + 4;
}

enum RunKind : int32_t { kSolid, kHalve, kBlend };

// A run of destination columns of one row that all do the same kind of
// thing; `data` indexes the entry's data (one colour per column for kSolid;
// for kBlend three words per column: the sprite part of the three channels,
// the box's transparent and shadow counts (16 bits each), and the reciprocal
// of its total (BoxDivisor::Reciprocal, for a KeptDivisor)).
struct Run {
    int32_t x;
    int32_t n;
    int32_t kind;
    uint32_t data;
};

// Work kept for one drawing (SpriteCache.h): per destination row i, the runs
// rowStart[i] .. rowStart[i + 1] - 1.
struct KeptSprite {
    const Run* runs = nullptr;
    const uint32_t* data = nullptr;
    const uint32_t* rowStart = nullptr;
};

// What the sprites drawn so far in a front-to-back pass over rows of a
// surface have left for the sprites behind them, one byte per pixel: the
// number of shadows over the pixel (at most 8, below kSettled) and kSettled
// once its colour is known. `state` points at the state of the frame's first
// destination pixel; rows are `pitch` bytes apart.
struct Coverage {
    uint8_t* state = nullptr;
    int64_t pitch = 0;
    // DrawFiltered only: for a settled pixel, the drawing-order number of the
    // sprite that settled it (same layout as state), and this sprite's number.
    uint32_t* owner = nullptr;
    uint32_t order = 0;
    // kBoxesSettle widens these to hold every pixel left to blend (frame
    // rows and columns, ends exclusive); kBoxesOver visits only the columns
    // from blendLeft to blendRight - 1.
    int32_t blendTop = 0;
    int32_t blendBottom = 0;
    int32_t blendLeft = 0;
    int32_t blendRight = 0;
    // How many pixels of each tile of kTileSize by kTileSize pixels of the
    // band are settled, tiles a row of them apart (SettledTileCount); null
    // where nobody keeps the counts. The frame's first pixel is at row
    // bandRow, column bandColumn of the band, which is bandRows rows of
    // bandWidth pixels.
    uint8_t* tiles = nullptr;
    int64_t tilePitch = 0;
    int32_t bandRow = 0;
    int32_t bandColumn = 0;
    int32_t bandRows = 0;
    int32_t bandWidth = 0;
    // One bit per pixel of the band, set once the pixel is settled (band
    // column x is bit x % 64 of word x / 64 of its row), rows bitPitch words
    // apart (SettledBitWords); null where nobody keeps them. A sprite's row
    // is clipped to the runs still open in it before any of its pixels, or
    // its sheet row, is read. Same place in the band as the tiles.
    uint64_t* settledBits = nullptr;
    int64_t bitPitch = 0;
    // kBoxesSettle with settled bits: where it lists the pixels it leaves to
    // blend, or null (PendingBlend, SpriteView.h).
    PendingBlends* pending = nullptr;
};
inline constexpr uint8_t kSettled = 0x80;
// One in every byte of a word; times a byte, that byte in all eight.
inline constexpr uint64_t kEveryByte = 0x0101010101010101u;
// Eight state bytes in a row all settled.
inline constexpr uint64_t kAllSettled = kEveryByte * kSettled;
inline constexpr int32_t kTileSize = 8;
inline constexpr uint8_t kMostShadows = 8;

// A pixel as a 32-bit word, blue in the low byte: the fourth byte (kept by
// every drawing), one in each colour byte, and what is left of the colour
// bytes after a shift right by one (a shadow).
inline constexpr uint32_t kFourthByte = 0xFF000000u;
inline constexpr uint32_t kEachColourByte = 0x010101u;
inline constexpr uint32_t kHalvedColours = 0x7Fu * kEachColourByte;

// The three colour bytes of v, each shifted right by `shadows` (0 to 8).
inline uint32_t Darken(uint32_t v, uint32_t shadows)
{
    return shadows >= kMostShadows ? 0u : (v >> shadows) & ((0xFFu >> shadows) * kEachColourByte);
}

// What one sprite's drawing does, as the set-up chose it.
struct SpriteJob {
    // kNearestUnder: Draw of a sprite that lies under every sprite drawn
    // before it (a front-to-back pass, Coverage above).
    // kBoxesSettle: the front-to-back pass of DrawFiltered, which settles the
    // pixels whose box holds palette pixels only (their colour does not
    // depend on what is below); kBoxesOver: the back-to-front pass after it,
    // which blends the sprite's other boxes over the pixels it shows in.
    enum Kind { kNearest, kBoxes, kKept, kNearestUnder, kBoxesSettle, kBoxesOver };
    Kind kind = kNearest;
    // kNearest: the source column of every destination column; kBoxes: the
    // box edges, width + 1 of them (SourceColumns).
    const int32_t* columns = nullptr;
    const uint8_t* tintRow = nullptr;  // tintRows of the sprite's tint
    // kNearestUnder: the tinted colour of every palette index
    // (TintedPalettes), or null: each pixel's is worked out from tintRow.
    const uint32_t* colours = nullptr;
    // kNearestUnder: the columns' starts (KeptNearestColumns, with columns).
    const int32_t* starts = nullptr;
    KeptSprite kept;                   // kKept
    Coverage coverage;                 // kNearestUnder
};

// Draws the frame as the job says into the frame's target. The only place the
// pixel size is chosen: every kernel is built for 3 and for 4 bytes. True
// after kBoxesSettle when the sprite still has boxes to blend where nothing
// in front of it settled the pixel (it needs the kBoxesOver pass); false
// otherwise.
bool DrawSprite(const Frame& f, SpriteJob& job);

// The second pass of a filtered crowd from what the first one listed:
// FilterPixel's blend of each entry's box over its pixel. The first is built
// from SSE2 operations where the compiler has them; the second is the plain
// arithmetic, the reference the first is tested against.
void BlendPendingPixels(const PendingBlend* first, const PendingBlend* end);
void BlendPendingPixelsPlain(const PendingBlend* first, const PendingBlend* end);

// True when every pixel of the frame's destination is settled in c: by
// looking at every state byte (AllSettled), or first at the tiles' counts and
// at the state bytes only of the tiles some of whose pixels are settled
// (AllSettledByTiles, which needs c.tiles). The two give the same answer.
bool AllSettled(const Frame& f, const Coverage& c);
bool AllSettledByTiles(const Frame& f, const Coverage& c);
// The same answer from the settled bits (needs c.settledBits).
bool AllSettledByBits(const Frame& f, const Coverage& c);
// The same for width x height pixels from row bandRow, column bandColumn of
// a band's settled bits, rows bitPitch words apart: what AllSettledByBits
// reads of the frame and the coverage, passed as they are (a sprite's
// hidden test asks before anything else of it is worked out).
bool AllSettledInBits(const uint64_t* bits, int64_t bitPitch, int32_t bandRow, int32_t bandColumn,
                      int32_t width, int32_t height);

// The first band column from x to end - 1 whose settled bit is clear
// (NextOpen) or set (NextSettled) in the row of bits; end when there is none.
inline int32_t NextOpen(const uint64_t* bits, int32_t x, int32_t end)
{
    while (x < end) {
        const uint64_t open = ~bits[x >> 6] >> (x & 63);
        if (open != 0) {
            x += std::countr_zero(open);
            return x < end ? x : end;
        }
        x = (x | 63) + 1;
    }
    return end;
}

inline int32_t NextSettled(const uint64_t* bits, int32_t x, int32_t end)
{
    while (x < end) {
        const uint64_t settled = bits[x >> 6] >> (x & 63);
        if (settled != 0) {
            x += std::countr_zero(settled);
            return x < end ? x : end;
        }
        x = (x | 63) + 1;
    }
    return end;
}

}  // namespace sprite

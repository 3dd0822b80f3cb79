#include "gfx/SpriteView.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gfx/SpriteCache.h"
#include "gfx/SpriteKernels.h"
#include "gfx/TintedPalettes.h"
#include "surfaces/ZOvo.h"
#include "pictures/Image.h"

using sprite::Frame;

namespace {

// One entry of TintTable, computed in double precision and truncated.
constexpr uint8_t TintEntry(int channel, int tint)
{
    double v = channel * (tint * (1.0 / 510) + 1);
    if (v < 0) {
        v = 0;
    } else if (v > 255) {
        v = 255;
    }
    return static_cast<uint8_t>(v);
}

constexpr std::array<uint8_t, 65536> MakeTintTable()
{
    std::array<uint8_t, 65536> table{};
    for (int c = 0; c < 256; ++c) {
        for (int t = 0; t < 256; ++t) {
            table[static_cast<size_t>(c * 256 + t)] = TintEntry(c, t);
        }
    }
    return table;
}

constexpr std::array<uint8_t, 512> MakeClampTable()
{
    std::array<uint8_t, 512> table{};
    for (int i = 0; i < 512; ++i) {
        table[static_cast<size_t>(i)] = static_cast<uint8_t>(i < 255 ? i : 255);
    }
    return table;
}

// TintTable with its indices swapped (see SpriteKernels.h).
constexpr std::array<uint8_t, 65536> SwapIndices(const std::array<uint8_t, 65536>& table)
{
    std::array<uint8_t, 65536> swapped{};
    for (size_t c = 0; c < 256; ++c) {
        for (size_t t = 0; t < 256; ++t) {
            swapped[t * 256 + c] = table[c * 256 + t];
        }
    }
    return swapped;
}

}  // namespace

constexpr std::array<uint8_t, 65536> TintTable = MakeTintTable();
constexpr std::array<uint8_t, 512> ClampTable = MakeClampTable();
constexpr std::array<uint8_t, 65536> sprite::tintRows = SwapIndices(TintTable);

void BuildDrawTables(uint8_t (&tint)[65536], uint8_t (&clamp)[512])
{
    for (int c = 0; c < 256; ++c) {
        for (int t = 0; t < 256; ++t) {
            tint[c * 256 + t] = TintEntry(c, t);
        }
    }
    for (int i = 0; i < 512; ++i) {
        clamp[i] = static_cast<uint8_t>(i < 255 ? i : 255);
    }
}

namespace {

using bitmap::Magnitude;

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

// The drawing set-up: the source steps, the clipping to the surface and to
// the target's rows, and the frame's place in the sheet. A cut on the left or
// top moves the first source position as far as the cut columns or rows would
// have taken it; answers whether anything is to be drawn.
bool Prepare(const SpriteView& view, int32_t frameIndex, const Image& sheet,
             const DrawTarget& target, const Rect& dest, Frame& f)
{
    int64_t w = int64_t{dest.right} - dest.left;
    int64_t h = int64_t{dest.bottom} - dest.top;
    int64_t left = dest.left;
    int64_t top = dest.top;
    const int depth = target.bitDepth;
    if (target.bits == nullptr || (depth != 24 && depth != 32) || w <= 0 || h <= 0) {
        return false;
    }

    const int64_t columns = Magnitude(sheet.header->width);
    const int64_t rows = Magnitude(sheet.header->height);
    const bool stacked = view.frameCount > 1 && columns <= rows;

    f.xStep = (view.frameWidth - 1) / static_cast<double>(w);
    f.yStep = (view.frameHeight - 1) / static_cast<double>(h);
    f.sx0 = stacked ? 0.0 : static_cast<double>(frameIndex) * view.frameWidth;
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
    if (left + w > target.width) {
        w = target.width - left;
    }
    if (top + h > target.height) {
        h = target.height - top;
    }
    // The target's rows: the rows above them are passed over as the row loops
    // pass over a row, by one addition of the step each (not by a product,
    // which rounds differently), so that every row drawn samples the source
    // rows the whole drawing gives it.
    const int64_t first = std::max<int64_t>(top, target.firstRow);
    const int64_t end = std::min<int64_t>(top + h, target.endRow);
    if (w <= 0 || end <= first) {
        return false;
    }
    f.sy = sprite::KeptAddedSteps(f.sy, f.yStep, first - top);
    top = first;
    h = end - first;
    // The target's columns likewise: each column passed over adds the step
    // once, as the column loops do, so the first column drawn samples what
    // the whole drawing samples there.
    const int64_t firstColumn = std::max<int64_t>(left, target.firstColumn);
    const int64_t endColumn = std::min<int64_t>(left + w, target.endColumn);
    if (endColumn <= firstColumn) {
        return false;
    }
    f.sx0 = sprite::AddedSteps(f.sx0, f.xStep, firstColumn - left);
    left = firstColumn;
    w = endColumn - firstColumn;

    f.bytesPerPixel = (depth + 1) / 8;
    f.pitch = target.pitch;
    f.target = target.bits + top * target.pitch + left * f.bytesPerPixel;
    f.width = static_cast<int32_t>(w);
    f.height = static_cast<int32_t>(h);
    f.pixels = view.pixels;
    f.palette = sheet.palette;
    f.rowBytes = view.rowBytes;
    f.lastColumn = static_cast<int32_t>(columns - 1);
    f.lastSheetRow = static_cast<int32_t>(rows - 1);
    f.lastFrameRow = view.frameHeight - 1;
    f.frameBase = stacked ? rows - (int64_t{frameIndex} + 1) * view.frameHeight : 0;
    return true;
}

// Draw and DrawFiltered of one sheet's frame: from the sheet's kept work when
// there is some for this drawing, else by the kernel of the operation.
void DrawFrame(const SpriteView& view, const Image& image, int32_t frameIndex,
               const DrawTarget& target, const Rect& dest, uint8_t tint, bool filtered)
{
    Frame f;
    if (!Prepare(view, frameIndex, image, target, dest, f)) {
        return;
    }
    sprite::SpriteJob job;
    job.tintRow = sprite::tintRows.data() + tint * 256;
    if (sprite::FindKept(image, f, tint, filtered, job.kept)) {
        job.kind = sprite::SpriteJob::kKept;
    } else if (filtered) {
        // Column j's box runs from trunc(sx) to trunc(sx + xStep), and
        // sx + xStep is the next column's accumulated sx: one list of edges.
        job.kind = sprite::SpriteJob::kBoxes;
        job.columns = sprite::SourceColumns(f, 0.0, 1).data();
    } else {
        job.kind = sprite::SpriteJob::kNearest;
        job.columns = sprite::SourceColumns(f, 0.5, 0).data();
    }
    sprite::DrawSprite(f, job);
}

// True when the settled bits of the band (target's rows) say that every
// pixel the sprite would be drawn into is settled: the pixels Prepare would
// clip dest to, found from the rectangle alone, before any of the set-up.
// False when there are none (Prepare then answers).
bool HiddenInBand(const DrawTarget& target, const Rect& dest, const uint64_t* bits)
{
    const int64_t top = std::max<int64_t>({dest.top, 0, target.firstRow});
    const int64_t bottom = std::min<int64_t>({dest.bottom, target.height, target.endRow});
    const int64_t left = std::max<int64_t>({dest.left, 0, target.firstColumn});
    const int64_t right = std::min<int64_t>({dest.right, target.width, target.endColumn});
    if (top >= bottom || left >= right) {
        return false;
    }
    const int64_t bitPitch = (int64_t{target.width} + 63) / 64;
    return sprite::AllSettledInBits(bits, bitPitch, static_cast<int32_t>(top - target.firstRow),
                                    static_cast<int32_t>(left), static_cast<int32_t>(right - left),
                                    static_cast<int32_t>(bottom - top));
}

// A pass of a front-to-back drawing into rows whose coverage the caller
// keeps (kNearestUnder, kBoxesSettle or kBoxesOver); the kernel's answer.
// area: kBoxesSettle puts there the pixels left to blend, in the target's
// coordinates; kBoxesOver blends within it only.
bool DrawFrameCrowded(const SpriteView& view, const Image& image, int32_t frameIndex,
                      const DrawTarget& target, const Rect& dest, uint8_t tint,
                      sprite::SpriteJob::Kind kind, uint8_t* coverage, uint8_t* tiles,
                      uint64_t* bits, uint32_t* owner, uint32_t order, Rect* area,
                      PendingBlends* pending = nullptr)
{
    const bool over = kind == sprite::SpriteJob::kBoxesOver;
    DrawTarget rows = target;
    if (over) {
        // Only the area's rows: Prepare starts them where the whole drawing
        // has them, as it does for a band.
        rows.firstRow = std::max(target.firstRow, area->top);
        rows.endRow = std::min(target.endRow, area->bottom);
    }
    Frame f;
    if (!Prepare(view, frameIndex, image, rows, dest, f)) {
        return false;
    }
    // Where Prepare put the frame's first pixel, from the rectangle it clips
    // dest to (rather than by dividing the offset by the pitch).
    const int64_t left = std::max<int64_t>({dest.left, 0, rows.firstColumn});
    const int64_t top = std::max<int64_t>({dest.top, 0, rows.firstRow});
    const int64_t at = (top - target.firstRow) * target.width + left;
    sprite::SpriteJob job;
    job.kind = kind;
    job.tintRow = sprite::tintRows.data() + tint * 256;
    job.coverage.pitch = target.width;
    job.coverage.state = coverage + at;
    job.coverage.owner = owner != nullptr ? owner + at : nullptr;
    job.coverage.order = order;
    if (tiles != nullptr || bits != nullptr) {
        job.coverage.tiles = tiles;
        job.coverage.tilePitch = (target.width + sprite::kTileSize - 1) / sprite::kTileSize;
        job.coverage.settledBits = bits;
        job.coverage.pending = bits != nullptr ? pending : nullptr;
        job.coverage.bitPitch = (target.width + 63) / 64;
        job.coverage.bandRow = static_cast<int32_t>(top - target.firstRow);
        job.coverage.bandColumn = static_cast<int32_t>(left);
        job.coverage.bandRows = target.endRow - target.firstRow;
        job.coverage.bandWidth = target.width;
    }
    if (over) {
        job.coverage.blendLeft = static_cast<int32_t>(std::max<int64_t>(area->left - left, 0));
        job.coverage.blendRight =
            static_cast<int32_t>(std::min<int64_t>(area->right - left, f.width));
        if (job.coverage.blendLeft >= job.coverage.blendRight) {
            return false;
        }
    }
    // In a crowd many sprites lie wholly under others: those cost one look at
    // the coverage and none of the set-up. (The second pass draws only where
    // pixels are not settled by what is in front, so it cannot skip so.)
    // (With the settled bits that look came before the set-up.)
    if (!over && bits == nullptr &&
        (tiles != nullptr ? sprite::AllSettledByTiles(f, job.coverage) : sprite::AllSettled(f, job.coverage))) {
        return false;
    }
    if (kind == sprite::SpriteJob::kNearestUnder) {
        const sprite::NearestColumns columns = sprite::KeptNearestColumns(f);
        job.columns = columns.columns;
        job.starts = columns.starts;
        job.colours = sprite::TintedPalettes::Shared().Find(f.palette, tint);
    } else {
        job.columns = sprite::SourceColumns(f, 0.0, 1).data();
    }
    const bool answer = sprite::DrawSprite(f, job);
    if (answer && kind == sprite::SpriteJob::kBoxesSettle) {
        const sprite::Coverage& c = job.coverage;
        *area = Rect{static_cast<int32_t>(left + c.blendLeft), static_cast<int32_t>(top + c.blendTop),
                     static_cast<int32_t>(left + c.blendRight),
                     static_cast<int32_t>(top + c.blendBottom)};
    }
    return answer;
}

// The drawing into a whole surface: one access session for the sprite.
void DrawView(const SpriteView& view, ZOvo& target, const Rect& dest, uint8_t tint, bool filtered)
{
    const Image* image = DrawableSheet(view);
    if (image == nullptr) {
        return;
    }
    DrawTarget whole;
    whole.width = target.GetWidth();
    whole.height = target.GetHeight();
    whole.bitDepth = target.GetBitDepth();
    whole.pitch = target.GetPitch();
    target.Access();
    whole.bits = target.GetPtr();
    whole.firstRow = 0;
    whole.endRow = whole.height;
    DrawFrame(view, *image, view.frameIndex, whole, dest, tint, filtered);
    target.EndAccess();
}

}  // namespace

void DrawSpriteRows(const SpriteView& view, int32_t frameIndex, const DrawTarget& target,
                    const Rect& dest, uint8_t tint, bool filtered)
{
    if (const Image* image = DrawableSheet(view); image != nullptr) {
        DrawFrame(view, *image, frameIndex, target, dest, tint, filtered);
    }
}

void DrawSpriteRowsUnder(const SpriteView& view, int32_t frameIndex, const DrawTarget& target,
                         const Rect& dest, uint8_t tint, uint8_t* coverage, uint8_t* settledTiles,
                         uint64_t* settledBits)
{
    // The hidden test comes first of all: it needs neither the view nor
    // the sheet, whose fields would only be read to be passed over.
    if (settledBits != nullptr && HiddenInBand(target, dest, settledBits)) {
        return;
    }
    if (const Image* image = DrawableSheet(view); image != nullptr) {
        DrawFrameCrowded(view, *image, frameIndex, target, dest, tint,
                         sprite::SpriteJob::kNearestUnder, coverage, settledTiles, settledBits,
                         nullptr, 0, nullptr);
    }
}

bool SettleFilteredRows(const SpriteView& view, int32_t frameIndex, const DrawTarget& target,
                        const Rect& dest, uint8_t tint, uint8_t* coverage, uint8_t* settledTiles,
                        uint32_t* owner, uint32_t order, Rect& blendArea, uint64_t* settledBits,
                        PendingBlends* pending)
{
    if (settledBits != nullptr && HiddenInBand(target, dest, settledBits)) {
        return false;
    }
    const Image* image = DrawableSheet(view);
    return image != nullptr && DrawFrameCrowded(view, *image, frameIndex, target, dest, tint,
                                                sprite::SpriteJob::kBoxesSettle, coverage,
                                                settledTiles, settledBits, owner, order, &blendArea,
                                                pending);
}

void BlendPending(const PendingBlend* first, const PendingBlend* end)
{
    sprite::BlendPendingPixels(first, end);
}

void BlendFilteredRows(const SpriteView& view, int32_t frameIndex, const DrawTarget& target,
                       const Rect& dest, uint8_t tint, const uint8_t* coverage,
                       const uint32_t* owner, uint32_t order, const Rect& blendArea)
{
    if (const Image* image = DrawableSheet(view); image != nullptr) {
        // The pass only reads the coverage and the area.
        Rect area = blendArea;
        DrawFrameCrowded(view, *image, frameIndex, target, dest, tint, sprite::SpriteJob::kBoxesOver,
                         const_cast<uint8_t*>(coverage), nullptr, nullptr, const_cast<uint32_t*>(owner),
                         order, &area);
    }
}

size_t SettledTileCount(const DrawTarget& target)
{
    if (target.width <= 0 || target.endRow <= target.firstRow) {
        return 0;
    }
    const size_t across = (static_cast<size_t>(target.width) + sprite::kTileSize - 1) / sprite::kTileSize;
    const size_t down =
        (static_cast<size_t>(target.endRow - target.firstRow) + sprite::kTileSize - 1) / sprite::kTileSize;
    return across * down;
}

size_t SettledBitWords(const DrawTarget& target)
{
    if (target.width <= 0 || target.endRow <= target.firstRow) {
        return 0;
    }
    return (static_cast<size_t>(target.width) + 63) / 64 * static_cast<size_t>(target.endRow - target.firstRow);
}

namespace {

#if defined(__SSE2__)
// Of the 64 states of a row of width pixels from column base, one bit each
// for those that are not zero, looked at sixteen at a time where `wanted`
// asks for any of them (bits past the row's end are clear).
inline uint64_t Shadowed(const uint8_t* state, int32_t base, int32_t width, uint64_t wanted)
{
    const __m128i zero = _mm_setzero_si128();
    uint64_t found = 0;
    for (int32_t q = 0; q < 4; ++q) {
        const int32_t at = base + 16 * q;
        if (((wanted >> (16 * q)) & 0xFFFFu) == 0 || at >= width) {
            continue;
        }
        uint32_t mask = 0;
        if (at + 16 <= width) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + at));
            mask = ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) & 0xFFFFu;
        } else {
            for (int32_t k = 0; at + k < width; ++k) {
                mask |= uint32_t{state[at + k] != 0} << k;
            }
        }
        found |= uint64_t{mask} << (16 * q);
    }
    return found;
}
#endif

// Darkens the 24 or 32-bit pixel d by its count of shadows.
inline void DarkenPixel(uint8_t* d, uint8_t shadows)
{
    const uint32_t old = uint32_t{d[0]} | (uint32_t{d[1]} << 8) | (uint32_t{d[2]} << 16);
    const uint32_t v = sprite::Darken(old, shadows);
    d[0] = static_cast<uint8_t>(v);
    d[1] = static_cast<uint8_t>(v >> 8);
    d[2] = static_cast<uint8_t>(v >> 16);
}

}  // namespace

void FinishCoverage(const DrawTarget& target, uint8_t* coverage, int32_t columnFirst, int32_t columnEnd,
                    const uint64_t* settledBits)
{
    const int depth = target.bitDepth;
    const int32_t first = std::max(columnFirst, 0);
    const int32_t end = std::min(columnEnd, target.width);
    if (target.bits == nullptr || (depth != 24 && depth != 32) || first >= end) {
        return;
    }
    const int b = (depth + 1) / 8;
    // A pixel's state is 0 (nothing over it), kSettled, or a count of
    // shadows 1 to 8; only the counts have any of the low seven bits set.
    constexpr uint64_t kCounts = sprite::kEveryByte * (0xFFu & ~sprite::kSettled);
    const int64_t rows = int64_t{target.endRow} - target.firstRow;
    if (settledBits != nullptr) {
        // Only the runs of open pixels, the settled ones passed over 64
        // columns at a time.
        const int64_t bitPitch = (int64_t{target.width} + 63) / 64;
        for (int64_t k = 0; k < rows; ++k) {
            uint8_t* state = coverage + k * target.width;
            uint8_t* line = target.bits + (target.firstRow + k) * target.pitch;
            const uint64_t* bits = settledBits + k * bitPitch;
#if defined(__SSE2__)
            // A word of bits at a time: its open pixels' states sixteen at a
            // time, and only the pixels that have shadows over them visited.
            for (int32_t w = first >> 6; w <= (end - 1) >> 6; ++w) {
                const int32_t base = w * 64;
                uint64_t open = ~bits[w];
                if (base < first) {
                    open &= ~uint64_t{0} << (first - base);
                }
                if (end - base < 64) {
                    open &= ~(~uint64_t{0} << (end - base));
                }
                for (uint64_t shaded = open & Shadowed(state, base, target.width, open); shaded != 0;
                     shaded &= shaded - 1) {
                    const int32_t x = base + std::countr_zero(shaded);
                    DarkenPixel(line + int64_t{x} * b, state[x]);
                }
            }
#else
            for (int32_t x = sprite::NextOpen(bits, first, end); x < end;) {
                for (const int32_t runEnd = sprite::NextSettled(bits, x, end); x < runEnd; ++x) {
                    if (state[x] != 0) {
                        DarkenPixel(line + int64_t{x} * b, state[x]);
                    }
                }
                x = sprite::NextOpen(bits, x, end);
            }
#endif
            std::memset(state + first, 0, static_cast<size_t>(end - first));
        }
        return;
    }
    for (int64_t k = 0; k < rows; ++k) {
        uint8_t* state = coverage + k * target.width;
        uint8_t* line = target.bits + (target.firstRow + k) * target.pitch;
        for (int32_t x = first; x < end; ++x) {
            if (x + 8 <= end) {
                uint64_t word;
                std::memcpy(&word, state + x, 8);
                if ((word & kCounts) == 0) {
                    x += 7;
                    continue;
                }
            }
            const uint8_t shadows = state[x];
            if ((shadows & ~sprite::kSettled) == 0) {
                continue;
            }
            DarkenPixel(line + int64_t{x} * b, shadows);
        }
        std::memset(state + first, 0, static_cast<size_t>(end - first));
    }
}

void SpriteView::Draw(ZOvo& target, const Rect& dest, uint8_t drawTint)
{
    DrawView(*this, target, dest, drawTint, false);
}

void SpriteView::DrawFiltered(ZOvo& target, const Rect& dest, uint8_t drawTint)
{
    tint = drawTint;
    DrawView(*this, target, dest, drawTint, true);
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


// The pixel kernels of the sprite drawing and what they share with its set-up
// and its kept work: the clipped sprite (Frame), the reads from the sheet,
// and the one entry point, which picks the kernels' pixel size once.
//
// Internal to the drawing code; SpriteView.h is the interface.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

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

// Per destination column, the nearest source column (offset 0.5, Draw) or the
// box's first column (offset 0, DrawFiltered, with one more entry for the
// last box's end); per-thread scratch, valid until the thread's next call.
std::vector<int32_t>& SourceColumns(const Frame& f, double offset, int32_t extra);

// The tinted colour of every palette index (0 for the two special ones);
// tintRow: the 256 tinted values of the sprite's tint, by channel.
void BuildColours(uint32_t* colour, const uint8_t* palette, const uint8_t* tintRow);

constexpr uint32_t kBlendBox = 256;
constexpr int kBlendShift = 24;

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

// Work kept for one drawing (SpriteCache.h): per destination row i, the runs
// rowStart[i] .. rowStart[i + 1] - 1.
struct KeptSprite {
    const Run* runs = nullptr;
    const uint32_t* data = nullptr;
    const uint32_t* rowStart = nullptr;
};

// What one sprite's drawing does, as the set-up chose it.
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
};
inline constexpr uint8_t kSettled = 0x80;
inline constexpr int32_t kTileSize = 8;
inline constexpr uint8_t kMostShadows = 8;

// The three colour bytes of v, each shifted right by `shadows` (0 to 8).
inline uint32_t Darken(uint32_t v, uint32_t shadows)
{
    return shadows >= 8 ? 0u : (v >> shadows) & ((0xFFu >> shadows) * 0x010101u);
}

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
    KeptSprite kept;                   // kKept
    Coverage coverage;                 // kNearestUnder
};

// Draws the frame as the job says into the frame's target. The only place the
// pixel size is chosen: every kernel is built for 3 and for 4 bytes. True
// after kBoxesSettle when the sprite still has boxes to blend where nothing
// in front of it settled the pixel (it needs the kBoxesOver pass); false
// otherwise.
bool DrawSprite(const Frame& f, SpriteJob& job);

// True when every pixel of the frame's destination is settled in c: by
// looking at every state byte (AllSettled), or first at the tiles' counts and
// at the state bytes only of the tiles some of whose pixels are settled
// (AllSettledByTiles, which needs c.tiles). The two give the same answer.
bool AllSettled(const Frame& f, const Coverage& c);
bool AllSettledByTiles(const Frame& f, const Coverage& c);

}  // namespace sprite

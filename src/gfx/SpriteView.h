// Sprite sheets and their drawing into a surface, and the lookup tables the
// drawing uses.
//
// A sheet is an 8-bit Image with a palette. Index 253 is transparent, 248 is
// a drop shadow (halves what is below), every other index is a palette colour
// brightened by the sprite's tint. A sheet wider than tall holds its frames
// side by side: frame k is columns k * frameWidth .. (k + 1) * frameWidth - 1
// of stored rows 0 .. frameHeight - 1.
//
// A sheet not wider than tall holds its frames stacked, frame 0 at the top of
// the picture, as the picture reads from top to bottom (the way a side-by-side
// sheet reads from left to right). The sheet's rows are stored bottom-up, so
// frame k is stored rows R - (k + 1) * frameHeight .. R - k * frameHeight - 1
// (R = the sheet's rows); rows left over by the division lie below the last
// frame. Inside a frame the rows keep the sheet's order, so a frame looks the
// same whichever way its sheet is laid out.
//
// Reads never leave the sheet: a source position or filter box past the
// sheet's last column, or past the frame's rows, reads the nearest pixel
// inside.
//
// The drawing keeps, per sheet, what a drawing it sees again and again works
// out per destination pixel, keyed on everything that work depends on and
// checked against the sheet's bytes before each use, so kept work only ever
// gives the bytes a fresh drawing would. Each thread keeps its own work, so
// sheets may be drawn from several threads; the pictures are only read.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/PlatformTypes.h"

class Image;
class ZOvo;

inline constexpr uint8_t TransparentIndex = 253;
inline constexpr uint8_t ShadowIndex = 248;

// [channel * 256 + tint] = min(255, trunc(channel * (1 + tint / 510))).
extern const std::array<uint8_t, 65536> TintTable;
// [i] = min(i, 255) for i in 0..511.
extern const std::array<uint8_t, 512> ClampTable;
// Both tables are built by the compiler and never written. This fills the
// same values into arrays of the caller's, computed at run time: the
// reference the built tables are checked against.
void BuildDrawTables(uint8_t (&tint)[65536], uint8_t (&clamp)[512]);

struct SpriteView {
    Image* sheet;
    uint8_t* pixels;
    uint32_t tint;  // low byte: the tint of the last DrawFiltered
    int32_t frameWidth;
    int32_t frameHeight;
    int32_t rowBytes;
    int32_t bytesPerPixel;
    int32_t frameIndex;
    int32_t frameCount;

    // Frame frameIndex scaled to dest (stored-row coordinates of the target,
    // right and bottom exclusive), nearest source pixel.
    void Draw(ZOvo& target, const Rect& dest, uint8_t tint);
    // The same with box filtering and edge blending; stores tint first.
    void DrawFiltered(ZOvo& target, const Rect& dest, uint8_t tint);
};

// The pixel memory of a surface that the caller holds open (an access session
// of its own) and the stored rows firstRow .. endRow - 1 that a drawing may
// write. Several threads draw into one surface at once, each in rows of its
// own. The columns firstColumn .. endColumn - 1 narrow it further (a damaged
// rectangle of the frame); by default every column may be written.
struct DrawTarget {
    uint8_t* bits = nullptr;
    int64_t pitch = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitDepth = 0;  // 24 or 32; anything else draws nothing
    int32_t firstRow = 0;
    int32_t endRow = 0;
    int32_t firstColumn = 0;
    int32_t endColumn = INT32_MAX;
};

// Draw (filtered false) or DrawFiltered of the view's frame frameIndex into
// the target's rows and columns: each of those pixels gets exactly the bytes
// the whole drawing gives it, and no other pixel is touched. Neither the view nor the
// sheet is written, so any number of threads may draw one view at once.
void DrawSpriteRows(const SpriteView& view, int32_t frameIndex, const DrawTarget& target,
                    const Rect& dest, uint8_t tint, bool filtered);

// The same Draw (nearest pixel) for sprites taken front to back: the sprite
// goes under every sprite drawn into the target's rows since `coverage` was
// cleared to zeros. coverage holds one byte per pixel of those rows (row r at
// coverage + (r - firstRow) * width) and says what the sprites in front have
// left; once every sprite is drawn, FinishCoverage completes the rows. The
// rows then hold exactly the bytes that drawing the same sprites back to
// front with DrawSpriteRows gives them.
//
// settledTiles, where it is not null, keeps with the coverage how many
// pixels of each tile of 8 by 8 pixels of the rows are settled (tile row
// (r - firstRow) / 8 of (width + 7) / 8 tiles, SettledTileCount of them),
// which the caller sets to zeros whenever the coverage is all zeros
// (FinishCoverage leaves them), so that a sprite wholly under what is in
// front is found so without reading all its coverage. Null looks at every
// byte of it instead; the bytes drawn are the same.
//
// settledBits, where it is not null, keeps one bit per pixel of the rows,
// set once the pixel is settled (row r - firstRow of (width + 63) / 64
// words, SettledBitWords of them, column x in bit x % 64 of word x / 64),
// which the caller sets to zeros whenever the coverage is all zeros
// (FinishCoverage leaves them too): each row of a sprite
// is then cut to the runs of pixels still open in it before anything of it
// is read, and a sprite wholly under what is in front is found so by its
// rows' bits. Null visits the pixels one by one; the bytes drawn are the
// same.
void DrawSpriteRowsUnder(const SpriteView& view, int32_t frameIndex, const DrawTarget& target,
                         const Rect& dest, uint8_t tint, uint8_t* coverage, uint8_t* settledTiles,
                         uint64_t* settledBits = nullptr);
// The number of settled counts and of settled words the target's rows need.
size_t SettledTileCount(const DrawTarget& target);
size_t SettledBitWords(const DrawTarget& target);
// DrawFiltered for sprites taken front to back, in two passes over the same
// rows, with coverage as for DrawSpriteRowsUnder and owner one 32-bit number
// per pixel laid out alike (it needs no clearing) and settledTiles as for
// DrawSpriteRowsUnder (the second pass settles nothing), settledBits likewise. `order` numbers the sprites
// in drawing order (back to front, ascending). SettleFilteredRows, front to
// back: the sprite settles the pixels where its result does not depend on
// what is below and nothing in front settled them first; true when it also
// blends with what is below somewhere, so that it takes part in the second
// pass, with blendArea set to hold those pixels (target coordinates).
// BlendFilteredRows, back to front, for those sprites only, with the area the
// first pass gave: blends the sprite where the pixel is not settled or
// settled from behind it. Then
// FinishCoverage clears the coverage, and the rows hold exactly the bytes that
// DrawSpriteRows of the same sprites back to front gives them.
//
// With settledBits the first pass may also list the pixels it leaves to
// blend (pending, appended to): a pixel a sprite's box blends over was open
// when the sprite came, so nothing in front of it settled the pixel, and the
// box's sums do not depend on the surface. The list keeps, per pixel, what
// the blend takes from the sprite: the sprite's part of each channel and the
// box's transparent and shadow counts and total. BlendPending of each
// sprite's list, back to front, then does the second pass's work without
// looking at the coverage or the sheet again, and owner may be null (nothing
// reads it).
//
// One entry: the destination pixel and one word, packed as below for a box
// of at most 255 pixels; a larger box has a total of 0 there and its
// transparent, shadow and total counts in the words of the three entries
// after it (whose pixels are null).
struct PendingBlend {
    uint8_t* pixel;
    uint64_t blend;  // transparent | shadow << 16 | (sprite parts: blue | green << 8 | red << 16) << 32 | total << 56
};
// The entries of one band's first pass, in the order the sprites came. The
// kernels append through Room and Commit, without a test per pixel; the list
// grows, and never shrinks, so a band allocates nothing once warm.
class PendingBlends {
public:
    void clear() { size_ = 0; }
    size_t size() const { return size_; }
    const PendingBlend* data() const { return entries_.data(); }
    // Where the next of at most n more entries go.
    PendingBlend* Room(size_t n)
    {
        if (entries_.size() - size_ < n) {
            entries_.resize(std::max(size_ + n, 2 * entries_.size()));
        }
        return entries_.data() + size_;
    }
    // The entries written from Room up to end are kept.
    void Commit(const PendingBlend* end) { size_ = static_cast<size_t>(end - entries_.data()); }

private:
    std::vector<PendingBlend> entries_;
    size_t size_ = 0;
};
bool SettleFilteredRows(const SpriteView& view, int32_t frameIndex, const DrawTarget& target,
                        const Rect& dest, uint8_t tint, uint8_t* coverage, uint8_t* settledTiles,
                        uint32_t* owner, uint32_t order, Rect& blendArea,
                        uint64_t* settledBits = nullptr, PendingBlends* pending = nullptr);
// Blends the listed pixels of one sprite over the surface.
void BlendPending(const PendingBlend* first, const PendingBlend* end);
void BlendFilteredRows(const SpriteView& view, int32_t frameIndex, const DrawTarget& target,
                       const Rect& dest, uint8_t tint, const uint8_t* coverage,
                       const uint32_t* owner, uint32_t order, const Rect& blendArea);
// Darkens the target's rows where the shadows in front leave the surface
// showing through, looking at columns columnFirst .. columnEnd - 1 of every
// row (which must hold every column the sprites reached), and clears those
// coverage bytes back to zeros for the next pass. With the settled bits the
// pass kept (settledBits not null), a pixel whose bit is set is settled
// whatever its coverage byte holds: a pass with the bits and no tiles leaves
// a settled pixel's byte as it was (its shadow count, or zero).
void FinishCoverage(const DrawTarget& target, uint8_t* coverage, int32_t columnFirst, int32_t columnEnd,
                    const uint64_t* settledBits = nullptr);

// Fills view over sheet as the frame loop builds its views: frameCount 15 for
// a bug sheet, 1 for a plant sheet. A sheet that holds no picture leaves the
// view empty (sheet and pixels null; drawing it draws nothing) and gives false.
bool FillSpriteView(SpriteView& view, Image& sheet, int frameCount);

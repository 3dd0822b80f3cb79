#include "gfx/SpriteView.h"

#include <cstring>
#include <vector>

#include "gfx/ZOvo.h"
#include "theme/Image.h"

uint8_t TintTable[65536];
uint8_t ClampTable[512];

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

template <int B>
void DrawRows(const Frame& f, const int32_t* column, const uint8_t* tintRow)
{
    double sy = f.sy;
    uint8_t* line = f.target;
    for (int32_t i = 0; i < f.height; ++i, line += f.pitch) {
        const uint8_t* source = SourceRow(f, TruncInto(sy + 0.5, f.lastFrameRow));
        uint8_t* d = line;
        for (int32_t j = 0; j < f.width; ++j, d += B) {
            const uint8_t p = source[column[j]];
            if (p == TransparentIndex) {
                continue;
            }
            if (p == ShadowIndex) {
                d[0] = static_cast<uint8_t>(d[0] >> 1);
                d[1] = static_cast<uint8_t>(d[1] >> 1);
                d[2] = static_cast<uint8_t>(d[2] >> 1);
                continue;
            }
            const uint8_t* entry = f.palette + p * 4;
            d[0] = tintRow[entry[0] << 8];
            d[1] = tintRow[entry[1] << 8];
            d[2] = tintRow[entry[2] << 8];
        }
        sy += f.yStep;
    }
}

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
            const uint32_t db = d[0];
            const uint32_t dg = d[1];
            const uint32_t dr = d[2];
            uint32_t sb = 0, sg = 0, sr = 0, spriteCount = 0;
            uint32_t bb = 0, bg = 0, br = 0, backgroundCount = 0;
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
            if (backgroundCount == 0) {
                // Only sprite pixels: the common inside of a sprite.
                if (spriteCount == 1) {
                    d[0] = tintRow[sb << 8];
                    d[1] = tintRow[sg << 8];
                    d[2] = tintRow[sr << 8];
                } else {
                    d[0] = tintRow[(sb / spriteCount) << 8];
                    d[1] = tintRow[(sg / spriteCount) << 8];
                    d[2] = tintRow[(sr / spriteCount) << 8];
                }
                continue;
            }
            const uint32_t total = spriteCount + backgroundCount;
            uint32_t pb = 0, pg = 0, pr = 0;
            if (spriteCount != 0) {
                pb = tintRow[(sb / total) << 8];
                pg = tintRow[(sg / total) << 8];
                pr = tintRow[(sr / total) << 8];
            }
            d[0] = ClampTable[pb + bb / total];
            d[1] = ClampTable[pg + bg / total];
            d[2] = ClampTable[pr + br / total];
        }
        sy += f.yStep;
    }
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
        std::vector<int32_t>& column = ColumnScratch(static_cast<size_t>(f.width));
        double sx = f.sx0;
        for (int32_t j = 0; j < f.width; ++j) {
            column[j] = TruncInto(sx + 0.5, f.lastColumn);
            sx += f.xStep;
        }
        const uint8_t* tintRow = TintTable + drawTint;
        if (f.bytesPerPixel == 4) {
            DrawRows<4>(f, column.data(), tintRow);
        } else {
            DrawRows<3>(f, column.data(), tintRow);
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
        // Column j's box runs from trunc(sx) to trunc(sx + xStep), and
        // sx + xStep is the next column's accumulated sx: one list of edges.
        std::vector<int32_t>& edge = ColumnScratch(static_cast<size_t>(f.width) + 1);
        double sx = f.sx0;
        for (int32_t j = 0; j <= f.width; ++j) {
            edge[j] = TruncInto(sx, f.lastColumn);
            sx += f.xStep;
        }
        const uint8_t* tintRow = TintTable + drawTint;
        if (f.bytesPerPixel == 4) {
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
    if (alike && bytesPerPixel > 0 && span > 0) {
        for (int64_t row = storedTop; row < storedBottom; ++row) {
            std::memcpy(to + row * pitch + offset, from + row * pitch + offset,
                        static_cast<size_t>(span));
        }
    }
    background.EndAccess();
    output.EndAccess();
    return alike;
}

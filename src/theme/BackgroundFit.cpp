#include "theme/BackgroundFit.h"

#include <cstdint>

#include "surfaces/ZOvo.h"
#include "pictures/Image.h"
#include "theme/ProfileReader.h"
#include "theme/ThemeLoader.h"

namespace {

// The picture as the fitting sees it: rows bottom-up, columns left to right,
// whatever order the file stored them in. A negative header height means the
// rows are stored top-down, a negative width that the columns are stored right
// to left; the sample position is mirrored into the stored position, so such
// a picture is fitted exactly like its upright twin of the same magnitudes.
struct UprightPicture {
    const Image& image;
    int32_t width;
    int32_t height;
    bool mirrorColumns;
    bool mirrorRows;

    explicit UprightPicture(const Image& picture)
        : image(picture),
          // Image refuses sides beyond bitmap::kMaxSide: the sizes fit.
          width(static_cast<int32_t>(bitmap::Magnitude(picture.header->width))),
          height(static_cast<int32_t>(bitmap::Magnitude(picture.header->height))),
          mirrorColumns(picture.header->width < 0),
          mirrorRows(picture.header->height < 0)
    {
    }

    // 0 outside the picture, as GetPixel answers.
    uint32_t At(int32_t column, int32_t row) const
    {
        if (column < 0 || row < 0 || column >= width || row >= height) {
            return 0;
        }
        return image.GetPixel(mirrorColumns ? width - 1 - column : column,
                              mirrorRows ? height - 1 - row : row);
    }
};

void PlotValue(ZOvo& surface, int32_t x, int32_t y, uint32_t value)
{
    // The four bytes of the value in memory order: blue, green, red, top.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    surface.Plot(x, y, bytes);
}

// The frame both fittings share: read the theme's background picture again,
// compute the scales and visit every surface pixel row by row with its sample
// point, accumulated by repeated addition.
template <typename PerPixel>
bool Fit(const Settings& record, ZOvo& surface, PerPixel perPixel)
{
    ProfileReader reader;
    if (!reader.Open(ThemePath(record).c_str())) {
        return false;
    }
    Image image;
    if (!image.Load(BackgroundPicturePath(reader, record).c_str()) || !image.HoldsPicture()) {
        reader.Close();
        return false;
    }
    const UprightPicture picture(image);

    const int32_t surfaceWidth = surface.GetWidth();
    const int32_t surfaceHeight = surface.GetHeight();
    if (surfaceWidth > 0 && surfaceHeight > 0) {
        const double xScale = static_cast<double>(picture.width) / surfaceWidth;
        const double yScale = static_cast<double>(picture.height) / surfaceHeight;
        double sy = 0.0;
        for (int32_t r = 0; r < surfaceHeight; ++r) {
            double sx = 0.0;
            for (int32_t c = 0; c < surfaceWidth; ++c) {
                PlotValue(surface, c, r, perPixel(picture, sx, sy));
                sx += xScale;
            }
            sy += yScale;
        }
    }
    reader.Close();
    return true;
}

OverlapRect PixelSquare(int32_t x, int32_t y)
{
    return {x - 0.5, y - 0.5, x + 0.5, y + 0.5};
}

struct Sums {
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;

    void Add(uint32_t colour, double weight)
    {
        red += ((colour >> 16) & 0xFF) * weight;
        green += ((colour >> 8) & 0xFF) * weight;
        blue += (colour & 0xFF) * weight;
    }
};

uint32_t Component(double sum)
{
    // The weights add up to at most 1, so a sum never exceeds 255 but by a
    // rounding error; the clamp only keeps such an error in its byte.
    const int32_t v = static_cast<int32_t>(sum);
    return v < 0 ? 0u : (v > 255 ? 255u : static_cast<uint32_t>(v));
}

}  // namespace

double OverlapArea(const OverlapRect& a, const OverlapRect& b)
{
    const double left = a.left > b.left ? a.left : b.left;
    const double right = a.right < b.right ? a.right : b.right;
    const double top = a.top > b.top ? a.top : b.top;
    const double bottom = a.bottom < b.bottom ? a.bottom : b.bottom;
    if (left > right || top > bottom) {
        return 0.0;
    }
    return (right - left) * (bottom - top);
}

bool FitBackgroundNearest(const Settings& record, ZOvo& surface)
{
    return Fit(record, surface, [](const UprightPicture& picture, double sx, double sy) {
        const int32_t column = static_cast<int32_t>(sx + 0.5);
        const int32_t row = static_cast<int32_t>(sy + 0.5);
        return picture.At(column, row);
    });
}

bool FitBackgroundArea(const Settings& record, ZOvo& surface)
{
    return Fit(record, surface, [](const UprightPicture& picture, double sx, double sy) {
        const int32_t x0 = static_cast<int32_t>(sx);
        const int32_t x1 = static_cast<int32_t>(sx + 0.9999999);
        const int32_t y0 = static_cast<int32_t>(sy);
        const int32_t y1 = static_cast<int32_t>(sy + 0.9999999);
        const OverlapRect sample{sx - 0.5, sy - 0.5, sx + 0.5, sy + 0.5};

        Sums sums;
        sums.Add(picture.At(x0, y0), OverlapArea(sample, PixelSquare(x0, y0)));
        if (x1 != x0) {
            sums.Add(picture.At(x1, y0), OverlapArea(sample, PixelSquare(x1, y0)));
        }
        if (y1 != y0) {
            sums.Add(picture.At(x0, y1), OverlapArea(sample, PixelSquare(x0, y1)));
        }
        if (x1 != x0 && y1 != y0) {
            sums.Add(picture.At(x1, y1), OverlapArea(sample, PixelSquare(x1, y1)));
        }
        return (Component(sums.red) << 16) | (Component(sums.green) << 8) | Component(sums.blue);
    });
}

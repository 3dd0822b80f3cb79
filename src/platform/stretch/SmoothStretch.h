// Enlarging (or shrinking) a picture along each axis by maps worked out once
// per size: each target position reads the source position `first` and, by
// `weight` 256ths, the next one (smoothed, the two blended linearly) or only
// `first` (plain, weight 0). Everything is integer arithmetic, so the same
// sizes give the same pixels on every build, and any rectangle of the target
// can be made on its own with exactly the pixels the whole stretch has there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct StretchAxis {
    int32_t from = 0;  // source positions
    int32_t to = 0;    // target positions
    std::vector<int32_t> first;
    std::vector<uint16_t> weight;  // 0 to 255

    // The map of `from` source positions onto `to` target positions, each
    // target position sampling the source at its centre.
    static StretchAxis Make(int32_t from, int32_t to, bool smooth);
    // The target positions [begin, end) whose pixels read any of the source
    // positions [a, b); begin == end when none does.
    void Reach(int32_t a, int32_t b, int32_t& begin, int32_t& end) const;
};

// The blend of four 0x00RRGGBB pixels (top left, top right, bottom left,
// bottom right) by the two weights in 256ths, rounded to nearest.
inline uint32_t BlendFour(uint32_t p00, uint32_t p01, uint32_t p10, uint32_t p11, uint32_t wx,
                          uint32_t wy)
{
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t a = (p00 >> shift) & 255;
        const uint32_t b = (p01 >> shift) & 255;
        const uint32_t c = (p10 >> shift) & 255;
        const uint32_t d = (p11 >> shift) & 255;
        const uint32_t top = a * (256 - wx) + b * wx;
        const uint32_t bottom = c * (256 - wx) + d * wx;
        out |= ((top * (256 - wy) + bottom * wy + 32768) >> 16) << shift;
    }
    return out;
}

// Target pixels [left, right) x [top, bottom) (target coordinates, row 0 at
// the top) of the stretch by `columns` and `rows` of a source whose pixel
// (x, y), y from the top, `pixel` gives as 0x00RRGGBB, written to target
// (0x00RRGGBB, row 0 at the top, `targetPitch` pixels from row to row).
// Pixel by pixel: the reference StretchRows is held to.
template <typename Pixel>
void StretchArea(const StretchAxis& columns, const StretchAxis& rows, const Pixel& pixel,
                 int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t* target,
                 int64_t targetPitch)
{
    for (int32_t j = top; j < bottom; ++j) {
        const int32_t y0 = rows.first[j];
        const uint32_t wy = rows.weight[j];
        const int32_t y1 = wy != 0 ? y0 + 1 : y0;
        uint32_t* out = target + j * targetPitch;
        for (int32_t i = left; i < right; ++i) {
            const int32_t x0 = columns.first[i];
            const uint32_t wx = columns.weight[i];
            if (wx == 0 && wy == 0) {
                out[i] = pixel(x0, y0);
                continue;
            }
            const int32_t x1 = wx != 0 ? x0 + 1 : x0;
            out[i] = BlendFour(pixel(x0, y0), pixel(x1, y0), pixel(x0, y1), pixel(x1, y1), wx, wy);
        }
    }
}

// StretchArea done a row at a time: each source row the rectangle reads is
// fetched once (`readRow(y, from, to, out)` puts source pixels from .. to - 1
// of row y, y from the top, into out[0 ..] as 0x00RRGGBB) and blended along
// the row once, keeping the blend's full precision, so that the two rows
// blended down are exactly BlendFour's sums: the same pixels, at a fraction
// of the cost.
class RowStretcher {
public:
    using ReadRow = std::function<void(int32_t y, int32_t from, int32_t to, uint32_t* out)>;

    void Stretch(const StretchAxis& columns, const StretchAxis& rows, const ReadRow& readRow,
                 int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t* target,
                 int64_t targetPitch);

private:
    struct BlendedLine {
        int32_t row = -1;
        std::vector<uint16_t> sums;  // per column, blue, green, red: a * (256 - wx) + b * wx
    };

    // The blended line of source row y, made unless one of the two kept is it.
    const uint16_t* Line(const StretchAxis& columns, const ReadRow& readRow, int32_t y, int32_t left,
                         int32_t from, int32_t last);

    BlendedLine lines_[2];
    int next_ = 0;
    int32_t width_ = 0;
    std::vector<uint32_t> source_;
    std::vector<uint8_t> blended_;
};

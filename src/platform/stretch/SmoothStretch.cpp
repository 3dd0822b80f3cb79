/*
 * Builds the per-axis sampling maps, finds which target positions a changed source range touches,
 * and stretches a rectangle through a pair of maps. The stretch goes down the target rows, asking
 * for one or two source lines already blended across, and blends those downwards. Two such lines
 * are kept between rows, so neighbouring target rows share them.
 */
#include "platform/stretch/SmoothStretch.h"

#include <algorithm>

StretchAxis StretchAxis::Make(int32_t from, int32_t to, bool smooth)
{
    StretchAxis axis;
    axis.from = from;
    axis.to = to;
    // A size of zero or less leaves both maps empty and `to` at 0, so Reach finds nothing.
    if (from <= 0 || to <= 0) {
        axis.to = 0;
        return axis;
    }
    axis.first.resize(static_cast<size_t>(to));
    axis.weight.resize(static_cast<size_t>(to));
    for (int32_t i = 0; i < to; ++i) {
        // The centre of target position i, in source positions, less half a
        // position: (i + 1/2) * from / to - 1/2, in 256ths.
        const int64_t centre = (2 * int64_t{i} + 1) * from * 256 / (2 * int64_t{to});
        if (!smooth) {
            axis.first[i] = static_cast<int32_t>(std::min<int64_t>(centre / 256, from - 1));
            axis.weight[i] = 0;
            continue;
        }
        // From 2 to 4 smoothly, the centres 64, 192, 320, 448 give first 0, 0, 0, 1 and weight 0,
        // 64, 192, 0. Plainly they give first 0, 0, 1, 1.
        const int64_t at = std::max<int64_t>(centre - 128, 0);
        // At the last source position the weight must be 0, as any other would make readers fetch
        // the position after it.
        if (at >= int64_t{from - 1} * 256) {
            axis.first[i] = from - 1;
            axis.weight[i] = 0;
        } else {
            axis.first[i] = static_cast<int32_t>(at / 256);
            axis.weight[i] = static_cast<uint16_t>(at % 256);
        }
    }
    return axis;
}

void StretchAxis::Reach(int32_t a, int32_t b, int32_t& begin, int32_t& end) const
{
    // Both the first position read and the last one (first, or first + 1 by
    // a weight) grow with the target position.
    int32_t lo = 0;
    int32_t hi = to;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const int32_t last = first[mid] + (weight[mid] != 0 ? 1 : 0);
        if (last < a) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    begin = lo;
    hi = to;
    // Starting from `begin` keeps `end` from falling below it.
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (first[mid] < b) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    end = lo;
}

void RowStretcher::Stretch(const StretchAxis& columns, const StretchAxis& rows, const ReadRow& readRow,
                           int32_t left, int32_t top, int32_t right, int32_t bottom,
                           uint32_t* target, int64_t targetPitch)
{
    if (right <= left || bottom <= top) {
        return;
    }
    const int32_t from = columns.first[left];
    const int32_t last = columns.first[right - 1] + (columns.weight[right - 1] != 0 ? 1 : 0);
    width_ = right - left;
    source_.resize(static_cast<size_t>(last - from + 1));
    blended_.resize(3 * static_cast<size_t>(width_));
    // Lines kept from an earlier call may belong to another picture or column range, so both are
    // forgotten.
    for (BlendedLine& line : lines_) {
        line.row = -1;
        line.sums.resize(3 * static_cast<size_t>(width_));
    }
    const size_t channels = 3 * static_cast<size_t>(width_);
    for (int32_t j = top; j < bottom; ++j) {
        const int32_t y0 = rows.first[j];
        const uint32_t wy = rows.weight[j];
        const uint16_t* upper = Line(columns, readRow, y0, left, from, last);
        // Making the lower line must not overwrite the upper. It cannot while rows.first never
        // falls: if the upper is the older kept line, the other one is already y0 + 1.
        const uint16_t* lower = wy != 0 ? Line(columns, readRow, y0 + 1, left, from, last) : upper;
        // Down the two lines, channel by channel in one flat loop, then the
        // channels packed into pixels.
        uint8_t* blended = blended_.data();
        // The two weightings scale by 256 each, hence the shift by 16, with 32768 added to round
        // to nearest.
        for (size_t k = 0; k < channels; ++k) {
            blended[k] = static_cast<uint8_t>(
                (uint32_t{upper[k]} * (256 - wy) + uint32_t{lower[k]} * wy + 32768) >> 16);
        }
        uint32_t* out = target + j * targetPitch + left;
        for (int32_t i = 0; i < width_; ++i) {
            out[i] = blended[3 * i] | (uint32_t{blended[3 * i + 1]} << 8) |
                     (uint32_t{blended[3 * i + 2]} << 16);
        }
    }
}

const uint16_t* RowStretcher::Line(const StretchAxis& columns, const ReadRow& readRow, int32_t y,
                                   int32_t left, int32_t from, int32_t last)
{
    for (BlendedLine& line : lines_) {
        if (line.row == y) {
            return line.sums.data();
        }
    }
    // Neither kept line matches, so the one made earlier is replaced.
    BlendedLine& line = lines_[next_];
    next_ ^= 1;
    readRow(y, from, last + 1, source_.data());
    for (int32_t i = 0; i < width_; ++i) {
        const int32_t x0 = columns.first[left + i];
        const uint32_t wx = columns.weight[left + i];
        const uint32_t p = source_[static_cast<size_t>(x0 - from)];
        // With weight 0 the next pixel is not read, since it may lie beyond the fetched range.
        const uint32_t q = wx != 0 ? source_[static_cast<size_t>(x0 + 1 - from)] : p;
        for (int c = 0; c < 3; ++c) {
            const uint32_t a = (p >> (8 * c)) & 255;
            const uint32_t b = (q >> (8 * c)) & 255;
            // At most 255 * 256 = 65280, which fits 16 bits. For a = 100, b = 200, wx = 64 the sum
            // is 32000, or 125 in 256ths.
            line.sums[3 * static_cast<size_t>(i) + c] = static_cast<uint16_t>(a * (256 - wx) + b * wx);
        }
    }
    line.row = y;
    return line.sums.data();
}

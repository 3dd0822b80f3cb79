#include "platform/stretch/SmoothStretch.h"

#include <algorithm>

StretchAxis StretchAxis::Make(int32_t from, int32_t to, bool smooth)
{
    StretchAxis axis;
    axis.from = from;
    axis.to = to;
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
        const int64_t at = std::max<int64_t>(centre - 128, 0);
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

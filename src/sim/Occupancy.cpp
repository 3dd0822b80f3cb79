/*
 * Keeps one bit for each bucket in 64-bit words. Next and Previous mask off the unwanted side of
 * the starting word, then pass over zero words whole, 64 buckets at a time.
 */
#include "sim/Occupancy.h"

#include <algorithm>
#include <bit>
#include <cstddef>

#include "check/Check.h"

namespace query_index {

// Rounds up to whole words: 65 buckets take two.
Occupancy::Occupancy(int32_t count)
    : count_(count > 0 ? count : 0), words_((static_cast<size_t>(count_) + 63) / 64, 0)
{
}

void Occupancy::Set(int32_t i)
{
    QUORVEL_CHECK(i >= 0 && i < count_);
    words_[static_cast<size_t>(i) >> 6] |= uint64_t{1} << (i & 63);
}

void Occupancy::Reset(int32_t i)
{
    QUORVEL_CHECK(i >= 0 && i < count_);
    words_[static_cast<size_t>(i) >> 6] &= ~(uint64_t{1} << (i & 63));
}

bool Occupancy::Test(int32_t i) const
{
    if (i < 0 || i >= count_) {
        return false;
    }
    return ((words_[static_cast<size_t>(i) >> 6] >> (i & 63)) & 1u) != 0;
}

void Occupancy::Clear() { std::fill(words_.begin(), words_.end(), 0); }

int32_t Occupancy::Next(int32_t from) const
{
    if (from < 0) {
        from = 0;
    }
    size_t w = static_cast<size_t>(from) >> 6;
    if (w >= words_.size()) {
        return -1;
    }
    // Drops the bits below `from`: for 70, word 1 loses its bits 0 to 5.
    uint64_t bits = words_[w] & (~uint64_t{0} << (from & 63));
    while (bits == 0) {
        if (++w == words_.size()) {
            return -1;
        }
        bits = words_[w];
    }
    // Set refuses indexes from `count_` on, so the spare bits of the last word stay zero and
    // cannot be returned.
    return static_cast<int32_t>(w * 64 + static_cast<size_t>(std::countr_zero(bits)));
}

int32_t Occupancy::Previous(int32_t from) const
{
    if (from < 0 || words_.empty()) {
        return -1;
    }
    size_t w = static_cast<size_t>(from) >> 6;
    if (w >= words_.size()) {
        w = words_.size() - 1;
        from = static_cast<int32_t>(w * 64 + 63);
    }
    // Keeps the bits up to and including `from`: for 70, the shift of 57 leaves bits 0 to 6.
    uint64_t bits = words_[w] & (~uint64_t{0} >> (63 - (from & 63)));
    while (bits == 0) {
        if (w == 0) {
            return -1;
        }
        bits = words_[--w];
    }
    return static_cast<int32_t>(w * 64 + 63 - static_cast<size_t>(std::countl_zero(bits)));
}

}  // namespace query_index

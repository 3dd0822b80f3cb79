// A bitmap of which of a row of buckets hold anything, so that a search can
// step over the empty ones.
#pragma once

#include <cstdint>
#include <vector>

namespace query_index {

class Occupancy {
public:
    // `count` buckets, all empty.
    explicit Occupancy(int32_t count);

    int32_t Count() const { return count_; }
    void Set(int32_t i);
    void Reset(int32_t i);
    bool Test(int32_t i) const;
    void Clear();
    // The first set index at or after `from`, or -1 (any `from`; below 0
    // counts as 0).
    int32_t Next(int32_t from) const;
    // The last set index at or before `from`, or -1 (any `from`; past the
    // last bucket counts as the last).
    int32_t Previous(int32_t from) const;

private:
    int32_t count_;
    std::vector<uint64_t> words_;
};

}  // namespace query_index

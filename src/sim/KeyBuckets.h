// Objects sorted into buckets of equal width by one key (an energy or a
// colour), for the span and colour queries.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/IndexSlots.h"
#include "sim/Occupancy.h"

namespace query_index {

// Bucket b holds the keys k with (first + b) / scale <= k < (first + b + 1) /
// scale; the first bucket reaches down to minus infinity and the last up to
// infinity. The scale is a power of two, so k * scale is exact and so are the
// edges. Keys that are not finite are not held, only counted.
template <typename T>
class KeyBuckets {
public:
    using KeyFn = double (*)(const T&);
    struct Entry {
        double key;  // kept current only where the keys are not read from the objects
        uint64_t order;
        T* object;
    };

    // `slot` is the object's place in this index. With `readKeys` the
    // searches read each key from its object instead of the entry, so that a
    // change of key within its bucket (a bug's energy, every tick) costs no
    // write to the bucket.
    KeyBuckets(IndexSlot IndexSlots::*slot, KeyFn key, double scale, int32_t first, int32_t count,
               bool readKeys);

    void Clear();
    void Insert(T* object);
    void Remove(T* object);
    // After the object's key may have changed. A key read from its object
    // that stays in its bucket (a bug's energy, nearly every tick) needs no
    // write and is passed over here.
    void Update(T* object)
    {
        const int32_t bucket = (object->indexSlots.*slot_).bucket;
        if (readKeys_ && bucket >= 0) {
            const double key = key_(*object);
            if (std::isfinite(key) && BucketOf(key) == bucket) {
                return;
            }
        }
        Rekey(object);
    }

    // Whether every object's key is held; the searches are exact only then.
    bool Complete() const { return unindexed_ == 0; }

    // The walk's lower end: the first smallest key in list order, or its
    // start value kSpanStart when no key is below that.
    double Lowest() const;
    // The walk's upper end: the first largest key, or -kSpanStart.
    double Highest() const;
    // The first object other than `skip` whose Gap(key, target) is smallest
    // and below kSpanStart. The target must be finite.
    T* Nearest(double target, const T* skip) const;
    // The first object other than `skip` whose ColourMatch(key, target) is
    // largest and above -kSpanStart. The target must be finite.
    T* Closest(double target, const T* skip) const;

    // The bucket a key goes in (any key; not finite ones land at the ends).
    int32_t BucketOf(double key) const
    {
        const double scaled = key * scale_;
        if (!(scaled >= static_cast<double>(first_) + 1.0)) {
            return 0;
        }
        if (scaled >= static_cast<double>(first_) + static_cast<double>(count_ - 1)) {
            return count_ - 1;
        }
        // The floor of `scaled`, which lies within the int32 range here.
        int32_t whole = static_cast<int32_t>(scaled);
        if (static_cast<double>(whole) > scaled) {
            --whole;
        }
        return whole - first_;
    }
    // Entries held, and keys counted as not finite.
    int64_t Size() const;
    int64_t Unindexed() const { return unindexed_; }
    // Empty when every entry sits in the bucket of its key at the slot its
    // object names, each bucket's occupancy bit says whether it holds any
    // and kept keys equal their objects'; else what is wrong.
    std::string Validate() const;
    // Empty when `object` is held where its slot says (or counted as not
    // finite with a key that is not), else what is wrong.
    std::string ValidateObject(const T& object) const;

private:
    double KeyOf(const Entry& e) const { return readKeys_ ? key_(*e.object) : e.key; }
    // Update's work for a key that may have left its bucket, or that the
    // entry keeps.
    void Rekey(T* object);
    template <bool kLeast, typename Score>
    T* Outward(double target, const T* skip, Score score) const;
    // Edges of the inner buckets (the outer ones are open toward infinity).
    double LowerEdge(int32_t b) const { return static_cast<double>(first_ + b) / scale_; }
    double UpperEdge(int32_t b) const { return static_cast<double>(first_ + b + 1) / scale_; }

    IndexSlot IndexSlots::*slot_;
    KeyFn key_;
    bool readKeys_;
    double scale_;
    int32_t first_;
    int32_t count_;
    std::vector<std::vector<Entry>> buckets_;
    Occupancy occupied_;
    int64_t unindexed_ = 0;
};

}  // namespace query_index

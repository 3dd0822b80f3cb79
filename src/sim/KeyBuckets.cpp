/*
 * Sorts objects into buckets by one key, so that the lowest, highest and nearest keys are found by
 * looking at a few occupied buckets instead of the whole population. Each object records its own
 * bucket and slot through `slot_`, which lets Remove and Rekey go straight to the entry without a
 * search. Removal fills the gap with the bucket's last entry, so entries stand in no useful order
 * and the searches settle ties by the order key. That key is copied on Insert and must be set
 * before it.
 */
#include "sim/KeyBuckets.h"

#include <bit>
#include <cmath>
#include <cstddef>

#include "check/Check.h"
#include "sim/QueryKeys.h"

namespace query_index {

template <typename T>
KeyBuckets<T>::KeyBuckets(IndexSlot IndexSlots::*slot, KeyFn key, double scale, int32_t first,
                          int32_t count, bool readKeys)
    : slot_(slot), key_(key), readKeys_(readKeys), scale_(scale), first_(first), count_(count),
      buckets_(static_cast<size_t>(count)), occupied_(count)
{
}

template <typename T>
void KeyBuckets<T>::Clear()
{
    // Emptied buckets keep their memory for the next filling. The objects' own slots are left as
    // they were; Insert overwrites them.
    for (std::vector<Entry>& bucket : buckets_) {
        bucket.clear();
    }
    occupied_.Clear();
    unindexed_ = 0;
}

template <typename T>
void KeyBuckets<T>::Insert(T* object)
{
    const double key = key_(*object);
    IndexSlot& place = object->indexSlots.*slot_;
    // A key that is not finite has no place among the ordered buckets; counting it makes
    // Complete() false, which tells callers that the searches do not cover everyone.
    if (!std::isfinite(key)) {
        place.bucket = kUnindexed;
        place.slot = -1;
        ++unindexed_;
        return;
    }
    // With the energy index's scale of 64 and first of -512, an energy of 0.5 scales to 32 and
    // goes in bucket 32 + 512 = 544.
    const int32_t b = BucketOf(key);
    std::vector<Entry>& bucket = buckets_[static_cast<size_t>(b)];
    place.bucket = b;
    // The size before the push is the index the new entry will have.
    place.slot = static_cast<int32_t>(bucket.size());
    bucket.push_back(Entry{key, object->indexSlots.order, object});
    occupied_.Set(b);
}

template <typename T>
void KeyBuckets<T>::Remove(T* object)
{
    IndexSlot& place = object->indexSlots.*slot_;
    // Goes by the recorded place and never by the present key, so it still finds the entry after
    // the key has changed. Rekey relies on this.
    if (place.bucket == kUnindexed) {
        QUORVEL_CHECK(unindexed_ > 0);
        --unindexed_;
    } else {
        QUORVEL_CHECK(place.bucket >= 0 && place.bucket < count_);
        std::vector<Entry>& bucket = buckets_[static_cast<size_t>(place.bucket)];
        QUORVEL_CHECK(place.slot >= 0 && static_cast<size_t>(place.slot) < bucket.size());
        QUORVEL_CHECK(bucket[static_cast<size_t>(place.slot)].object == object);
        // The last entry moves into the gap: with five entries and slot 1 removed, entry 4 goes to
        // slot 1 and its object is told so. Without that, its next removal would fail the checks
        // above. If the object is itself the last, the entry is copied onto itself.
        const Entry last = bucket.back();
        bucket[static_cast<size_t>(place.slot)] = last;
        (last.object->indexSlots.*slot_).slot = place.slot;
        bucket.pop_back();
        // Lowest and Highest take a set bit to mean at least one entry, so the bit must go with
        // the last one.
        if (bucket.empty()) {
            occupied_.Reset(place.bucket);
        }
    }
    // Reset only at the end: the place is read until here, and when the object was the last entry
    // its slot has just been written again.
    place = IndexSlot{};
}

template <typename T>
void KeyBuckets<T>::Rekey(T* object)
{
    const double key = key_(*object);
    const IndexSlot place = object->indexSlots.*slot_;
    // The key stays in its bucket, so the slot and the occupancy bit remain right and at most the
    // kept copy of the key is out of date.
    if (place.bucket >= 0 && std::isfinite(key) && BucketOf(key) == place.bucket) {
        QUORVEL_CHECK(place.slot >= 0 &&
                      static_cast<size_t>(place.slot) < buckets_[static_cast<size_t>(place.bucket)].size());
        if (!readKeys_) {
            buckets_[static_cast<size_t>(place.bucket)][static_cast<size_t>(place.slot)].key = key;
        }
        return;
    }
    // Also covers a key that turns from finite to not finite or back: Remove undoes whichever
    // state was recorded, then Insert judges the new key.
    Remove(object);
    Insert(object);
}

template <typename T>
double KeyBuckets<T>::Lowest() const
{
    // Every key in a lower bucket is smaller than every key in a higher one, so the first occupied
    // bucket alone holds the minimum.
    const int32_t b = occupied_.Next(0);
    if (b < 0) {
        return kSpanStart;
    }
    Best<T> best{kInfinity};
    for (const Entry& e : buckets_[static_cast<size_t>(b)]) {
        const double key = KeyOf(e);
        // The order matters even though only the value is returned: 0.0 and -0.0 compare equal,
        // and the earlier object decides which of the two comes back.
        if (best.object == nullptr || key < best.value || (key == best.value && e.order < best.order)) {
            best = Best<T>{key, e.order, e.object};
        }
    }
    // The first and last buckets are open outward, so a held key may lie beyond the start value,
    // which then stands.
    return best.value < kSpanStart ? best.value : kSpanStart;
}

template <typename T>
double KeyBuckets<T>::Highest() const
{
    // The mirror of Lowest: the last occupied bucket holds the maximum, and equal keys again go to
    // the lower order.
    const int32_t b = occupied_.Previous(count_ - 1);
    if (b < 0) {
        return -kSpanStart;
    }
    Best<T> best{-kInfinity};
    for (const Entry& e : buckets_[static_cast<size_t>(b)]) {
        const double key = KeyOf(e);
        if (best.object == nullptr || key > best.value || (key == best.value && e.order < best.order)) {
            best = Best<T>{key, e.order, e.object};
        }
    }
    return best.value > -kSpanStart ? best.value : -kSpanStart;
}

// Scans the home bucket of the target, then the buckets below and above it
// outward, each only while its edge nearer the target (where the score of
// any key in it is bounded, as `score` is monotone on either side of the
// target) could still hold a better answer. kLeast: the least score wins,
// from kSpanStart; else the greatest, from -kSpanStart.
template <typename T>
template <bool kLeast, typename Score>
inline T* KeyBuckets<T>::Outward(double target, const T* skip, Score score) const
{
    Best<T> best{kLeast ? kSpanStart : -kSpanStart};
    auto past = [&](double bound) { return kLeast ? best.PastBelow(bound) : best.PastAbove(bound); };
    auto scan = [&](int32_t b) {
        for (const Entry& e : buckets_[static_cast<size_t>(b)]) {
            if (e.object != skip) {
                if constexpr (kLeast) {
                    best.OfferLow(score(KeyOf(e)), e.order, e.object);
                } else {
                    best.OfferHigh(score(KeyOf(e)), e.order, e.object);
                }
            }
        }
    };
    // A target beyond the bucketed range gets an end bucket as its home, and one of the two loops
    // below then finds nothing to visit.
    const int32_t home = BucketOf(target);
    scan(home);
    // Below the home bucket every key is under its upper edge, which is at
    // most the target; above it every key is at least its lower edge, which
    // is above the target. The bounds grow outward.
    for (int32_t b = occupied_.Previous(home - 1); b >= 0; b = occupied_.Previous(b - 1)) {
        // `b` is below `home` here, so its upper edge is an inner one and finite even for bucket
        // 0, whose keys have no lower limit.
        if (past(score(UpperEdge(b)))) {
            break;
        }
        scan(b);
    }
    for (int32_t b = occupied_.Next(home + 1); b >= 0; b = occupied_.Next(b + 1)) {
        // `best` carries over from the downward loop, so a good answer there can end this one at
        // its first bucket. The lower edge of a bucket above `home` is always an inner edge.
        if (past(score(LowerEdge(b)))) {
            break;
        }
        scan(b);
    }
    return best.object;
}

template <typename T>
T* KeyBuckets<T>::Nearest(double target, const T* skip) const
{
    return Outward<true>(target, skip, [target](double key) { return Gap(key, target); });
}

template <typename T>
T* KeyBuckets<T>::Closest(double target, const T* skip) const
{
    return Outward<false>(target, skip, [target](double key) { return ColourMatch(key, target); });
}

template <typename T>
int64_t KeyBuckets<T>::Size() const
{
    // Counted from the buckets themselves rather than from a running total, so that it can serve
    // as a check against the list's count.
    int64_t size = 0;
    for (const std::vector<Entry>& bucket : buckets_) {
        size += static_cast<int64_t>(bucket.size());
    }
    return size;
}

template <typename T>
std::string KeyBuckets<T>::Validate() const
{
    if (unindexed_ < 0) {
        return "key buckets: a negative count of keys that are not finite";
    }
    for (int32_t b = 0; b < count_; ++b) {
        const std::vector<Entry>& bucket = buckets_[static_cast<size_t>(b)];
        const std::string where = "key buckets: bucket " + std::to_string(b);
        if (occupied_.Test(b) != !bucket.empty()) {
            return where + ": its occupancy bit does not say whether it holds any";
        }
        for (size_t i = 0; i < bucket.size(); ++i) {
            const Entry& e = bucket[i];
            const double key = key_(*e.object);
            const IndexSlot place = e.object->indexSlots.*slot_;
            if (place.bucket != b || place.slot != static_cast<int32_t>(i)) {
                return where + " slot " + std::to_string(i) + ": the object names another place";
            }
            if (!std::isfinite(key) || BucketOf(key) != b) {
                return where + " slot " + std::to_string(i) + ": the key belongs in another bucket";
            }
            // Compared bit by bit, since == would pass a kept 0.0 for an object's -0.0.
            if (!readKeys_ && std::bit_cast<uint64_t>(e.key) != std::bit_cast<uint64_t>(key)) {
                return where + " slot " + std::to_string(i) + ": the kept key is not the object's";
            }
            if (e.order != e.object->indexSlots.order) {
                return where + " slot " + std::to_string(i) + ": the kept order is not the object's";
            }
        }
    }
    return {};
}

template <typename T>
std::string KeyBuckets<T>::ValidateObject(const T& object) const
{
    const IndexSlot place = object.indexSlots.*slot_;
    if (place.bucket == kUnindexed) {
        // A finite key still marked as unindexed means that the key changed without Update being
        // called.
        return std::isfinite(key_(object)) ? "key buckets: a finite key is not held" : std::string{};
    }
    // These bounds must hold before the next test may index the arrays.
    if (place.bucket < 0 || place.bucket >= count_ || place.slot < 0 ||
        static_cast<size_t>(place.slot) >= buckets_[static_cast<size_t>(place.bucket)].size()) {
        return "key buckets: an object's slot lies outside the buckets";
    }
    if (buckets_[static_cast<size_t>(place.bucket)][static_cast<size_t>(place.slot)].object != &object) {
        return "key buckets: an object's slot holds another object";
    }
    return {};
}

// The member bodies are in this file, so a population of another type needs its own line here to
// link.
template class KeyBuckets<Plant>;
template class KeyBuckets<Bug>;

}  // namespace query_index

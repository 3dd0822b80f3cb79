/*
 * Keeps a list's objects in an array sorted by order key, for walks that want to look ahead.
 * Insert appends, which keeps the array sorted only because each new order key is greater than
 * those before it. Remove blanks the object but leaves its order key in the hole, so that the
 * binary search still works across holes.
 */
#include "sim/LookAhead.h"

#include "sim/Bug.h"
#include "sim/Plant.h"

namespace query_index {

template <typename T>
void LookAhead<T>::Clear()
{
    entries_.clear();
    holes_ = 0;
}

template <typename T>
void LookAhead<T>::Insert(T* object)
{
    entries_.push_back(Entry{object->indexSlots.order, object});
}

template <typename T>
void LookAhead<T>::Remove(const T* object)
{
    // The array is sorted by order key, holes included.
    const uint64_t order = object->indexSlots.order;
    // Finds the first entry whose order is not below the object's.
    size_t low = 0;
    size_t high = entries_.size();
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (entries_[middle].order < order) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    // An object that is not held is passed over without complaint.
    if (low == entries_.size() || entries_[low].object != object) {
        return;
    }
    entries_[low].object = nullptr;
    // With 16 entries the third hole triggers the closing up (24 > 16) and 13 entries remain,
    // still in order.
    if (++holes_ * 8 > entries_.size()) {
        size_t kept = 0;
        for (const Entry& e : entries_) {
            if (e.object != nullptr) {
                entries_[kept++] = e;
            }
        }
        entries_.resize(kept);
        holes_ = 0;
    }
}

template <typename T>
std::string LookAhead<T>::Validate(int64_t count) const
{
    int64_t held = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (i > 0 && entries_[i - 1].order >= entries_[i].order) {
            return "look-ahead: entry " + std::to_string(i) + " is out of list order";
        }
        if (entries_[i].object != nullptr) {
            ++held;
            if (entries_[i].object->indexSlots.order != entries_[i].order) {
                return "look-ahead: entry " + std::to_string(i) + " has another order than its object";
            }
        }
    }
    // Holes are not counted, so `held` must equal the list's length.
    if (held != count) {
        return "look-ahead: " + std::to_string(held) + " objects held for " + std::to_string(count) + " listed";
    }
    return {};
}

template class LookAhead<Plant>;
template class LookAhead<Bug>;

}  // namespace query_index

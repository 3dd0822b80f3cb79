/*
 * Keeps the hash table from ids to list objects in step with the world's lists, and can check its
 * own structure. Insert grows the table before it probes, and Remove closes the gap it leaves, so
 * a probe can stop at the first empty slot. Both rely on the object's id staying unchanged while
 * it is in the table.
 */
#include "sim/IdTable.h"

#include "check/Check.h"
#include "sim/Bug.h"
#include "sim/Plant.h"

namespace query_index {

template <typename T>
void IdTable<T>::Clear()
{
    // Keeps the slot count, so refilling need not grow again.
    slots_.assign(slots_.size(), Slot{});
    used_ = 0;
}

template <typename T>
void IdTable<T>::Insert(T* object)
{
    // Guarantees the empty slot that ends a probe. With 64 slots, an insert when 32 are used grows
    // the table first.
    if ((used_ + 1) * 2 > slots_.size()) {
        Grow();
    }
    Slot& s = slots_[Probe(object->id)];
    if (s.first == nullptr) {
        s = Slot{object->id, 1, object};
        ++used_;
    } else {
        QUORVEL_CHECK(s.count > 0);
        ++s.count;  // an earlier object bears this id and stays the answer
    }
}

template <typename T>
void IdTable<T>::Remove(T* object)
{
    if (slots_.empty()) {
        return;
    }
    const size_t i = Probe(object->id);
    Slot& s = slots_[i];
    if (s.first == nullptr) {
        return;
    }
    QUORVEL_CHECK(s.count > 0);
    if (--s.count > 0) {
        if (s.first == object) {
            // The next bearer in list order comes after the removed one.
            T* next = object->next;
            // Follows the object's own next link, hence the need to remove it before unlinking.
            while (next != nullptr && next->id != object->id) {
                next = next->next;
            }
            QUORVEL_CHECK(next != nullptr);
            s.first = next;
        }
        return;
    }
    QUORVEL_CHECK(s.first == object);
    // Backward-shift deletion keeps every probe sequence unbroken.
    const size_t mask = slots_.size() - 1;
    size_t hole = i;
    for (size_t j = (i + 1) & mask; slots_[j].first != nullptr; j = (j + 1) & mask) {
        const size_t home = Home(slots_[j].id);
        // Moves an entry only if its home is not past the hole. With the hole at 5 and j at 6,
        // home 5 moves (1 >= 1) and home 6 stays (0 < 1).
        if (((j - home) & mask) >= ((j - hole) & mask)) {
            slots_[hole] = slots_[j];
            hole = j;
        }
    }
    slots_[hole] = Slot{};
    QUORVEL_CHECK(used_ > 0);
    --used_;
}

template <typename T>
void IdTable<T>::Grow()
{
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    for (const Slot& s : old) {
        if (s.first != nullptr) {
            // Homes depend on the table size, so each entry is probed afresh; its count travels
            // along.
            slots_[Probe(s.id)] = s;
        }
    }
}

template <typename T>
std::string IdTable<T>::Validate() const
{
    const size_t size = slots_.size();
    if ((size & (size - 1)) != 0) {
        return "id table: the slots are not a power of two in number";
    }
    if (used_ * 2 > size) {
        return "id table: more than half the slots are used";
    }
    size_t used = 0;
    for (size_t i = 0; i < size; ++i) {
        const Slot& s = slots_[i];
        if (s.first == nullptr) {
            if (s.count != 0) {
                return "id table: slot " + std::to_string(i) + " is empty with a count";
            }
            continue;
        }
        ++used;
        if (s.count <= 0) {
            return "id table: slot " + std::to_string(i) + " holds an id no object bears";
        }
        if (s.first->id != s.id) {
            return "id table: slot " + std::to_string(i) + " holds an object of another id";
        }
        // Also catches an id held twice, as the probe ends at one slot.
        if (Probe(s.id) != i) {
            return "id table: slot " + std::to_string(i) + " is not where the probe for its id ends";
        }
    }
    if (used != used_) {
        return "id table: the count of used slots is wrong";
    }
    return {};
}

// The member bodies are in this file, so another element type needs its own line here.
template class IdTable<Plant>;
template class IdTable<Bug>;

}  // namespace query_index

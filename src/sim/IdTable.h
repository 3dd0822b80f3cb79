// A table from id to object, for the world's find-by-id queries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace query_index {

// Open addressing with linear probing over a power-of-two number of slots,
// at most half of them used. Each id maps to the first object in list order
// that bears it, with the number that do, so that a duplicate id (possible
// only when the counter wraps) still finds the object the walk finds.
template <typename T>
class IdTable {
public:
    void Clear();
    // The object has just been appended at the tail of its list.
    void Insert(T* object);
    // The object is still linked into its list.
    void Remove(T* object);

    T* Find(int32_t id) const
    {
        if (slots_.empty()) {
            return nullptr;
        }
        return slots_[Probe(id)].first;
    }

    // How many objects bear `id` (0 when none).
    int32_t Bearers(int32_t id) const { return slots_.empty() ? 0 : slots_[Probe(id)].count; }
    // Distinct ids held, and slots in all.
    size_t Used() const { return used_; }
    size_t Capacity() const { return slots_.size(); }
    // Empty when the slots are a power of two in number, at most half used,
    // every used slot is reached by the probe from its id's home and holds a
    // positive count, and Used() counts them; else what is wrong.
    std::string Validate() const;

private:
    struct Slot {
        int32_t id = 0;
        int32_t count = 0;
        T* first = nullptr;
    };

    size_t Home(int32_t id) const
    {
        const uint32_t h = static_cast<uint32_t>(id) * 0x9E3779B1u;
        return (static_cast<size_t>(h) ^ (static_cast<size_t>(h) >> 15)) & (slots_.size() - 1);
    }
    // The slot holding `id`, or the empty slot where it would go.
    size_t Probe(int32_t id) const
    {
        const size_t mask = slots_.size() - 1;
        size_t i = Home(id);
        while (slots_[i].first != nullptr && slots_[i].id != id) {
            i = (i + 1) & mask;
        }
        return i;
    }
    void Grow();

    std::vector<Slot> slots_;
    size_t used_ = 0;
};

}  // namespace query_index

// The objects of a list in list order, in an array, so that a walk of the
// list can ask for an object some way ahead of the one it is at (the list
// itself only tells the next). A hint for the cache only: nothing is decided
// by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace query_index {

// Removed objects leave a hole, closed up once holes make up an eighth of
// the array (every hole costs the walks a step); an object appended during a
// walk is found ahead of it as in the list.
template <typename T>
class LookAhead {
    struct Entry {
        uint64_t order;
        T* object;  // null where the object was removed
    };

public:
    void Clear();
    // The object has just been given its order key, greater than any before.
    void Insert(T* object);
    void Remove(const T* object);
    // Empty when the entries are in strictly rising order and `count`
    // objects are held, else what is wrong.
    std::string Validate(int64_t count) const;

    // Runs ahead of a walk of the list from its head that removes nothing
    // while it lasts, so that the array keeps its holes and its order (an
    // object appended meanwhile comes last in both): handing out one object
    // for every one the walk passes keeps it as far ahead as it started.
    class Walk {
    public:
        explicit Walk(const LookAhead& sequence) : entries_(sequence.entries_) {}
        // The next object in list order after the last one handed out, or
        // null past the end.
        T* Next()
        {
            while (at_ < entries_.size()) {
                T* object = entries_[at_++].object;
                if (object != nullptr) {
                    return object;
                }
            }
            return nullptr;
        }

    private:
        const std::vector<Entry>& entries_;
        size_t at_ = 0;
    };

private:
    std::vector<Entry> entries_;
    size_t holes_ = 0;
};

}  // namespace query_index

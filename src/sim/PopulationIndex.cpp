/*
 * Keeps the indexes of one list in step with it as objects are appended, removed, moved or change
 * energy. Each object gets a rising order key first, which the indexes copy and use for ties. The
 * id table is kept at any size, while the key buckets and the grid are switched on and off by
 * population; while off they receive no updates, so switching on means clearing them and filling
 * them from the list.
 */
#include "sim/PopulationIndex.h"

#include <bit>
#include <cmath>

#include "sim/QueryKeys.h"

namespace query_index {

namespace {

// Energies from -8 to 24 in steps of 1/64 (a bug's energy changes by less
// than that per tick, so it seldom changes bucket); colours, which lie in
// [0, 1], in steps of 1/1024.
constexpr double kEnergyScale = 64.0;
// In scaled units: bucket 0 starts at -512 and the 2048 buckets end at 1536, which is 24 * 64.
constexpr int32_t kEnergyFirst = -8 * 64;
constexpr int32_t kEnergyBuckets = 32 * 64;
constexpr double kColourScale = 1024.0;
constexpr int32_t kColourBuckets = 1024;

// Gives KeyBuckets a plain function of one signature to point to for either type.
template <typename T>
double EnergyOfObject(const T& object)
{
    return EnergyOf(object);
}

template <typename T>
double ColourOfObject(const T& object)
{
    return ColourOf(object);
}

}  // namespace

// The energy buckets read a bug's energy from the bug itself, but keep a plant's in the entry.
// Colours are kept in the entry for both, and neither Moved nor EnergyChanged refreshes them, so a
// colour must stay as it is while its object is listed.
template <typename T>
PopulationIndex<T>::PopulationIndex()
    : energy_(&IndexSlots::energy, &EnergyOfObject<T>, kEnergyScale, kEnergyFirst, kEnergyBuckets,
              kEnergyChanges),
      colour_(&IndexSlots::colour, &ColourOfObject<T>, kColourScale, 0, kColourBuckets, false)
{
}

template <typename T>
void PopulationIndex<T>::Rebuild(T* head, int32_t count)
{
    ids_.Clear();
    ahead_.Clear();
    for (T* object = head; object != nullptr; object = object->next) {
        // The counter runs on from its last value rather than starting again at 0; only the rising
        // order matters.
        object->indexSlots.order = nextOrder_++;
        ids_.Insert(object);
        if constexpr (kLookAhead) {
            ahead_.Insert(object);
        }
    }
    // Setting the same thresholds again switches both searching indexes off and rebuilds those
    // that `count` calls for.
    SetThresholds(thresholds_, head, count);
}

template <typename T>
void PopulationIndex<T>::Insert(T* object, T* head, int32_t count)
{
    // Must come before the insertions, as the look-ahead array and the key buckets copy the order
    // key.
    object->indexSlots.order = nextOrder_++;
    ids_.Insert(object);
    if constexpr (kLookAhead) {
        ahead_.Insert(object);
    }
    if (keysLive_) {
        energy_.Insert(object);
        colour_.Insert(object);
    } else if (count >= thresholds_.keysFrom) {
        // The object is already at the list's tail, so the build takes it in; inserting it as well
        // would hold it twice.
        BuildKeys(head);
    }
    if (gridLive_) {
        grid_.Insert(object);
    } else if (count >= thresholds_.gridFrom) {
        BuildGrid(head);
    }
}

template <typename T>
void PopulationIndex<T>::Remove(T* object, int32_t count)
{
    ids_.Remove(object);
    if constexpr (kLookAhead) {
        ahead_.Remove(object);
    }
    if (keysLive_) {
        energy_.Remove(object);
        colour_.Remove(object);
        // With the default threshold of 96 the buckets stay on at 48 objects and go off at 47.
        // With a threshold of 0 this is true for any count.
        keysLive_ = count >= thresholds_.keysFrom / 2;
    }
    if (gridLive_) {
        grid_.Remove(object);
        gridLive_ = count >= thresholds_.gridFrom / 2;
    }
}

template <typename T>
void PopulationIndex<T>::SetThresholds(IndexThresholds thresholds, T* head, int32_t count)
{
    thresholds_ = thresholds;
    keysLive_ = false;
    gridLive_ = false;
    if (count >= thresholds_.keysFrom) {
        BuildKeys(head);
    }
    if (count >= thresholds_.gridFrom) {
        BuildGrid(head);
    }
}

// The list's objects carry their order keys already (given as they were
// appended), so a rebuild keeps the ties as they were.
template <typename T>
void PopulationIndex<T>::BuildKeys(T* head)
{
    // Buckets that were switched off may still hold entries for objects removed since, so they are
    // emptied before the list is read.
    energy_.Clear();
    colour_.Clear();
    for (T* object = head; object != nullptr; object = object->next) {
        energy_.Insert(object);
        colour_.Insert(object);
    }
    keysLive_ = true;
}

template <typename T>
void PopulationIndex<T>::BuildGrid(T* head)
{
    grid_.Clear();
    for (T* object = head; object != nullptr; object = object->next) {
        grid_.Insert(object);
    }
    gridLive_ = true;
}

template <typename T>
std::string PopulationIndex<T>::Validate(const T* head, int32_t count) const
{
    // The indexes are first checked in themselves, then the walk below checks each listed object
    // against them. Only the first fault found is reported.
    std::string fault = ids_.Validate();
    if (fault.empty()) {
        fault = ahead_.Validate(kLookAhead ? count : 0);
    }
    if (fault.empty() && keysLive_) {
        fault = energy_.Validate();
        if (fault.empty()) {
            fault = colour_.Validate();
        }
        // Keys that are not finite have no entry but still count, so the two together must equal
        // the list's length.
        if (fault.empty() && (energy_.Size() + energy_.Unindexed() != count ||
                              colour_.Size() + colour_.Unindexed() != count)) {
            fault = "key buckets: they do not hold every listed object once";
        }
    }
    if (fault.empty() && gridLive_) {
        fault = grid_.Validate();
        if (fault.empty() && grid_.Size() + grid_.Unindexed() != count) {
            fault = "grid: it does not hold every listed object once";
        }
    }
    if (!fault.empty()) {
        return fault;
    }
    int32_t listed = 0;
    int64_t firstBearers = 0;
    const T* previous = nullptr;
    for (const T* object = head; object != nullptr; object = object->next, ++listed) {
        const std::string where = " (object " + std::to_string(listed) + " of the list)";
        if (previous != nullptr && previous->indexSlots.order >= object->indexSlots.order) {
            return "order keys: they do not rise along the list" + where;
        }
        // Otherwise a later append could get a key that is not the greatest, and the look-ahead
        // array would no longer be sorted.
        if (object->indexSlots.order >= nextOrder_) {
            return "order keys: one is not below the next to be given" + where;
        }
        const T* found = ids_.Find(object->id);
        if (found == nullptr) {
            return "id table: a listed id is not found" + where;
        }
        // Several objects may bear one id; a lookup has to give the earliest in the list.
        if (found->indexSlots.order > object->indexSlots.order) {
            return "id table: an id finds a later bearer than the first" + where;
        }
        // Bearers are added only at the object the lookup finds, so each id counts once: ids 7, 7
        // and 9 add 2 and 1, which makes the 3 objects listed.
        if (found == object) {
            firstBearers += ids_.Bearers(object->id);
        }
        if (keysLive_) {
            fault = energy_.ValidateObject(*object);
            if (fault.empty()) {
                fault = colour_.ValidateObject(*object);
            }
        }
        if (fault.empty() && gridLive_) {
            fault = grid_.ValidateObject(*object);
            const IndexSlot place = object->indexSlots.cell;
            // The grid keeps its own copy of the position, and comparing bits shows even a change
            // from 0.0 to -0.0 that Moved was not told of. Objects the grid only counts are
            // exempt.
            if (fault.empty() && place.bucket != kUnindexed &&
                (std::bit_cast<uint64_t>(object->x) != std::bit_cast<uint64_t>(object->indexSlots.cellX) ||
                 std::bit_cast<uint64_t>(object->y) != std::bit_cast<uint64_t>(object->indexSlots.cellY))) {
                fault = "grid: an object moved without the grid being told";
            }
        }
        if (!fault.empty()) {
            return fault + where;
        }
        previous = object;
    }
    if (listed != count) {
        return "list: " + std::to_string(listed) + " objects listed for a count of " + std::to_string(count);
    }
    // Catches bearers in the id table that are no longer in the list, which the lookups above
    // cannot show.
    if (firstBearers != count) {
        return "id table: the bearers counted are not the objects listed";
    }
    return {};
}

template class PopulationIndex<Plant>;
template class PopulationIndex<Bug>;

}  // namespace query_index

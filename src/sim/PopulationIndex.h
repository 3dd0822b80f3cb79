// All the query indexes over one of a world's lists: the id table, the look-
// ahead array, the energy and colour buckets and the grid.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "sim/IdTable.h"
#include "sim/KeyBuckets.h"
#include "sim/LookAhead.h"
#include "sim/SpatialGrid.h"

struct Bug;

namespace query_index {

// Where a population's searching indexes are kept up to date: the key
// buckets (energy and colour) from keysFrom objects on, the grid from
// gridFrom on. Below that a walk of the list costs less than keeping an
// index current at every move and every change of energy, so the world
// walks the list instead. An index that is off is rebuilt from the list when
// the population reaches its threshold, and switched off again only when the
// population falls below half of it, so that a population hovering about a
// threshold does not rebuild at every birth. A threshold of 0 keeps the index
// on whatever the population (the tests of the indexes on small worlds).
struct IndexThresholds {
    int32_t keysFrom = 96;
    int32_t gridFrom = 384;
};

// The id table is always kept; the others only while the population is long
// enough (see IndexThresholds).
template <typename T>
class PopulationIndex {
public:
    PopulationIndex();

    // Derives everything from the list that starts at `head` and holds
    // `count` objects, giving them order keys in list order.
    void Rebuild(T* head, int32_t count);
    // The object has just been appended at the tail of the list that starts
    // at `head` and now holds `count` objects.
    void Insert(T* object, T* head, int32_t count);
    // The object is about to be unlinked from a list that will then hold
    // `count` objects.
    void Remove(T* object, int32_t count);
    // After the object's position or energy may have changed; after only
    // its position, or only its energy.
    void Update(T* object)
    {
        Moved(object);
        EnergyChanged(object);
    }
    void Moved(T* object)
    {
        if (gridLive_) {
            grid_.Update(object);
        }
    }
    void EnergyChanged(T* object)
    {
        if (keysLive_) {
            energy_.Update(object);
        }
    }
    // New thresholds for the list that starts at `head` and holds `count`
    // objects: each index is rebuilt or switched off as they say.
    void SetThresholds(IndexThresholds thresholds, T* head, int32_t count);

    // Whether an index is current; one that is not must not be searched.
    bool KeysLive() const { return keysLive_; }
    bool GridLive() const { return gridLive_; }
    const IdTable<T>& Ids() const { return ids_; }
    // The list in an array, for the walk of the plants to look ahead in
    // (empty for the bugs, whose walk needs only the next one).
    const LookAhead<T>& Sequence() const { return ahead_; }
    const SpatialGrid<T>& Grid() const { return grid_; }
    const KeyBuckets<T>& Energy() const { return energy_; }
    const KeyBuckets<T>& Colour() const { return colour_; }

    // Empty when every index holds exactly the `count` objects of the list
    // from `head`, each where its slots say and under its present keys and
    // position (so that no change went untold), with order keys rising along
    // the list; else what is wrong, naming the index.
    std::string Validate(const T* head, int32_t count) const;

private:
    // A bug's energy changes every tick; a plant's is fixed once listed.
    static constexpr bool kEnergyChanges = std::is_same_v<T, Bug>;
    // A bug's tick is long enough for the next bug to arrive in the cache
    // meanwhile; a plant's step is not.
    static constexpr bool kLookAhead = !std::is_same_v<T, Bug>;

    void BuildKeys(T* head);
    void BuildGrid(T* head);

    IndexThresholds thresholds_;
    bool keysLive_ = false;
    bool gridLive_ = false;
    uint64_t nextOrder_ = 0;
    IdTable<T> ids_;
    LookAhead<T> ahead_;
    SpatialGrid<T> grid_;
    KeyBuckets<T> energy_;
    KeyBuckets<T> colour_;
};

}  // namespace query_index

// Where a world's query indexes keep one plant or bug. Bookkeeping only:
// World::RebuildIndexes derives all of it from the lists again, so it is no
// part of the simulation's state and never needs saving.
#pragma once

#include <cstdint>

// One object's place in one index: which bucket (or grid cell) holds it and
// where in that bucket's array it sits.
struct IndexSlot {
    int32_t bucket = -1;
    int32_t slot = -1;

    bool operator==(const IndexSlot&) const = default;
};

struct IndexSlots {
    uint64_t order = 0;  // list order: greater for every object appended later
    IndexSlot cell;      // grid over the unit square (position)
    double cellX = 0.0;  // the position as the grid holds it
    double cellY = 0.0;
    IndexSlot energy;    // buckets over the energy
    IndexSlot colour;    // buckets over the colour

    bool operator==(const IndexSlots&) const = default;
};

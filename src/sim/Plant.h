// A plant: food for the bugs. It does not move, grows to its energy and seeds
// offspring every 500 ticks.
#pragma once

#include <cstdint>

// Process-wide plant id counter: 0 before the first plant, never reset.
extern int32_t plantIdCounter;

struct Plant {
    double x;
    double y;
    double energy;
    double shownEnergy;
    int32_t id;
    int32_t seedClock;
    int32_t spriteIndex;
    int32_t tint;
    Plant* next;
    Plant* prev;
    double colour;

    Plant();  // a random plant, not in any list
    // A new offspring of this plant, not in any list; the parent is unchanged.
    Plant* Seed() const;
};

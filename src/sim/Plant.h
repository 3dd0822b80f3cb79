// A plant: food for the bugs. It does not move, grows to its energy and seeds
// offspring every 500 ticks.
#pragma once

#include <cstdint>

#include "sim/IndexSlots.h"
#include "sim/Genome.h"

class World;

// Random draws of one Seed call (five of the random plant, six of its own).
inline constexpr int kDrawsPerSeed = 11;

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
    // The world's query index bookkeeping (not simulation state).
    IndexSlots indexSlots;

    // A random plant drawn from the world's random source, with the world's
    // next plant id, not yet in its list.
    explicit Plant(World& world);
    // A plant with every field zero (colour 0) and no draws: to be filled in
    // (by the world file reader).
    explicit Plant(BlankTag);
    // A new offspring of this plant drawn from the world (random source, id
    // counter, mutation rate), not in any list; the parent is unchanged.
    // Null when there is no memory for it.
    Plant* Seed(World& world) const;
    // Sets colour (held to [0, 1]) and the sprite index and tint derived from it.
    void SetColour(double value);
    // A coordinate parent + offset that left [0, 1] put on the other side of
    // the parent, at the same distance; any other value unchanged.
    static double Reflect(double value, double offset);
};

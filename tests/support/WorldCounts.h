// For tests that link the simulation: a world's counts set without its lists,
// to stand for a population too large to build (the bounds of a population,
// the statistics drawn from the counts). Nothing but a test may do this; the
// world's own methods keep the counts equal to the lists' lengths.
#pragma once

#include <cstdint>

#include "sim/World.h"

struct WorldTestAccess {
    static void SetCounts(World& world, int32_t bugs, int32_t plants)
    {
        world.bugCount = bugs;
        world.plantCount = plants;
    }
};

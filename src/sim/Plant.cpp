/*
 * Makes plants, either at random, blank or as offspring of another. Seed builds a whole random
 * plant first and then overwrites its position, colour and energy. All draws come from the world's
 * one random source, so adding, dropping or reordering a draw changes everything drawn afterwards.
 */
#include "sim/Plant.h"

#include <cmath>
#include <new>

#include "sim/Genome.h"
#include "sim/Random.h"
#include "sim/World.h"

void Plant::SetColour(double value)
{
    colour = Clamp(value, 0.0, 1.0);
    // Truncated, so 0.5 gives sprite 11 and tint 127; only a colour of exactly 1 reaches 23 and
    // 255.
    spriteIndex = static_cast<int32_t>(colour * 23.0);
    tint = static_cast<int32_t>(colour * 255.0);
}

Plant::Plant(World& world)
{
    Random& random = world.random;
    // Drawn first but applied last; the order of the draws is what counts.
    const double drawnColour = random.Unit();
    seedClock = 1 + static_cast<int32_t>(499.0 * random.Unit());
    next = nullptr;
    prev = nullptr;
    id = world.NextPlantId();
    energy = (random.Unit() + 1.0) * 0.5;
    shownEnergy = 0.0;
    x = random.Unit();
    y = random.Unit();
    SetColour(drawnColour);
}

Plant::Plant(BlankTag)
    : x(0.0), y(0.0), energy(0.0), shownEnergy(0.0), id(0), seedClock(0), spriteIndex(0), tint(0),
      next(nullptr), prev(nullptr), colour(0.0)
{
}

namespace {

// One offset of a seed: a sign, then a distance in [0.03, 0.18].
double SeedOffset(Random& random)
{
    const double sign = random.Unit() < 0.5 ? -1.0 : 1.0;
    return (random.Unit() * 0.15 + 0.03) * sign;
}

}  // namespace

double Plant::Reflect(double value, double offset)
{
    // A parent at 0.05 with offset -0.1 gives -0.05, which becomes 0.15.
    if (value < 0.0) {
        return value + std::fabs(2.0 * offset);
    }
    if (value > 1.0) {
        return value - 2.0 * offset;
    }
    return value;
}

Plant* Plant::Seed(World& world) const
{
    Plant* child = new (std::nothrow) Plant(world);
    if (child == nullptr) {
        return nullptr;
    }
    Random& random = world.random;
    const double dx = SeedOffset(random);
    const double dy = SeedOffset(random);
    child->x = Reflect(x + dx, dx);
    child->y = Reflect(y + dy, dy);
    const double rate = world.settings.mutationRate;
    child->SetColour(colour + (2.0 * random.Unit() - 1.0) * rate);
    // Unlike the colour, the energy is not held to a range.
    child->energy = energy + (2.0 * random.Unit() - 1.0) * rate;
    child->shownEnergy = 0.0;
    return child;
}

#include "sim/Plant.h"

#include <cmath>
#include <new>

#include "settings/Settings.h"
#include "sim/Genome.h"
#include "sim/Random.h"

int32_t plantIdCounter = 0;

int32_t NextPlantId()
{
    const int32_t id = plantIdCounter;
    // Wraps instead of overflowing in a run that outlives 2^31 plants.
    plantIdCounter = static_cast<int32_t>(static_cast<uint32_t>(plantIdCounter) + 1u);
    return id;
}

void Plant::SetColour(double value)
{
    colour = Clamp(value, 0.0, 1.0);
    spriteIndex = static_cast<int32_t>(colour * 23.0);
    tint = static_cast<int32_t>(colour * 255.0);
}

Plant::Plant()
{
    const double drawnColour = UnitRandom();
    seedClock = 1 + static_cast<int32_t>(499.0 * UnitRandom());
    next = nullptr;
    prev = nullptr;
    id = NextPlantId();
    energy = (UnitRandom() + 1.0) * 0.5;
    shownEnergy = 0.0;
    x = UnitRandom();
    y = UnitRandom();
    SetColour(drawnColour);
}

Plant::Plant(BlankTag)
    : x(0.0), y(0.0), energy(0.0), shownEnergy(0.0), id(0), seedClock(0), spriteIndex(0), tint(0),
      next(nullptr), prev(nullptr), colour(0.0)
{
}

namespace {

// One offset of a seed: a sign, then a distance in [0.03, 0.18].
double SeedOffset()
{
    const double sign = UnitRandom() < 0.5 ? -1.0 : 1.0;
    return (UnitRandom() * 0.15 + 0.03) * sign;
}

}  // namespace

double Plant::Reflect(double value, double offset)
{
    if (value < 0.0) {
        return value + std::fabs(2.0 * offset);
    }
    if (value > 1.0) {
        return value - 2.0 * offset;
    }
    return value;
}

Plant* Plant::Seed() const
{
    Plant* child = new (std::nothrow) Plant();
    if (child == nullptr) {
        return nullptr;
    }
    const double dx = SeedOffset();
    const double dy = SeedOffset();
    child->x = Reflect(x + dx, dx);
    child->y = Reflect(y + dy, dy);
    const double rate = settings->mutationRate;
    child->SetColour(colour + (2.0 * UnitRandom() - 1.0) * rate);
    child->energy = energy + (2.0 * UnitRandom() - 1.0) * rate;
    child->shownEnergy = 0.0;
    return child;
}

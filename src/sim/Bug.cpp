#include "sim/Bug.h"

#include <cmath>
#include <new>

#include "sim/ArcCosine.h"
#include "sim/Random.h"
#include "sim/World.h"

const double arrivalDistance = 0.008;

namespace {

constexpr double kShownEnergyRise = 0.04;
constexpr double kShownEnergyFall = 0.1;
constexpr double kRestingCostFactor = 0.5;
constexpr int32_t kAnimationStep = 2;
constexpr double kDigestionThreshold = 0.4;
constexpr int32_t kAgeLimit = kBugAgeLimit;
constexpr double kLastResortBonus = 0.1;

bool Within(double value, double centre, double width)
{
    // Both ends are inclusive; a value that is not a number is outside.
    return centre - width <= value && value <= centre + width;
}

}  // namespace

Bug::Bug(World& world) : genome(world.random)
{
    // The genome has made its draws; the rest follow in this order.
    state = Decide;
    restKind = NoRest;
    targetPlantId = -1;
    targetBugId = -1;
    restStartAge = -1;
    restStartPopulation = 0;
    animFrame = 0;
    age = 1;
    next = nullptr;
    prev = nullptr;
    energy = 1.0 + (2.0 - 1.0) * world.random.Unit();
    shownEnergy = energy;
    id = world.NextBugId();
    heading = 0.0;
    x = world.random.Unit();
    y = world.random.Unit();
}

Bug::Bug(BlankTag)
    : x(0.0), y(0.0), energy(0.0), heading(0.0), shownEnergy(0.0), id(0), age(0), animFrame(0),
      next(nullptr), prev(nullptr), genome(Blank), state(Decide), restKind(NoRest),
      targetPlantId(-1), targetBugId(-1), restStartAge(-1), restStartPopulation(0), screenRect()
{
}

double Bug::EnergyCost() const
{
    return 0.005 + (0.0015 - 0.005) * (genome.speed - 0.003) / (0.007 - 0.003);
}

bool Bug::StepToward(double tx, double ty)
{
    const double dx = tx - x;
    const double dy = ty - y;
    const double d = std::sqrt(dx * dx + dy * dy);
    if (!(d > arrivalDistance)) {
        return false;
    }
    const double mx = dx / d * genome.speed;
    const double my = dy / d * genome.speed;
    x += mx;
    y += my;
    // The quotient is at most 1 in size; holding it there only matters where
    // rounding of a vanishingly small step could push it past and give NaN.
    double c = -my / std::sqrt(mx * mx + my * my);
    if (c > 1.0) {
        c = 1.0;
    } else if (c < -1.0) {
        c = -1.0;
    }
    heading = ArcCosine(c);
    if (mx > 0.0) {
        heading = -heading;
    }
    return true;
}

void Bug::AdvanceAnimation()
{
    animFrame += kAnimationStep;
    if (animFrame >= kBugFrameCount) {
        animFrame -= kBugFrameCount;
    }
}

void Bug::TickDecide(World& world)
{
    const double r = world.random.Unit();
    if (r <= genome.foodWeight) {
        state = SeekPlant;
        const TargetChoiceGenes& choice = genome.foodChoice;
        const double q = world.random.Unit();
        Plant* target;
        if (q <= choice.byEnergyWeight) {
            target = world.PlantByEnergy(nullptr, choice.energyFraction);
        } else if (q <= choice.byEnergyWeight + choice.byDistanceWeight) {
            target = world.PlantByDistance(nullptr, x, y, choice.distanceFraction);
        } else {
            target = world.PlantByColour(nullptr, choice.colourTarget.value);
        }
        if (target != nullptr) {
            targetPlantId = target->id;
        } else {
            state = Decide;
        }
    } else if (r <= genome.foodWeight + genome.mateWeight) {
        state = SeekMate;
        const TargetChoiceGenes& choice = genome.mateChoice;
        const double q = world.random.Unit();
        Bug* target;
        if (q <= choice.byEnergyWeight) {
            target = world.BugByEnergy(this, choice.energyFraction);
        } else if (q <= choice.byEnergyWeight + choice.byDistanceWeight) {
            target = world.BugByDistance(this, x, y, choice.distanceFraction);
        } else {
            target = world.BugByColour(this, choice.colourTarget.value);
        }
        if (target != nullptr) {
            targetBugId = target->id;
        } else {
            state = Decide;
        }
    } else {
        state = Rest;
        const double q = world.random.Unit();
        if (q <= genome.restChoice.populationWeight) {
            restKind = PopulationRest;
            restStartPopulation = world.BugCount();
        } else {
            restKind = TimedRest;
            restStartAge = age;
        }
    }
    energy -= EnergyCost();
}

void Bug::TickSeekPlant(World& world)
{
    AdvanceAnimation();
    energy -= EnergyCost();
    if (world.random.Unit() < genome.foodQuit) {
        state = Decide;
        return;
    }
    Plant* plant = world.FindPlant(targetPlantId);
    if (plant == nullptr) {
        state = Decide;  // eaten by another bug meanwhile
        return;
    }
    if (StepToward(plant->x, plant->y)) {
        return;
    }
    const double match = 1.0 - std::fabs(genome.colour.value - plant->colour);
    if (match > kDigestionThreshold) {
        energy += match * plant->energy;
        world.RemovePlant(plant);
        ++world.stats.plantsEaten;
    } else {
        energy -= (1.0 - match) * plant->energy;
    }
    state = Decide;
}

void Bug::TickSeekMate(World& world)
{
    AdvanceAnimation();
    energy -= EnergyCost();
    if (world.random.Unit() < genome.mateQuit) {
        state = Decide;
        return;
    }
    Bug* partner = world.FindBug(targetBugId);
    if (partner == nullptr) {
        state = Decide;  // died meanwhile
        return;
    }
    if (StepToward(partner->x, partner->y)) {
        return;
    }
    // The partner judges the suitor by its own acceptance genes; the rank
    // below must see this tick's energy cost.
    world.BugChanged(*this);
    const MateAcceptGenes& judge = partner->genome.acceptance;
    const double q = world.random.Unit();
    bool accepted;
    if (q <= judge.byEnergyWeight) {
        accepted = Within(world.EnergyRank(*this), judge.energyCentre, judge.energyWidth);
    } else if (q <= judge.byEnergyWeight + judge.byColourWeight) {
        accepted = Within(genome.colour.value, judge.colourCentre.value, judge.colourWidth);
    } else {
        accepted = true;
    }
    if (accepted) {
        Bug* offspring = partner->Mate(*this, world);
        world.BugChanged(*partner);
        world.BugChanged(*this);
        if (offspring != nullptr) {
            world.AddBug(offspring);
            if (offspring != nullptr) {
                ++world.stats.births;
            }
        }
    }
    state = Decide;
}

void Bug::TickRest(World& world)
{
    energy -= kRestingCostFactor * EnergyCost();
    if (world.random.Unit() < genome.restQuit) {
        state = Decide;
        return;
    }
    const RestGenes& rest = genome.restChoice;
    if (restKind == PopulationRest) {
        if (restStartPopulation * rest.populationFraction > world.BugCount()) {
            state = Decide;
        }
    } else if (restKind == TimedRest) {
        if (age - restStartAge > 20.0 + 80.0 * rest.lengthFactor) {
            state = Decide;
        }
    }
}

void Bug::Tick(World& world)
{
    if (shownEnergy < energy) {
        shownEnergy += kShownEnergyRise;
        if (shownEnergy > energy) {
            shownEnergy = energy;
        }
    } else if (shownEnergy > energy) {
        shownEnergy -= kShownEnergyFall;
        if (shownEnergy < energy) {
            shownEnergy = energy;
        }
    }

    switch (state) {
    case Decide:
        TickDecide(world);
        break;
    case SeekPlant:
        TickSeekPlant(world);
        break;
    case SeekMate:
        TickSeekMate(world);
        break;
    case Rest:
        TickRest(world);
        break;
    default:
        break;
    }
    // The world's indexes learn of this tick's move and energy before the
    // next query.
    world.BugChanged(*this);

    ++age;

    const bool exhausted = energy <= 0.0;
    if (!exhausted && age <= kAgeLimit) {
        return;
    }
    if (exhausted) {
        ++world.stats.deathsExhaustion;
    } else {
        ++world.stats.deathsAge;
    }
    // The last resort: when the second-to-last bug dies, the survivor mates
    // with it and the world is restocked, so the species cannot die out.
    if (world.BugCount() == 2) {
        Bug* survivor = world.BugByDistance(this, x, y, 0.0);
        if (survivor != nullptr) {
            Bug* offspring = survivor->Mate(*this, world);
            world.BugChanged(*survivor);
            world.BugChanged(*this);
            if (offspring != nullptr) {
                world.AddBug(offspring);
                if (offspring != nullptr) {
                    ++world.stats.births;
                    offspring->energy += kLastResortBonus;
                    world.BugChanged(*offspring);
                }
                world.SpawnBugs();
            }
            survivor->energy += kLastResortBonus;
            world.BugChanged(*survivor);
        }
    }
    Bug* self = this;
    world.RemoveBug(self);  // frees this bug: nothing of it may be touched after
}

Bug* Bug::Mate(Bug& suitor, World& world)
{
    Bug* child = new (std::nothrow) Bug(world);
    if (child == nullptr) {
        return nullptr;
    }
    // The partner's genes come first in every blend, the suitor's second.
    Random& random = world.random;
    const double rate = world.settings.mutationRate;
    const Genome& a = genome;
    const Genome& b = suitor.genome;
    Genome& g = child->genome;
    g.foodWeight = BlendGene(a.foodWeight, b.foodWeight, rate, random);
    g.mateWeight = BlendGene(a.mateWeight, b.mateWeight, rate, random);
    g.restWeight = BlendGene(a.restWeight, b.restWeight, rate, random);
    g.foodQuit = BlendGene(a.foodQuit, b.foodQuit, rate, random);
    g.mateQuit = BlendGene(a.mateQuit, b.mateQuit, rate, random);
    g.restQuit = BlendGene(a.restQuit, b.restQuit, rate, random);
    g.foodChoice = a.foodChoice.Cross(b.foodChoice, random, rate);
    g.mateChoice = a.mateChoice.Cross(b.mateChoice, random, rate);
    g.restChoice = a.restChoice.Cross(b.restChoice, random, rate);
    g.acceptance = a.acceptance.Cross(b.acceptance, random, rate);
    g.colour = a.colour.Cross(b.colour, random, rate);
    g.speed = BlendGene(a.speed, b.speed, rate, random);
    g.Normalise();

    // Each parent pays the offspring's energy in proportion to its own. When
    // the energies cancel out there is nothing to share: the offspring starts
    // with none and the parents keep theirs (the shares would be 0 / 0).
    const double partnerEnergy = energy;
    const double suitorEnergy = suitor.energy;
    const double total = partnerEnergy + suitorEnergy;
    child->energy = total * 0.5;
    if (total != 0.0) {
        energy = partnerEnergy - (partnerEnergy / total) * child->energy;
        suitor.energy = suitorEnergy - (suitorEnergy / total) * child->energy;
    }

    child->x = (x + suitor.x) * 0.5;
    child->y = (y + suitor.y) * 0.5;
    child->shownEnergy = 0.0;
    return child;
}

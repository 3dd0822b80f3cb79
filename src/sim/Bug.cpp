/*
 * Runs a bug's life as a small state machine and breeds new bugs. Tick eases the shown energy
 * toward the real one, runs the current state's handler, ages the bug and removes it when energy
 * or age runs out. TickDecide picks a plant, a partner or a rest by the genome's weights, and the
 * other handlers lead back to it. Targets are kept as ids and looked up again each tick, because
 * they may have gone meanwhile. Random draws come from the world's shared generator, so their
 * order is part of the result.
 */
#include "sim/Bug.h"

#include <cmath>
#include <new>

#include "sim/ArcCosine.h"
#include "sim/Random.h"
#include "sim/World.h"


namespace {

// Steps per tick for the displayed energy: a rise of 1.0 takes about 25 ticks, a fall of 1.0 about
// 10.
constexpr double kShownEnergyRise = 0.04;
constexpr double kShownEnergyFall = 0.1;
constexpr double kRestingCostFactor = 0.5;
constexpr int32_t kAnimationStep = 2;
constexpr double kDigestionThreshold = 0.4;
constexpr double kLastResortBonus = 0.1;
// The energy cost per tick runs linearly from the slowest speed's to the
// fastest's.
constexpr double kSlowestSpeed = 0.003;
constexpr double kFastestSpeed = 0.007;
constexpr double kSlowestCost = 0.005;
constexpr double kFastestCost = 0.0015;
// A timed rest lasts more than kShortestRest ticks plus up to kRestSpread
// more, as the length gene says.
constexpr double kShortestRest = 20.0;
constexpr double kRestSpread = 80.0;

bool Within(double value, double centre, double width)
{
    // Both ends are inclusive; a value that is not a number is outside.
    return centre - width <= value && value <= centre + width;
}

}  // namespace

Bug::Bug(World& world) : genome(world.random)
{
    // The genome has made its draws; the rest follow in this order.
    state = BugState::Decide;
    restKind = RestKind::NoRest;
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

// There is no world to ask here, so this takes no draws from its generator and no bug id; the id
// stays 0.
Bug::Bug(BlankTag)
    : x(0.0), y(0.0), energy(0.0), heading(0.0), shownEnergy(0.0), id(0), age(0), animFrame(0),
      next(nullptr), prev(nullptr), genome(Blank), state(BugState::Decide), restKind(RestKind::NoRest),
      targetPlantId(-1), targetBugId(-1), restStartAge(-1), restStartPopulation(0), screenRect()
{
}

// Faster bugs pay less. Speed 0.003 costs 0.005 a tick, speed 0.007 costs 0.0015, and 0.005,
// halfway between, costs 0.00325.
double Bug::EnergyCost() const
{
    return kSlowestCost + (kFastestCost - kSlowestCost) * (genome.speed - kSlowestSpeed) /
                              (kFastestSpeed - kSlowestSpeed);
}

// Moves by one full step of genome.speed and turns the heading that way. Returns false, with
// position and heading untouched, once the point is within arrivalDistance.
bool Bug::StepToward(double tx, double ty)
{
    const double dx = tx - x;
    const double dy = ty - y;
    const double d = std::sqrt(dx * dx + dy * dy);
    // Written as a negation so that a distance that is not a number also counts as arrived, rather
    // than spreading into the position.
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
    // The angle is measured from the negative y direction. A step along -y gives 0 and one along
    // +y gives pi; the sign then tells the sides apart, with +x giving -pi/2 and -x giving pi/2.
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

// One draw picks the activity by cumulative weight, and a second picks how to choose within it.
// With foodWeight 0.5 and mateWeight 0.3, a draw of 0.7 seeks a mate and 0.9 rests: rest takes
// whatever the other two leave.
void Bug::TickDecide(World& world)
{
    const double r = world.random.Unit();
    if (r <= genome.foodWeight) {
        state = BugState::SeekPlant;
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
            // With nothing to head for, the bug decides afresh on its next tick, but still pays
            // for this one below.
            state = BugState::Decide;
        }
    } else if (r <= genome.foodWeight + genome.mateWeight) {
        state = BugState::SeekMate;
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
            state = BugState::Decide;
        }
    } else {
        state = BugState::Rest;
        const double q = world.random.Unit();
        if (q <= genome.restChoice.populationWeight) {
            restKind = RestKind::PopulationRest;
            // Remembered so that TickRest can compare the later population with it.
            restStartPopulation = world.BugCount();
        } else {
            restKind = RestKind::TimedRest;
            restStartAge = age;
        }
    }
    world.SpendEnergy(*this, EnergyCost());
}

void Bug::TickSeekPlant(World& world)
{
    AdvanceAnimation();
    world.SpendEnergy(*this, EnergyCost());
    if (world.random.Unit() < genome.foodQuit) {
        state = BugState::Decide;
        return;
    }
    Plant* plant = world.FindPlant(targetPlantId);
    if (plant == nullptr) {
        state = BugState::Decide;  // eaten by another bug meanwhile
        return;
    }
    // While this returns true the bug stays in the same state and tries again next tick; false
    // leads on to the meal.
    if (world.StepBugToward(*this, plant->x, plant->y)) {
        return;
    }
    // A plant feeds the better the closer its colour is to the bug's. Colours 0.7 and 0.5 match at
    // 0.8, so the bug is fed 0.8 of the plant's energy. Colours 0.9 and 0.1 match at 0.2, below
    // the threshold: the bug pays 0.8 of the plant's energy instead, and the plant is not eaten.
    const double match = 1.0 - std::fabs(genome.colour.value - plant->colour);
    if (match > kDigestionThreshold) {
        world.EatPlant(*this, plant, match * plant->energy);
    } else {
        world.SpendEnergy(*this, (1.0 - match) * plant->energy);
    }
    state = BugState::Decide;
}

void Bug::TickSeekMate(World& world)
{
    AdvanceAnimation();
    world.SpendEnergy(*this, EnergyCost());
    if (world.random.Unit() < genome.mateQuit) {
        state = BugState::Decide;
        return;
    }
    Bug* partner = world.FindBug(targetBugId);
    if (partner == nullptr) {
        state = BugState::Decide;  // died meanwhile
        return;
    }
    if (world.StepBugToward(*this, partner->x, partner->y)) {
        return;
    }
    // The partner judges the suitor by its own acceptance genes.
    const MateAcceptGenes& judge = partner->genome.acceptance;
    // The draw selects the test: energy rank, colour, or, for what the two weights leave over,
    // acceptance without a test. With centre 0.6 and width 0.2, a rank of 0.7 passes and 0.9
    // fails.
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
        // The partner goes first and the suitor second, the order in which Bug::Mate blends genes.
        // Accepted or not, the suitor then decides anew.
        world.Mate(*partner, *this);
    }
    state = BugState::Decide;
}

void Bug::TickRest(World& world)
{
    world.SpendEnergy(*this, kRestingCostFactor * EnergyCost());
    // This draw can end either kind of rest before its own condition is met.
    if (world.random.Unit() < genome.restQuit) {
        state = BugState::Decide;
        return;
    }
    const RestGenes& rest = genome.restChoice;
    if (restKind == RestKind::PopulationRest) {
        // Ends once the population has shrunk enough: a rest begun among 50 bugs with a fraction
        // of 0.6 lasts until fewer than 30 remain.
        if (restStartPopulation * rest.populationFraction > world.BugCount()) {
            state = BugState::Decide;
        }
    } else if (restKind == RestKind::TimedRest) {
        // A lengthFactor of 0.5 gives a limit of 60, so the rest ends when 61 ticks have passed
        // since it was chosen.
        if (age - restStartAge > kShortestRest + kRestSpread * rest.lengthFactor) {
            state = BugState::Decide;
        }
    }
}

void Bug::Tick(World& world)
{
    if (shownEnergy < energy) {
        shownEnergy += kShownEnergyRise;
        // Clamping stops the shown value from swinging back and forth around the real one.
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
    case BugState::Decide:
        TickDecide(world);
        break;
    case BugState::SeekPlant:
        TickSeekPlant(world);
        break;
    case BugState::SeekMate:
        TickSeekMate(world);
        break;
    case BugState::Rest:
        TickRest(world);
        break;
    default:
        break;
    }
    ++age;

    // Judged after the handler has run, so a meal in this tick can still save the bug. A bug both
    // exhausted and too old counts as exhausted, and one exactly at kBugAgeLimit lives on.
    const bool exhausted = energy <= 0.0;
    if (!exhausted && age <= kBugAgeLimit) {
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
            const Birth birth = world.Mate(*survivor, *this);
            // Conception and offspring are tested apart: restocking follows a conception even when
            // no offspring came of it. The survivor gets its bonus in either case.
            if (birth.conceived) {
                if (birth.offspring != nullptr) {
                    world.GainEnergy(*birth.offspring, kLastResortBonus);
                }
                world.SpawnBugs();
            }
            world.GainEnergy(*survivor, kLastResortBonus);
        }
    }
    Bug* self = this;
    world.RemoveBug(self);  // frees this bug: nothing of it may be touched after
}

// Called on the partner, with the suitor as argument. The child is returned without being linked
// into the world here, so that is left to the caller. Null means memory ran out, with both parents
// unchanged.
Bug* Bug::Mate(Bug& suitor, World& world)
{
    // The full constructor makes its random draws and takes an id, although genes, energy and
    // position are overwritten below. Using the blank constructor instead would shift the draws
    // that follow.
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
    // The child gets half of the total and each parent keeps half of its own. Energies of 1.5 and
    // 0.5 give a child with 1.0 and leave 0.75 and 0.25, so the sum stays 2.0.
    child->energy = total * 0.5;
    if (total != 0.0) {
        energy = partnerEnergy - (partnerEnergy / total) * child->energy;
        suitor.energy = suitorEnergy - (suitorEnergy / total) * child->energy;
    }

    child->x = (x + suitor.x) * 0.5;
    child->y = (y + suitor.y) * 0.5;
    // Starting from zero lets Tick raise the newborn's shown energy step by step.
    child->shownEnergy = 0.0;
    return child;
}

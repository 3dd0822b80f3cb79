// A bug: position, energy, age, the bookkeeping of its behaviour and its genes.
#pragma once

#include <cstdint>

#include "platform/PlatformTypes.h"
#include "sim/Genome.h"
#include "sim/IndexSlots.h"

class World;

// The frames of a bug's walk: animFrame runs through 0 to kBugFrameCount - 1,
// and each bug sprite sheet holds that many frames.
inline constexpr int32_t kBugFrameCount = 15;

// A bug older than this many ticks dies at the end of its tick.
inline constexpr int32_t kBugAgeLimit = 2000;
// What a bug is doing; stored (and saved in world files) as its number.
enum class BugState : int32_t { Decide = 0, SeekPlant = 1, SeekMate = 2, Rest = 3 };
// The kind of a bug's current or last rest.
enum class RestKind : int32_t { NoRest = 0, PopulationRest = 1, TimedRest = 2 };

// A target at this distance or closer has been reached (the largest speed
// plus 0.001).
inline constexpr double arrivalDistance = 0.008;

struct Bug {
    double x;
    double y;
    double energy;
    double heading;
    double shownEnergy;
    int32_t id;
    int32_t age;
    int32_t animFrame;
    Bug* next;
    Bug* prev;
    Genome genome;
    BugState state;
    RestKind restKind;
    int32_t targetPlantId;
    int32_t targetBugId;
    int32_t restStartAge;
    int32_t restStartPopulation;
    Rect screenRect;
    // The world's query index bookkeeping (not simulation state).
    IndexSlots indexSlots;

    // A random bug drawn from the world's random source, with the world's
    // next bug id, not yet in its list.
    explicit Bug(World& world);
    // A bug with every field zero and no draws: to be filled in (by the
    // world file reader), not used as it stands.
    explicit Bug(BlankTag);

    // Energy spent per tick: 0.005 at speed 0.003 down to 0.0015 at 0.007.
    double EnergyCost() const;
    // One step toward (tx, ty); false when the target is within
    // arrivalDistance, which means it has been reached.
    bool StepToward(double tx, double ty);
    // One tick of behaviour. May remove this bug from the world as its very
    // last action.
    void Tick(World& world);
    // Called on the partner with the suitor: a new offspring drawn from the
    // world (not yet in its list) or null, and both parents' energies shared
    // out.
    Bug* Mate(Bug& suitor, World& world);

    // The work of each state within Tick.
    void TickDecide(World& world);
    void TickSeekPlant(World& world);
    void TickSeekMate(World& world);
    void TickRest(World& world);
    // Two frames on, wrapping below kBugFrameCount.
    void AdvanceAnimation();

    // Every field equal, links and index bookkeeping included (as numbers:
    // 0 equals -0, a not-a-number nothing).
    bool operator==(const Bug&) const = default;
};

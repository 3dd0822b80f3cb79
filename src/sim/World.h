// The container of the simulation: the bug and plant lists, the queries a bug
// perceives its surroundings through, the population bounds and the draw lists
// of the scene.
#pragma once

#include <cstdint>
#include <vector>

#include "settings/Settings.h"
#include "sim/Bug.h"
#include "sim/Plant.h"
#include "sim/QueryIndex.h"
#include "sim/Random.h"

struct DrawEntry {
    double sortKey;
    union {
        Plant* plant;
        Bug* bug;
    };
};

// Running totals of what happened in a world since it was built, for the
// lab tool's statistics; they never affect the simulation.
struct WorldStats {
    uint64_t births = 0;            // offspring of mating taken into the world
    uint64_t deathsExhaustion = 0;  // bugs that died with no energy left
    uint64_t deathsAge = 0;         // bugs that died of old age
    uint64_t plantsEaten = 0;
    // Objects the world's refill added to a population that had run low
    // (those of the construction not counted).
    uint64_t bugsRefilled = 0;
    uint64_t plantsRefilled = 0;
};

// The draw lists never reserve more than this many objects ahead of time,
// whatever the maximums say; Render grows them should a population get there.
inline constexpr int32_t kDrawListReserveLimit = 100000;

// No population grows past this many objects, whatever the maximums say: a
// maximum in the millions (the dialog accepts any number) would otherwise let
// the world eat all memory. A million bugs already take minutes per tick.
inline constexpr int32_t kPopulationLimit = 1000000;

// The maximum that is enforced: the configured one, held to kPopulationLimit.
inline int32_t EffectiveMaximum(int32_t configured)
{
    return configured < kPopulationLimit ? configured : kPopulationLimit;
}

// How a world answers its queries. The indexes give the same answers as the
// plain walks of the lists, which stay as the reference: Literal uses the
// walks alone, Checked asks both, counts every disagreement in
// queryMismatches and goes on with the walk's answer.
enum class QueryMode { Indexed, Literal, Checked };
// Tag of the World constructor that makes an empty world (for loading one).
struct EmptyWorldTag {};
inline constexpr EmptyWorldTag EmptyWorld{};

class World {
public:
    int32_t bugCount = 0;
    int32_t plantCount = 0;
    Plant* plantHead = nullptr;
    Plant* plantTail = nullptr;
    Bug* bugHead = nullptr;
    Bug* bugTail = nullptr;
    // One entry per plant and per bug, filled by Render. Sized at construction
    // to the maximum plus ten (bounded for absurd maximums); Render grows them
    // only if a population ever outgrows them.
    std::vector<DrawEntry> plantDrawList;
    std::vector<DrawEntry> bugDrawList;
    WorldStats stats;
    QueryMode queryMode = QueryMode::Indexed;
    mutable uint64_t queryMismatches = 0;
    // Ticks this world has run since it was made, across saves and loads.
    uint64_t age = 0;
    // Whether Step tops up a population that has run low. Always on in the
    // saver; the lab may switch it off so that an extinction lasts.
    bool refill = true;
    // What the world reads of the settings: maxPlants and maxBugs, the
    // mutationRate of seeding and mating, and filterGraphics when it is
    // drawn. Its own copy, given at construction; change it only between
    // steps.
    Settings settings;
    // The world's one source of randomness: every draw of its bugs and
    // plants comes from here, in order.
    Random random;
    // The id the next bug and the next plant get (0 in a new world); they
    // wrap instead of overflowing in a run that outlives 2^31 of either.
    int32_t bugIdCounter = 0;
    int32_t plantIdCounter = 0;

    // The start of a world: the random source seeded with `seed`, then 10
    // random bugs, then 20 random plants (fewer when the maximums refuse them).
    World(const Settings& settings, uint32_t seed);
    // No bugs, no plants, no draws of the random source (state 1), id
    // counters at 0, and draw lists that Render sizes as it needs them: the
    // start of a world read from a file.
    World(EmptyWorldTag, const Settings& record) : settings(record) {}
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    void Step();

    // AddBug and AddPlant take over an object made with new: the world links
    // it into its list and deletes it when it is removed or the world ends.
    // When the population already exceeds its maximum the object is deleted
    // at once and the caller's pointer is set to null, so look at the pointer,
    // never at the object, afterwards. A null pointer adds nothing.
    // RemoveBug and RemovePlant unlink, delete and clear the pointer likewise.
    void AddBug(Bug*& bug);
    void AddPlant(Plant*& plant);
    void AddRandomBug();
    void AddRandomPlant();
    void RemoveBug(Bug*& bug);
    void RemovePlant(Plant*& plant);
    void SpawnBugs();
    void SpawnPlants();
    int32_t BugCount() const { return bugCount; }
    int32_t PlantCount() const { return plantCount; }
    // The counter's value, then the counter + 1.
    int32_t NextBugId();
    int32_t NextPlantId();

    Plant* FindPlant(int32_t id) const;
    Bug* FindBug(int32_t id) const;
    Plant* PlantByEnergy(const Plant* skip, double fraction) const;
    Plant* PlantByDistance(const Plant* skip, double x, double y, double fraction) const;
    Plant* PlantByColour(const Plant* skip, double colour) const;
    Bug* BugByEnergy(const Bug* skip, double fraction) const;
    Bug* BugByDistance(const Bug* skip, double x, double y, double fraction) const;
    Bug* BugByColour(const Bug* skip, double colour) const;
    double EnergyRank(const Bug& bug) const;

    // The same queries by walking the lists (the reference), and by the indexes.
    Plant* LiteralFindPlant(int32_t id) const;
    Bug* LiteralFindBug(int32_t id) const;
    Plant* LiteralPlantByEnergy(const Plant* skip, double fraction) const;
    Plant* LiteralPlantByDistance(const Plant* skip, double x, double y, double fraction) const;
    Plant* LiteralPlantByColour(const Plant* skip, double colour) const;
    Bug* LiteralBugByEnergy(const Bug* skip, double fraction) const;
    Bug* LiteralBugByDistance(const Bug* skip, double x, double y, double fraction) const;
    Bug* LiteralBugByColour(const Bug* skip, double colour) const;
    double LiteralEnergyRank(const Bug& bug) const;
    Plant* IndexedFindPlant(int32_t id) const;
    Bug* IndexedFindBug(int32_t id) const;
    Plant* IndexedPlantByEnergy(const Plant* skip, double fraction) const;
    Plant* IndexedPlantByDistance(const Plant* skip, double x, double y, double fraction) const;
    Plant* IndexedPlantByColour(const Plant* skip, double colour) const;
    Bug* IndexedBugByEnergy(const Bug* skip, double fraction) const;
    Bug* IndexedBugByDistance(const Bug* skip, double x, double y, double fraction) const;
    Bug* IndexedBugByColour(const Bug* skip, double colour) const;
    double IndexedEnergyRank(const Bug& bug) const;

    // The indexes follow every AddBug, AddPlant, RemoveBug and RemovePlant.
    // Whoever changes a listed bug's position or energy tells the world with
    // BugChanged before the next query; whoever changes listed objects in any
    // other way (or rebuilds the lists, as a loader does) calls
    // RebuildIndexes, which derives all index state from the lists.
    void BugChanged(Bug& bug) { bugIndex_.Update(&bug); }
    void RebuildIndexes();
    // From which population on the searching indexes are kept (the id tables
    // always are); the answers are the same whatever they are. Tests set 0 to
    // keep every index current in small worlds.
    void SetIndexThresholds(query_index::IndexThresholds thresholds);

    // One plant's part of a tick: growth of its drawn size, seeding, clock.
    void StepPlant(Plant& plant);

private:
    query_index::PopulationIndex<Plant> plantIndex_;
    query_index::PopulationIndex<Bug> bugIndex_;
};

// The container of the simulation: the bug and plant lists, the queries a bug
// perceives its surroundings through, the population bounds and the draw lists
// of the scene.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "settings/Settings.h"
#include "sim/Bug.h"
#include "sim/Plant.h"
#include "sim/PopulationIndex.h"
#include "sim/Queries.h"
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
// What came of a mating: whether an offspring was conceived, and the
// offspring as listed (null when none was conceived or the maximum refused it).
struct Birth {
    bool conceived = false;
    Bug* offspring = nullptr;
};

// Tag of the World constructor that makes an empty world (for loading one).
struct EmptyWorldTag {};
inline constexpr EmptyWorldTag EmptyWorld{};

class World {
public:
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
    // The lists, to walk from head to tail by the objects' links (null when
    // empty). A listed bug's position and energy change only through the
    // methods below, which keep the indexes current.
    Plant* PlantHead() const { return plantHead; }
    Plant* PlantTail() const { return plantTail; }
    Bug* BugHead() const { return bugHead; }
    Bug* BugTail() const { return bugTail; }
    // The counter's value, then the counter + 1.
    int32_t NextBugId();
    int32_t NextPlantId();

    // The changes of a listed bug that the indexes key on. A step toward
    // (tx, ty) as Bug::StepToward, false when the target has been reached;
    // energy spent or gained; a position or energy set outright.
    bool StepBugToward(Bug& bug, double tx, double ty)
    {
        const bool moved = bug.StepToward(tx, ty);
        bugIndex_.Moved(&bug);
        return moved;
    }
    void SpendEnergy(Bug& bug, double amount)
    {
        bug.energy -= amount;
        bugIndex_.EnergyChanged(&bug);
    }
    void GainEnergy(Bug& bug, double amount)
    {
        bug.energy += amount;
        bugIndex_.EnergyChanged(&bug);
    }
    void MoveBug(Bug& bug, double x, double y);
    void SetBugEnergy(Bug& bug, double energy);
    // The bug eats the plant: gains `gain`, and the plant is removed (the
    // pointer cleared) and counted as eaten.
    void EatPlant(Bug& bug, Plant*& plant, double gain);
    // The partner mates with the suitor (Bug::Mate): both parents' new
    // energies are told to the indexes and the offspring, if one was
    // conceived (there was memory for it), is added and, if the maximum
    // takes it, counted as a birth.
    Birth Mate(Bug& partner, Bug& suitor);
    // Links an object read from a world file at the tail of its list, past
    // any maximum (the caller may yet change the maximums). The indexes do
    // not see it: RebuildIndexes must follow before any query.
    void AppendRead(Bug* bug);
    void AppendRead(Plant* plant);

    // The queries a bug perceives its surroundings through, each answered
    // as queryMode says (sim/Queries.h describes them).
    Plant* FindPlant(int32_t id) const { return Ask(query::ById<Plant>{id}); }
    Bug* FindBug(int32_t id) const { return Ask(query::ById<Bug>{id}); }
    Plant* PlantByEnergy(const Plant* skip, double fraction) const
    {
        return Ask(query::ByEnergy<Plant>{skip, fraction, {}});
    }
    Plant* PlantByDistance(const Plant* skip, double x, double y, double fraction) const
    {
        return Ask(query::ByDistance<Plant>{skip, fraction, {x, y}});
    }
    Plant* PlantByColour(const Plant* skip, double colour) const
    {
        return Ask(query::ByColour<Plant>{skip, colour});
    }
    Bug* BugByEnergy(const Bug* skip, double fraction) const
    {
        return Ask(query::ByEnergy<Bug>{skip, fraction, {}});
    }
    Bug* BugByDistance(const Bug* skip, double x, double y, double fraction) const
    {
        return Ask(query::ByDistance<Bug>{skip, fraction, {x, y}});
    }
    Bug* BugByColour(const Bug* skip, double colour) const { return Ask(query::ByColour<Bug>{skip, colour}); }
    double EnergyRank(const Bug& bug) const { return Ask(query::EnergyRank{&bug}); }

    // Any query (one of sim/Queries.h) as queryMode says; by the walk of its
    // list alone (the reference); by the indexes where they can answer, else
    // by the walk. The three give the same answer.
    template <typename Query>
    typename Query::Result Ask(const Query& query) const
    {
        switch (queryMode) {
        case QueryMode::Literal:
            return Literal(query);
        case QueryMode::Checked:
            return query::Agreed(Literal(query), Indexed(query), queryMismatches);
        case QueryMode::Indexed:
            break;
        }
        return Indexed(query);
    }
    template <typename Query>
    typename Query::Result Literal(const Query& query) const
    {
        return query.Walk(HeadOf<typename Query::Object>());
    }
    // An index that is not kept current (a short list, see IndexThresholds)
    // is not asked: a walk of a short list costs less than keeping it.
    template <typename Query>
    typename Query::Result Indexed(const Query& query) const
    {
        typename Query::Result answer;
        if (query.Search(IndexOf<typename Query::Object>(), answer)) {
            return answer;
        }
        return Literal(query);
    }

    // Empty when the lists' links and counts hold together and every index
    // holds exactly the listed objects under their present keys, else what
    // is wrong: the check that no change went untold.
    std::string Validate() const;

    // The indexes follow every change made through the world's methods.
    // Whoever changes listed objects in any other way (a loader, a test)
    // calls RebuildIndexes, which derives all index state from the lists.
    void RebuildIndexes();
    // From which population on the searching indexes are kept (the id tables
    // always are); the answers are the same whatever they are. Tests set 0 to
    // keep every index current in small worlds.
    void SetIndexThresholds(query_index::IndexThresholds thresholds);

    // One plant's part of a tick: growth of its drawn size, seeding, clock.
    void StepPlant(Plant& plant);

private:
    // Lets a test set the counts without the lists (tests/support).
    friend struct WorldTestAccess;

    int32_t bugCount = 0;
    int32_t plantCount = 0;
    Plant* plantHead = nullptr;
    Plant* plantTail = nullptr;
    Bug* bugHead = nullptr;
    Bug* bugTail = nullptr;

    // The head and the index of the list of Plants or of Bugs.
    template <typename T>
    T* HeadOf() const
    {
        if constexpr (std::is_same_v<T, Bug>) {
            return bugHead;
        } else {
            return plantHead;
        }
    }
    template <typename T>
    const query_index::PopulationIndex<T>& IndexOf() const
    {
        if constexpr (std::is_same_v<T, Bug>) {
            return bugIndex_;
        } else {
            return plantIndex_;
        }
    }

    query_index::PopulationIndex<Plant> plantIndex_;
    query_index::PopulationIndex<Bug> bugIndex_;
};

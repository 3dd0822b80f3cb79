#include "sim/World.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "sim/ListLinks.h"
#include "sim/Random.h"

namespace {

// Capacity for a population whose maximum is `maximum`: the maximum plus ten,
// never negative and never absurdly large.
size_t DrawListCapacity(int32_t maximum)
{
    int64_t objects = maximum;
    if (objects < 0) {
        objects = 0;
    }
    if (objects > kDrawListReserveLimit) {
        objects = kDrawListReserveLimit;
    }
    return static_cast<size_t>(objects + 10);
}

void ReserveDrawList(std::vector<DrawEntry>& list, int32_t maximum)
{
    try {
        list.reserve(DrawListCapacity(maximum));
    } catch (...) {
        // Without memory the list starts empty; Render grows it if it can.
    }
}

// The key of each query, for both kinds of object.
double ColourOf(const Plant& plant) { return plant.colour; }
double ColourOf(const Bug& bug) { return bug.genome.colour.value; }

template <typename T>
double DistanceOf(const T& object, double x, double y)
{
    const double dx = x - object.x;
    const double dy = y - object.y;
    return std::sqrt(dx * dx + dy * dy);
}

// The span-based queries: lo and hi over every object (the skipped one
// included, from the start values 1000 and -1000), then the first object
// other than the skipped one whose key lies strictly nearest to the point at
// `fraction` of the span (from the start value 1000).
template <typename T, typename Key>
T* BySpan(T* head, const T* skip, double fraction, Key key)
{
    double lo = 1000.0;
    double hi = -1000.0;
    for (const T* object = head; object != nullptr; object = object->next) {
        const double value = key(*object);
        if (value < lo) {
            lo = value;
        }
        if (value > hi) {
            hi = value;
        }
    }
    const double target = lo + (hi - lo) * fraction;
    double best = 1000.0;
    T* result = nullptr;
    for (T* object = head; object != nullptr; object = object->next) {
        if (object == skip) {
            continue;
        }
        const double d = std::fabs(key(*object) - target);
        if (d < best) {
            best = d;
            result = object;
        }
    }
    return result;
}

template <typename T>
T* ByColour(T* head, const T* skip, double colour)
{
    double best = -1000.0;
    T* result = nullptr;
    for (T* object = head; object != nullptr; object = object->next) {
        if (object == skip) {
            continue;
        }
        const double s = 1.0 - std::fabs(ColourOf(*object) - colour);
        if (s > best) {
            best = s;
            result = object;
        }
    }
    return result;
}

template <typename T>
T* FindById(T* head, int32_t id)
{
    for (T* object = head; object != nullptr; object = object->next) {
        if (object->id == id) {
            return object;
        }
    }
    return nullptr;
}

// Appends to an intrusive list, or frees and clears the object when the
// population is already over its maximum.
template <typename T>
void Append(T*& object, T*& head, T*& tail, int32_t& count, int32_t maximum)
{
    if (object == nullptr) {
        return;
    }
    if (count > maximum) {
        delete object;
        object = nullptr;
        return;
    }
    LinkLast(object, head, tail);
    ++count;
}

template <typename T>
void Unlink(T*& object, T*& head, T*& tail, int32_t& count)
{
    if (object == nullptr) {
        return;
    }
    T* before = object->prev;
    T* after = object->next;
    if (before != nullptr) {
        before->next = after;
    } else {
        head = after;
    }
    if (after != nullptr) {
        after->prev = before;
    } else {
        tail = before;
    }
    delete object;
    object = nullptr;
    --count;
}

// Asks for the first `bytes` bytes of an object that a list walk will reach
// soon (by default the whole of it): in a crowded world the objects lie
// scattered over the heap. A hint only, which cannot change any result.
template <typename T>
void Prefetch(const T* object, size_t bytes = sizeof(T))
{
#if defined(__GNUC__)
    if (object != nullptr) {
        // Every cache line of those bytes, the first and the last included.
        const uintptr_t first = reinterpret_cast<uintptr_t>(object) & ~uintptr_t{63};
        const uintptr_t last = (reinterpret_cast<uintptr_t>(object) + bytes - 1) & ~uintptr_t{63};
        for (uintptr_t line = first; line <= last; line += 64) {
            __builtin_prefetch(reinterpret_cast<const void*>(line));
        }
    }
#else
    (void)object;
    (void)bytes;
#endif
}

// How many plants ahead the walk of the plants asks for, and how much of
// each: the fields up to the link to the next plant, all that the step of a
// plant that does not seed reads.
constexpr size_t kPlantLookAhead = 16;
// From how many plants on: a shorter list stays in the cache between ticks.
constexpr int32_t kPlantLookAheadFrom = 1024;
constexpr size_t kPlantWalkBytes = offsetof(Plant, next) + sizeof(Plant*);

int SpawnCount(int32_t maximum, int limit)
{
    return maximum < limit ? maximum : limit;
}

}  // namespace

World::World(const Settings& settingsToUse, uint32_t seed) : settings(settingsToUse), random(seed)
{
    ReserveDrawList(plantDrawList, settings.maxPlants);
    ReserveDrawList(bugDrawList, settings.maxBugs);
    for (int i = 0; i < 10; ++i) {
        AddRandomBug();
    }
    for (int i = 0; i < 20; ++i) {
        AddRandomPlant();
    }
}

World::~World()
{
    for (Bug* bug = bugHead; bug != nullptr;) {
        Bug* next = bug->next;
        delete bug;
        bug = next;
    }
    for (Plant* plant = plantHead; plant != nullptr;) {
        Plant* next = plant->next;
        delete plant;
        plant = next;
    }
}

void World::AddBug(Bug*& bug)
{
    Append(bug, bugHead, bugTail, bugCount, EffectiveMaximum(settings.maxBugs));
    if (bug != nullptr) {
        bugIndex_.Insert(bug, bugHead, bugCount);
    }
}

void World::AddPlant(Plant*& plant)
{
    Append(plant, plantHead, plantTail, plantCount, EffectiveMaximum(settings.maxPlants));
    if (plant != nullptr) {
        plantIndex_.Insert(plant, plantHead, plantCount);
    }
}

void World::AddRandomBug()
{
    // Without memory for it the bug is simply not born, as if refused.
    Bug* bug = new (std::nothrow) Bug(*this);
    AddBug(bug);
}

void World::AddRandomPlant()
{
    Plant* plant = new (std::nothrow) Plant(*this);
    AddPlant(plant);
}

namespace {

int32_t TakeId(int32_t& counter)
{
    const int32_t id = counter;
    counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + 1u);
    return id;
}

}  // namespace

int32_t World::NextBugId()
{
    return TakeId(bugIdCounter);
}

int32_t World::NextPlantId()
{
    return TakeId(plantIdCounter);
}

void World::RemoveBug(Bug*& bug)
{
    if (bug != nullptr) {
        bugIndex_.Remove(bug, bugCount - 1);
    }
    Unlink(bug, bugHead, bugTail, bugCount);
}

void World::RemovePlant(Plant*& plant)
{
    if (plant != nullptr) {
        plantIndex_.Remove(plant, plantCount - 1);
    }
    Unlink(plant, plantHead, plantTail, plantCount);
}

void World::RebuildIndexes()
{
    plantIndex_.Rebuild(plantHead, plantCount);
    bugIndex_.Rebuild(bugHead, bugCount);
}

void World::SetIndexThresholds(query_index::IndexThresholds thresholds)
{
    plantIndex_.SetThresholds(thresholds, plantHead, plantCount);
    bugIndex_.SetThresholds(thresholds, bugHead, bugCount);
}

void World::SpawnBugs()
{
    const int n = SpawnCount(settings.maxBugs, 10);
    for (int i = 0; i < n; ++i) {
        AddRandomBug();
    }
}

void World::SpawnPlants()
{
    const int n = SpawnCount(settings.maxPlants, 15);
    for (int i = 0; i < n; ++i) {
        AddRandomPlant();
    }
}

// --- Queries ------------------------------------------------------------------

namespace {

template <typename T>
T* Agreed(T* literal, T* indexed, uint64_t& mismatches)
{
    if (literal != indexed) {
        ++mismatches;
    }
    return literal;
}

double Agreed(double literal, double indexed, uint64_t& mismatches)
{
    // Bit for bit: the sign of a zero and a not-a-number count too.
    if (std::memcmp(&literal, &indexed, sizeof literal) != 0) {
        ++mismatches;
    }
    return literal;
}

}  // namespace

// Each query in the way queryMode asks for. Both ways give the same answer;
// an index that is not kept current (a short list, see IndexThresholds) is
// not asked, as a walk of a short list costs less than keeping it.
#define QUORVEL_QUERY(name, ...)                                                                \
    switch (queryMode) {                                                                        \
    case QueryMode::Literal:                                                                    \
        return Literal##name(__VA_ARGS__);                                                      \
    case QueryMode::Checked:                                                                    \
        return Agreed(Literal##name(__VA_ARGS__), Indexed##name(__VA_ARGS__), queryMismatches); \
    case QueryMode::Indexed:                                                                    \
        break;                                                                                  \
    }                                                                                           \
    return Indexed##name(__VA_ARGS__)

Plant* World::FindPlant(int32_t id) const
{
    QUORVEL_QUERY(FindPlant, id);
}

Bug* World::FindBug(int32_t id) const
{
    QUORVEL_QUERY(FindBug, id);
}

Plant* World::PlantByEnergy(const Plant* skip, double fraction) const
{
    QUORVEL_QUERY(PlantByEnergy, skip, fraction);
}

Plant* World::PlantByDistance(const Plant* skip, double x, double y, double fraction) const
{
    QUORVEL_QUERY(PlantByDistance, skip, x, y, fraction);
}

Plant* World::PlantByColour(const Plant* skip, double colour) const
{
    QUORVEL_QUERY(PlantByColour, skip, colour);
}

Bug* World::BugByEnergy(const Bug* skip, double fraction) const
{
    QUORVEL_QUERY(BugByEnergy, skip, fraction);
}

Bug* World::BugByDistance(const Bug* skip, double x, double y, double fraction) const
{
    QUORVEL_QUERY(BugByDistance, skip, x, y, fraction);
}

Bug* World::BugByColour(const Bug* skip, double colour) const
{
    QUORVEL_QUERY(BugByColour, skip, colour);
}

double World::EnergyRank(const Bug& bug) const
{
    QUORVEL_QUERY(EnergyRank, bug);
}

#undef QUORVEL_QUERY

// The plain walks of the lists: the definition of every query.

Plant* World::LiteralFindPlant(int32_t id) const
{
    return FindById(plantHead, id);
}

Bug* World::LiteralFindBug(int32_t id) const
{
    return FindById(bugHead, id);
}

Plant* World::LiteralPlantByEnergy(const Plant* skip, double fraction) const
{
    return BySpan(plantHead, skip, fraction, [](const Plant& p) { return p.energy; });
}

Plant* World::LiteralPlantByDistance(const Plant* skip, double x, double y, double fraction) const
{
    return BySpan(plantHead, skip, fraction,
                  [x, y](const Plant& p) { return DistanceOf(p, x, y); });
}

Plant* World::LiteralPlantByColour(const Plant* skip, double colour) const
{
    return ByColour(plantHead, skip, colour);
}

Bug* World::LiteralBugByEnergy(const Bug* skip, double fraction) const
{
    return BySpan(bugHead, skip, fraction, [](const Bug& b) { return b.energy; });
}

Bug* World::LiteralBugByDistance(const Bug* skip, double x, double y, double fraction) const
{
    return BySpan(bugHead, skip, fraction, [x, y](const Bug& b) { return DistanceOf(b, x, y); });
}

Bug* World::LiteralBugByColour(const Bug* skip, double colour) const
{
    return ByColour(bugHead, skip, colour);
}

double World::LiteralEnergyRank(const Bug& bug) const
{
    double lo = 1000.0;
    double hi = -1000.0;
    for (const Bug* other = bugHead; other != nullptr; other = other->next) {
        if (other->energy < lo) {
            lo = other->energy;
        }
        if (other->energy > hi) {
            hi = other->energy;
        }
    }
    // Not a number when every bug has the same energy; the acceptance test
    // that reads it then refuses.
    return (bug.energy - lo) / (hi - lo);
}

// The same answers from the indexes. Where an index is not kept current, or
// cannot be exact (a key or a query point that is not finite), the walk
// answers instead.

namespace {

// A span query from an index: false, with nothing found, when the target
// is not finite (a span that overflowed, a fraction that is not a number);
// the walk answers then.
template <typename T>
bool SpanFromKeys(const query_index::KeyBuckets<T>& keys, const T* skip, double fraction, T*& found)
{
    const double lo = keys.Lowest();
    const double hi = keys.Highest();
    const double target = lo + (hi - lo) * fraction;
    if (!std::isfinite(target)) {
        return false;
    }
    found = keys.Nearest(target, skip);
    return true;
}

template <typename T>
bool SpanFromGrid(const query_index::SpatialGrid<T>& grid, const T* skip, double x, double y,
                  double fraction, T*& found)
{
    if (!std::isfinite(x) || !std::isfinite(y)) {
        return false;
    }
    const double lo = grid.Nearest(x, y);
    const double hi = grid.Farthest(x, y);
    const double target = lo + (hi - lo) * fraction;
    if (!std::isfinite(target)) {
        return false;
    }
    found = grid.NearestTo(x, y, target, skip);
    return true;
}

}  // namespace

Plant* World::IndexedFindPlant(int32_t id) const
{
    return plantIndex_.Ids().Find(id);
}

Bug* World::IndexedFindBug(int32_t id) const
{
    return bugIndex_.Ids().Find(id);
}

Plant* World::IndexedPlantByEnergy(const Plant* skip, double fraction) const
{
    Plant* found = nullptr;
    const auto& keys = plantIndex_.Energy();
    if (!plantIndex_.KeysLive() || !keys.Complete() || !SpanFromKeys(keys, skip, fraction, found)) {
        return LiteralPlantByEnergy(skip, fraction);
    }
    return found;
}

Plant* World::IndexedPlantByDistance(const Plant* skip, double x, double y, double fraction) const
{
    Plant* found = nullptr;
    const auto& grid = plantIndex_.Grid();
    if (!plantIndex_.GridLive() || !grid.Complete() || !SpanFromGrid(grid, skip, x, y, fraction, found)) {
        return LiteralPlantByDistance(skip, x, y, fraction);
    }
    return found;
}

Plant* World::IndexedPlantByColour(const Plant* skip, double colour) const
{
    const auto& keys = plantIndex_.Colour();
    if (!plantIndex_.KeysLive() || !keys.Complete() || !std::isfinite(colour)) {
        return LiteralPlantByColour(skip, colour);
    }
    return keys.Closest(colour, skip);
}

Bug* World::IndexedBugByEnergy(const Bug* skip, double fraction) const
{
    Bug* found = nullptr;
    const auto& keys = bugIndex_.Energy();
    if (!bugIndex_.KeysLive() || !keys.Complete() || !SpanFromKeys(keys, skip, fraction, found)) {
        return LiteralBugByEnergy(skip, fraction);
    }
    return found;
}

Bug* World::IndexedBugByDistance(const Bug* skip, double x, double y, double fraction) const
{
    Bug* found = nullptr;
    const auto& grid = bugIndex_.Grid();
    if (!bugIndex_.GridLive() || !grid.Complete() || !SpanFromGrid(grid, skip, x, y, fraction, found)) {
        return LiteralBugByDistance(skip, x, y, fraction);
    }
    return found;
}

Bug* World::IndexedBugByColour(const Bug* skip, double colour) const
{
    const auto& keys = bugIndex_.Colour();
    if (!bugIndex_.KeysLive() || !keys.Complete() || !std::isfinite(colour)) {
        return LiteralBugByColour(skip, colour);
    }
    return keys.Closest(colour, skip);
}

double World::IndexedEnergyRank(const Bug& bug) const
{
    const auto& keys = bugIndex_.Energy();
    if (!bugIndex_.KeysLive() || !keys.Complete()) {
        return LiteralEnergyRank(bug);
    }
    const double lo = keys.Lowest();
    const double hi = keys.Highest();
    return (bug.energy - lo) / (hi - lo);
}

void World::StepPlant(Plant& plant)
{
    if (plant.shownEnergy < plant.energy) {
        plant.shownEnergy += 0.04;
        if (plant.shownEnergy > plant.energy) {
            plant.shownEnergy = plant.energy;
        }
    } else if (plant.shownEnergy > plant.energy) {
        plant.shownEnergy -= 0.04;
        if (plant.shownEnergy < plant.energy) {
            plant.shownEnergy = plant.energy;
        }
    }

    if (plant.seedClock % 500 == 0) {
        // trunc(5 * energy) offspring; held within 64 bits so that a plant
        // whose energy has drifted absurdly far cannot overflow the count.
        const double wanted = 5.0 * plant.energy;
        int64_t n = 0;
        if (wanted >= 1.0) {
            n = wanted < 9.0e18 ? static_cast<int64_t>(wanted) : static_cast<int64_t>(9.0e18);
        }
        for (int64_t i = 0; i < n; ++i) {
            if (plantCount > EffectiveMaximum(settings.maxPlants)) {
                // Every remaining offspring would be refused and freed at once;
                // all that would remain of them is their draws and their ids.
                const uint64_t rest = static_cast<uint64_t>(n - i);
                random.Skip(rest * kDrawsPerSeed);
                plantIdCounter = static_cast<int32_t>(static_cast<uint32_t>(plantIdCounter) +
                                                      static_cast<uint32_t>(rest));
                break;
            }
            Plant* offspring = plant.Seed(*this);
            if (offspring == nullptr) {
                // Out of memory: the rest of this plant's offspring are not
                // born either, instead of asking again up to 9e18 times.
                break;
            }
            AddPlant(offspring);
        }
    }
    // Wraps instead of overflowing for a plant that outlives 2^31 ticks.
    plant.seedClock = static_cast<int32_t>(static_cast<uint32_t>(plant.seedClock) + 1u);
}

void World::Step()
{
    // A bug may remove itself (only itself) and append bugs at the tail, so
    // the successor is read before the bug acts; bugs appended meanwhile act
    // in this same walk.
    for (Bug* bug = bugHead; bug != nullptr;) {
        Bug* next = bug->next;
        Prefetch(next);
        bug->Tick(*this);
        bug = next;
    }
    // A plant's step is too short for its successor to arrive in time; in a
    // long list ask for one well ahead instead. (No plant is removed in this
    // walk.)
    query_index::LookAhead<Plant>::Walk ahead(plantIndex_.Sequence());
    const bool lookAhead = plantCount >= kPlantLookAheadFrom;
    for (size_t i = 0; lookAhead && i < kPlantLookAhead; ++i) {
        Prefetch(ahead.Next(), kPlantWalkBytes);
    }
    for (Plant* plant = plantHead; plant != nullptr;) {
        Plant* next = plant->next;
        if (lookAhead) {
            Prefetch(ahead.Next(), kPlantWalkBytes);
        }
        StepPlant(*plant);
        plant = next;
    }
    if (refill && PlantCount() == 0) {
        const int32_t before = PlantCount();
        SpawnPlants();
        stats.plantsRefilled += static_cast<uint64_t>(PlantCount() - before);
    }
    if (refill && BugCount() < 2) {
        const int32_t before = BugCount();
        SpawnBugs();
        stats.bugsRefilled += static_cast<uint64_t>(BugCount() - before);
    }
    ++age;
}

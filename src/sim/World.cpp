#include "sim/World.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "check/Check.h"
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
    // The object is in this list: its neighbours point back at it.
    QUORVEL_CHECK(count > 0);
    QUORVEL_CHECK(before != nullptr ? before->next == object : head == object);
    QUORVEL_CHECK(after != nullptr ? after->prev == object : tail == object);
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

// A new world's bugs and plants, and how many an emptied population is
// restocked with at most.
constexpr int kStartBugs = 10;
constexpr int kStartPlants = 20;
constexpr int kRestockBugs = 10;
constexpr int kRestockPlants = 15;
// A plant's drawn size follows its energy by this much a tick; it seeds every
// kSeedPeriod ticks, kSeedsPerEnergy offspring for each unit of energy.
constexpr double kPlantShownEnergyStep = 0.04;
constexpr int32_t kSeedPeriod = 500;
constexpr double kSeedsPerEnergy = 5.0;

int SpawnCount(int32_t maximum, int limit)
{
    return maximum < limit ? maximum : limit;
}

}  // namespace

World::World(const Settings& settingsToUse, uint32_t seed) : settings(settingsToUse), random(seed)
{
    ReserveDrawList(plantDrawList, settings.maxPlants);
    ReserveDrawList(bugDrawList, settings.maxBugs);
    for (int i = 0; i < kStartBugs; ++i) {
        AddRandomBug();
    }
    for (int i = 0; i < kStartPlants; ++i) {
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

void World::MoveBug(Bug& bug, double x, double y)
{
    bug.x = x;
    bug.y = y;
    bugIndex_.Moved(&bug);
}

void World::SetBugEnergy(Bug& bug, double energy)
{
    bug.energy = energy;
    bugIndex_.EnergyChanged(&bug);
}

void World::EatPlant(Bug& bug, Plant*& plant, double gain)
{
    GainEnergy(bug, gain);
    RemovePlant(plant);
    ++stats.plantsEaten;
}

Birth World::Mate(Bug& partner, Bug& suitor)
{
    Birth birth;
    birth.offspring = partner.Mate(suitor, *this);
    bugIndex_.EnergyChanged(&partner);
    bugIndex_.EnergyChanged(&suitor);
    if (birth.offspring != nullptr) {
        birth.conceived = true;
        AddBug(birth.offspring);
        if (birth.offspring != nullptr) {
            ++stats.births;
        }
    }
    return birth;
}

void World::AppendRead(Bug* bug)
{
    LinkLast(bug, bugHead, bugTail);
    ++bugCount;
}

void World::AppendRead(Plant* plant)
{
    LinkLast(plant, plantHead, plantTail);
    ++plantCount;
}

void World::RebuildIndexes()
{
    plantIndex_.Rebuild(plantHead, plantCount);
    bugIndex_.Rebuild(bugHead, bugCount);
}

namespace {

// Empty when the list from head to tail is linked both ways and holds count
// objects, else what is wrong.
template <typename T>
std::string ValidateLinks(const char* name, const T* head, const T* tail, int32_t count)
{
    const std::string list = name;
    if (head != nullptr && head->prev != nullptr) {
        return list + " list: the head has a predecessor";
    }
    int64_t listed = 0;
    const T* last = nullptr;
    for (const T* object = head; object != nullptr; object = object->next) {
        if (object->prev != last) {
            return list + " list: object " + std::to_string(listed) + " does not point back at its predecessor";
        }
        last = object;
        if (++listed > count) {
            return list + " list: longer than its count";
        }
    }
    if (last != tail) {
        return list + " list: the tail is not the last object";
    }
    if (listed != count) {
        return list + " list: shorter than its count";
    }
    return {};
}

}  // namespace

std::string World::Validate() const
{
    std::string fault = ValidateLinks("plant", plantHead, plantTail, plantCount);
    if (fault.empty()) {
        fault = ValidateLinks("bug", bugHead, bugTail, bugCount);
    }
    if (fault.empty()) {
        fault = plantIndex_.Validate(plantHead, plantCount);
        if (!fault.empty()) {
            fault = "plant index: " + fault;
        }
    }
    if (fault.empty()) {
        fault = bugIndex_.Validate(bugHead, bugCount);
        if (!fault.empty()) {
            fault = "bug index: " + fault;
        }
    }
    return fault;
}

void World::SetIndexThresholds(query_index::IndexThresholds thresholds)
{
    plantIndex_.SetThresholds(thresholds, plantHead, plantCount);
    bugIndex_.SetThresholds(thresholds, bugHead, bugCount);
}

void World::SpawnBugs()
{
    const int n = SpawnCount(settings.maxBugs, kRestockBugs);
    for (int i = 0; i < n; ++i) {
        AddRandomBug();
    }
}

void World::SpawnPlants()
{
    const int n = SpawnCount(settings.maxPlants, kRestockPlants);
    for (int i = 0; i < n; ++i) {
        AddRandomPlant();
    }
}

void World::StepPlant(Plant& plant)
{
    if (plant.shownEnergy < plant.energy) {
        plant.shownEnergy += kPlantShownEnergyStep;
        if (plant.shownEnergy > plant.energy) {
            plant.shownEnergy = plant.energy;
        }
    } else if (plant.shownEnergy > plant.energy) {
        plant.shownEnergy -= kPlantShownEnergyStep;
        if (plant.shownEnergy < plant.energy) {
            plant.shownEnergy = plant.energy;
        }
    }

    if (plant.seedClock % kSeedPeriod == 0) {
        // trunc(5 * energy) offspring; held within 64 bits so that a plant
        // whose energy has drifted absurdly far cannot overflow the count.
        const double wanted = kSeedsPerEnergy * plant.energy;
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

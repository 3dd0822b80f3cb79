// A fixed run recorded once: any change to the numbers of the simulation,
// intended or not, shows here first.
#include <cstring>

#include "SimTestSupport.h"

namespace {

// Each byte is xored in before the multiplication, which wraps modulo 2^64, so the order of the
// values counts as much as the values.
struct Fnv {
    uint64_t hash = 1469598103934665603ull;
    void Add(const void* data, size_t size)
    {
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) {
            hash = (hash ^ bytes[i]) * 1099511628211ull;
        }
    }
    // Hashes the value's own bytes, not its meaning: 0.0 and -0.0 compare equal but hash
    // differently, and a wider type changes the sum.
    template <typename T>
    void Add(T value)
    {
        Add(&value, sizeof value);
    }
};

// Everything the lab tool's dump shows.
uint64_t Checksum(const World& world)
{
    Fnv f;
    f.Add(world.BugCount());
    f.Add(world.PlantCount());
    double genes[Genome::kGeneCount];
    for (const Bug* b = world.BugHead(); b != nullptr; b = b->next) {
        for (double v : {b->x, b->y, b->energy, b->shownEnergy, b->heading}) {
            f.Add(v);
        }
        // The casts give the braced list one element type, and each enum enters as four bytes.
        for (int32_t v : {b->id, b->age, b->animFrame, static_cast<int32_t>(b->state), static_cast<int32_t>(b->restKind), b->targetPlantId,
                          b->targetBugId, b->restStartAge}) {
            f.Add(v);
        }
        // The array is reused for each bug and hashed whole, so ToArray has to fill all kGeneCount
        // places.
        b->genome.ToArray(genes);
        f.Add(genes, sizeof genes);
    }
    for (const Plant* p = world.PlantHead(); p != nullptr; p = p->next) {
        for (double v : {p->x, p->y, p->energy, p->shownEnergy, p->colour}) {
            f.Add(v);
        }
        f.Add(p->id);
        f.Add(p->seedClock);
    }
    return f.hash;
}

}  // namespace

class GoldenTest : public SimTest {};

TEST_F(GoldenTest, AFixedSeedGivesTheRecordedWorld)
{
    struct Case {
        uint32_t seed;
        int ticks;
        int32_t maxPlants;
        int32_t maxBugs;
        int32_t bugs;
        // Both recorded runs end one plant above maxPlants, 41 for 40 and 201 for 200.
        int32_t plants;
        uint64_t checksum;
        uint32_t randomState;
    };
    const Case cases[] = {
        {20240601u, 600, 40, 250, 2, 41, 0xac56da63b1bd2062ull, 0x6249aad2u},
        {7u, 400, 200, 400, 11, 201, 0xd61aa291942f0865ull, 0x1668a1c8u},
    };
    for (const Case& c : cases) {
        // The limits go into the fixture's shared record before the World is built from it.
        record.maxPlants = c.maxPlants;
        record.maxBugs = c.maxBugs;
        World world(record, c.seed);
        for (int i = 0; i < c.ticks; ++i) {
            world.Step();
        }
        EXPECT_EQ(world.BugCount(), c.bugs) << c.seed;
        EXPECT_EQ(world.PlantCount(), c.plants) << c.seed;
        EXPECT_EQ(Checksum(world), c.checksum) << c.seed;
        // Catches a changed number of random draws even where bugs and plants come out the same.
        EXPECT_EQ(world.random.state, c.randomState) << c.seed;
    }
}

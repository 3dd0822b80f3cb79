// The indexed queries against the plain walks of the lists: random worlds
// full of ties, edges and extremes, changed between the questions as a tick
// changes them, and whole runs in which every query a bug asks is answered
// both ways.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>

#include "SimTestSupport.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Values that provoke ties and edge cases: bucket and cell edges, equal keys,
// both zeros, the ends of the square, far outside it and enormous numbers.
class Values {
public:
    // Clustered values put most positions into one grid cell of 1/64 and
    // its edges, so that cells hold many objects.
    Values(uint32_t seed, bool hostile, bool clustered = false)
        : random_(seed), hostile_(hostile), clustered_(clustered)
    {
    }

    double Unit() { return std::uniform_real_distribution<double>(0.0, 1.0)(random_); }
    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    // A coordinate: mostly in [0, 1], often on a grid line or shared.
    double Coordinate()
    {
        if (clustered_ && Below(5) != 0) {
            switch (Below(4)) {
            case 0:
                return 32.0 / 64.0;
            case 1:
                return 33.0 / 64.0;
            default:
                return 32.0 / 64.0 + Unit() / 64.0;
            }
        }
        switch (Below(hostile_ ? 8 : 6)) {
        case 0:
            return Below(65) / 64.0;
        case 1:
            return Below(5) / 4.0;
        case 2:
            return Below(2) == 0 ? 0.0 : -0.0;
        case 6:
            return Unit() * 3.0 - 1.0;  // off the square
        case 7:
            return Below(2) == 0 ? 1e300 : -1e300;
        default:
            return Unit();
        }
    }

    // An energy or a colour: scale 64 for energies, 1024 for colours.
    double Key(double scale)
    {
        switch (Below(hostile_ ? 9 : 6)) {
        case 0:
            return (Below(64) - 16) / scale;
        case 1:
            return Below(3) * 0.5;
        case 2:
            return Below(2) == 0 ? 0.0 : -0.0;
        case 3:
            return std::nextafter(Below(4) / 4.0, Below(2) == 0 ? kInf : -kInf);
        case 6:
            return Unit() * 4000.0 - 2000.0;  // beyond the walks' start values
        case 7:
            return Below(2) == 0 ? 1e300 : -1e300;
        case 8:
            return Below(3) == 0 ? std::nan("") : (Below(2) == 0 ? kInf : -kInf);
        default:
            return Unit() * 3.0 - 0.5;
        }
    }

    double Fraction()
    {
        switch (Below(6)) {
        case 0:
            return 0.0;
        case 1:
            return 1.0;
        case 2:
            return 0.5;
        case 3:
            return Unit() * 3.0 - 1.0;
        default:
            return Unit();
        }
    }

private:
    std::mt19937 random_;
    bool hostile_;
    bool clustered_;
};

class QueryIndexTest : public SimTest {
protected:
    Bug* AddBug(World& world, Values& v)
    {
        Bug* bug = new Bug(world);
        bug->x = v.Coordinate();
        bug->y = v.Coordinate();
        bug->energy = v.Key(64.0);
        if (v.Below(3) == 0) {
            bug->genome.colour.value = v.Key(1024.0);
        }
        world.AddBug(bug);
        return bug;
    }
    Plant* AddPlant(World& world, Values& v)
    {
        Plant* plant = new Plant(world);
        plant->x = v.Coordinate();
        plant->y = v.Coordinate();
        plant->energy = v.Key(64.0);
        plant->colour = v.Key(1024.0);
        world.AddPlant(plant);
        return plant;
    }

    template <typename T>
    static T* Member(T* head, int index)
    {
        for (; head != nullptr && index > 0; --index) {
            head = head->next;
        }
        return head;
    }

    // One query asked both ways: the same object, or the same number bit
    // for bit.
    template <typename Query>
    static void ExpectSame(const World& world, const Query& query, const std::string& args, const char* name)
    {
        const auto literal = world.Literal(query);
        const auto indexed = world.Indexed(query);
        if constexpr (std::is_pointer_v<decltype(literal)>) {
            EXPECT_EQ(literal, indexed) << name << ", " << args;
        } else {
            EXPECT_EQ(std::memcmp(&literal, &indexed, sizeof literal), 0)
                << name << ", " << args << ": " << literal << " against " << indexed;
        }
    }

    // Asks every query both ways with many arguments; the failures name the query.
    static void ExpectAgreement(const World& world, Values& v, const std::string& where)
    {
        const Plant* outsidePlant = reinterpret_cast<const Plant*>(&world);  // never in the list
        for (int round = 0; round < 40; ++round) {
            const Plant* plantSkip = v.Below(3) == 0 ? nullptr
                                     : v.Below(4) == 0 ? outsidePlant
                                                       : Member(world.PlantHead(), v.Below(world.PlantCount() + 1));
            const Bug* bugSkip = v.Below(4) == 0 ? nullptr : Member(world.BugHead(), v.Below(world.BugCount() + 1));
            double x = v.Coordinate();
            double y = v.Coordinate();
            if (bugSkip != nullptr && v.Below(2) == 0) {
                x = bugSkip->x;  // as the bugs ask: from their own position
                y = bugSkip->y;
            }
            const double f = v.Fraction();
            const double c = v.Below(3) == 0 ? v.Key(1024.0) : v.Unit();
            const std::string args = where + " round " + std::to_string(round);
            ExpectSame(world, query::ByEnergy<Plant>{plantSkip, f, {}}, args, "plant by energy");
            ExpectSame(world, query::ByDistance<Plant>{plantSkip, f, {x, y}}, args, "plant by distance");
            ExpectSame(world, query::ByColour<Plant>{plantSkip, c}, args, "plant by colour");
            ExpectSame(world, query::ByEnergy<Bug>{bugSkip, f, {}}, args, "bug by energy");
            ExpectSame(world, query::ByDistance<Bug>{bugSkip, f, {x, y}}, args, "bug by distance");
            ExpectSame(world, query::ByColour<Bug>{bugSkip, c}, args, "bug by colour");
            const int32_t id = v.Below(2) == 0 && world.PlantHead() != nullptr
                                   ? world.PlantHead()->id + v.Below(world.PlantCount() + 2)
                                   : v.Below(3) - 1;
            ExpectSame(world, query::ById<Plant>{id}, args, "plant by id");
            const int32_t bugId = world.BugHead() != nullptr ? world.BugHead()->id + v.Below(world.BugCount() + 2) : id;
            ExpectSame(world, query::ById<Bug>{bugId}, args, "bug by id");
        }
        for (const Bug* bug = world.BugHead(); bug != nullptr; bug = bug->next) {
            ExpectSame(world, query::EnergyRank{bug}, where, "energy rank");
        }
        EXPECT_EQ(world.Validate(), "") << where;
    }
};

TEST_F(QueryIndexTest, AnswersEqualTheWalksInRandomChangingWorlds)
{
    record.maxBugs = 100000;
    record.maxPlants = 100000;
    struct Case {
        const char* name;
        int objects;  // of each kind at the start
        bool hostile;
        bool clustered = false;
    };
    for (const Case c : {Case{"empty", 0, false}, Case{"one object", 1, false}, Case{"two", 2, true},
                         Case{"ties", 60, false}, Case{"crowded", 1500, false},
                         Case{"extremes", 300, true}, Case{"one cell", 200, false, true}}) {
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            Values v(seed * 7919u + static_cast<uint32_t>(c.objects), c.hostile, c.clustered);
            auto world = EmptyWorld();
            world->SetIndexThresholds({0, 0});  // every index searched, however few objects
            for (int i = 0; i < c.objects; ++i) {
                AddBug(*world, v);
                AddPlant(*world, v);
            }
            const std::string where = std::string(c.name) + " seed " + std::to_string(seed);
            ExpectAgreement(*world, v, where);
            // Changes as a tick makes them: deaths, births, eaten plants, seeds,
            // moves and energies, each told to the world as the bugs do.
            for (int change = 0; change < 6; ++change) {
                const int steps = c.objects / 4 + 3;
                for (int i = 0; i < steps; ++i) {
                    switch (v.Below(5)) {
                    case 0:
                        if (Bug* bug = Member(world->BugHead(), v.Below(world->BugCount() + 1))) {
                            world->RemoveBug(bug);
                        }
                        break;
                    case 1:
                        if (Plant* plant = Member(world->PlantHead(), v.Below(world->PlantCount() + 1))) {
                            world->RemovePlant(plant);
                        }
                        break;
                    case 2:
                        AddBug(*world, v);
                        AddPlant(*world, v);
                        break;
                    default:
                        if (Bug* bug = Member(world->BugHead(), v.Below(world->BugCount() + 1))) {
                            if (v.Below(2) == 0) {
                                world->SetBugEnergy(*bug, v.Below(2) == 0 ? bug->energy - 0.004 : v.Key(64.0));
                            } else {
                                const double x = v.Below(2) == 0 ? bug->x + 0.007 : v.Coordinate();
                                world->MoveBug(*bug, x, v.Coordinate());
                            }
                        }
                        break;
                    }
                }
                ExpectAgreement(*world, v, where + " change " + std::to_string(change));
            }
            if (HasFailure()) {
                return;  // one world's failures say enough
            }
        }
    }
}

// The searching indexes are kept only while a list is long enough: they are
// rebuilt from the list as it grows past a threshold (seeing every move and
// energy made while they were off) and dropped when it shrinks below half of
// it, again and again.
TEST_F(QueryIndexTest, IndexesSwitchedOnAndOffWithThePopulationStayExact)
{
    record.maxBugs = 100000;
    record.maxPlants = 100000;
    Values v(2024, false);
    auto world = EmptyWorld();
    world->SetIndexThresholds({8, 16});
    auto change = [&] {
        if (Bug* bug = Member(world->BugHead(), v.Below(world->BugCount() + 1))) {
            world->SetBugEnergy(*bug, v.Key(64.0));
            world->MoveBug(*bug, v.Coordinate(), bug->y);
        }
    };
    for (int round = 0; round < 3; ++round) {
        const std::string where = "round " + std::to_string(round);
        for (int n = 0; n < 40; ++n) {
            AddBug(*world, v);
            AddPlant(*world, v);
            change();
            ExpectAgreement(*world, v, where + " growing to " + std::to_string(n + 1));
        }
        while (world->BugCount() > 0) {
            Bug* bug = Member(world->BugHead(), v.Below(world->BugCount()));
            world->RemoveBug(bug);
            Plant* plant = Member(world->PlantHead(), v.Below(world->PlantCount()));
            world->RemovePlant(plant);
            change();
            ExpectAgreement(*world, v, where + " shrinking to " + std::to_string(world->BugCount()));
        }
        if (HasFailure()) {
            return;
        }
    }
}

TEST_F(QueryIndexTest, ADuplicateIdFindsTheFirstBearerInListOrder)
{
    auto world = EmptyWorld();
    Plant* first = AddPlantAt(*world, 0.1, 0.1, 1.0);
    Plant* other = AddPlantAt(*world, 0.2, 0.2, 1.0);
    Plant* second = AddPlantAt(*world, 0.3, 0.3, 1.0);
    second->id = first->id;
    world->RebuildIndexes();
    EXPECT_EQ(world->Indexed(query::ById<Plant>{first->id}), first);
    world->RemovePlant(first);
    EXPECT_EQ(world->Indexed(query::ById<Plant>{second->id}), second);
    EXPECT_EQ(world->Indexed(query::ById<Plant>{other->id}), other);
    const int32_t id = second->id;
    world->RemovePlant(second);
    EXPECT_EQ(world->Indexed(query::ById<Plant>{id}), nullptr);
    EXPECT_EQ(world->Indexed(query::ById<Plant>{other->id}), other);
}

// Whole runs, every query asked both ways as the bugs ask it mid-tick; and
// the world of a run on the indexes equals that of a run on the walks.
TEST_F(QueryIndexTest, RunsAgreeAtEveryQueryAndEndInTheSameWorld)
{
    struct Case {
        uint32_t seed;
        int32_t maxPlants;
        int32_t maxBugs;
        int ticks;
    };
    for (const Case c : {Case{42, 300, 600, 2500}, Case{7, 40, 250, 3000}, Case{3, 5, 3, 2000},
                         Case{11, 1000, 2000, 1500}}) {
        record.maxPlants = c.maxPlants;
        record.maxBugs = c.maxBugs;
        auto run = [&](QueryMode mode, query_index::IndexThresholds thresholds, uint64_t& mismatches) {
            World world(record, c.seed);
            world.queryMode = mode;
            world.SetIndexThresholds(thresholds);
            for (int t = 0; t < c.ticks; ++t) {
                world.Step();
                if (t % 100 == 0) {
                    EXPECT_EQ(world.Validate(), "") << "seed " << c.seed << " tick " << t;
                }
            }
            mismatches = world.queryMismatches;
            std::ostringstream out;
            out.precision(17);
            for (const Bug* b = world.BugHead(); b != nullptr; b = b->next) {
                out << b->id << ' ' << b->x << ' ' << b->y << ' ' << b->energy << ' ' << static_cast<int32_t>(b->state) << ' '
                    << b->targetPlantId << ' ' << b->targetBugId << '\n';
            }
            for (const Plant* p = world.PlantHead(); p != nullptr; p = p->next) {
                out << p->id << ' ' << p->x << ' ' << p->energy << '\n';
            }
            return out.str();
        };
        uint64_t checkedMismatches = 0;
        uint64_t ignored = 0;
        // Checked with every index searched at every query; then on the indexes
        // as they are kept by default and as they switch on and off in small
        // populations; then on the walks alone.
        const std::string checked = run(QueryMode::Checked, {0, 0}, checkedMismatches);
        EXPECT_EQ(checkedMismatches, 0u) << "seed " << c.seed;
        EXPECT_EQ(run(QueryMode::Indexed, {}, ignored), checked) << "seed " << c.seed;
        EXPECT_EQ(run(QueryMode::Indexed, {6, 12}, ignored), checked) << "seed " << c.seed;
        EXPECT_EQ(run(QueryMode::Literal, {}, ignored), checked) << "seed " << c.seed;
    }
}

}  // namespace

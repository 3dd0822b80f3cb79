// The query indexes' structures on their own, so that a failure names the
// structure rather than a query: the occupancy bitmap at its word edges, the
// id table through growth, duplicates and deletions, and the grid at its cell
// edges, the square's sides and off it; then Validate seeing a change the
// world was not told of.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "SimTestSupport.h"
#include "sim/IdTable.h"
#include "sim/ListLinks.h"
#include "sim/Occupancy.h"
#include "sim/QueryKeys.h"
#include "sim/SpatialGrid.h"

namespace {

using query_index::IdTable;
using query_index::Occupancy;
using query_index::SpatialGrid;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(OccupancyTest, NextAndPreviousFindTheNearestSetBucketAcrossWordEdges)
{
    struct Case {
        const char* name;
        int32_t count;
        std::vector<int32_t> set;
        int32_t from;
        int32_t next;
        int32_t previous;
    };
    const Case cases[] = {
        {"empty", 130, {}, 0, -1, -1},
        {"nothing past the end", 130, {5}, 130, -1, 5},
        {"far past the end", 130, {129}, 100000, -1, 129},
        {"below the start", 130, {0}, -7, 0, -1},
        {"on a set bit", 130, {64}, 64, 64, 64},
        {"last bit of a word", 130, {63}, 40, 63, -1},
        {"first bit of the next word", 130, {64}, 63, 64, -1},
        {"across two words", 130, {1, 128}, 2, 128, 1},
        {"last bucket", 130, {129}, 129, 129, 129},
        {"one bucket", 1, {0}, 0, 0, 0},
        {"one word exactly", 64, {0, 63}, 31, 63, 0},
        {"the energy buckets' count", 2048, {0, 2047}, 1024, 2047, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Occupancy bits(c.count);
        for (int32_t i : c.set) {
            bits.Set(i);
        }
        EXPECT_EQ(bits.Next(c.from), c.next);
        EXPECT_EQ(bits.Previous(c.from), c.previous);
        for (int32_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(bits.Test(i), std::find(c.set.begin(), c.set.end(), i) != c.set.end()) << i;
        }
        for (int32_t i : c.set) {
            bits.Reset(i);
        }
        EXPECT_EQ(bits.Next(0), -1);
        EXPECT_EQ(bits.Previous(c.count - 1), -1);
    }
    Occupancy bits(200);
    bits.Set(3);
    bits.Set(199);
    bits.Clear();
    EXPECT_EQ(bits.Next(0), -1);
    EXPECT_EQ(bits.Previous(199), -1);
}

// Plants with chosen ids in a list of their own, as a world would hold them.
class PlantList {
public:
    ~PlantList()
    {
        for (Plant* plant = head; plant != nullptr;) {
            Plant* next = plant->next;
            delete plant;
            plant = next;
        }
    }
    Plant* Append(int32_t id, double x = 0.5, double y = 0.5)
    {
        Plant* plant = new Plant(Blank);
        plant->id = id;
        plant->x = x;
        plant->y = y;
        plant->indexSlots.order = nextOrder_++;
        LinkLast(plant, head, tail);
        return plant;
    }
    void Unlink(Plant* plant)
    {
        (plant->prev != nullptr ? plant->prev->next : head) = plant->next;
        (plant->next != nullptr ? plant->next->prev : tail) = plant->prev;
        delete plant;
    }
    Plant* head = nullptr;
    Plant* tail = nullptr;

private:
    uint64_t nextOrder_ = 0;
};

TEST(IdTableTest, FindsTheFirstBearerThroughGrowthDuplicatesAndDeletions)
{
    // Steps of one script: add a plant of an id, or remove the n-th listed
    // plant; after each, every id from -2 to 300 is looked up against the
    // list and the table is validated.
    struct Step {
        bool add;
        int32_t value;  // the id added, or the place in the list removed
    };
    std::vector<Step> script;
    for (int32_t id = 0; id < 200; ++id) {
        script.push_back({true, id * 7 % 200});  // through several growths
    }
    for (int32_t id : {5, 5, 0, -1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
        script.push_back({true, id});  // duplicates and the ends of the range
    }
    for (int32_t place : {0, 0, 5, 199, 3, 100, 100, 50}) {
        script.push_back({false, place});  // removals: first bearers, duplicates, long probes
    }
    for (int32_t id = 0; id < 40; ++id) {
        script.push_back({false, id % 3});
    }

    PlantList list;
    IdTable<Plant> table;
    EXPECT_EQ(table.Find(0), nullptr);
    EXPECT_EQ(table.Validate(), "");
    int step = 0;
    for (const Step& s : script) {
        SCOPED_TRACE("step " + std::to_string(step++));
        if (s.add) {
            table.Insert(list.Append(s.value));
        } else {
            Plant* plant = list.head;
            for (int32_t i = 0; plant != nullptr && i < s.value; ++i) {
                plant = plant->next;
            }
            ASSERT_NE(plant, nullptr);
            table.Remove(plant);
            list.Unlink(plant);
        }
        ASSERT_EQ(table.Validate(), "");
        std::vector<int32_t> probes = {-2, -1, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()};
        for (int32_t id = 0; id <= 300; ++id) {
            probes.push_back(id);
        }
        for (int32_t id : probes) {
            const Plant* first = nullptr;
            int32_t bearers = 0;
            for (const Plant* p = list.head; p != nullptr; p = p->next) {
                if (p->id == id) {
                    first = first == nullptr ? p : first;
                    ++bearers;
                }
            }
            ASSERT_EQ(table.Find(id), first) << "id " << id;
            ASSERT_EQ(table.Bearers(id), bearers) << "id " << id;
        }
    }
    EXPECT_GE(table.Capacity(), 512u);  // it grew
}

TEST(SpatialGridTest, CellEdgesSidesAndOutliersAreHeldAndSearchedLikeTheWalk)
{
    using Grid = SpatialGrid<Plant>;
    const double below1 = std::nextafter(1.0, 0.0);
    const double edge = 1.0 / 64.0;
    struct Case {
        const char* name;
        double x;
        double y;
        int32_t cell;  // the expected IndexSlot::bucket
    };
    const Case cases[] = {
        {"origin", 0.0, 0.0, 0},
        {"negative zero", -0.0, -0.0, 0},
        {"first cell edge", edge, 0.0, 1},
        {"just below the first edge", std::nextafter(edge, 0.0), 0.0, 0},
        {"row edge", 0.0, edge, Grid::kSide},
        {"last cell edge", 63.0 * edge, 63.0 * edge, Grid::kCells - 1},
        {"just below one", below1, below1, Grid::kCells - 1},
        {"one, held by the last cell", 1.0, 1.0, Grid::kCells - 1},
        {"one on x only", 1.0, 0.0, Grid::kSide - 1},
        {"just past one", std::nextafter(1.0, 2.0), 0.5, query_index::kOutlier},
        {"just below zero", 0.5, -std::numeric_limits<double>::denorm_min(), query_index::kOutlier},
        {"far off", -1e300, 1e300, query_index::kOutlier},
        {"not a number", std::nan(""), 0.5, query_index::kUnindexed},
        {"infinite", 0.5, kInf, query_index::kUnindexed},
    };
    PlantList list;
    Grid grid;
    grid.Clear();
    std::vector<Plant*> plants;
    for (const Case& c : cases) {
        Plant* plant = list.Append(static_cast<int32_t>(plants.size()), c.x, c.y);
        grid.Insert(plant);
        EXPECT_EQ(plant->indexSlots.cell.bucket, c.cell) << c.name;
        plants.push_back(plant);
    }
    EXPECT_EQ(grid.Validate(), "");
    EXPECT_FALSE(grid.Complete());  // two positions are not finite
    EXPECT_EQ(grid.Size() + grid.Unindexed(), static_cast<int64_t>(plants.size()));

    // The searches against the walk's formula, from points on edges and off
    // the square, over the finite positions (with the others removed).
    for (Plant* plant : plants) {
        if (!std::isfinite(plant->x) || !std::isfinite(plant->y)) {
            grid.Remove(plant);
        }
    }
    EXPECT_TRUE(grid.Complete());
    EXPECT_EQ(grid.Validate(), "");
    const double points[][2] = {{0.0, 0.0}, {1.0, 1.0}, {edge, edge}, {0.5, 0.5}, {-0.5, 2.0}, {3.9, -3.9}, {5.0, 5.0}};
    for (const auto& point : points) {
        const double x = point[0];
        const double y = point[1];
        double lo = query_index::kSpanStart;
        double hi = -query_index::kSpanStart;
        for (const Plant* p : plants) {
            if (std::isfinite(p->x) && std::isfinite(p->y)) {
                const double d = query_index::Distance(x, y, p->x, p->y);
                lo = d < lo ? d : lo;
                hi = d > hi ? d : hi;
            }
        }
        const std::string where = "from " + std::to_string(x) + "," + std::to_string(y);
        EXPECT_EQ(grid.Nearest(x, y), lo) << where;
        EXPECT_EQ(grid.Farthest(x, y), hi) << where;
        for (double target : {0.0, lo, hi, (lo + hi) / 2.0, 2.5}) {
            const Plant* best = nullptr;
            double bestGap = query_index::kSpanStart;
            for (const Plant* p : plants) {
                if (std::isfinite(p->x) && std::isfinite(p->y) && p != plants[0]) {
                    const double gap = query_index::Gap(query_index::Distance(x, y, p->x, p->y), target);
                    if (gap < bestGap) {
                        bestGap = gap;
                        best = p;
                    }
                }
            }
            EXPECT_EQ(grid.NearestTo(x, y, target, plants[0]), best) << where << " target " << target;
        }
    }

    // Moves within a cell, across cells, off the square and back.
    Plant* mover = plants[0];
    for (const auto& to : {std::pair{0.001, 0.002}, std::pair{0.9, 0.1}, std::pair{1.5, 0.1}, std::pair{-0.0, 1.0},
                           std::pair{std::nan(""), 0.0}, std::pair{0.25, 0.75}}) {
        mover->x = to.first;
        mover->y = to.second;
        grid.Update(mover);
        EXPECT_EQ(grid.Validate(), "") << to.first << "," << to.second;
        EXPECT_EQ(grid.ValidateObject(*mover), "") << to.first << "," << to.second;
    }
    for (Plant* plant : plants) {
        if (std::isfinite(plant->x) && std::isfinite(plant->y)) {
            grid.Remove(plant);
        }
    }
    EXPECT_EQ(grid.Size(), 0);
    EXPECT_EQ(grid.Validate(), "");
}

// A change made behind the world's back shows in its Validate, which names
// the index; told of it, the world is valid again.
TEST_F(SimTest, ValidateNamesTheIndexThatMissedAChange)
{
    auto world = EmptyWorld();
    world->SetIndexThresholds({0, 0});
    for (int i = 0; i < 20; ++i) {
        AddBugAt(*world, 0.05 * i, 0.5, 1.0 + 0.01 * i);
        AddPlantAt(*world, 0.5, 0.05 * i, 1.0);
    }
    EXPECT_EQ(world->Validate(), "");
    struct Case {
        const char* name;
        void (*change)(Bug&);
        const char* fault;
    };
    const Case cases[] = {
        {"a move across cells", [](Bug& bug) { bug.x += 0.2; }, "bug index: grid: an object moved"},
        {"a move within its cell", [](Bug& bug) { bug.y += 1e-6; }, "bug index: grid: an object moved"},
        {"an energy in another bucket", [](Bug& bug) { bug.energy += 1.0; }, "bug index: key buckets:"},
        {"an energy that is not finite", [](Bug& bug) { bug.energy = kInf; }, "bug index: key buckets:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bug& bug = *world->BugHead()->next->next;
        c.change(bug);
        const std::string fault = world->Validate();
        EXPECT_EQ(fault.rfind(c.fault, 0), 0u) << fault;
        world->MoveBug(bug, bug.x, bug.y);
        world->SetBugEnergy(bug, bug.energy);
        EXPECT_EQ(world->Validate(), "");
    }
}

}  // namespace

#if defined(QUORVEL_CHECKS) && QUORVEL_CHECKS
namespace {

// In the checked builds a slot that names no entry stops the program at
// once instead of overwriting another object's entry.
TEST(IndexChecksDeathTest, RemovingAnObjectTwiceStops)
{
    PlantList list;
    SpatialGrid<Plant> grid;
    grid.Clear();
    Plant* plant = list.Append(1, 0.5, 0.5);
    grid.Insert(plant);
    grid.Remove(plant);
    EXPECT_DEATH(grid.Remove(plant), "check failed");
}

}  // namespace
#endif

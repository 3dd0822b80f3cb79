// The world: population bounds, list handling, the queries, plants and the tick.
#include <climits>
#include <cstring>
#include <cmath>

#include "SimTestSupport.h"
#include "WorldCounts.h"

// The tests set fields of the shared record first and build the world afterwards, because
// EmptyWorld and the World constructor take the maximums from it; the plant tests that need no
// lists build on scratch instead.
class WorldTest : public SimTest {};

TEST_F(WorldTest, AListAtItsMaximumAcceptsOneMoreAndNoMore)
{
    // The record's plant maximum is 40 here. A plant is refused once the count is above the
    // maximum, so 40 still lets one in and 41 does not.
    auto world = EmptyWorld();
    for (int i = 0; i < 40; ++i) {
        AddPlantAt(*world, 0.5, 0.5, 1.0);
    }
    Plant* extra = new Plant(*world);
    world->AddPlant(extra);
    EXPECT_NE(extra, nullptr);
    EXPECT_EQ(world->PlantCount(), 41);
    Plant* refused = new Plant(*world);
    // AddPlant takes the pointer by reference and sets it to null on refusal, so a caller has to
    // test the pointer before using it again.
    world->AddPlant(refused);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(world->PlantCount(), 41);
}

TEST_F(WorldTest, TheConstructorStopsAtTheMaximumPlusOne)
{
    struct Case {
        int32_t maximum;
        int32_t bugs;
        int32_t plants;
    };
    // The constructor asks for 10 bugs and 20 plants, and each addition is refused once the count
    // exceeds the maximum. With 5 the sixth still enters, with 0 the first does, and with -1 even
    // a count of 0 is too high. At 250 the requested numbers are reached first.
    for (const Case c : {Case{5, 6, 6}, Case{0, 1, 1}, Case{-1, 0, 0}, Case{250, 10, 20}}) {
        record.maxBugs = c.maximum;
        record.maxPlants = c.maximum;
        World world(record, 12345u);
        EXPECT_EQ(world.BugCount(), c.bugs) << c.maximum;
        EXPECT_EQ(world.PlantCount(), c.plants) << c.maximum;
    }
}

TEST_F(WorldTest, DrawListsAreSizedSafelyForAnyMaximum)
{
    struct Case {
        int32_t maximum;
        size_t capacity;
    };
    // The wanted capacity is the maximum plus 10, with the maximum first held between 0 and
    // kDrawListReserveLimit. Without that, -5 would ask for 5 instead of 10, INT_MIN would become
    // a huge size_t, and INT_MAX + 10 would overflow.
    for (const Case c : {Case{40, 50}, Case{0, 10}, Case{-5, 10}, Case{INT_MIN, 10},
                         Case{INT_MAX, kDrawListReserveLimit + 10}}) {
        record.maxPlants = c.maximum;
        record.maxBugs = c.maximum;
        auto world = std::make_unique<World>(record, 12345u);
        // A vector may reserve more than it was asked for, so capacity is checked as a range and
        // not as an exact number.
        EXPECT_GE(world->plantDrawList.capacity(), c.capacity) << c.maximum;
        EXPECT_LE(world->plantDrawList.capacity(), kDrawListReserveLimit + 10u) << c.maximum;
        EXPECT_GE(world->bugDrawList.capacity(), c.capacity) << c.maximum;
        EXPECT_LE(world->bugDrawList.capacity(), kDrawListReserveLimit + 10u) << c.maximum;
    }
}

TEST_F(WorldTest, AbsurdMaximumsAreHeldToThePopulationLimit)
{
    record.maxPlants = INT_MAX;
    record.maxBugs = INT_MAX;
    // The limit caps from above and nothing else: 40 passes through, and -5 stays negative so that
    // it still refuses the first addition.
    EXPECT_EQ(EffectiveMaximum(INT_MAX), kPopulationLimit);
    EXPECT_EQ(EffectiveMaximum(40), 40);
    EXPECT_EQ(EffectiveMaximum(-5), -5);
    auto world = EmptyWorld();
    // Only the count decides; pretend the list already holds the limit.
    WorldTestAccess::SetCounts(*world, 0, kPopulationLimit);
    // The count equals the limit and not limit + 1, so this plant is the one extra that the rule
    // allows; accepting it raises the count and the next is refused.
    Plant* accepted = new Plant(*world);
    world->AddPlant(accepted);
    EXPECT_NE(accepted, nullptr);
    Plant* refused = new Plant(*world);
    world->AddPlant(refused);
    EXPECT_EQ(refused, nullptr);
    WorldTestAccess::SetCounts(*world, kPopulationLimit + 1, world->PlantCount());
    Bug* bug = new Bug(*world);
    world->AddBug(bug);
    EXPECT_EQ(bug, nullptr);
    // The lists really hold one plant and no bugs, so the counts are put back to that before the
    // world is destroyed.
    WorldTestAccess::SetCounts(*world, 0, 1);
}

TEST_F(WorldTest, RemovingRelinksTheListFromAnyPlace)
{
    auto world = EmptyWorld();
    Bug* a = AddBugAt(*world, 0, 0, 1);
    Bug* b = AddBugAt(*world, 0, 0, 1);
    Bug* c = AddBugAt(*world, 0, 0, 1);
    Bug* d = AddBugAt(*world, 0, 0, 1);
    // The list runs a, b, c, d. Each removal takes a different place, and the checks after it look
    // at the links on the side that had to be rejoined.
    world->RemoveBug(b);  // middle
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(a->next, c);
    EXPECT_EQ(c->prev, a);
    world->RemoveBug(a);  // head
    EXPECT_EQ(world->BugHead(), c);
    EXPECT_EQ(c->prev, nullptr);
    world->RemoveBug(d);  // tail
    EXPECT_EQ(world->BugTail(), c);
    EXPECT_EQ(c->next, nullptr);
    // RemoveBug sets the caller's pointer to null, so the id has to be read before the call.
    const int32_t id = c->id;
    world->RemoveBug(c);  // the only one
    EXPECT_EQ(world->BugHead(), nullptr);
    EXPECT_EQ(world->BugTail(), nullptr);
    EXPECT_EQ(world->BugCount(), 0);
    EXPECT_EQ(world->FindBug(id), nullptr);
    Bug* none = nullptr;
    // Removing a null pointer is allowed and must leave the count at 0, not take it to -1.
    world->RemoveBug(none);
    EXPECT_EQ(world->BugCount(), 0);
}

TEST_F(WorldTest, EnergyQueriesPickTheFirstOfTheWantedEnergy)
{
    auto world = EmptyWorld();
    AddPlantAt(*world, 0, 0, 0.7);
    Plant* low1 = AddPlantAt(*world, 0, 0, 0.5);
    AddPlantAt(*world, 0, 0, 0.5);
    Plant* high1 = AddPlantAt(*world, 0, 0, 1.0);
    AddPlantAt(*world, 0, 0, 1.0);
    // The second argument is a place in the span from lowest to highest energy, here 0.5 to 1.0:
    // 0.0 wants 0.5 and 1.0 wants 1.0. Two plants hold each of these values, and the earlier one
    // wins. The list starts with 0.7, so returning the head would fail.
    EXPECT_EQ(world->PlantByEnergy(nullptr, 0.0), low1);
    EXPECT_EQ(world->PlantByEnergy(nullptr, 1.0), high1);
    // The span includes the skipped plant; the skipped one is never chosen.
    EXPECT_EQ(world->PlantByEnergy(low1, 0.0), low1->next);
}

TEST_F(WorldTest, TheQueriesStartValuesAndStrictComparisonsShow)
{
    auto world = EmptyWorld();
    // Both energies lie above the start value of lo, so lo stays 1000 and the
    // wanted energy is 1000: the plant at 2000 is not strictly nearer than
    // the start value of best, so nothing is chosen.
    AddPlantAt(*world, 0, 0, 2000.0);
    AddPlantAt(*world, 0, 0, 3000.0);
    // The fraction 0.0 keeps the wanted energy at the low end whatever the high end becomes. The
    // plants are then 1000 and 2000 away, and a difference of exactly 1000 fails the strict
    // comparison.
    EXPECT_EQ(world->PlantByEnergy(nullptr, 0.0), nullptr);
    // A colour so far off that every closeness is below -1000 finds nothing.
    EXPECT_EQ(world->PlantByColour(nullptr, 5000.0), nullptr);
}

TEST_F(WorldTest, DistanceAndColourTiesGoToTheEarlierObject)
{
    auto world = EmptyWorld();
    // With no plants there is no candidate, and both queries answer null.
    EXPECT_EQ(world->PlantByColour(nullptr, 0.5), nullptr);
    EXPECT_EQ(world->PlantByDistance(nullptr, 0.5, 0.5, 0.0), nullptr);
    Plant* left = AddPlantAt(*world, 0.25, 0.5, 1.0, 0.3);
    Plant* right = AddPlantAt(*world, 0.75, 0.5, 1.0, 0.7);
    Plant* far = AddPlantAt(*world, 0.5, 1.0, 1.0, 0.9);
    // Left and right both lie 0.25 from the middle and far lies 0.5 away. The last argument picks
    // a place in that span of distances: 0.0 the nearest, where the tie goes to left, and 1.0 the
    // farthest.
    EXPECT_EQ(world->PlantByDistance(nullptr, 0.5, 0.5, 0.0), left);
    EXPECT_EQ(world->PlantByDistance(nullptr, 0.5, 0.5, 1.0), far);
    // Skipping left removes it from the tie, which leaves right as the nearest.
    EXPECT_EQ(world->PlantByDistance(left, 0.5, 0.5, 0.0), right);
    // The colours 0.3 and 0.7 are equally far from 0.5, so list order decides again; 0.95 is
    // nearest to 0.9 and has no tie.
    EXPECT_EQ(world->PlantByColour(nullptr, 0.5), left);
    EXPECT_EQ(world->PlantByColour(nullptr, 0.95), far);
}

TEST_F(WorldTest, BugQueriesSkipTheAskingBug)
{
    auto world = EmptyWorld();
    Bug* asker = AddBugAt(*world, 0.5, 0.5, 1.0);
    EXPECT_EQ(world->BugByDistance(asker, asker->x, asker->y, 0.0), nullptr);
    EXPECT_EQ(world->BugByEnergy(asker, 0.0), nullptr);
    EXPECT_EQ(world->BugByColour(asker, 0.5), nullptr);
    // The rank is the bug's place in the span of energies. A lone bug has a span of zero, so the
    // division is 0 / 0 and gives NaN; callers must expect that value.
    EXPECT_TRUE(std::isnan(world->EnergyRank(*asker)));

    // The farther bug is added first, so list order alone cannot produce the right answer for the
    // nearest one.
    Bug* far = AddBugAt(*world, 0.9, 0.9, 2.0);
    Bug* near = AddBugAt(*world, 0.55, 0.5, 3.0);
    EXPECT_EQ(world->BugByDistance(asker, asker->x, asker->y, 0.0), near);
    EXPECT_EQ(world->BugByDistance(asker, asker->x, asker->y, 1.0), far);
    // By energy the span is 1 to 3 with the asker: 0 wants energy 1, which
    // only the asker has; the nearest other is the bug at 2.
    EXPECT_EQ(world->BugByEnergy(asker, 0.0), far);
    // The energies 1, 2 and 3 span 2, so the ranks are 0 / 2, 1 / 2 and 2 / 2.
    EXPECT_EQ(world->EnergyRank(*asker), 0.0);
    EXPECT_EQ(world->EnergyRank(*far), 0.5);
    EXPECT_EQ(world->EnergyRank(*near), 1.0);
}

// --- Plants -------------------------------------------------------------------

TEST_F(WorldTest, ARandomPlantMakesItsDrawsInOrder)
{
    // PeekUnits shows the coming draws without using them up, so it has to run before the plant is
    // built. The comparisons below are exact: they hold while the constructor keeps both the order
    // of its draws and the form of its arithmetic.
    const std::vector<double> u = PeekUnits(5);
    const int32_t id = scratch.plantIdCounter;
    const Plant plant(scratch);
    EXPECT_EQ(plant.colour, u[0]);
    EXPECT_EQ(plant.seedClock, 1 + static_cast<int32_t>(499.0 * u[1]));
    EXPECT_EQ(plant.energy, (u[2] + 1.0) * 0.5);
    EXPECT_EQ(plant.x, u[3]);
    EXPECT_EQ(plant.y, u[4]);
    EXPECT_EQ(plant.id, id);
    EXPECT_EQ(scratch.plantIdCounter, id + 1);
    EXPECT_EQ(plant.shownEnergy, 0.0);
    EXPECT_GE(plant.seedClock, 1);
    // The product is truncated, so a unit just below 1 gives 499; 500 would need a unit of exactly
    // 1.0.
    EXPECT_LE(plant.seedClock, 500);
}

TEST_F(WorldTest, ThePlantSpriteAndTintFollowItsColour)
{
    Plant plant(scratch);
    plant.SetColour(1.0);
    // The sprite is the colour times 23, truncated. Sprite 23 therefore belongs to colour 1.0
    // itself, while 0.999 gives 22.977 and falls to 22. A negative colour is clamped to 0 before
    // sprite and tint are derived.
    EXPECT_EQ(plant.spriteIndex, 23);
    EXPECT_EQ(plant.tint, 255);
    plant.SetColour(0.999);
    EXPECT_EQ(plant.spriteIndex, 22);
    plant.SetColour(-0.2);
    EXPECT_EQ(plant.colour, 0.0);
    EXPECT_EQ(plant.spriteIndex, 0);
    EXPECT_EQ(plant.tint, 0);
}

TEST_F(WorldTest, SeedsThatLeaveTheWorldAreReflectedToTheOtherSide)
{
    // Reflect gets the place already moved and the step that led there. When the place is outside
    // 0 to 1, the step is taken the other way from the start: 0.01 + 0.10 = 0.11, and 0.99 - 0.05
    // = 0.94.
    EXPECT_DOUBLE_EQ(Plant::Reflect(0.01 - 0.10, -0.10), 0.11);
    EXPECT_DOUBLE_EQ(Plant::Reflect(0.99 + 0.05, 0.05), 0.94);
    EXPECT_EQ(Plant::Reflect(0.4, 0.1), 0.4);
}

TEST_F(WorldTest, SeedingDrawsOffsetsThenColourThenEnergy)
{
    scratch.settings.mutationRate = 0.1;
    Plant parent(scratch);
    // The start values sit near the limits on purpose. A step is at least 0.03, so any step to the
    // left from 0.02 leaves the world, and colour 0.98 with a mutation of up to 0.1 can pass 1.0.
    parent.x = 0.02;
    parent.y = 0.97;
    parent.energy = 0.8;
    parent.SetColour(0.98);
    const Plant before = parent;
    for (int i = 0; i < 500; ++i) {
        // The child's own constructor uses the first five units, so the seeding values begin at
        // index 5: sign and size for x, sign and size for y, then colour and energy.
        const std::vector<double> u = PeekUnits(11);
        Plant* child = parent.Seed(scratch);
        ASSERT_NE(child, nullptr);
        const double dx = (u[6] * 0.15 + 0.03) * (u[5] < 0.5 ? -1.0 : 1.0);
        const double dy = (u[8] * 0.15 + 0.03) * (u[7] < 0.5 ? -1.0 : 1.0);
        EXPECT_EQ(child->x, Plant::Reflect(parent.x + dx, dx));
        EXPECT_EQ(child->y, Plant::Reflect(parent.y + dy, dy));
        EXPECT_GE(child->x, 0.0);
        EXPECT_LE(child->y, 1.0);
        EXPECT_EQ(child->colour, Clamp(0.98 + (2.0 * u[9] - 1.0) * 0.1, 0.0, 1.0));
        EXPECT_LE(child->colour, 1.0);
        // Unlike the colour, the energy is not clamped after its mutation.
        EXPECT_EQ(child->energy, 0.8 + (2.0 * u[10] - 1.0) * 0.1);
        EXPECT_EQ(child->shownEnergy, 0.0);
        EXPECT_EQ(child->spriteIndex, static_cast<int32_t>(child->colour * 23.0));
        // Seed hands over a plant that is in no list, so the caller owns it and must delete it.
        delete child;
    }
    EXPECT_EQ(std::memcmp(&parent, &before, sizeof parent), 0) << "seeding changes nothing in the parent";

    // With a rate of 0 the mutation terms vanish and the child repeats colour and energy exactly,
    // but it still takes a new id.
    scratch.settings.mutationRate = 0.0;
    Plant* exact = parent.Seed(scratch);
    EXPECT_EQ(exact->colour, parent.colour);
    EXPECT_EQ(exact->energy, parent.energy);
    EXPECT_NE(exact->id, parent.id);
    delete exact;
}

TEST_F(WorldTest, APlantGrowsTowardItsEnergyWithoutPassingIt)
{
    auto world = EmptyWorld();
    Plant* growing = AddPlantAt(*world, 0.5, 0.5, 1.0);
    growing->shownEnergy = 0.98;
    growing->seedClock = 1;
    Plant* shrinking = AddPlantAt(*world, 0.5, 0.5, 0.5);
    shrinking->shownEnergy = 0.55;
    shrinking->seedClock = 1;
    world->StepPlant(*growing);
    world->StepPlant(*shrinking);
    // One step moves the shown energy by 0.04. From 0.98 that would reach 1.02, so it stops at
    // 1.0; from 0.55 it falls to 0.51, still short of 0.5.
    EXPECT_EQ(growing->shownEnergy, 1.0);
    EXPECT_EQ(shrinking->shownEnergy, 0.51);
    EXPECT_EQ(growing->seedClock, 2);
}

TEST_F(WorldTest, APlantSeedsTruncFiveTimesItsEnergyOffspringEvery500Ticks)
{
    struct Case {
        double energy;
        int32_t clock;
        int32_t offspring;
    };
    // Offspring are 5 times the energy, truncated, when the clock is a multiple of 500: 0.99 gives
    // 4.95 and so 4, while 0.19 gives 0.95 and so none. A negative energy gives -15, which must
    // count as none.
    for (const Case c : {Case{0.99, 500, 4}, Case{1.0, 1000, 5}, Case{0.19, 500, 0}, Case{0.99, 499, 0},
                         Case{-3.0, 500, 0}}) {
        auto world = EmptyWorld();
        Plant* plant = AddPlantAt(*world, 0.5, 0.5, c.energy);
        plant->seedClock = c.clock;
        world->StepPlant(*plant);
        EXPECT_EQ(world->PlantCount(), 1 + c.offspring) << c.energy << " at " << c.clock;
        // The clock runs on after seeding instead of starting again, which is why 1000 is a
        // seeding tick too.
        EXPECT_EQ(plant->seedClock, c.clock + 1);
    }
}

TEST_F(WorldTest, RefusedOffspringStillUseTheirDrawsAndIds)
{
    record.maxPlants = 2;
    auto world = EmptyWorld();
    AddPlantAt(*world, 0.5, 0.5, 1.0);
    AddPlantAt(*world, 0.5, 0.5, 1.0);
    Plant* parent = AddPlantAt(*world, 0.5, 0.5, 1.0);  // the maximum plus one
    parent->seedClock = 500;
    const uint32_t state = world->random.state;
    const int32_t ids = world->plantIdCounter;
    // Five direct calls record where the generator ends after the parent's five offspring, since 5
    // * 1.0 = 5.
    for (int i = 0; i < 5; ++i) {
        delete parent->Seed(*world);
    }
    const uint32_t seededState = world->random.state;
    // The generator and the id counter go back to their values from before the direct calls, so
    // StepPlant starts from the same point.
    world->random.Seed(state);
    world->plantIdCounter = ids;

    world->StepPlant(*parent);
    EXPECT_EQ(world->PlantCount(), 3);
    // A refusal must come after the offspring is built. Testing for room first would skip the
    // draws and ids and change every later random result.
    EXPECT_EQ(world->random.state, seededState);
    EXPECT_EQ(world->plantIdCounter, ids + 5);
}

TEST_F(WorldTest, OffspringOfTheLastPlantAreNotVisitedInThatTick)
{
    auto world = EmptyWorld();
    Plant* plant = AddPlantAt(*world, 0.5, 0.5, 0.5);  // two offspring
    plant->seedClock = 500;
    AddBugAt(*world, 0.1, 0.1, 1.0);
    AddBugAt(*world, 0.9, 0.9, 1.0);
    for (Bug* b = world->BugHead(); b != nullptr; b = b->next) {
        b->state = BugState::Rest;
        b->restKind = RestKind::TimedRest;
        b->restStartAge = 1;
        b->genome.restQuit = 0.0;
    }
    world->Step();
    // The next lines follow head->next, so a wrong count has to end the test here.
    ASSERT_EQ(world->PlantCount(), 3);
    // A newborn starts with a shown energy of 0.0, and a visit in the same tick would have raised
    // it.
    EXPECT_EQ(world->PlantHead()->next->shownEnergy, 0.0);
    EXPECT_EQ(world->PlantTail()->shownEnergy, 0.0);
}

TEST_F(WorldTest, AStepRefillsEmptyPopulations)
{
    struct Case {
        int32_t maxPlants;
        int32_t maxBugs;
        int32_t plants;
        int32_t bugs;
    };
    // The refill aims at 15 plants and 10 bugs but stops at the maximum itself, without the one
    // extra that AddPlant allows: 3 and 4 give exactly 3 and 4, and 0 or less gives none.
    for (const Case c : {Case{40, 250, 15, 10}, Case{3, 4, 3, 4}, Case{1, 1, 1, 1}, Case{0, 0, 0, 0}, Case{-2, -2, 0, 0}}) {
        record.maxPlants = c.maxPlants;
        record.maxBugs = c.maxBugs;
        auto world = EmptyWorld();
        world->Step();
        EXPECT_EQ(world->PlantCount(), c.plants) << c.maxPlants;
        EXPECT_EQ(world->BugCount(), c.bugs) << c.maxBugs;
    }
    // One bug left: it is topped up to ten more.
    record.maxPlants = 40;
    // The last case left -2 in the record, so both maximums are set again before this world is
    // built.
    record.maxBugs = 250;
    auto world = EmptyWorld();
    // A clock of 1 keeps the plant from seeding, so the final count of 1 shows that a single plant
    // is not topped up.
    AddPlantAt(*world, 0.5, 0.5, 1.0)->seedClock = 1;
    Bug* lone = AddBugAt(*world, 0.5, 0.5, 1.0);
    lone->state = BugState::Rest;
    lone->restKind = RestKind::TimedRest;
    lone->restStartAge = 1;
    lone->genome.restQuit = 0.0;
    world->Step();
    EXPECT_EQ(world->BugCount(), 11);
    EXPECT_EQ(world->PlantCount(), 1);
}

// Bug behaviour and reproduction.
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>
#include <string>

#include "SimTestSupport.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Makes a bug that keeps doing what it is told: no quitting, and a partner
// that accepts anyone.
void MakeSteady(Bug& bug)
{
    // With the quit chances at zero, a chance draw does not end an activity before the tick under
    // test.
    bug.genome.foodQuit = 0.0;
    bug.genome.mateQuit = 0.0;
    bug.genome.restQuit = 0.0;
    MateAcceptGenes& a = bug.genome.acceptance;
    a.byEnergyWeight = 0.0;
    a.byColourWeight = 0.0;
    a.anyWeight = 1.0;
    // Centre and width of 0.5 open each window from 0 to 1, the whole range.
    a.energyCentre = 0.5;
    a.energyWidth = 0.5;
    a.colourCentre.value = 0.5;
    a.colourWidth = 0.5;
}

void MakeResting(Bug& bug)
{
    MakeSteady(bug);
    bug.state = BugState::Rest;
    bug.restKind = RestKind::TimedRest;
    bug.restStartAge = bug.age;
    // A factor of 0 already gives a rest of 20 ticks, so a full factor keeps the bug resting
    // through the few ticks a test makes.
    bug.genome.restChoice.lengthFactor = 1.0;
}

// Whether every field but the energy is as it was.
bool SameButEnergy(const Bug& now, const Bug& before)
{
    // Copying the old bug and taking over only the energy lets the comparison cover fields that
    // are added later as well.
    Bug expected = before;
    expected.energy = now.energy;
    return now == expected;
}

}  // namespace

// Adds nothing to SimTest but gives these tests a suite name of their own.
class BugTest : public SimTest {};

TEST_F(BugTest, EnergyCostFallsWithSpeedAndRestingCostsHalf)
{
    struct Case {
        double speed;
        double cost;
    };
    // The cost falls in a straight line from 0.005 at the lowest speed to 0.0015 at the highest.
    // Halfway, at 0.005, it is their mean, 0.00325.
    for (const Case c : {Case{0.003, 0.005}, Case{0.007, 0.0015}, Case{0.005, 0.00325}}) {
        auto world = EmptyWorld();
        for (int i = 0; i < 3; ++i) {
            AddBugAt(*world, 0.5, 0.5, 1.0);
        }
        Bug* bug = world->BugHead();
        MakeResting(*bug);
        bug->genome.speed = c.speed;
        EXPECT_NEAR(bug->EnergyCost(), c.cost, 1e-15) << c.speed;
        bug->Tick(*world);
        EXPECT_NEAR(bug->energy, 1.0 - c.cost * 0.5, 1e-15) << c.speed;
    }
}

TEST_F(BugTest, StepsEndWithinTheArrivalDistance)
{
    Bug bug(scratch);
    bug.genome.speed = 0.005;
    bug.x = 0.0;
    bug.y = 0.5;
    // Arrival includes the limit itself: the step returns false and leaves the bug where it
    // stands, without moving it onto the target.
    EXPECT_FALSE(bug.StepToward(0.008, 0.5)) << "exactly 0.008 away is reached";
    EXPECT_EQ(bug.x, 0.0);
    // Just beyond the limit the bug moves one step of its speed, 0.005, and may stop short of the
    // target.
    EXPECT_TRUE(bug.StepToward(0.0085, 0.5));
    EXPECT_EQ(bug.x, 0.005);
    EXPECT_EQ(bug.y, 0.5);
}

TEST_F(BugTest, HeadingsFollowTheDirectionOfTheStep)
{
    struct Case {
        double dx;
        double dy;
        double heading;
    };
    // Heading 0 points towards smaller y, and positive angles turn towards smaller x. Straight
    // towards larger y must give plus pi and not minus pi.
    for (const Case c : {Case{1, 0, -kPi / 2}, Case{-1, 0, kPi / 2}, Case{0, -1, 0.0}, Case{0, 1, kPi},
                         Case{1, 1, -kPi * 0.75}, Case{-1, -1, kPi / 4}}) {
        Bug bug(scratch);
        bug.x = 0.5;
        bug.y = 0.5;
        // The target lies 0.1 away on each axis used, well outside the arrival distance, so the
        // bug really steps and sets its heading.
        ASSERT_TRUE(bug.StepToward(0.5 + c.dx * 0.1, 0.5 + c.dy * 0.1));
        EXPECT_NEAR(bug.heading, c.heading, 1e-15) << c.dx << "," << c.dy;
        EXPECT_GE(bug.heading, -kPi);
        EXPECT_LE(bug.heading, kPi);
    }
}

TEST_F(BugTest, ReachingAPlantEatsItWhenTheColoursMatchWell)
{
    struct Case {
        double bugColour;
        double plantColour;
        double plantEnergy;
        double change;
        bool eaten;
    };
    // With d as the colour difference, a good match gains the plant's energy times 1 - d: 0.5
    // against 0.8 gives 0.7. A poor match loses the energy times d and leaves the plant: a
    // difference of 0.9 on a plant of 0.5 costs 0.45.
    for (const Case c : {Case{0.5, 0.8, 1.0, 0.7, true}, Case{0.0, 0.6, 1.0, -0.6, false},
                         Case{0.0, 0.9, 0.5, -0.45, false}}) {
        auto world = EmptyWorld();
        Plant* plant = AddPlantAt(*world, 0.3, 0.3, c.plantEnergy, c.plantColour);
        // The id is kept because the plant may be gone after the tick, when its pointer can no
        // longer be used.
        const int32_t plantId = plant->id;
        for (int i = 0; i < 3; ++i) {
            AddBugAt(*world, 0.3, 0.3, 2.0);
        }
        Bug* bug = world->BugHead();
        MakeSteady(*bug);
        bug->genome.colour.value = c.bugColour;
        bug->state = BugState::SeekPlant;
        bug->targetPlantId = plantId;
        // The cost of the tick is charged in full on top of the meal, so it is taken from the same
        // genome before the tick runs.
        const double cost = bug->EnergyCost();
        bug->Tick(*world);
        EXPECT_NEAR(bug->energy, 2.0 - cost + c.change, 1e-12) << c.plantColour;
        EXPECT_EQ(world->FindPlant(plantId) == nullptr, c.eaten) << c.plantColour;
        EXPECT_EQ(bug->state, BugState::Decide);
        EXPECT_EQ(world->stats.plantsEaten, c.eaten ? 1u : 0u);
    }
}

TEST_F(BugTest, ALostTargetSendsTheBugBackToDeciding)
{
    auto world = EmptyWorld();
    for (int i = 0; i < 3; ++i) {
        AddBugAt(*world, 0.3, 0.3, 2.0);
    }
    Bug* bug = world->BugHead();
    MakeSteady(*bug);
    bug->state = BugState::SeekPlant;
    // No plant has this id, so the lookup fails just as it would after another bug had eaten the
    // target.
    bug->targetPlantId = -1;
    bug->Tick(*world);
    EXPECT_EQ(bug->state, BugState::Decide);
    bug->state = BugState::SeekMate;
    bug->targetBugId = -1;
    bug->Tick(*world);
    EXPECT_EQ(bug->state, BugState::Decide);
    // Both ticks advanced the animation by 2, although the bug had nothing to walk to.
    EXPECT_EQ(bug->animFrame, 4);
}

TEST_F(BugTest, TheWalkingAnimationWrapsBelowFifteen)
{
    auto world = EmptyWorld();
    Plant* far = AddPlantAt(*world, 1.0, 1.0, 1.0);
    for (int i = 0; i < 3; ++i) {
        AddBugAt(*world, 0.0, 0.0, 2.0);
    }
    Bug* bug = world->BugHead();
    MakeSteady(*bug);
    bug->genome.speed = 0.003;
    bug->state = BugState::SeekPlant;
    bug->targetPlantId = far->id;
    // Each tick adds 2 and takes off 15 once the result reaches 15, so 14 becomes 1 and 13 becomes
    // 0. Odd and even frames thus take turns.
    const int expected[] = {2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 0, 2};
    for (int frame : expected) {
        bug->Tick(*world);
        EXPECT_EQ(bug->animFrame, frame);
        EXPECT_EQ(bug->state, BugState::SeekPlant);
    }
    // The walk runs along the diagonal, so each of the 16 steps of 0.003 adds only its share of 1
    // / sqrt(2) to x, about 0.0339 in all.
    EXPECT_NEAR(bug->x, 16 * 0.003 / std::sqrt(2.0), 1e-12);
}

TEST_F(BugTest, DecidingFollowsTheWeightsAndChargesTheCost)
{
    auto world = EmptyWorld();
    Plant* plant = AddPlantAt(*world, 0.9, 0.9, 1.0);
    Bug* bug = AddBugAt(*world, 0.5, 0.5, 1.0);
    Bug* other = AddBugAt(*world, 0.4, 0.4, 1.5);
    AddBugAt(*world, 0.1, 0.1, 1.2);
    Genome& g = bug->genome;

    // The genome is a reference into the live bug, so every change below counts from the next tick
    // on. The stages build on each other: genes that a stage does not set keep their values from
    // the one before.
    g.foodWeight = 1.0;
    g.mateWeight = 0.0;
    g.restWeight = 0.0;
    bug->Tick(*world);
    EXPECT_EQ(bug->state, BugState::SeekPlant);
    EXPECT_EQ(bug->targetPlantId, plant->id);
    EXPECT_NEAR(bug->energy, 1.0 - bug->EnergyCost(), 1e-15);
    EXPECT_EQ(bug->x, 0.5) << "deciding does not move";

    // The nearest other bug, by distance with fraction 0.
    bug->state = BugState::Decide;
    g.foodWeight = -1.0;  // below any draw
    g.mateWeight = 2.0;
    g.mateChoice.byEnergyWeight = -1.0;
    // Of the two other bugs, the one at 0.4 is about 0.14 away and the one at 0.1 about 0.57, so
    // fraction 0 has to pick the first.
    g.mateChoice.byDistanceWeight = 2.0;
    g.mateChoice.distanceFraction = 0.0;
    bug->Tick(*world);
    EXPECT_EQ(bug->state, BugState::SeekMate);
    EXPECT_EQ(bug->targetBugId, other->id);

    bug->state = BugState::Decide;
    // Food is still at -1 from the stage before, so with the mate weight at zero only resting is
    // left.
    g.mateWeight = 0.0;
    g.restChoice.populationWeight = 2.0;
    bug->Tick(*world);
    EXPECT_EQ(bug->state, BugState::Rest);
    EXPECT_EQ(bug->restKind, RestKind::PopulationRest);
    EXPECT_EQ(bug->restStartPopulation, 3);

    bug->state = BugState::Decide;
    g.restChoice.populationWeight = -1.0;
    // Read before the tick, because the rest must count from the age at which the bug decided and
    // not from the age it has afterwards.
    const int32_t age = bug->age;
    bug->Tick(*world);
    EXPECT_EQ(bug->restKind, RestKind::TimedRest);
    EXPECT_EQ(bug->restStartAge, age);

    // With no plant the choice of food finds nothing.
    Plant* gone = plant;
    world->RemovePlant(gone);
    bug->state = BugState::Decide;
    // Food is certain to be chosen, but without a target the bug stays undecided and does not go
    // over to another activity.
    g.foodWeight = 2.0;
    bug->Tick(*world);
    EXPECT_EQ(bug->state, BugState::Decide);
}

TEST_F(BugTest, RestsEndWhenTheirConditionHolds)
{
    auto world = EmptyWorld();
    for (int i = 0; i < 5; ++i) {
        AddBugAt(*world, 0.5, 0.5, 1.0);
    }
    Bug* bug = world->BugHead();
    MakeResting(*bug);
    bug->genome.restChoice.lengthFactor = 0.0;
    bug->age = 1;
    bug->restStartAge = 1;
    int endedAt = 0;
    for (int tick = 1; tick <= 30 && endedAt == 0; ++tick) {
        bug->Tick(*world);
        if (bug->state != BugState::Rest) {
            endedAt = tick;
        }
    }
    // The tick numbered n starts with an age difference of n - 1, as the bug ages after the check.
    // Tick 21 sees 20, which is not yet more than 20, and tick 22 sees 21.
    EXPECT_EQ(endedAt, 22) << "ends when age - restStartAge first exceeds 20";

    bug->state = BugState::Rest;
    bug->restKind = RestKind::PopulationRest;
    bug->restStartPopulation = 10;
    // Half of 10 is 5, and the rest ends only below that. The five bugs keep it going, and
    // removing one leaves 4 and ends it.
    bug->genome.restChoice.populationFraction = 0.5;
    bug->Tick(*world);
    EXPECT_EQ(bug->state, BugState::Rest) << "5 bugs are not fewer than half of 10";
    // The bug under test is the head of the list, so the tail can be removed without freeing it.
    Bug* last = world->BugTail();
    world->RemoveBug(last);
    bug->Tick(*world);
    EXPECT_EQ(bug->state, BugState::Decide);
}

TEST_F(BugTest, ASuitorAtTheEdgeOfTheEnergyWindowIsAccepted)
{
    auto world = EmptyWorld();
    Bug* low = AddBugAt(*world, 0.2, 0.2, 1.0);
    Bug* suitor = AddBugAt(*world, 0.5, 0.5, 1.5);
    Bug* partner = AddBugAt(*world, 0.5, 0.5, 2.0);
    (void)low;
    MakeSteady(*suitor);
    MateAcceptGenes& a = partner->genome.acceptance;
    a.byEnergyWeight = 2.0;  // always judged by energy
    a.energyCentre = 0.25;
    // Energies of 1.0, 1.5 and 2.0 put the suitor halfway, and the window of 0.25 plus or minus
    // 0.25 ends exactly there. The first bug matters only as the lower end of the energies.
    a.energyWidth = 0.25;  // the suitor's rank is 0.5: exactly the top
    suitor->state = BugState::SeekMate;
    suitor->targetBugId = partner->id;
    suitor->Tick(*world);
    EXPECT_EQ(world->BugCount(), 4);
    EXPECT_EQ(world->stats.births, 1u);

    // The first mating has halved the energies of both parents, so the suitor, at about 0.75, is
    // now the lowest of the four. It no longer stands at 0.5 when the window from 0.05 to 0.45
    // refuses it.
    a.energyWidth = 0.2;  // refused now
    suitor->state = BugState::SeekMate;
    suitor->Tick(*world);
    EXPECT_EQ(world->BugCount(), 4);
    EXPECT_EQ(suitor->state, BugState::Decide);
}

TEST_F(BugTest, OffspringBornMidWalkActInTheSameTickButNotAfterTheLastBug)
{
    for (const bool suitorIsLast : {false, true}) {
        auto world = EmptyWorld();
        AddPlantAt(*world, 0.5, 0.5, 1.0)->seedClock = 1;
        Bug* first = AddBugAt(*world, 0.5, 0.5, 1.0);
        Bug* second = AddBugAt(*world, 0.5, 0.5, 1.2);
        AddBugAt(*world, 0.5, 0.5, 1.4);
        Bug* suitor = suitorIsLast ? world->BugTail() : first;
        Bug* partner = suitorIsLast ? first : second;
        // Every bug is set to rest first, which also makes it accept anyone. Only the suitor is
        // then sent out, so the step can bring just one birth.
        for (Bug* b = world->BugHead(); b != nullptr; b = b->next) {
            MakeResting(*b);
        }
        suitor->state = BugState::SeekMate;
        suitor->targetBugId = partner->id;
        world->Step();
        ASSERT_EQ(world->BugCount(), 4);
        // New bugs join at the tail. When the suitor is first, the walk still comes to the
        // offspring and ages it from 1 to 2. When the suitor is last, the walk ends with it and
        // the offspring stays at 1.
        EXPECT_EQ(world->BugTail()->age, suitorIsLast ? 1 : 2);
    }
}

TEST_F(BugTest, AnOldBugDiesAtTheEndOfItsTick)
{
    auto world = EmptyWorld();
    // With three bugs the death leaves two, so the last resort for a lone survivor does not add
    // bugs to the count.
    for (int i = 0; i < 3; ++i) {
        AddBugAt(*world, 0.5, 0.5, 2.0);
    }
    Bug* old = world->BugHead();
    MakeResting(*old);
    // Age is checked as it stands when the tick starts: 1999 passes and becomes 2000, and the next
    // tick ends the bug.
    old->age = 1999;
    const int32_t id = old->id;
    old->Tick(*world);
    EXPECT_EQ(world->FindBug(id), old);
    old->Tick(*world);  // age 2000 at the start
    // The lookup goes by the saved id, since the pointer must not be followed after the death.
    EXPECT_EQ(world->FindBug(id), nullptr);
    EXPECT_EQ(world->BugCount(), 2);
    EXPECT_EQ(world->stats.deathsAge, 1u);
    EXPECT_EQ(world->stats.deathsExhaustion, 0u);
}

TEST_F(BugTest, TheLastResortMatesTheSurvivorAndRestocks)
{
    auto world = EmptyWorld();
    Bug* dying = AddBugAt(*world, 0.2, 0.2, 0.001);
    Bug* survivor = AddBugAt(*world, 0.6, 0.6, 1.0);
    MakeResting(*dying);
    MakeResting(*survivor);
    dying->genome.speed = 0.003;  // rest costs 0.0025: it dies
    // The dying bug goes into the mating with its energy below zero, -0.0015, so the pair has
    // 0.9985 to share.
    const double s = 0.001 - 0.0025;
    const double p = 1.0;
    const double t = p + s;
    const int32_t idsBefore = world->bugIdCounter;
    dying->Tick(*world);
    EXPECT_EQ(world->BugCount(), 12) << "survivor, offspring and ten random bugs";
    EXPECT_EQ(world->BugHead(), survivor);
    Bug* offspring = survivor->next;
    EXPECT_EQ(offspring->id, idsBefore);
    // The offspring gets half of the total, 0.49925, and the bonus of 0.1, together 0.59925.
    EXPECT_NEAR(offspring->energy, t * 0.5 + 0.1, 1e-15);
    // The survivor pays by its share of the total, which comes to half of its own energy, and gets
    // the same bonus: 1.0 - 0.5 + 0.1 = 0.6.
    EXPECT_NEAR(survivor->energy, p - (p / t) * (t * 0.5) + 0.1, 1e-15);
    // Halfway between 0.2 and 0.6: the position of the dying bug still counts in the mating.
    EXPECT_EQ(offspring->x, 0.4);
    EXPECT_EQ(world->stats.deathsExhaustion, 1u);
    EXPECT_EQ(world->stats.births, 1u);
}

TEST_F(BugTest, NoLastResortWhenOneOfThreeDies)
{
    auto world = EmptyWorld();
    Bug* dying = AddBugAt(*world, 0.2, 0.2, 0.001);
    for (int i = 0; i < 2; ++i) {
        MakeResting(*AddBugAt(*world, 0.6, 0.6, 1.0));
    }
    MakeResting(*dying);
    dying->Tick(*world);
    EXPECT_EQ(world->BugCount(), 2);
    // Only the dying bug was ticked, so any change here would have to come from a mating or a
    // bonus that must not happen while two bugs are left.
    EXPECT_EQ(world->BugHead()->energy, 1.0);
}

TEST_F(BugTest, TheLastResortOffspringRefusedGetsNoBonus)
{
    // The limit is lowered before the world is made. The two bugs placed by hand exceed it, and
    // even after the death the survivor alone fills the world, so each birth is refused.
    record.maxBugs = 1;
    auto world = EmptyWorld();
    Bug* dying = AddBugAt(*world, 0.2, 0.2, 0.001);
    Bug* survivor = AddBugAt(*world, 0.6, 0.6, 1.0);
    MakeResting(*dying);
    MakeResting(*survivor);
    dying->genome.speed = 0.003;  // rest costs 0.0025: it dies
    const int32_t idsBefore = world->bugIdCounter;
    const uint32_t stateBefore = world->random.state;
    dying->Tick(*world);
    const uint32_t stateAfter = world->random.state;
    EXPECT_EQ(world->BugCount(), 1);
    EXPECT_EQ(world->stats.births, 0u);
    // Mating leaves the survivor 0.5, so anything above that is its own bonus, which it gets
    // although the offspring was refused.
    EXPECT_GT(survivor->energy, 0.5);

    // Mate did return an offspring, so the restocking still runs: one random
    // bug (min(maxBugs, 10)) is made and refused. It shows only in the ids and
    // the draws: the rest tick's quit draw, 67 of mating, 36 of the random bug.
    EXPECT_EQ(world->bugIdCounter, idsBefore + 2);
    // Replaying from the saved state and skipping 1 + 67 + 36 = 104 draws has to end in the same
    // state. One draw more or fewer anywhere on the way would show.
    world->random.Seed(stateBefore);
    world->random.Skip(1 + 67 + 36);
    EXPECT_EQ(stateAfter, world->random.state);
}

// --- Mating -------------------------------------------------------------------

TEST_F(BugTest, MatingSharesEnergyAndPlacesTheOffspringBetween)
{
    Bug partner(scratch);
    Bug suitor(scratch);
    partner.energy = 1.0;
    suitor.energy = 2.0;
    partner.x = 0.2;
    partner.y = 0.4;
    suitor.x = 0.6;
    suitor.y = 0.8;
    // The parent is given a state and a target of its own, to show that mating neither clears them
    // nor hands them to the offspring.
    partner.state = BugState::SeekMate;
    partner.targetBugId = 77;
    const Bug partnerBefore = partner;
    const Bug suitorBefore = suitor;
    const int32_t nextId = scratch.bugIdCounter;

    Bug* child = partner.Mate(suitor, scratch);
    ASSERT_NE(child, nullptr);
    // The offspring takes half of the total of 3.0, and each parent pays in proportion to what it
    // has, so both are left with half: 0.5 and 1.0.
    EXPECT_EQ(child->energy, 1.5);
    EXPECT_EQ(partner.energy, 0.5);
    EXPECT_EQ(suitor.energy, 1.0);
    EXPECT_DOUBLE_EQ(child->x, 0.4);
    EXPECT_DOUBLE_EQ(child->y, 0.6);
    EXPECT_EQ(child->shownEnergy, 0.0);
    EXPECT_EQ(child->id, nextId);
    EXPECT_EQ(child->state, BugState::Decide);
    EXPECT_EQ(child->age, 1);

    // Nothing but the energies of the parents changes.
    EXPECT_TRUE(SameButEnergy(partner, partnerBefore));
    EXPECT_TRUE(SameButEnergy(suitor, suitorBefore));
    // The offspring was not added to the world, so the test owns it and has to free it.
    delete child;
}

TEST_F(BugTest, ParentsWhoseEnergiesCancelOutKeepThem)
{
    Bug partner(scratch);
    Bug suitor(scratch);
    partner.energy = 1.0;
    // The total is zero, so there is no share to work out by division. The parents are left as
    // they are and the offspring starts with nothing.
    suitor.energy = -1.0;
    Bug* child = partner.Mate(suitor, scratch);
    EXPECT_EQ(child->energy, 0.0);
    EXPECT_EQ(partner.energy, 1.0);
    EXPECT_EQ(suitor.energy, -1.0);
    delete child;

    // A debt is shared by the same rule: the total is 0.4, the offspring gets 0.2, and the parents
    // pay 0.3 and -0.1. The second one's debt thus shrinks from -0.2 to -0.1.
    partner.energy = 0.6;
    suitor.energy = -0.2;
    child = partner.Mate(suitor, scratch);
    EXPECT_DOUBLE_EQ(child->energy, 0.2);
    EXPECT_DOUBLE_EQ(partner.energy, 0.3);
    EXPECT_DOUBLE_EQ(suitor.energy, -0.1);
    delete child;
}

TEST_F(BugTest, MatingBlendsEveryGeneInOrder)
{
    scratch.settings.mutationRate = 0.3;
    Bug partner(scratch);
    Bug suitor(scratch);
    double a[Genome::kGeneCount];
    double b[Genome::kGeneCount];
    partner.genome.ToArray(a);
    suitor.genome.ToArray(b);
    // Taken after both parents are made, since their genomes use draws too. The 68 values are the
    // 67 that mating uses and the one after them, which the last check looks for.
    const std::vector<double> u = PeekUnits(68);
    Bug* child = partner.Mate(suitor, scratch);
    double g[Genome::kGeneCount];
    child->genome.ToArray(g);

    // For every gene of the table: the draw that blends it (the offspring's
    // own random genome takes draws 0 to 35) and how the blend is held: to
    // [0, 1], to the speeds, or divided by the sum of its group of weights.
    enum class Hold { Unit, Speed, Weights };
    struct Rule {
        std::string gene;
        int draw;
        Hold hold;
        std::string group = "";
    };
    std::vector<Rule> rules = {
        {"foodWeight", 36, Hold::Weights, "activity"},
        {"mateWeight", 37, Hold::Weights, "activity"},
        {"restWeight", 38, Hold::Weights, "activity"},
        {"foodQuit", 39, Hold::Unit},
        {"mateQuit", 40, Hold::Unit},
        {"restQuit", 41, Hold::Unit},
    };
    // The two target-choice groups, crossed alike one after the other.
    for (const auto& [group, first] : {std::pair{"foodChoice", 42}, std::pair{"mateChoice", 48}}) {
        // Each group takes six draws in a row, so the food choice fills 42 to 47 and the mate
        // choice 48 to 53.
        const std::string prefix = std::string(group) + ".";
        rules.push_back({prefix + "byEnergyWeight", first, Hold::Weights, group});
        rules.push_back({prefix + "byDistanceWeight", first + 1, Hold::Weights, group});
        rules.push_back({prefix + "byColourWeight", first + 2, Hold::Weights, group});
        rules.push_back({prefix + "energyFraction", first + 3, Hold::Unit});
        rules.push_back({prefix + "distanceFraction", first + 4, Hold::Unit});
        rules.push_back({prefix + "colourTarget", first + 5, Hold::Unit});
    }
    rules.insert(rules.end(), {
        {"restChoice.populationWeight", 54, Hold::Weights, "rest"},
        {"restChoice.timedWeight", 55, Hold::Weights, "rest"},
        {"restChoice.populationFraction", 56, Hold::Unit},
        {"restChoice.lengthFactor", 57, Hold::Unit},
        {"acceptance.byEnergyWeight", 58, Hold::Weights, "acceptance"},
        {"acceptance.byColourWeight", 59, Hold::Weights, "acceptance"},
        {"acceptance.anyWeight", 60, Hold::Weights, "acceptance"},
        {"acceptance.energyCentre", 61, Hold::Unit},
        {"acceptance.energyWidth", 62, Hold::Unit},
        {"acceptance.colourCentre", 64, Hold::Unit},  // its own gene, crossed after the width
        {"acceptance.colourWidth", 63, Hold::Unit},
        {"speed", 66, Hold::Speed},                   // crossed after the colour
        {"colour", 65, Hold::Unit},
    });
    // A gene added to the table without a rule here stops the test, before a wrong rule could be
    // applied to it.
    ASSERT_EQ(rules.size(), static_cast<size_t>(Genome::kGeneCount));
    auto ruleOf = [&](int i) -> const Rule& {
        for (const Rule& rule : rules) {
            if (rule.gene == Genome::kGeneNames[i]) {
                return rule;
            }
        }
        // The failure is only recorded, because a lambda that returns a value cannot use a fatal
        // check. The first rule is returned just to have something to go on with.
        ADD_FAILURE() << "no rule for the gene " << Genome::kGeneNames[i];
        return rules[0];
    };
    // The mean of the parents is shifted by up to the mutation rate either way. With a mean of 0.4
    // and a draw of 0.75 the shift is 0.5 * 0.3, giving 0.55.
    auto blend = [&](int i) { return (a[i] + b[i]) * 0.5 + (2.0 * u[static_cast<size_t>(ruleOf(i).draw)] - 1.0) * 0.3; };
    for (int i = 0; i < Genome::kGeneCount; ++i) {
        const Rule& rule = ruleOf(i);
        double expected = blend(i);
        if (rule.hold == Hold::Unit) {
            expected = Clamp(expected, 0, 1);
        } else if (rule.hold == Hold::Speed) {
            expected = Clamp(expected, 0.003, 0.007);
        } else {
            // The sum runs over the raw blends of the group, in table order. The result is
            // compared exactly, so adding them in another order could already fail by a rounding
            // error.
            double sum = 0.0;
            for (int j = 0; j < Genome::kGeneCount; ++j) {
                if (ruleOf(j).group == rule.group) {
                    sum += blend(j);
                }
            }
            // Blended weights can be negative and may add up to zero or less. The divisor then
            // stays at 0.0001, which avoids a division by zero and keeps the signs of the weights.
            expected /= sum < 0.0001 ? 0.0001 : sum;
        }
        EXPECT_EQ(g[i], expected) << Genome::kGeneNames[i];
    }
    EXPECT_EQ(scratch.random.Unit(), u[67]) << "mating makes exactly 67 draws";
    delete child;
}

TEST_F(BugTest, WithoutMutationTwinsPassOnTheirGenome)
{
    scratch.settings.mutationRate = 0.0;
    Bug partner(scratch);
    Bug suitor(scratch);
    suitor.genome = partner.genome;
    Bug* child = partner.Mate(suitor, scratch);
    double mine[Genome::kGeneCount];
    double theirs[Genome::kGeneCount];
    child->genome.ToArray(mine);
    partner.genome.ToArray(theirs);
    for (int i = 0; i < Genome::kGeneCount; ++i) {
        // A small tolerance is needed although nothing mutates, because the weights are still
        // divided by the sum of their group, which may be a rounding error away from 1.
        EXPECT_NEAR(mine[i], theirs[i], 1e-15) << Genome::kGeneNames[i];
    }
    delete child;
}

TEST_F(BugTest, InheritedUnitGenesAndSpeedStayInRangeWhateverTheRate)
{
    // At this rate a shift can reach 5 either way, far outside the range of any held gene, so
    // nearly every blend has to be cut back.
    scratch.settings.mutationRate = 5.0;
    Bug partner(scratch);
    Bug suitor(scratch);
    partner.genome.speed = 0.007;
    suitor.genome.speed = 0.007;
    for (int i = 0; i < 500; ++i) {
        Bug* child = partner.Mate(suitor, scratch);
        const Genome& g = child->genome;
        for (double unit : {g.colour.value, g.foodChoice.colourTarget.value, g.mateChoice.colourTarget.value,
                            g.acceptance.colourCentre.value, g.foodQuit, g.acceptance.energyWidth}) {
            EXPECT_GE(unit, 0.0);
            EXPECT_LE(unit, 1.0);
        }
        EXPECT_GE(g.speed, 0.003);
        EXPECT_LE(g.speed, 0.007);
        // Weights are divided by their sum and not held to a range, so all that is asked of one is
        // that it is a number.
        EXPECT_FALSE(std::isnan(g.foodWeight));
        // Each mating halves the energies of the parents, so without this reset they would dwindle
        // towards zero over the 500 rounds.
        partner.energy = 1.0;
        suitor.energy = 1.0;
        delete child;
    }
}

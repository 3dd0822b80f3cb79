// Bug behaviour and reproduction.
#include <cmath>
#include <cstring>

#include "SimTestSupport.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Makes a bug that keeps doing what it is told: no quitting, and a partner
// that accepts anyone.
void MakeSteady(Bug& bug)
{
    bug.genome.foodQuit = 0.0;
    bug.genome.mateQuit = 0.0;
    bug.genome.restQuit = 0.0;
    MateAcceptGenes& a = bug.genome.acceptance;
    a.byEnergyWeight = 0.0;
    a.byColourWeight = 0.0;
    a.anyWeight = 1.0;
    a.energyCentre = 0.5;
    a.energyWidth = 0.5;
    a.colourCentre.value = 0.5;
    a.colourWidth = 0.5;
}

void MakeResting(Bug& bug)
{
    MakeSteady(bug);
    bug.state = Rest;
    bug.restKind = TimedRest;
    bug.restStartAge = bug.age;
    bug.genome.restChoice.lengthFactor = 1.0;
}

bool SameButEnergy(const Bug& a, const Bug& b)
{
    return a.x == b.x && a.y == b.y && a.heading == b.heading && a.shownEnergy == b.shownEnergy &&
           a.id == b.id && a.age == b.age && a.animFrame == b.animFrame && a.next == b.next &&
           a.prev == b.prev && std::memcmp(&a.genome, &b.genome, sizeof(Genome)) == 0 &&
           a.state == b.state && a.restKind == b.restKind && a.targetPlantId == b.targetPlantId &&
           a.targetBugId == b.targetBugId && a.restStartAge == b.restStartAge &&
           a.restStartPopulation == b.restStartPopulation;
}

}  // namespace

class BugTest : public SimTest {};

TEST_F(BugTest, EnergyCostFallsWithSpeedAndRestingCostsHalf)
{
    struct Case {
        double speed;
        double cost;
    };
    for (const Case c : {Case{0.003, 0.005}, Case{0.007, 0.0015}, Case{0.005, 0.00325}}) {
        auto world = EmptyWorld();
        for (int i = 0; i < 3; ++i) {
            AddBugAt(*world, 0.5, 0.5, 1.0);
        }
        Bug* bug = world->bugHead;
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
    EXPECT_FALSE(bug.StepToward(0.008, 0.5)) << "exactly 0.008 away is reached";
    EXPECT_EQ(bug.x, 0.0);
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
    for (const Case c : {Case{1, 0, -kPi / 2}, Case{-1, 0, kPi / 2}, Case{0, -1, 0.0}, Case{0, 1, kPi},
                         Case{1, 1, -kPi * 0.75}, Case{-1, -1, kPi / 4}}) {
        Bug bug(scratch);
        bug.x = 0.5;
        bug.y = 0.5;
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
    for (const Case c : {Case{0.5, 0.8, 1.0, 0.7, true}, Case{0.0, 0.6, 1.0, -0.6, false},
                         Case{0.0, 0.9, 0.5, -0.45, false}}) {
        auto world = EmptyWorld();
        Plant* plant = AddPlantAt(*world, 0.3, 0.3, c.plantEnergy, c.plantColour);
        const int32_t plantId = plant->id;
        for (int i = 0; i < 3; ++i) {
            AddBugAt(*world, 0.3, 0.3, 2.0);
        }
        Bug* bug = world->bugHead;
        MakeSteady(*bug);
        bug->genome.colour.value = c.bugColour;
        bug->state = SeekPlant;
        bug->targetPlantId = plantId;
        const double cost = bug->EnergyCost();
        bug->Tick(*world);
        EXPECT_NEAR(bug->energy, 2.0 - cost + c.change, 1e-12) << c.plantColour;
        EXPECT_EQ(world->FindPlant(plantId) == nullptr, c.eaten) << c.plantColour;
        EXPECT_EQ(bug->state, Decide);
        EXPECT_EQ(world->stats.plantsEaten, c.eaten ? 1u : 0u);
    }
}

TEST_F(BugTest, ALostTargetSendsTheBugBackToDeciding)
{
    auto world = EmptyWorld();
    for (int i = 0; i < 3; ++i) {
        AddBugAt(*world, 0.3, 0.3, 2.0);
    }
    Bug* bug = world->bugHead;
    MakeSteady(*bug);
    bug->state = SeekPlant;
    bug->targetPlantId = -1;
    bug->Tick(*world);
    EXPECT_EQ(bug->state, Decide);
    bug->state = SeekMate;
    bug->targetBugId = -1;
    bug->Tick(*world);
    EXPECT_EQ(bug->state, Decide);
    EXPECT_EQ(bug->animFrame, 4);
}

TEST_F(BugTest, TheWalkingAnimationWrapsBelowFifteen)
{
    auto world = EmptyWorld();
    Plant* far = AddPlantAt(*world, 1.0, 1.0, 1.0);
    for (int i = 0; i < 3; ++i) {
        AddBugAt(*world, 0.0, 0.0, 2.0);
    }
    Bug* bug = world->bugHead;
    MakeSteady(*bug);
    bug->genome.speed = 0.003;
    bug->state = SeekPlant;
    bug->targetPlantId = far->id;
    const int expected[] = {2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 0, 2};
    for (int frame : expected) {
        bug->Tick(*world);
        EXPECT_EQ(bug->animFrame, frame);
        EXPECT_EQ(bug->state, SeekPlant);
    }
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

    g.foodWeight = 1.0;
    g.mateWeight = 0.0;
    g.restWeight = 0.0;
    bug->Tick(*world);
    EXPECT_EQ(bug->state, SeekPlant);
    EXPECT_EQ(bug->targetPlantId, plant->id);
    EXPECT_NEAR(bug->energy, 1.0 - bug->EnergyCost(), 1e-15);
    EXPECT_EQ(bug->x, 0.5) << "deciding does not move";

    // The nearest other bug, by distance with fraction 0.
    bug->state = Decide;
    g.foodWeight = -1.0;  // below any draw
    g.mateWeight = 2.0;
    g.mateChoice.byEnergyWeight = -1.0;
    g.mateChoice.byDistanceWeight = 2.0;
    g.mateChoice.distanceFraction = 0.0;
    bug->Tick(*world);
    EXPECT_EQ(bug->state, SeekMate);
    EXPECT_EQ(bug->targetBugId, other->id);

    bug->state = Decide;
    g.mateWeight = 0.0;
    g.restChoice.populationWeight = 2.0;
    bug->Tick(*world);
    EXPECT_EQ(bug->state, Rest);
    EXPECT_EQ(bug->restKind, PopulationRest);
    EXPECT_EQ(bug->restStartPopulation, 3);

    bug->state = Decide;
    g.restChoice.populationWeight = -1.0;
    const int32_t age = bug->age;
    bug->Tick(*world);
    EXPECT_EQ(bug->restKind, TimedRest);
    EXPECT_EQ(bug->restStartAge, age);

    // With no plant the choice of food finds nothing.
    Plant* gone = plant;
    world->RemovePlant(gone);
    bug->state = Decide;
    g.foodWeight = 2.0;
    bug->Tick(*world);
    EXPECT_EQ(bug->state, Decide);
}

TEST_F(BugTest, RestsEndWhenTheirConditionHolds)
{
    auto world = EmptyWorld();
    for (int i = 0; i < 5; ++i) {
        AddBugAt(*world, 0.5, 0.5, 1.0);
    }
    Bug* bug = world->bugHead;
    MakeResting(*bug);
    bug->genome.restChoice.lengthFactor = 0.0;
    bug->age = 1;
    bug->restStartAge = 1;
    int endedAt = 0;
    for (int tick = 1; tick <= 30 && endedAt == 0; ++tick) {
        bug->Tick(*world);
        if (bug->state != Rest) {
            endedAt = tick;
        }
    }
    EXPECT_EQ(endedAt, 22) << "ends when age - restStartAge first exceeds 20";

    bug->state = Rest;
    bug->restKind = PopulationRest;
    bug->restStartPopulation = 10;
    bug->genome.restChoice.populationFraction = 0.5;
    bug->Tick(*world);
    EXPECT_EQ(bug->state, Rest) << "5 bugs are not fewer than half of 10";
    Bug* last = world->bugTail;
    world->RemoveBug(last);
    bug->Tick(*world);
    EXPECT_EQ(bug->state, Decide);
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
    a.energyWidth = 0.25;  // the suitor's rank is 0.5: exactly the top
    suitor->state = SeekMate;
    suitor->targetBugId = partner->id;
    suitor->Tick(*world);
    EXPECT_EQ(world->BugCount(), 4);
    EXPECT_EQ(world->stats.births, 1u);

    a.energyWidth = 0.2;  // refused now
    suitor->state = SeekMate;
    suitor->Tick(*world);
    EXPECT_EQ(world->BugCount(), 4);
    EXPECT_EQ(suitor->state, Decide);
}

TEST_F(BugTest, OffspringBornMidWalkActInTheSameTickButNotAfterTheLastBug)
{
    for (const bool suitorIsLast : {false, true}) {
        auto world = EmptyWorld();
        AddPlantAt(*world, 0.5, 0.5, 1.0)->seedClock = 1;
        Bug* first = AddBugAt(*world, 0.5, 0.5, 1.0);
        Bug* second = AddBugAt(*world, 0.5, 0.5, 1.2);
        AddBugAt(*world, 0.5, 0.5, 1.4);
        Bug* suitor = suitorIsLast ? world->bugTail : first;
        Bug* partner = suitorIsLast ? first : second;
        for (Bug* b = world->bugHead; b != nullptr; b = b->next) {
            MakeResting(*b);
        }
        suitor->state = SeekMate;
        suitor->targetBugId = partner->id;
        world->Step();
        ASSERT_EQ(world->BugCount(), 4);
        EXPECT_EQ(world->bugTail->age, suitorIsLast ? 1 : 2);
    }
}

TEST_F(BugTest, AnOldBugDiesAtTheEndOfItsTick)
{
    auto world = EmptyWorld();
    for (int i = 0; i < 3; ++i) {
        AddBugAt(*world, 0.5, 0.5, 2.0);
    }
    Bug* old = world->bugHead;
    MakeResting(*old);
    old->age = 1999;
    const int32_t id = old->id;
    old->Tick(*world);
    EXPECT_EQ(world->FindBug(id), old);
    old->Tick(*world);  // age 2000 at the start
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
    const double s = 0.001 - 0.0025;
    const double p = 1.0;
    const double t = p + s;
    const int32_t idsBefore = world->bugIdCounter;
    dying->Tick(*world);
    EXPECT_EQ(world->BugCount(), 12) << "survivor, offspring and ten random bugs";
    EXPECT_EQ(world->bugHead, survivor);
    Bug* offspring = survivor->next;
    EXPECT_EQ(offspring->id, idsBefore);
    EXPECT_NEAR(offspring->energy, t * 0.5 + 0.1, 1e-15);
    EXPECT_NEAR(survivor->energy, p - (p / t) * (t * 0.5) + 0.1, 1e-15);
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
    EXPECT_EQ(world->bugHead->energy, 1.0);
}

TEST_F(BugTest, TheLastResortOffspringRefusedGetsNoBonus)
{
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
    EXPECT_GT(survivor->energy, 0.5);

    // Mate did return an offspring, so the restocking still runs: one random
    // bug (min(maxBugs, 10)) is made and refused. It shows only in the ids and
    // the draws: the rest tick's quit draw, 67 of mating, 36 of the random bug.
    EXPECT_EQ(world->bugIdCounter, idsBefore + 2);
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
    partner.state = SeekMate;
    partner.targetBugId = 77;
    const Bug partnerBefore = partner;
    const Bug suitorBefore = suitor;
    const int32_t nextId = scratch.bugIdCounter;

    Bug* child = partner.Mate(suitor, scratch);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->energy, 1.5);
    EXPECT_EQ(partner.energy, 0.5);
    EXPECT_EQ(suitor.energy, 1.0);
    EXPECT_DOUBLE_EQ(child->x, 0.4);
    EXPECT_DOUBLE_EQ(child->y, 0.6);
    EXPECT_EQ(child->shownEnergy, 0.0);
    EXPECT_EQ(child->id, nextId);
    EXPECT_EQ(child->state, Decide);
    EXPECT_EQ(child->age, 1);

    // Nothing but the energies of the parents changes.
    EXPECT_TRUE(SameButEnergy(partner, partnerBefore));
    EXPECT_TRUE(SameButEnergy(suitor, suitorBefore));
    delete child;
}

TEST_F(BugTest, ParentsWhoseEnergiesCancelOutKeepThem)
{
    Bug partner(scratch);
    Bug suitor(scratch);
    partner.energy = 1.0;
    suitor.energy = -1.0;
    Bug* child = partner.Mate(suitor, scratch);
    EXPECT_EQ(child->energy, 0.0);
    EXPECT_EQ(partner.energy, 1.0);
    EXPECT_EQ(suitor.energy, -1.0);
    delete child;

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
    const Genome& a = partner.genome;
    const Genome& b = suitor.genome;
    const std::vector<double> u = PeekUnits(68);
    Bug* child = partner.Mate(suitor, scratch);
    const Genome& g = child->genome;
    auto blend = [&](double x, double y, int draw) { return (x + y) * 0.5 + (2.0 * u[draw] - 1.0) * 0.3; };

    EXPECT_EQ(g.foodQuit, Clamp(blend(a.foodQuit, b.foodQuit, 39), 0, 1));
    EXPECT_EQ(g.restQuit, Clamp(blend(a.restQuit, b.restQuit, 41), 0, 1));
    EXPECT_EQ(g.foodChoice.energyFraction, Clamp(blend(a.foodChoice.energyFraction, b.foodChoice.energyFraction, 45), 0, 1));
    EXPECT_EQ(g.foodChoice.colourTarget.value,
              Clamp(blend(a.foodChoice.colourTarget.value, b.foodChoice.colourTarget.value, 47), 0, 1));
    EXPECT_EQ(g.mateChoice.distanceFraction,
              Clamp(blend(a.mateChoice.distanceFraction, b.mateChoice.distanceFraction, 52), 0, 1));
    EXPECT_EQ(g.restChoice.lengthFactor, Clamp(blend(a.restChoice.lengthFactor, b.restChoice.lengthFactor, 57), 0, 1));
    EXPECT_EQ(g.acceptance.energyWidth, Clamp(blend(a.acceptance.energyWidth, b.acceptance.energyWidth, 62), 0, 1));
    EXPECT_EQ(g.acceptance.colourWidth, Clamp(blend(a.acceptance.colourWidth, b.acceptance.colourWidth, 63), 0, 1));
    EXPECT_EQ(g.acceptance.colourCentre.value,
              Clamp(blend(a.acceptance.colourCentre.value, b.acceptance.colourCentre.value, 64), 0, 1));
    EXPECT_EQ(g.colour.value, Clamp(blend(a.colour.value, b.colour.value, 65), 0, 1));
    EXPECT_EQ(g.speed, Clamp(blend(a.speed, b.speed, 66), 0.003, 0.007));
    const double food = blend(a.foodWeight, b.foodWeight, 36);
    const double mate = blend(a.mateWeight, b.mateWeight, 37);
    const double rest = blend(a.restWeight, b.restWeight, 38);
    double sum = food + mate + rest;
    sum = sum < 0.0001 ? 0.0001 : sum;
    EXPECT_EQ(g.foodWeight, food / sum);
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
        EXPECT_NEAR(mine[i], theirs[i], 1e-15) << Genome::kGeneNames[i];
    }
    delete child;
}

TEST_F(BugTest, InheritedUnitGenesAndSpeedStayInRangeWhateverTheRate)
{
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
        EXPECT_FALSE(std::isnan(g.foodWeight));
        partner.energy = 1.0;
        suitor.energy = 1.0;
        delete child;
    }
}

// The random source, the arc cosine of the headings, and the genetic code.
#include <cmath>
#include <cstring>
#include <limits>

#include "SimTestSupport.h"
#include "sim/ArcCosine.h"
#include "sim/Genome.h"

namespace {

// Finds a seed whose first raw value is `raw`.
uint32_t SeedGiving(int raw)
{
    Random random;
    // The search has no end of its own, so `raw` must be a value that some seed gives as its first
    // draw; the tests ask for 0, 32766 and 32767.
    for (uint32_t seed = 0;; ++seed) {
        random.Seed(seed);
        if (random.NextRaw() == raw) {
            return seed;
        }
    }
}

}  // namespace

TEST(Random, UnseededTheStateIsOne)
{
    EXPECT_EQ(Random().state, 1u);
    Random one(1);
    Random unseeded;
    EXPECT_EQ(unseeded.NextRaw(), one.NextRaw());
}

TEST(Random, SeededWithZeroTheFirstValueIs38)
{
    Random random;
    random.Seed(0);
    EXPECT_EQ(random.NextRaw(), 38);
    // Seeds again because the draw above moved the state on; without this, Unit would use the
    // second raw value instead of 38.
    random.Seed(0);
    EXPECT_EQ(random.Unit(), 38.0 / 32766.0);
}

// Unit covers 0 to 1 with both ends included: raw 32766 over 32766 is exactly 1, while 32767 would
// lie above 1 and so comes out as 0, the same as raw 0.
TEST(Random, TheTopRawValueFoldsOntoZeroAndTheOneBelowGivesOne)
{
    Random random;
    random.Seed(SeedGiving(32767));
    EXPECT_EQ(random.Unit(), 0.0);
    random.Seed(SeedGiving(32766));
    EXPECT_EQ(random.Unit(), 1.0);
    random.Seed(SeedGiving(0));
    EXPECT_EQ(random.Unit(), 0.0);
}

TEST(Random, TheSameSeedGivesTheSameSequence)
{
    Random random;
    random.Seed(987654321u);
    std::vector<int> first;
    for (int i = 0; i < 1000; ++i) {
        first.push_back(random.NextRaw());
    }
    random.Seed(987654321u);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(random.NextRaw(), first[i]) << "draw " << i;
    }
}

TEST(Random, SkippingEqualsDrawing)
{
    Random random;
    for (uint64_t n : {0ull, 1ull, 2ull, 11ull, 44ull, 1000ull, 123457ull}) {
        random.Seed(777u);
        for (uint64_t i = 0; i < n; ++i) {
            random.NextRaw();
        }
        // Compares the whole 32-bit state and not the next raw value, since two different states
        // can give the same raw value and part later.
        const uint32_t drawn = random.state;
        random.Seed(777u);
        random.Skip(n);
        EXPECT_EQ(random.state, drawn) << n << " draws";
    }
}

TEST(ArcCosine, WithinOneUnitInTheLastPlaceOfTheLibrary)
{
    // Counts the representable doubles between a and b by subtracting their bit patterns as
    // integers. This works for finite values of the same sign, as arc cosines are: 1.0 is
    // 0x3FF0000000000000 and the next double above it ends in 1, so their distance is 1.
    auto ulps = [](double a, double b) {
        int64_t x, y;
        std::memcpy(&x, &a, sizeof x);
        std::memcpy(&y, &b, sizeof y);
        return x > y ? x - y : y - x;
    };
    // Each point is divided out from an integer, so no rounding error builds up along the way and
    // -1, 0 and 1 are hit exactly.
    for (int i = -200000; i <= 200000; ++i) {
        const double x = i / 200000.0;
        ASSERT_LE(ulps(ArcCosine(x), std::acos(x)), 1) << x;
    }
    // Closes in on 0 and on both ends, where the even grid above is too coarse. From e = 54 on, 1
    // - 2^-e rounds to 1.0 itself, so the last rounds repeat the end points.
    for (int e = 1; e < 60; ++e) {
        for (double x : {std::ldexp(1.0, -e), 1.0 - std::ldexp(1.0, -e)}) {
            ASSERT_LE(ulps(ArcCosine(x), std::acos(x)), 1) << x;
            ASSERT_LE(ulps(ArcCosine(-x), std::acos(-x)), 1) << -x;
        }
    }
    EXPECT_EQ(ArcCosine(1.0), 0.0);
    EXPECT_EQ(ArcCosine(-1.0), std::acos(-1.0));
    EXPECT_EQ(ArcCosine(0.0), std::acos(0.0));
    // The argument is the next double above 1. The result is tested with isnan because NaN
    // compares unequal even to itself.
    EXPECT_TRUE(std::isnan(ArcCosine(1.0000000000000002)));
    EXPECT_TRUE(std::isnan(ArcCosine(std::numeric_limits<double>::quiet_NaN())));
}

TEST(Genome, ClampHoldsToTheBoundsAndKeepsValuesOnThem)
{
    EXPECT_EQ(Clamp(0.002, 0.003, 0.007), 0.003);
    EXPECT_EQ(Clamp(0.008, 0.003, 0.007), 0.007);
    EXPECT_EQ(Clamp(0.003, 0.003, 0.007), 0.003);
    EXPECT_EQ(Clamp(0.007, 0.003, 0.007), 0.007);
    EXPECT_EQ(Clamp(0.005, 0.003, 0.007), 0.005);
}

// SimTest's SetUp seeds scratch.random before each test, so a test's draws don't depend on the
// tests that ran before it.
class GenomeTest : public SimTest {};

TEST_F(GenomeTest, RandomGenomesKeepTheirInvariants)
{
    for (int i = 0; i < 2000; ++i) {
        const Genome g(scratch.random);
        // The weights are rounded quotients, so their sum can miss 1 by a few last places; hence
        // the tolerance.
        EXPECT_NEAR(g.foodWeight + g.mateWeight + g.restWeight, 1.0, 1e-12);
        for (const TargetChoiceGenes* c : {&g.foodChoice, &g.mateChoice}) {
            EXPECT_NEAR(c->byEnergyWeight + c->byDistanceWeight + c->byColourWeight, 1.0, 1e-12);
            EXPECT_GE(c->byEnergyWeight, 0.0);
            EXPECT_GE(c->byDistanceWeight, 0.0);
            EXPECT_GE(c->byColourWeight, 0.0);
            EXPECT_GE(c->colourTarget.value, 0.0);
            EXPECT_LE(c->colourTarget.value, 1.0);
        }
        EXPECT_NEAR(g.restChoice.populationWeight + g.restChoice.timedWeight, 1.0, 1e-12);
        EXPECT_NEAR(g.acceptance.byEnergyWeight + g.acceptance.byColourWeight + g.acceptance.anyWeight,
                    1.0, 1e-12);
        // Before the division food is at least about 0.3, mate 0.1 and rest 0.01, so neither the
        // sum nor a main weight can turn negative.
        for (double w : {g.foodWeight, g.mateWeight, g.restWeight, g.restChoice.populationWeight,
                         g.acceptance.byEnergyWeight, g.acceptance.anyWeight}) {
            EXPECT_GE(w, 0.0);
        }
        for (double quit : {g.foodQuit, g.mateQuit, g.restQuit}) {
            EXPECT_GE(quit, 0.005);
            EXPECT_LE(quit, 0.305);
        }
        EXPECT_GE(g.speed, 0.003);
        EXPECT_LE(g.speed, 0.007);
        for (double unit : {g.colour.value, g.acceptance.colourCentre.value}) {
            EXPECT_GE(unit, 0.0);
            EXPECT_LE(unit, 1.0);
        }
    }
}

// Every draw of a random bug, in order: the groups (the colour of each first),
// the colour, the signed weights, the quits, speed, energy, x and y.
TEST_F(GenomeTest, ARandomBugMakesItsDrawsInTheDescribedOrder)
{
    // Has to come before the bug is made: it reads ahead on a copy of the source, and the bug then
    // draws these same 36 values.
    const std::vector<double> u = PeekUnits(36);
    const Bug bug(scratch);
    const Genome& g = bug.genome;

    // Added in the order of the draws, because the comparisons below are exact and another order
    // of addition can round differently.
    const double foodSum = u[1] + u[2] + u[3];
    EXPECT_EQ(g.foodChoice.colourTarget.value, u[0]);
    EXPECT_EQ(g.foodChoice.byEnergyWeight, u[1] / foodSum);
    EXPECT_EQ(g.foodChoice.byColourWeight, u[3] / foodSum);
    EXPECT_EQ(g.foodChoice.energyFraction, u[4]);
    EXPECT_EQ(g.foodChoice.distanceFraction, u[5]);
    EXPECT_EQ(g.mateChoice.colourTarget.value, u[6]);
    // The mate group repeats the food group's six draws from u[6] on, so its last fraction is u[6
    // + 5].
    EXPECT_EQ(g.mateChoice.distanceFraction, u[11]);
    EXPECT_EQ(g.restChoice.populationWeight, u[12] / (u[12] + u[13]));
    EXPECT_EQ(g.restChoice.populationFraction, u[14]);
    EXPECT_EQ(g.restChoice.lengthFactor, u[15]);
    EXPECT_EQ(g.acceptance.colourCentre.value, u[16]);
    EXPECT_EQ(g.acceptance.anyWeight, u[19] / (u[17] + u[18] + u[19]));
    EXPECT_EQ(g.acceptance.energyCentre, u[20]);
    EXPECT_EQ(g.acceptance.energyWidth, u[21]);
    EXPECT_EQ(g.acceptance.colourWidth, u[22]);
    EXPECT_EQ(g.colour.value, u[23]);

    // A signed weight takes two draws, the first for the sign and the second for the size: 0.2 and
    // 0.5 give 0.6 - 0.3 * 0.5 = 0.45. The rest weight is only ever raised and takes one draw.
    const double food = 0.6 + (u[24] < 0.5 ? -1.0 : 1.0) * 0.3 * u[25];
    const double mate = 0.4 + (u[26] < 0.5 ? -1.0 : 1.0) * 0.3 * u[27];
    const double rest = 0.01 + 0.3 * u[28];
    const double sum = food + mate + rest;
    EXPECT_EQ(g.foodWeight, food / sum);
    EXPECT_EQ(g.mateWeight, mate / sum);
    EXPECT_EQ(g.restWeight, rest / sum);
    EXPECT_EQ(g.foodQuit, 0.005 + 0.3 * u[29]);
    EXPECT_EQ(g.mateQuit, 0.005 + 0.3 * u[30]);
    EXPECT_EQ(g.restQuit, 0.005 + 0.3 * u[31]);
    EXPECT_EQ(g.speed, 0.003 + (0.007 - 0.003) * u[32]);
    EXPECT_EQ(bug.energy, 1.0 + u[33]);
    EXPECT_EQ(bug.x, u[34]);
    EXPECT_EQ(bug.y, u[35]);

    std::vector<double> after = PeekUnits(1);
    // Must be the seed that SetUp used: the source is rewound to where the bug began, and 36 draws
    // further on it has to give the value that followed the bug.
    scratch.random.Seed(12345);
    scratch.random.Skip(36);
    EXPECT_EQ(scratch.random.Unit(), after[0]) << "a random bug makes exactly 36 draws";
}

TEST_F(GenomeTest, ARandomBugStartsDecidingWithNoTargetsAndConsecutiveIds)
{
    const Bug first(scratch);
    const Bug second(scratch);
    EXPECT_EQ(second.id, first.id + 1);
    // Ages count from 1; a world file that holds a bug of age 0 is refused.
    EXPECT_EQ(first.age, 1);
    EXPECT_EQ(first.animFrame, 0);
    EXPECT_EQ(first.state, BugState::Decide);
    EXPECT_EQ(first.restKind, RestKind::NoRest);
    EXPECT_EQ(first.heading, 0.0);
    EXPECT_EQ(first.targetPlantId, -1);
    EXPECT_EQ(first.targetBugId, -1);
    EXPECT_EQ(first.restStartAge, -1);
    EXPECT_EQ(first.shownEnergy, first.energy);
    EXPECT_GE(first.energy, 1.0);
    EXPECT_LE(first.energy, 2.0);
    // The bug was made but not added to a world's list, so it has no neighbours.
    EXPECT_EQ(first.next, nullptr);
    EXPECT_EQ(first.prev, nullptr);
}

TEST_F(GenomeTest, AGroupSummingToAlmostNothingIsDividedByTheFloor)
{
    TargetChoiceGenes c(Blank);
    c.byEnergyWeight = 0.00001;
    c.byDistanceWeight = -0.00004;
    c.byColourWeight = 0.00002;
    c.colourTarget.value = 0.25;
    c.energyFraction = 1.5;
    c.distanceFraction = -0.5;
    // The weights sum to -0.00001, but the divisor is the floor of 0.0001: 0.00001 / 0.0001 = 0.1.
    // Dividing by the sum itself would flip the signs and give -1, 4 and -2. Weights may stay
    // negative, while fractions are clamped to 0 to 1.
    c.Normalise();
    EXPECT_DOUBLE_EQ(c.byEnergyWeight, 0.1);
    EXPECT_DOUBLE_EQ(c.byDistanceWeight, -0.4);
    EXPECT_DOUBLE_EQ(c.byColourWeight, 0.2);
    EXPECT_EQ(c.energyFraction, 1.0);
    EXPECT_EQ(c.distanceFraction, 0.0);
    EXPECT_EQ(c.colourTarget.value, 0.25) << "a group's Normalise leaves its UnitGene alone";

    RestGenes r(Blank);
    r.populationWeight = 0.00003;
    r.timedWeight = 0.00002;
    r.lengthFactor = 2.0;
    r.Normalise();
    EXPECT_DOUBLE_EQ(r.populationWeight, 0.3);
    EXPECT_DOUBLE_EQ(r.timedWeight, 0.2);
    EXPECT_EQ(r.lengthFactor, 1.0);
}

TEST_F(GenomeTest, GenomeNormaliseLeavesTheGroupsAndColourAlone)
{
    Genome g(scratch.random);
    const Genome before = g;
    g.foodWeight = 2.0;
    g.mateWeight = 1.0;
    g.restWeight = 1.0;
    g.speed = 0.01;
    g.foodQuit = -1.0;
    // The main weights sum to 4, so 2 becomes 0.5 and 1 becomes 0.25. A quit is held at 0 here,
    // below the 0.005 at which random ones start.
    g.Normalise();
    EXPECT_EQ(g.foodWeight, 0.5);
    EXPECT_EQ(g.mateWeight, 0.25);
    EXPECT_EQ(g.speed, 0.007);
    EXPECT_EQ(g.foodQuit, 0.0);
    // One comparison spans all four groups, so it relies on them lying one after another in
    // Genome, starting with foodChoice.
    EXPECT_EQ(std::memcmp(&g.foodChoice, &before.foodChoice,
                          sizeof(TargetChoiceGenes) * 2 + sizeof(RestGenes) + sizeof(MateAcceptGenes)),
              0);
    EXPECT_EQ(g.colour.value, before.colour.value);
}

TEST_F(GenomeTest, GenesListInGenomeOrder)
{
    Genome g(Blank);
    // Each value is its gene's expected index plus one. Gene order is not draw order: a target's
    // colour is drawn first in its group but listed at index 11 here.
    g.foodWeight = 1;
    g.foodChoice.colourTarget.value = 12;
    g.acceptance.colourCentre.value = 28;
    g.acceptance.colourWidth = 29;
    g.speed = 30;
    g.colour.value = 31;
    double genes[Genome::kGeneCount];
    g.ToArray(genes);
    EXPECT_EQ(genes[0], 1);
    EXPECT_EQ(genes[11], 12);
    EXPECT_EQ(genes[27], 28);
    EXPECT_EQ(genes[28], 29);
    EXPECT_EQ(genes[29], 30);
    EXPECT_EQ(genes[30], 31);
    EXPECT_STREQ(Genome::kGeneNames[29], "speed");
}

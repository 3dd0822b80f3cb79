/*
 * Draws random genes, blends two parents' genes into a child's, and copies a genome to and from a
 * flat array. The random constructors of the groups start from the blank one, fill the fields draw
 * by draw and end in Normalise; their Cross methods do the same with BlendGene in place of plain
 * draws. Genome draws its groups first, each already normalised, and then its own plain genes. All
 * of them advance the one Random passed by reference, so adding, dropping or reordering a draw
 * changes every later value from that source.
 */
#include "sim/Genome.h"

#include "sim/Random.h"

namespace {

// Weights that sum to almost nothing (or less) are divided by this floor
// instead, so a degenerate group cannot divide by zero.
constexpr double kWeightSumFloor = 0.0001;

double ClampUnit(double value)
{
    return Clamp(value, 0.0, 1.0);
}

// Scales the pair to sum to 1 and keeps their ratio: 0.2 and 0.6 become 0.25 and 0.75. Only the
// sum is tested, so a negative weight keeps its sign, and two zeros stay zeros.
void NormaliseWeights(double& a, double& b)
{
    double sum = a + b;
    if (sum < kWeightSumFloor) {
        sum = kWeightSumFloor;
    }
    a = a / sum;
    b = b / sum;
}

void NormaliseWeights(double& a, double& b, double& c)
{
    double sum = a + b + c;
    if (sum < kWeightSumFloor) {
        sum = kWeightSumFloor;
    }
    a = a / sum;
    b = b / sum;
    c = c / sum;
}

// A weight that starts at base and moves up or down by up to 0.3: the sign is
// drawn first, then the magnitude.
double SignedSpread(double base, Random& random)
{
    // The sign has its own statement so that its draw surely precedes the magnitude's; within one
    // expression the order would be unspecified. With base 0.6, a negative sign and a magnitude
    // draw of 0.5 the result is 0.45.
    const double sign = random.Unit() < 0.5 ? -1.0 : 1.0;
    return base + sign * 0.3 * random.Unit();
}

}  // namespace

// A not-a-number fails both comparisons and comes back unchanged.
double Clamp(double value, double low, double high)
{
    if (value < low) {
        return low;
    }
    if (value > high) {
        return high;
    }
    return value;
}

// For a = 0.2, b = 0.6, rate = 0.1 and u = 0.75 the result is 0.4 + 0.05 = 0.45. The draw happens
// even at rate 0, so the rate never shifts the random sequence. Callers must bring the result back
// into range themselves.
double BlendGene(double a, double b, double rate, Random& random)
{
    const double u = random.Unit();
    return (a + b) * 0.5 + (2.0 * u - 1.0) * rate;
}

// --- UnitGene -----------------------------------------------------------------

UnitGene::UnitGene(Random& random) : value(ClampUnit(random.Unit())) {}

// Parents 0.9 and 1.0 with rate 0.2 and a draw of 1 blend to 1.15, which the clamp brings back to
// 1.
UnitGene UnitGene::Cross(const UnitGene& other, Random& random, double rate) const
{
    UnitGene child(Blank);
    child.value = ClampUnit(BlendGene(value, other.value, rate, random));
    return child;
}

// --- TargetChoiceGenes --------------------------------------------------------

TargetChoiceGenes::TargetChoiceGenes(BlankTag)
    : byEnergyWeight(0.0),
      byDistanceWeight(0.0),
      byColourWeight(0.0),
      energyFraction(0.0),
      distanceFraction(0.0),
      colourTarget(Blank)
{
}

// Delegating to the blank constructor gives colourTarget a value without a draw, as UnitGene has
// no default constructor. The body can then draw in its own order, not in the order of the
// members.
TargetChoiceGenes::TargetChoiceGenes(Random& random) : TargetChoiceGenes(Blank)
{
    // The colour is drawn before the weights although it is stored last.
    colourTarget = UnitGene(random);
    byEnergyWeight = random.Unit();
    byDistanceWeight = random.Unit();
    byColourWeight = random.Unit();
    energyFraction = random.Unit();
    distanceFraction = random.Unit();
    Normalise();
}

// colourTarget is left out because UnitGene clamps itself both when drawn and when crossed.
// Weights of 0.8, 0.4 and 0.4 become 0.5, 0.25 and 0.25.
void TargetChoiceGenes::Normalise()
{
    NormaliseWeights(byEnergyWeight, byDistanceWeight, byColourWeight);
    energyFraction = ClampUnit(energyFraction);
    distanceFraction = ClampUnit(distanceFraction);
}

// Six draws, with the colour last here, whereas the random constructor draws it first.
TargetChoiceGenes TargetChoiceGenes::Cross(const TargetChoiceGenes& other, Random& random, double rate) const
{
    TargetChoiceGenes child(Blank);
    child.byEnergyWeight = BlendGene(byEnergyWeight, other.byEnergyWeight, rate, random);
    child.byDistanceWeight = BlendGene(byDistanceWeight, other.byDistanceWeight, rate, random);
    child.byColourWeight = BlendGene(byColourWeight, other.byColourWeight, rate, random);
    child.energyFraction = BlendGene(energyFraction, other.energyFraction, rate, random);
    child.distanceFraction = BlendGene(distanceFraction, other.distanceFraction, rate, random);
    child.colourTarget = colourTarget.Cross(other.colourTarget, random, rate);
    // Each blend moves its weight by up to rate on its own, so the sum drifts from 1. Weights
    // blended to 0.6, 0.25 and 0.25 sum to 1.1 and are scaled back to about 0.545, 0.227 and
    // 0.227.
    child.Normalise();
    return child;
}

// --- RestGenes ----------------------------------------------------------------

RestGenes::RestGenes(BlankTag)
    : populationWeight(0.0), timedWeight(0.0), populationFraction(0.0), lengthFactor(0.0)
{
}

// Four draws in field order; this group holds no UnitGene that would go first.
RestGenes::RestGenes(Random& random) : RestGenes(Blank)
{
    populationWeight = random.Unit();
    timedWeight = random.Unit();
    populationFraction = random.Unit();
    lengthFactor = random.Unit();
    Normalise();
}

void RestGenes::Normalise()
{
    NormaliseWeights(populationWeight, timedWeight);
    populationFraction = ClampUnit(populationFraction);
    lengthFactor = ClampUnit(lengthFactor);
}

// The parents stay untouched. Blends go into a blank child and are normalised only once all four
// are in, since the weights are scaled by their common sum.
RestGenes RestGenes::Cross(const RestGenes& other, Random& random, double rate) const
{
    RestGenes child(Blank);
    child.populationWeight = BlendGene(populationWeight, other.populationWeight, rate, random);
    child.timedWeight = BlendGene(timedWeight, other.timedWeight, rate, random);
    child.populationFraction = BlendGene(populationFraction, other.populationFraction, rate, random);
    child.lengthFactor = BlendGene(lengthFactor, other.lengthFactor, rate, random);
    child.Normalise();
    return child;
}

// --- MateAcceptGenes ----------------------------------------------------------

MateAcceptGenes::MateAcceptGenes(BlankTag)
    : byEnergyWeight(0.0),
      byColourWeight(0.0),
      anyWeight(0.0),
      energyCentre(0.0),
      energyWidth(0.0),
      colourCentre(Blank),
      colourWidth(0.0)
{
}

// Seven draws, the colour centre first although it is stored next to last.
MateAcceptGenes::MateAcceptGenes(Random& random) : MateAcceptGenes(Blank)
{
    colourCentre = UnitGene(random);
    byEnergyWeight = random.Unit();
    byColourWeight = random.Unit();
    anyWeight = random.Unit();
    energyCentre = random.Unit();
    energyWidth = random.Unit();
    colourWidth = random.Unit();
    Normalise();
}

// colourCentre clamps itself as a UnitGene, but colourWidth is a plain double and has to be
// clamped here.
void MateAcceptGenes::Normalise()
{
    NormaliseWeights(byEnergyWeight, byColourWeight, anyWeight);
    energyCentre = ClampUnit(energyCentre);
    energyWidth = ClampUnit(energyWidth);
    colourWidth = ClampUnit(colourWidth);
}

// colourWidth is blended before colourCentre, the reverse of their order as fields; swapping the
// two lines would give each the other's draw.
MateAcceptGenes MateAcceptGenes::Cross(const MateAcceptGenes& other, Random& random, double rate) const
{
    MateAcceptGenes child(Blank);
    child.byEnergyWeight = BlendGene(byEnergyWeight, other.byEnergyWeight, rate, random);
    child.byColourWeight = BlendGene(byColourWeight, other.byColourWeight, rate, random);
    child.anyWeight = BlendGene(anyWeight, other.anyWeight, rate, random);
    child.energyCentre = BlendGene(energyCentre, other.energyCentre, rate, random);
    child.energyWidth = BlendGene(energyWidth, other.energyWidth, rate, random);
    child.colourWidth = BlendGene(colourWidth, other.colourWidth, rate, random);
    child.colourCentre = colourCentre.Cross(other.colourCentre, random, rate);
    child.Normalise();
    return child;
}

// --- Genome -------------------------------------------------------------------

Genome::Genome(BlankTag)
    : foodWeight(0.0),
      mateWeight(0.0),
      restWeight(0.0),
      foodQuit(0.0),
      mateQuit(0.0),
      restQuit(0.0),
      foodChoice(Blank),
      mateChoice(Blank),
      restChoice(Blank),
      acceptance(Blank),
      speed(0.0),
      colour(Blank)
{
}

// Takes 33 draws for 31 genes, because SignedSpread draws twice for each of the first two weights.
Genome::Genome(Random& random) : Genome(Blank)
{
    // The draws come in this order whatever the order of the fields.
    foodChoice = TargetChoiceGenes(random);
    mateChoice = TargetChoiceGenes(random);
    restChoice = RestGenes(random);
    acceptance = MateAcceptGenes(random);
    colour = UnitGene(random);
    foodWeight = SignedSpread(0.6, random);
    mateWeight = SignedSpread(0.4, random);
    // The offset keeps this weight above zero. Raw weights of 0.6, 0.4 and 0.25 (a draw of 0.8
    // here) sum to 1.25 and are normalised to 0.48, 0.32 and 0.2.
    restWeight = 0.01 + 0.3 * random.Unit();
    foodQuit = 0.005 + 0.3 * random.Unit();
    mateQuit = 0.005 + 0.3 * random.Unit();
    restQuit = 0.005 + 0.3 * random.Unit();
    // A draw of 0.25 gives a speed of 0.004.
    speed = 0.003 + (0.007 - 0.003) * random.Unit();
    Normalise();
}

// Covers only the plain genes. The four groups are not touched, so code that changes a group's
// fields must call that group's own Normalise.
void Genome::Normalise()
{
    NormaliseWeights(foodWeight, mateWeight, restWeight);
    foodQuit = ClampUnit(foodQuit);
    mateQuit = ClampUnit(mateQuit);
    restQuit = ClampUnit(restQuit);
    // arrivalDistance in Bug.h is set just above this upper bound, so raising the bound means
    // raising that constant too.
    speed = Clamp(speed, 0.003, 0.007);
}

// The position of a gene is its identity here: groups start at 6, 12, 18 and 22, speed is 29 and
// colour 30. FromArray and kGeneNames repeat this order, so a new or moved gene must change in all
// three, and kGeneCount with them.
void Genome::ToArray(double (&genes)[kGeneCount]) const
{
    // An entry too many fails to compile, but one too few would quietly leave a zero at the end.
    const double all[kGeneCount] = {
        foodWeight,
        mateWeight,
        restWeight,
        foodQuit,
        mateQuit,
        restQuit,
        foodChoice.byEnergyWeight,
        foodChoice.byDistanceWeight,
        foodChoice.byColourWeight,
        foodChoice.energyFraction,
        foodChoice.distanceFraction,
        foodChoice.colourTarget.value,
        mateChoice.byEnergyWeight,
        mateChoice.byDistanceWeight,
        mateChoice.byColourWeight,
        mateChoice.energyFraction,
        mateChoice.distanceFraction,
        mateChoice.colourTarget.value,
        restChoice.populationWeight,
        restChoice.timedWeight,
        restChoice.populationFraction,
        restChoice.lengthFactor,
        acceptance.byEnergyWeight,
        acceptance.byColourWeight,
        acceptance.anyWeight,
        acceptance.energyCentre,
        acceptance.energyWidth,
        acceptance.colourCentre.value,
        acceptance.colourWidth,
        speed,
        colour.value,
    };
    for (int i = 0; i < kGeneCount; ++i) {
        genes[i] = all[i];
    }
}

// Nothing is clamped or normalised, so values from ToArray come back exactly, without rounding
// from another division. A caller with values from elsewhere must normalise them itself.
void Genome::FromArray(const double (&genes)[kGeneCount])
{
    // Pointers to this genome's own fields, so that one loop can write them by position. A missing
    // entry would leave a null pointer for the loop to write through.
    double* const all[kGeneCount] = {
        &foodWeight,
        &mateWeight,
        &restWeight,
        &foodQuit,
        &mateQuit,
        &restQuit,
        &foodChoice.byEnergyWeight,
        &foodChoice.byDistanceWeight,
        &foodChoice.byColourWeight,
        &foodChoice.energyFraction,
        &foodChoice.distanceFraction,
        &foodChoice.colourTarget.value,
        &mateChoice.byEnergyWeight,
        &mateChoice.byDistanceWeight,
        &mateChoice.byColourWeight,
        &mateChoice.energyFraction,
        &mateChoice.distanceFraction,
        &mateChoice.colourTarget.value,
        &restChoice.populationWeight,
        &restChoice.timedWeight,
        &restChoice.populationFraction,
        &restChoice.lengthFactor,
        &acceptance.byEnergyWeight,
        &acceptance.byColourWeight,
        &acceptance.anyWeight,
        &acceptance.energyCentre,
        &acceptance.energyWidth,
        &acceptance.colourCentre.value,
        &acceptance.colourWidth,
        &speed,
        &colour.value,
    };
    for (int i = 0; i < kGeneCount; ++i) {
        *all[i] = genes[i];
    }
}

// UnitGene members are named without their inner value field, as in "foodChoice.colourTarget" at
// position 11.
const char* const Genome::kGeneNames[Genome::kGeneCount] = {
    "foodWeight",
    "mateWeight",
    "restWeight",
    "foodQuit",
    "mateQuit",
    "restQuit",
    "foodChoice.byEnergyWeight",
    "foodChoice.byDistanceWeight",
    "foodChoice.byColourWeight",
    "foodChoice.energyFraction",
    "foodChoice.distanceFraction",
    "foodChoice.colourTarget",
    "mateChoice.byEnergyWeight",
    "mateChoice.byDistanceWeight",
    "mateChoice.byColourWeight",
    "mateChoice.energyFraction",
    "mateChoice.distanceFraction",
    "mateChoice.colourTarget",
    "restChoice.populationWeight",
    "restChoice.timedWeight",
    "restChoice.populationFraction",
    "restChoice.lengthFactor",
    "acceptance.byEnergyWeight",
    "acceptance.byColourWeight",
    "acceptance.anyWeight",
    "acceptance.energyCentre",
    "acceptance.energyWidth",
    "acceptance.colourCentre",
    "acceptance.colourWidth",
    "speed",
    "colour",
};

#include "sim/Genome.h"

#include "settings/Settings.h"
#include "sim/Random.h"

namespace {

// Weights that sum to almost nothing (or less) are divided by this floor
// instead, so a degenerate group cannot divide by zero.
constexpr double kWeightSumFloor = 0.0001;

double ClampUnit(double value)
{
    return Clamp(value, 0.0, 1.0);
}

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
double SignedSpread(double base)
{
    const double sign = UnitRandom() < 0.5 ? -1.0 : 1.0;
    return base + sign * 0.3 * UnitRandom();
}

double Blend(double a, double b)
{
    return BlendGene(a, b, settings->mutationRate);
}

}  // namespace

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

double BlendGene(double a, double b, double rate)
{
    const double u = UnitRandom();
    return (a + b) * 0.5 + (2.0 * u - 1.0) * rate;
}

// --- UnitGene -----------------------------------------------------------------

UnitGene::UnitGene() : value(ClampUnit(UnitRandom())) {}

UnitGene UnitGene::Cross(const UnitGene& other) const
{
    UnitGene child(Blank);
    child.value = ClampUnit(Blend(value, other.value));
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

TargetChoiceGenes::TargetChoiceGenes() : TargetChoiceGenes(Blank)
{
    // The colour is drawn before the weights although it is stored last.
    colourTarget = UnitGene();
    byEnergyWeight = UnitRandom();
    byDistanceWeight = UnitRandom();
    byColourWeight = UnitRandom();
    energyFraction = UnitRandom();
    distanceFraction = UnitRandom();
    Normalise();
}

void TargetChoiceGenes::Normalise()
{
    NormaliseWeights(byEnergyWeight, byDistanceWeight, byColourWeight);
    energyFraction = ClampUnit(energyFraction);
    distanceFraction = ClampUnit(distanceFraction);
}

TargetChoiceGenes TargetChoiceGenes::Cross(const TargetChoiceGenes& other) const
{
    TargetChoiceGenes child(Blank);
    child.byEnergyWeight = Blend(byEnergyWeight, other.byEnergyWeight);
    child.byDistanceWeight = Blend(byDistanceWeight, other.byDistanceWeight);
    child.byColourWeight = Blend(byColourWeight, other.byColourWeight);
    child.energyFraction = Blend(energyFraction, other.energyFraction);
    child.distanceFraction = Blend(distanceFraction, other.distanceFraction);
    child.colourTarget = colourTarget.Cross(other.colourTarget);
    child.Normalise();
    return child;
}

// --- RestGenes ----------------------------------------------------------------

RestGenes::RestGenes(BlankTag)
    : populationWeight(0.0), timedWeight(0.0), populationFraction(0.0), lengthFactor(0.0)
{
}

RestGenes::RestGenes() : RestGenes(Blank)
{
    populationWeight = UnitRandom();
    timedWeight = UnitRandom();
    populationFraction = UnitRandom();
    lengthFactor = UnitRandom();
    Normalise();
}

void RestGenes::Normalise()
{
    NormaliseWeights(populationWeight, timedWeight);
    populationFraction = ClampUnit(populationFraction);
    lengthFactor = ClampUnit(lengthFactor);
}

RestGenes RestGenes::Cross(const RestGenes& other) const
{
    RestGenes child(Blank);
    child.populationWeight = Blend(populationWeight, other.populationWeight);
    child.timedWeight = Blend(timedWeight, other.timedWeight);
    child.populationFraction = Blend(populationFraction, other.populationFraction);
    child.lengthFactor = Blend(lengthFactor, other.lengthFactor);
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

MateAcceptGenes::MateAcceptGenes() : MateAcceptGenes(Blank)
{
    colourCentre = UnitGene();
    byEnergyWeight = UnitRandom();
    byColourWeight = UnitRandom();
    anyWeight = UnitRandom();
    energyCentre = UnitRandom();
    energyWidth = UnitRandom();
    colourWidth = UnitRandom();
    Normalise();
}

void MateAcceptGenes::Normalise()
{
    NormaliseWeights(byEnergyWeight, byColourWeight, anyWeight);
    energyCentre = ClampUnit(energyCentre);
    energyWidth = ClampUnit(energyWidth);
    colourWidth = ClampUnit(colourWidth);
}

MateAcceptGenes MateAcceptGenes::Cross(const MateAcceptGenes& other) const
{
    MateAcceptGenes child(Blank);
    child.byEnergyWeight = Blend(byEnergyWeight, other.byEnergyWeight);
    child.byColourWeight = Blend(byColourWeight, other.byColourWeight);
    child.anyWeight = Blend(anyWeight, other.anyWeight);
    child.energyCentre = Blend(energyCentre, other.energyCentre);
    child.energyWidth = Blend(energyWidth, other.energyWidth);
    child.colourWidth = Blend(colourWidth, other.colourWidth);
    child.colourCentre = colourCentre.Cross(other.colourCentre);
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

Genome::Genome() : Genome(Blank)
{
    // The draws come in this order whatever the order of the fields.
    foodChoice = TargetChoiceGenes();
    mateChoice = TargetChoiceGenes();
    restChoice = RestGenes();
    acceptance = MateAcceptGenes();
    colour = UnitGene();
    foodWeight = SignedSpread(0.6);
    mateWeight = SignedSpread(0.4);
    restWeight = 0.01 + 0.3 * UnitRandom();
    foodQuit = 0.005 + 0.3 * UnitRandom();
    mateQuit = 0.005 + 0.3 * UnitRandom();
    restQuit = 0.005 + 0.3 * UnitRandom();
    speed = 0.003 + (0.007 - 0.003) * UnitRandom();
    Normalise();
}

void Genome::Normalise()
{
    NormaliseWeights(foodWeight, mateWeight, restWeight);
    foodQuit = ClampUnit(foodQuit);
    mateQuit = ClampUnit(mateQuit);
    restQuit = ClampUnit(restQuit);
    speed = Clamp(speed, 0.003, 0.007);
}

void Genome::ToArray(double (&genes)[kGeneCount]) const
{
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

void Genome::FromArray(const double (&genes)[kGeneCount])
{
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

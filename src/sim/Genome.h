// The genetic code of a bug: 31 real-valued genes in four groups and seven
// plain genes. Construction from a random source draws a random value; the Blank tag makes
// a group without drawing anything (for crossing).
#pragma once

#include "sim/Random.h"

struct BlankTag {};
inline constexpr BlankTag Blank{};

// The low bound if value is below it, else the high bound if above, else value.
double Clamp(double value, double low, double high);
// (a + b) / 2 + (2u - 1) * rate, one draw u of `random`, unclamped.
double BlendGene(double a, double b, double rate, Random& random);

struct UnitGene {
    double value;

    explicit UnitGene(Random& random);  // one draw, clamped to [0, 1]
    explicit UnitGene(BlankTag) : value(0.0) {}
    UnitGene Cross(const UnitGene& other, Random& random, double rate) const;
    bool operator==(const UnitGene&) const = default;
};

struct TargetChoiceGenes {
    double byEnergyWeight;
    double byDistanceWeight;
    double byColourWeight;
    double energyFraction;
    double distanceFraction;
    UnitGene colourTarget;

    explicit TargetChoiceGenes(Random& random);
    explicit TargetChoiceGenes(BlankTag);
    void Normalise();
    TargetChoiceGenes Cross(const TargetChoiceGenes& other, Random& random, double rate) const;
    bool operator==(const TargetChoiceGenes&) const = default;
};

struct RestGenes {
    double populationWeight;
    double timedWeight;
    double populationFraction;
    double lengthFactor;

    explicit RestGenes(Random& random);
    explicit RestGenes(BlankTag);
    void Normalise();
    RestGenes Cross(const RestGenes& other, Random& random, double rate) const;
    bool operator==(const RestGenes&) const = default;
};

struct MateAcceptGenes {
    double byEnergyWeight;
    double byColourWeight;
    double anyWeight;
    double energyCentre;
    double energyWidth;
    UnitGene colourCentre;
    double colourWidth;

    explicit MateAcceptGenes(Random& random);
    explicit MateAcceptGenes(BlankTag);
    void Normalise();
    MateAcceptGenes Cross(const MateAcceptGenes& other, Random& random, double rate) const;
    bool operator==(const MateAcceptGenes&) const = default;
};

struct Genome {
    double foodWeight;
    double mateWeight;
    double restWeight;
    double foodQuit;
    double mateQuit;
    double restQuit;
    TargetChoiceGenes foodChoice;
    TargetChoiceGenes mateChoice;
    RestGenes restChoice;
    MateAcceptGenes acceptance;
    double speed;
    UnitGene colour;

    explicit Genome(Random& random);  // a random genome, drawn as a random bug's
    explicit Genome(BlankTag);
    void Normalise();
    // Every gene equal (as numbers: 0 equals -0, a not-a-number nothing).
    bool operator==(const Genome&) const = default;

    static constexpr int kGeneCount = 31;
    // The genes in genome order (foodWeight first, colour last).
    void ToArray(double (&genes)[kGeneCount]) const;
    // Sets every gene from an array in the same order, as it stands.
    void FromArray(const double (&genes)[kGeneCount]);
    // Their names in the same order ("foodChoice.byEnergyWeight" for a member
    // of a group).
    static const char* const kGeneNames[kGeneCount];
};

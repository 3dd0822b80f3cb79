// The keys and formulas of the world's queries, the one definition that the
// plain walks of the lists and the indexes both evaluate: an index is exact
// only because it computes every value with the very same operations on the
// very same fields as the walk.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "sim/Bug.h"
#include "sim/Plant.h"

namespace query_index {

inline constexpr int32_t kUnindexed = -2;  // IndexSlot::bucket of a key that is not finite
inline constexpr int32_t kOutlier = -3;    // IndexSlot::bucket of a position off the grid
inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The start values of the walks: a span's lower and upper ends start at
// kSpanStart and -kSpanStart, a search for the least difference at
// kSpanStart, a search for the best colour match at -kSpanStart. A value
// beyond them is never taken.
inline constexpr double kSpanStart = 1000.0;

// The keys of the queries, for both kinds of object.
inline double EnergyOf(const Plant& plant) { return plant.energy; }
inline double EnergyOf(const Bug& bug) { return bug.energy; }
inline double ColourOf(const Plant& plant) { return plant.colour; }
inline double ColourOf(const Bug& bug) { return bug.genome.colour.value; }

// The distance from the query point (x, y) to a position.
inline double Distance(double x, double y, double objectX, double objectY)
{
    const double dx = x - objectX;
    const double dy = y - objectY;
    return std::sqrt(dx * dx + dy * dy);
}

// The point at `fraction` of the span from lo to hi.
inline double SpanTarget(double lo, double hi, double fraction) { return lo + (hi - lo) * fraction; }

// How far a key lies from a span query's target (the smaller the better).
inline double Gap(double key, double target) { return std::fabs(key - target); }

// How well a colour matches the one asked for (the larger the better).
inline double ColourMatch(double key, double colour) { return 1.0 - std::fabs(key - colour); }

// Where an energy lies in the span from lo to hi: 0 at lo, 1 at hi; not a
// number when lo equals hi.
inline double Rank(double energy, double lo, double hi) { return (energy - lo) / (hi - lo); }

// The answer being searched for: the best value so far and its holder. An
// object replaces it when strictly better, or equally good and earlier in
// the list. With no holder yet, only a strictly better value than the walk's
// start value counts.
template <typename T>
struct Best {
    double value;
    uint64_t order = 0;
    T* object = nullptr;

    // Whether nothing bounded below (or above, for maximising) by `bound`
    // can become the answer.
    bool PastBelow(double bound) const { return bound > value || (object == nullptr && bound >= value); }
    bool PastAbove(double bound) const { return bound < value || (object == nullptr && bound <= value); }
    void OfferLow(double v, uint64_t o, T* candidate)
    {
        if (v < value || (v == value && object != nullptr && o < order)) {
            value = v;
            order = o;
            object = candidate;
        }
    }
    void OfferHigh(double v, uint64_t o, T* candidate)
    {
        if (v > value || (v == value && object != nullptr && o < order)) {
            value = v;
            order = o;
            object = candidate;
        }
    }
};

}  // namespace query_index

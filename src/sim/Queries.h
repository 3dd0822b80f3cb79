// The world's queries, each described once: the walk of the list that
// defines its answer, and the search of the indexes that gives the same
// answer faster. World::Literal asks the walk alone (the reference),
// World::Indexed the search where the indexes can answer, World::Ask either
// or both as the world's QueryMode says.
//
// A search answers only when its index is kept current and holds every
// object (no key or position that is not finite) and the query's own numbers
// are finite; otherwise Search returns false and the walk answers.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "sim/PopulationIndex.h"
#include "sim/QueryKeys.h"

namespace query {

using query_index::PopulationIndex;

// The lower and upper ends of `key` over the list from `head`, from the
// start values kSpanStart and -kSpanStart.
template <typename T, typename Key>
void SpanOf(const T* head, const Key& key, double& lo, double& hi)
{
    lo = query_index::kSpanStart;
    hi = -query_index::kSpanStart;
    for (const T* object = head; object != nullptr; object = object->next) {
        const double value = key(*object);
        if (value < lo) {
            lo = value;
        }
        if (value > hi) {
            hi = value;
        }
    }
}

// The key of the span queries by energy, and its index.
template <typename T>
struct EnergyKey {
    double operator()(const T& object) const { return query_index::EnergyOf(object); }
    bool Searchable(const PopulationIndex<T>& index) const
    {
        return index.KeysLive() && index.Energy().Complete();
    }
    double Lowest(const PopulationIndex<T>& index) const { return index.Energy().Lowest(); }
    double Highest(const PopulationIndex<T>& index) const { return index.Energy().Highest(); }
    T* Nearest(const PopulationIndex<T>& index, double target, const T* skip) const
    {
        return index.Energy().Nearest(target, skip);
    }
};

// The key of the span queries by distance from (x, y), and its index.
template <typename T>
struct DistanceKey {
    double x;
    double y;
    double operator()(const T& object) const { return query_index::Distance(x, y, object.x, object.y); }
    bool Searchable(const PopulationIndex<T>& index) const
    {
        return index.GridLive() && index.Grid().Complete() && std::isfinite(x) && std::isfinite(y);
    }
    double Lowest(const PopulationIndex<T>& index) const { return index.Grid().Nearest(x, y); }
    double Highest(const PopulationIndex<T>& index) const { return index.Grid().Farthest(x, y); }
    T* Nearest(const PopulationIndex<T>& index, double target, const T* skip) const
    {
        return index.Grid().NearestTo(x, y, target, skip);
    }
};

// The span queries: lo and hi of the key over every object (the skipped one
// included), then the first object other than the skipped one whose key
// lies strictly nearest (Gap) to the point at `fraction` of the span.
template <typename T, typename Key>
struct Span {
    using Object = T;
    using Result = T*;
    const T* skip;
    double fraction;
    Key key;

    T* Walk(T* head) const
    {
        double lo;
        double hi;
        SpanOf(head, key, lo, hi);
        const double target = query_index::SpanTarget(lo, hi, fraction);
        double best = query_index::kSpanStart;
        T* result = nullptr;
        for (T* object = head; object != nullptr; object = object->next) {
            if (object == skip) {
                continue;
            }
            const double d = query_index::Gap(key(*object), target);
            if (d < best) {
                best = d;
                result = object;
            }
        }
        return result;
    }
    // Not when the target is not finite (a span that overflowed, a fraction
    // that is not a number).
    bool Search(const PopulationIndex<T>& index, T*& found) const
    {
        if (!key.Searchable(index)) {
            return false;
        }
        const double target = query_index::SpanTarget(key.Lowest(index), key.Highest(index), fraction);
        if (!std::isfinite(target)) {
            return false;
        }
        found = key.Nearest(index, target, skip);
        return true;
    }
};

template <typename T>
using ByEnergy = Span<T, EnergyKey<T>>;
template <typename T>
using ByDistance = Span<T, DistanceKey<T>>;

// The first object other than the skipped one whose colour matches
// (ColourMatch) `colour` strictly best.
template <typename T>
struct ByColour {
    using Object = T;
    using Result = T*;
    const T* skip;
    double colour;

    T* Walk(T* head) const
    {
        double best = -query_index::kSpanStart;
        T* result = nullptr;
        for (T* object = head; object != nullptr; object = object->next) {
            if (object == skip) {
                continue;
            }
            const double s = query_index::ColourMatch(query_index::ColourOf(*object), colour);
            if (s > best) {
                best = s;
                result = object;
            }
        }
        return result;
    }
    bool Search(const PopulationIndex<T>& index, T*& found) const
    {
        if (!index.KeysLive() || !index.Colour().Complete() || !std::isfinite(colour)) {
            return false;
        }
        found = index.Colour().Closest(colour, skip);
        return true;
    }
};

// The first object in list order that bears `id`, or null.
template <typename T>
struct ById {
    using Object = T;
    using Result = T*;
    int32_t id;

    T* Walk(T* head) const
    {
        for (T* object = head; object != nullptr; object = object->next) {
            if (object->id == id) {
                return object;
            }
        }
        return nullptr;
    }
    bool Search(const PopulationIndex<T>& index, T*& found) const
    {
        found = index.Ids().Find(id);
        return true;
    }
};

// Where a bug's energy lies in the span of all the bugs' energies (Rank):
// not a number when every bug has the same energy; the acceptance test that
// reads it then refuses.
struct EnergyRank {
    using Object = Bug;
    using Result = double;
    const Bug* bug;

    double Walk(const Bug* head) const
    {
        double lo;
        double hi;
        SpanOf(head, EnergyKey<Bug>{}, lo, hi);
        return query_index::Rank(bug->energy, lo, hi);
    }
    bool Search(const PopulationIndex<Bug>& index, double& rank) const
    {
        const EnergyKey<Bug> key;
        if (!key.Searchable(index)) {
            return false;
        }
        rank = query_index::Rank(bug->energy, key.Lowest(index), key.Highest(index));
        return true;
    }
};

// The answer of the walk, counting a disagreement of the index's answer in
// `mismatches`: objects by identity, numbers bit for bit (the sign of a zero
// and a not-a-number count too).
template <typename T>
T* Agreed(T* literal, T* indexed, uint64_t& mismatches)
{
    if (literal != indexed) {
        ++mismatches;
    }
    return literal;
}

inline double Agreed(double literal, double indexed, uint64_t& mismatches)
{
    if (std::memcmp(&literal, &indexed, sizeof literal) != 0) {
        ++mismatches;
    }
    return literal;
}

}  // namespace query

// A grid over the unit square holding objects by position, for the distance
// queries.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "check/Check.h"
#include "sim/IndexSlots.h"

namespace query_index {

// Objects in a grid of 64 x 64 cells over the unit square, with a count of
// objects for every square of 2^k x 2^k cells above it (a quadtree of counts)
// so that searches skip empty and hopeless regions. The first few entries of
// every cell lie in one array, row after row, so that reading a run of cells
// reads contiguous memory; a cell's further entries go to a list of its own.
// Cell (i, j) holds the positions with i / 64 <= x < (i + 1) / 64 and
// j / 64 <= y < (j + 1) / 64 (the last row and column also hold 1). The world
// keeps every object inside the square; finite positions outside it, should
// any arise, are kept in a list of outliers that every search reads whole.
// Positions that are not finite are not held, only counted.
template <typename T>
class SpatialGrid {
public:
    static constexpr int kDepth = 6;
    static constexpr int kSide = 1 << kDepth;
    static constexpr int32_t kCells = kSide * kSide;
    struct Entry {
        double x;
        double y;
        uint64_t order;
        T* object;
    };

    SpatialGrid();

    // Also makes the cells, which a population that never grows long
    // enough for the grid does without.
    void Clear();
    void Insert(T* object);
    void Remove(T* object);
    // After the object may have moved. An object that did not move (its
    // position's bits equal the ones the grid holds) is passed over here.
    void Update(T* object)
    {
        const IndexSlot place = object->indexSlots.cell;
        if (place.bucket >= 0 &&
            std::bit_cast<uint64_t>(object->x) == std::bit_cast<uint64_t>(object->indexSlots.cellX) &&
            std::bit_cast<uint64_t>(object->y) == std::bit_cast<uint64_t>(object->indexSlots.cellY)) {
            return;
        }
        if (place.bucket >= 0 && OnGrid(object->x) && OnGrid(object->y) &&
            CellOf(object->y) * kSide + CellOf(object->x) == place.bucket) {
            // Within its cell: the entry learns the new position (even a zero
            // that only changed its sign).
            QUORVEL_CHECK(place.slot >= 0 && place.slot < sizes_[static_cast<size_t>(place.bucket)]);
            Entry& e = At(place.bucket, place.slot);
            QUORVEL_CHECK(e.object == object);
            e.x = object->x;
            e.y = object->y;
            object->indexSlots.cellX = object->x;
            object->indexSlots.cellY = object->y;
            return;
        }
        Remove(object);
        Insert(object);
    }

    // Whether every object's position is held; the searches are exact only then.
    bool Complete() const { return unindexed_ == 0; }

    // The walk's nearest distance from (x, y), or kSpanStart when none is
    // below that. (x, y) must be finite.
    double Nearest(double x, double y) const;
    // The walk's farthest distance from (x, y), or -kSpanStart.
    double Farthest(double x, double y) const;
    // The first object other than `skip` whose Gap(distance, target) is
    // smallest and below kSpanStart. The target must be finite.
    T* NearestTo(double x, double y, double target, const T* skip) const;

    // Whether a coordinate lies on the grid, and the cell that holds it
    // there (exact: 64 is a power of two).
    static bool OnGrid(double v) { return v >= 0.0 && v <= 1.0; }
    static int CellOf(double v)
    {
        const int cell = static_cast<int>(v * kSide);
        return cell < kSide ? cell : kSide - 1;
    }
    // The column of the cells that would hold coordinate v, held to the
    // grid: monotone in v and equal to CellOf on [0, 1].
    static int ColumnOf(double v)
    {
        if (!(v > 0.0)) {
            return 0;
        }
        return v < 1.0 ? CellOf(v) : kSide - 1;
    }

    // Entries held (outliers included), and positions counted as not finite.
    int64_t Size() const;
    int64_t Unindexed() const { return unindexed_; }
    // Empty when every entry sits in the cell of its position at the slot
    // its object names, with the position its object had when last told,
    // and every count of the quadtree is the sum of the cells below it; else
    // what is wrong.
    std::string Validate() const;
    // Empty when `object` is held where its slot says (or counted as not
    // finite with a position that is not), else what is wrong.
    std::string ValidateObject(const T& object) const;

private:
    // The row scan of NearestTo serves query points and targets up to this
    // size (all the world asks); others take the general search.
    static constexpr double kNearRange = 4.0;
    static constexpr double kSlack = 1e-9;
    // Entries of a cell kept in the shared array; the rest in its own list.
    static constexpr int32_t kInline = 4;

    // The cells a probe has offered: columns left .. right of rows bottom
    // .. top (none by default).
    struct Square {
        int left = 0;
        int right = -1;
        int bottom = 0;
        int top = -1;
    };

    Entry& At(int32_t c, int32_t slot)
    {
        return slot < kInline ? inline_[static_cast<size_t>(c * kInline + slot)]
                              : overflow_[static_cast<size_t>(c)][static_cast<size_t>(slot - kInline)];
    }
    const Entry& At(int32_t c, int32_t slot) const
    {
        return slot < kInline ? inline_[static_cast<size_t>(c * kInline + slot)]
                              : overflow_[static_cast<size_t>(c)][static_cast<size_t>(slot - kInline)];
    }
    template <typename Visit>
    void VisitCell(int32_t c, Visit& visit) const;
    template <typename Row>
    static void RowsOutward(double y, Row row);
    template <typename Visit, typename Found>
    Square ProbeAround(int cx, int cy, Visit& visit, Found found) const;
    template <typename Visit>
    void VisitRow(int row, int from, int to, const Square& probed, Visit& visit) const;
    void Count(int cx, int cy, int32_t delta);
    static void AxisBounds(double q, int from, int to, double& lower, double& upper);
    template <typename Prune, typename Visit>
    void Search(double x, double y, Prune prune, Visit visit) const;

    std::vector<int32_t> sizes_;    // entries in each cell
    std::vector<Entry> inline_;     // kInline places for each cell
    std::vector<std::vector<Entry>> overflow_;  // each cell's entries past kInline
    std::vector<Entry> outliers_;
    std::vector<int32_t> counts_[kDepth + 1];
    int64_t unindexed_ = 0;
};

}  // namespace query_index

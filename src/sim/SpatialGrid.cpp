#include "sim/SpatialGrid.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "check/Check.h"
#include "sim/QueryKeys.h"

namespace query_index {

template <typename T>
SpatialGrid<T>::SpatialGrid()
{
    for (int level = 0; level <= kDepth; ++level) {
        counts_[level].assign(static_cast<size_t>(1) << (2 * level), 0);
    }
}

template <typename T>
void SpatialGrid<T>::Clear()
{
    sizes_.assign(static_cast<size_t>(kCells), 0);
    inline_.resize(static_cast<size_t>(kCells * kInline));
    overflow_.resize(static_cast<size_t>(kCells));
    for (std::vector<Entry>& more : overflow_) {
        more.clear();
    }
    outliers_.clear();
    for (std::vector<int32_t>& level : counts_) {
        std::fill(level.begin(), level.end(), 0);
    }
    unindexed_ = 0;
}

template <typename T>
void SpatialGrid<T>::Insert(T* object)
{
    IndexSlot& place = object->indexSlots.cell;
    if (!std::isfinite(object->x) || !std::isfinite(object->y)) {
        place.bucket = kUnindexed;
        place.slot = -1;
        ++unindexed_;
        return;
    }
    const Entry entry{object->x, object->y, object->indexSlots.order, object};
    object->indexSlots.cellX = object->x;
    object->indexSlots.cellY = object->y;
    if (!OnGrid(object->x) || !OnGrid(object->y)) {
        place.bucket = kOutlier;
        place.slot = static_cast<int32_t>(outliers_.size());
        outliers_.push_back(entry);
        return;
    }
    QUORVEL_CHECK(sizes_.size() == static_cast<size_t>(kCells));  // Clear made the cells
    const int cx = CellOf(object->x);
    const int cy = CellOf(object->y);
    const int32_t c = cy * kSide + cx;
    int32_t& size = sizes_[static_cast<size_t>(c)];
    place.bucket = c;
    place.slot = size;
    if (size < kInline) {
        inline_[static_cast<size_t>(c * kInline + size)] = entry;
    } else {
        overflow_[static_cast<size_t>(c)].push_back(entry);
    }
    ++size;
    Count(cx, cy, 1);
}

template <typename T>
void SpatialGrid<T>::Remove(T* object)
{
    IndexSlot& place = object->indexSlots.cell;
    if (place.bucket == kUnindexed) {
        QUORVEL_CHECK(unindexed_ > 0);
        --unindexed_;
    } else if (place.bucket == kOutlier) {
        QUORVEL_CHECK(place.slot >= 0 && static_cast<size_t>(place.slot) < outliers_.size());
        QUORVEL_CHECK(outliers_[static_cast<size_t>(place.slot)].object == object);
        const Entry last = outliers_.back();
        outliers_[static_cast<size_t>(place.slot)] = last;
        last.object->indexSlots.cell.slot = place.slot;
        outliers_.pop_back();
    } else {
        QUORVEL_CHECK(place.bucket >= 0 && place.bucket < kCells);
        const int32_t c = place.bucket;
        int32_t& size = sizes_[static_cast<size_t>(c)];
        QUORVEL_CHECK(place.slot >= 0 && place.slot < size);
        QUORVEL_CHECK(At(c, place.slot).object == object);
        const Entry last = At(c, size - 1);
        At(c, place.slot) = last;
        last.object->indexSlots.cell.slot = place.slot;
        if (size > kInline) {
            overflow_[static_cast<size_t>(c)].pop_back();
        }
        --size;
        Count(c % kSide, c / kSide, -1);
    }
    place = IndexSlot{};
}

template <typename T>
double SpatialGrid<T>::Nearest(double x, double y) const
{
    double lo = kSpanStart;
    auto offer = [&](const Entry& e) {
        const double d = Distance(x, y, e.x, e.y);
        if (d < lo) {
            lo = d;
        }
    };
    if (std::fabs(x) <= kNearRange && std::fabs(y) <= kNearRange) {
        // The cells about the point first, then row by row the cells within
        // the nearest distance so far (widened by kSlack, as in NearestTo);
        // the least distance does not depend on the order.
        for (const Entry& e : outliers_) {
            offer(e);
        }
        Square probed;
        if (OnGrid(x) && OnGrid(y)) {
            probed = ProbeAround(CellOf(x), CellOf(y), offer, [&] { return lo < kSpanStart; });
        }
        RowsOutward(y, [&](int row) {
            double dyLow, dyHigh;
            AxisBounds(y, row, row + 1, dyLow, dyHigh);
            const double reach = lo + kSlack;
            if (reach < dyLow) {
                return false;
            }
            const double xReach = std::sqrt(reach * reach - dyLow * dyLow) + kSlack;
            VisitRow(row, ColumnOf(x - xReach), ColumnOf(x + xReach), probed, offer);
            return true;
        });
        return lo;
    }
    Search(x, y, [&](double lower, double, double& priority) {
        priority = lower;
        return lower >= lo;
    }, offer);
    return lo;
}

template <typename T>
double SpatialGrid<T>::Farthest(double x, double y) const
{
    double hi = -kSpanStart;
    Search(x, y, [&](double, double upper, double& priority) {
        priority = -upper;
        return upper <= hi;
    }, [&](const Entry& e) {
        const double d = Distance(x, y, e.x, e.y);
        if (d > hi) {
            hi = d;
        }
    });
    return hi;
}

template <typename T>
T* SpatialGrid<T>::NearestTo(double x, double y, double target, const T* skip) const
{
    Best<T> best{kSpanStart};
    auto offer = [&](const Entry& e) {
        if (e.object != skip) {
            best.OfferLow(Gap(Distance(x, y, e.x, e.y), target), e.order, e.object);
        }
    };
    if (std::fabs(x) <= kNearRange && std::fabs(y) <= kNearRange && std::fabs(target) <= kNearRange) {
        // The answer lies on the circle of radius `target` about (x, y) give
        // or take the best difference so far, so row by row only the cells
        // that band crosses are read. The answer is the least (difference,
        // list order) among all objects, whatever the order they are offered
        // in: reading more cells than needed never changes it, and the band
        // is widened by kSlack, far more than any rounding of these small
        // numbers, so that none is missed.
        for (const Entry& e : outliers_) {
            offer(e);
        }
        // A first answer from the cells about one point of the circle
        // narrows the band before the first row is read.
        double px = x + target;
        double py = y;
        if (!OnGrid(px)) {
            px = x - target;
        }
        if (!OnGrid(px)) {
            px = x;
            py = OnGrid(y + target) ? y + target : y - target;
        }
        Square probed;
        if (OnGrid(px) && OnGrid(py)) {
            probed = ProbeAround(CellOf(px), CellOf(py), offer, [&] { return best.object != nullptr; });
        }
        RowsOutward(y, [&](int row) {
            double dyLow, dyHigh;
            AxisBounds(y, row, row + 1, dyLow, dyHigh);
            const double outer = target + best.value + kSlack;
            if (outer < dyLow) {
                return false;
            }
            const double inner = target - best.value - kSlack;
            const double xOuter = std::sqrt(outer * outer - dyLow * dyLow) + kSlack;
            double xInner = inner > dyHigh ? std::sqrt(inner * inner - dyHigh * dyHigh) - kSlack : 0.0;
            if (xInner < 0.0) {
                xInner = 0.0;
            }
            const int leftFrom = ColumnOf(x - xOuter);
            const int leftTo = ColumnOf(x - xInner);
            const int rightFrom = ColumnOf(x + xInner);
            const int rightTo = ColumnOf(x + xOuter);
            const int split = leftTo < rightFrom ? leftTo : rightFrom - 1;
            VisitRow(row, leftFrom, split, probed, offer);
            VisitRow(row, split + 1 > rightFrom ? split + 1 : rightFrom, rightTo, probed, offer);
            return true;
        });
        return best.object;
    }
    Search(x, y, [&](double lower, double upper, double& priority) {
        // Gap(d, target) over distances d in [lower, upper], bounded below.
        double bound = 0.0;
        if (target < lower) {
            bound = Gap(lower, target);
        } else if (target > upper) {
            bound = Gap(upper, target);
        }
        priority = bound;
        return best.PastBelow(bound);
    }, offer);
    return best.object;
}

// The helpers below are inline so that each search gets them folded in, as
// it would were they written inside it.

// Offers every entry of cell c.
template <typename T>
template <typename Visit>
inline void SpatialGrid<T>::VisitCell(int32_t c, Visit& visit) const
{
    const int32_t size = sizes_[static_cast<size_t>(c)];
    if (size == 0) {
        return;
    }
    const Entry* entries = &inline_[static_cast<size_t>(c * kInline)];
    const int32_t held = size < kInline ? size : kInline;
    for (int32_t i = 0; i < held; ++i) {
        visit(entries[i]);
    }
    if (size > kInline) {
        for (const Entry& e : overflow_[static_cast<size_t>(c)]) {
            visit(e);
        }
    }
}

// Hands row(r) the rows of the grid from the one nearest y outward,
// alternately above and below. row(r) answers false when nothing in row r is
// within reach of the search; that ends its direction, as the rows beyond lie
// farther from y and a search's reach never grows. (When y lies off the grid,
// every other row lies beyond its nearest one.)
template <typename T>
template <typename Row>
inline void SpatialGrid<T>::RowsOutward(double y, Row row)
{
    const int home = ColumnOf(y);
    if (!row(home)) {
        return;
    }
    int up = home + 1;
    int down = home - 1;
    bool upOpen = up < kSide;
    bool downOpen = down >= 0;
    while (upOpen || downOpen) {
        if (upOpen) {
            upOpen = row(up) && ++up < kSide;
        }
        if (downOpen) {
            downOpen = row(down) && --down >= 0;
        }
    }
}

// Offers every entry of the cells (cx - 1 .. cx + 1, cy - 1 .. cy + 1), then
// of ring after ring of cells about them until found() says that a first
// answer is there (or the rings have passed the whole grid): a search that
// starts from an empty neighbourhood gets a reach to narrow its rows.
template <typename T>
template <typename Visit, typename Found>
inline typename SpatialGrid<T>::Square SpatialGrid<T>::ProbeAround(int cx, int cy, Visit& visit, Found found) const
{
    if (counts_[0][0] == 0) {
        return Square{};
    }
    VisitCell(cy * kSide + cx, visit);
    // Ring r: the cells at r columns or r rows (whichever more) away.
    for (int r = 1; r < kSide; ++r) {
        const int left = cx - r;
        const int right = cx + r;
        const int bottom = cy - r;
        const int top = cy + r;
        const int from = left > 0 ? left : 0;
        const int to = right < kSide - 1 ? right : kSide - 1;
        for (int j = bottom > 0 ? bottom : 0; j <= top && j < kSide; ++j) {
            if (j == bottom || j == top) {
                for (int i = from; i <= to; ++i) {
                    VisitCell(j * kSide + i, visit);
                }
            } else {
                if (left >= 0) {
                    VisitCell(j * kSide + left, visit);
                }
                if (right < kSide) {
                    VisitCell(j * kSide + right, visit);
                }
            }
        }
        if (found() || (left <= 0 && bottom <= 0 && right >= kSide - 1 && top >= kSide - 1)) {
            return Square{from, to, bottom > 0 ? bottom : 0, top < kSide - 1 ? top : kSide - 1};
        }
    }
    return Square{};  // not reached: ring kSide - 1 covers the grid
}

// Offers the cells of `row` from column `from` to `to`, passing over those a
// probe has offered already (offering one twice would change nothing: the
// searches keep the least value, whatever the order).
template <typename T>
template <typename Visit>
inline void SpatialGrid<T>::VisitRow(int row, int from, int to, const Square& probed, Visit& visit) const
{
    QUORVEL_CHECK(row >= 0 && row < kSide && from >= 0 && to < kSide);
    const int32_t first = row * kSide;
    if (row >= probed.bottom && row <= probed.top) {
        for (int column = from; column <= to && column < probed.left; ++column) {
            VisitCell(first + column, visit);
        }
        from = from > probed.right ? from : probed.right + 1;
    }
    for (int column = from; column <= to; ++column) {
        VisitCell(first + column, visit);
    }
}

template <typename T>
inline void SpatialGrid<T>::Count(int cx, int cy, int32_t delta)
{
    for (int level = kDepth; level >= 0; --level) {
        const int shift = kDepth - level;
        int32_t& count = counts_[level][static_cast<size_t>(((cy >> shift) << level) + (cx >> shift))];
        count += delta;
        QUORVEL_CHECK(count >= 0);
    }
}

// Bounds of |q - p| over the coordinates p of the cells [from, to) along one
// axis; the same subtraction as the distance, which is monotone in p.
template <typename T>
inline void SpatialGrid<T>::AxisBounds(double q, int from, int to, double& lower, double& upper)
{
    const double low = static_cast<double>(from) / kSide;
    const double high = static_cast<double>(to) / kSide;
    const double toLow = std::fabs(q - low);
    const double toHigh = std::fabs(q - high);
    lower = q < low ? toLow : (q > high ? toHigh : 0.0);
    upper = toLow > toHigh ? toLow : toHigh;
}

// Visits the non-empty cells that `prune` does not rule out, most promising
// first. prune(lower, upper, priority) receives bounds of the distance over a
// square and sets its priority (smaller first); it is asked again just before
// the square is entered, as the answer improves.
template <typename T>
template <typename Prune, typename Visit>
inline void SpatialGrid<T>::Search(double x, double y, Prune prune, Visit visit) const
{
    struct Bounds {
        double lower;
        double upper;
        double priority;
        int nx;
        int ny;
    };
    auto bounds = [&](int level, int nx, int ny, Bounds& s) {
        const int shift = kDepth - level;
        double lx, ux, ly, uy;
        AxisBounds(x, nx << shift, (nx + 1) << shift, lx, ux);
        AxisBounds(y, ny << shift, (ny + 1) << shift, ly, uy);
        s.lower = std::sqrt(lx * lx + ly * ly);
        s.upper = std::sqrt(ux * ux + uy * uy);
        s.nx = nx;
        s.ny = ny;
    };
    auto descend = [&](auto& self, int level, int nx, int ny) -> void {
        if (level == kDepth) {
            VisitCell(ny * kSide + nx, visit);
            return;
        }
        Bounds children[4];
        int n = 0;
        for (int k = 0; k < 4; ++k) {
            const int cx = nx * 2 + (k & 1);
            const int cy = ny * 2 + (k >> 1);
            if (counts_[level + 1][static_cast<size_t>((cy << (level + 1)) + cx)] == 0) {
                continue;
            }
            Bounds s;
            bounds(level + 1, cx, cy, s);
            if (prune(s.lower, s.upper, s.priority)) {
                continue;
            }
            int i = n++;
            for (; i > 0 && children[i - 1].priority > s.priority; --i) {
                children[i] = children[i - 1];
            }
            children[i] = s;
        }
        for (int i = 0; i < n; ++i) {
            double ignored;
            if (!prune(children[i].lower, children[i].upper, ignored)) {
                self(self, level + 1, children[i].nx, children[i].ny);
            }
        }
    };
    for (const Entry& e : outliers_) {
        visit(e);
    }
    if (counts_[0][0] == 0) {
        return;
    }
    Bounds root;
    bounds(0, 0, 0, root);
    if (!prune(root.lower, root.upper, root.priority)) {
        descend(descend, 0, 0, 0);
    }
}

template <typename T>
int64_t SpatialGrid<T>::Size() const
{
    return int64_t{counts_[0][0]} + static_cast<int64_t>(outliers_.size());
}

template <typename T>
std::string SpatialGrid<T>::Validate() const
{
    if (unindexed_ < 0) {
        return "grid: a negative count of positions that are not finite";
    }
    auto entryFault = [](const Entry& e, int32_t bucket, int32_t slot) -> std::string {
        const IndexSlot place = e.object->indexSlots.cell;
        if (place.bucket != bucket || place.slot != slot) {
            return "the object names another place";
        }
        if (std::bit_cast<uint64_t>(e.x) != std::bit_cast<uint64_t>(e.object->indexSlots.cellX) ||
            std::bit_cast<uint64_t>(e.y) != std::bit_cast<uint64_t>(e.object->indexSlots.cellY)) {
            return "the held position is not the one the object was last told of";
        }
        if (e.order != e.object->indexSlots.order) {
            return "the kept order is not the object's";
        }
        return {};
    };
    for (size_t i = 0; i < outliers_.size(); ++i) {
        const Entry& e = outliers_[i];
        std::string fault = entryFault(e, kOutlier, static_cast<int32_t>(i));
        if (fault.empty() && OnGrid(e.x) && OnGrid(e.y)) {
            fault = "a position on the grid is held as an outlier";
        }
        if (!fault.empty()) {
            return "grid: outlier " + std::to_string(i) + ": " + fault;
        }
    }
    if (sizes_.empty()) {
        return counts_[0][0] == 0 ? std::string{} : "grid: counts without cells";
    }
    std::vector<int32_t> counted(static_cast<size_t>(kCells), 0);
    for (int32_t c = 0; c < kCells; ++c) {
        const int32_t size = sizes_[static_cast<size_t>(c)];
        const std::string where = "grid: cell " + std::to_string(c % kSide) + "," + std::to_string(c / kSide);
        const size_t overflow = overflow_[static_cast<size_t>(c)].size();
        if (size < 0 || overflow != static_cast<size_t>(size > kInline ? size - kInline : 0)) {
            return where + ": its size does not match its entries";
        }
        for (int32_t slot = 0; slot < size; ++slot) {
            const Entry& e = At(c, slot);
            std::string fault = entryFault(e, c, slot);
            if (fault.empty() && (!OnGrid(e.x) || !OnGrid(e.y) || CellOf(e.y) * kSide + CellOf(e.x) != c)) {
                fault = "the position belongs in another cell";
            }
            if (!fault.empty()) {
                return where + " slot " + std::to_string(slot) + ": " + fault;
            }
        }
        counted[static_cast<size_t>(c)] = size;
    }
    // Each level's counts are the sums of the four below them.
    for (int level = kDepth; level >= 0; --level) {
        const int side = 1 << level;
        for (int j = 0; j < side; ++j) {
            for (int i = 0; i < side; ++i) {
                const size_t at = static_cast<size_t>(j * side + i);
                if (counts_[level][at] != counted[at]) {
                    return "grid: the count of square " + std::to_string(i) + "," + std::to_string(j) +
                           " at level " + std::to_string(level) + " is not the sum of its cells";
                }
            }
        }
        if (level > 0) {
            const int half = side / 2;
            std::vector<int32_t> above(static_cast<size_t>(half * half), 0);
            for (int j = 0; j < side; ++j) {
                for (int i = 0; i < side; ++i) {
                    above[static_cast<size_t>((j / 2) * half + i / 2)] += counted[static_cast<size_t>(j * side + i)];
                }
            }
            counted.swap(above);
        }
    }
    return {};
}

template <typename T>
std::string SpatialGrid<T>::ValidateObject(const T& object) const
{
    const IndexSlot place = object.indexSlots.cell;
    if (place.bucket == kUnindexed) {
        return std::isfinite(object.x) && std::isfinite(object.y) ? "grid: a finite position is not held"
                                                                    : std::string{};
    }
    if (place.bucket == kOutlier) {
        if (place.slot < 0 || static_cast<size_t>(place.slot) >= outliers_.size() ||
            outliers_[static_cast<size_t>(place.slot)].object != &object) {
            return "grid: an outlier's slot does not hold it";
        }
        return {};
    }
    if (place.bucket < 0 || place.bucket >= kCells || sizes_.empty() || place.slot < 0 ||
        place.slot >= sizes_[static_cast<size_t>(place.bucket)]) {
        return "grid: an object's slot lies outside the cells";
    }
    if (At(place.bucket, place.slot).object != &object) {
        return "grid: an object's slot holds another object";
    }
    return {};
}

template class SpatialGrid<Plant>;
template class SpatialGrid<Bug>;

}  // namespace query_index

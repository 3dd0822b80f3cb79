// Exact indexes over one of a world's lists: a table from id to object, a
// grid over the unit square for the distance queries, and buckets of equal
// width over the energies and the colours.
//
// Every search evaluates the same formula on the same fields as the plain
// walk of the list and breaks ties by list order as the walk does (the walk
// keeps the first strictly better object, so among equal values the one
// earliest in the list wins; each object carries a list-order key for that).
// The bounds that let a search pass over a grid cell or a bucket are computed
// with the same floating-point operations as the formula, and every one of
// those operations is monotone, so a bound never exceeds the value of any
// object it stands for and no candidate is ever passed over.
//
// Keys that are not finite (infinite or not a number) are not indexed; they
// are counted, and while any exist the world answers by walking the list.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "sim/Bug.h"
#include "sim/IndexSlots.h"
#include "sim/Plant.h"

namespace query_index {

inline constexpr int32_t kUnindexed = -2;  // IndexSlot::bucket of a key that is not finite
inline constexpr int32_t kOutlier = -3;    // IndexSlot::bucket of a position off the grid
inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The keys of the queries, for both kinds of object.
inline double EnergyOf(const Plant& plant) { return plant.energy; }
inline double EnergyOf(const Bug& bug) { return bug.energy; }
inline double ColourOf(const Plant& plant) { return plant.colour; }
inline double ColourOf(const Bug& bug) { return bug.genome.colour.value; }

// The distance of the walk, evaluated the same way.
inline double Distance(double x, double y, double objectX, double objectY)
{
    const double dx = x - objectX;
    const double dy = y - objectY;
    return std::sqrt(dx * dx + dy * dy);
}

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

// A bitmap of the non-empty buckets, to step over empty ones.
class Occupancy {
public:
    explicit Occupancy(int32_t count) : words_(static_cast<size_t>(count + 63) / 64, 0) {}
    void Set(int32_t i) { words_[static_cast<size_t>(i) >> 6] |= uint64_t{1} << (i & 63); }
    void Reset(int32_t i) { words_[static_cast<size_t>(i) >> 6] &= ~(uint64_t{1} << (i & 63)); }
    void Clear() { std::fill(words_.begin(), words_.end(), 0); }
    // The first set index at or after `from`, or -1.
    int32_t Next(int32_t from) const
    {
        if (from < 0) {
            from = 0;
        }
        size_t w = static_cast<size_t>(from) >> 6;
        if (w >= words_.size()) {
            return -1;
        }
        uint64_t bits = words_[w] & (~uint64_t{0} << (from & 63));
        while (bits == 0) {
            if (++w == words_.size()) {
                return -1;
            }
            bits = words_[w];
        }
        return static_cast<int32_t>(w * 64 + static_cast<size_t>(std::countr_zero(bits)));
    }
    // The last set index at or before `from`, or -1.
    int32_t Previous(int32_t from) const
    {
        if (from < 0) {
            return -1;
        }
        size_t w = static_cast<size_t>(from) >> 6;
        if (w >= words_.size()) {
            w = words_.size() - 1;
            from = static_cast<int32_t>(w * 64 + 63);
        }
        uint64_t bits = words_[w] & (~uint64_t{0} >> (63 - (from & 63)));
        while (bits == 0) {
            if (w == 0) {
                return -1;
            }
            bits = words_[--w];
        }
        return static_cast<int32_t>(w * 64 + 63 - static_cast<size_t>(std::countl_zero(bits)));
    }

private:
    std::vector<uint64_t> words_;
};

// Objects sorted into buckets by one key. Bucket b holds the keys k with
// (first + b) / scale <= k < (first + b + 1) / scale; the first bucket
// reaches down to minus infinity and the last up to infinity. The scale is a
// power of two, so k * scale is exact and so are the edges.
template <typename T>
class KeyBuckets {
public:
    using KeyFn = double (*)(const T&);
    struct Entry {
        double key;  // kept current only where the keys are not read from the objects
        uint64_t order;
        T* object;
    };

    // With `readKeys` the searches read each key from its object instead of
    // the entry, so that a change of key within its bucket (a bug's energy,
    // every tick) costs no write to the bucket.
    KeyBuckets(IndexSlot IndexSlots::*slot, KeyFn key, double scale, int32_t first, int32_t count,
               bool readKeys)
        : slot_(slot), key_(key), readKeys_(readKeys), scale_(scale), first_(first), count_(count),
          buckets_(static_cast<size_t>(count)), occupied_(count)
    {
    }

    void Clear()
    {
        for (std::vector<Entry>& bucket : buckets_) {
            bucket.clear();
        }
        occupied_.Clear();
        unindexed_ = 0;
    }

    void Insert(T* object)
    {
        const double key = key_(*object);
        IndexSlot& place = object->indexSlots.*slot_;
        if (!std::isfinite(key)) {
            place.bucket = kUnindexed;
            place.slot = -1;
            ++unindexed_;
            return;
        }
        const int32_t b = BucketOf(key);
        std::vector<Entry>& bucket = buckets_[static_cast<size_t>(b)];
        place.bucket = b;
        place.slot = static_cast<int32_t>(bucket.size());
        bucket.push_back(Entry{key, object->indexSlots.order, object});
        occupied_.Set(b);
    }

    void Remove(T* object)
    {
        IndexSlot& place = object->indexSlots.*slot_;
        if (place.bucket == kUnindexed) {
            --unindexed_;
        } else {
            std::vector<Entry>& bucket = buckets_[static_cast<size_t>(place.bucket)];
            const Entry last = bucket.back();
            bucket[static_cast<size_t>(place.slot)] = last;
            (last.object->indexSlots.*slot_).slot = place.slot;
            bucket.pop_back();
            if (bucket.empty()) {
                occupied_.Reset(place.bucket);
            }
        }
        place = IndexSlot{};
    }

    // After the object's key may have changed.
    void Update(T* object)
    {
        const double key = key_(*object);
        const IndexSlot place = object->indexSlots.*slot_;
        if (place.bucket >= 0 && std::isfinite(key) && BucketOf(key) == place.bucket) {
            if (!readKeys_) {
                buckets_[static_cast<size_t>(place.bucket)][static_cast<size_t>(place.slot)].key = key;
            }
            return;
        }
        Remove(object);
        Insert(object);
    }

    // Whether some object's key is not indexed; the searches are then not exact.
    bool Complete() const { return unindexed_ == 0; }

    // The walk's lower end: the first smallest key in list order, or its start
    // value 1000 when no key is below that.
    double Lowest() const
    {
        const int32_t b = occupied_.Next(0);
        if (b < 0) {
            return 1000.0;
        }
        Best<T> best{kInfinity};
        for (const Entry& e : buckets_[static_cast<size_t>(b)]) {
            const double key = KeyOf(e);
            if (best.object == nullptr || key < best.value || (key == best.value && e.order < best.order)) {
                best = Best<T>{key, e.order, e.object};
            }
        }
        return best.value < 1000.0 ? best.value : 1000.0;
    }

    // The walk's upper end: the first largest key, or -1000.
    double Highest() const
    {
        const int32_t b = occupied_.Previous(count_ - 1);
        if (b < 0) {
            return -1000.0;
        }
        Best<T> best{-kInfinity};
        for (const Entry& e : buckets_[static_cast<size_t>(b)]) {
            const double key = KeyOf(e);
            if (best.object == nullptr || key > best.value || (key == best.value && e.order < best.order)) {
                best = Best<T>{key, e.order, e.object};
            }
        }
        return best.value > -1000.0 ? best.value : -1000.0;
    }

    // The first object other than `skip` whose |key - target| is smallest
    // and below 1000. The target must be finite.
    T* Nearest(double target, const T* skip) const
    {
        Best<T> best{1000.0};
        auto scan = [&](int32_t b) {
            for (const Entry& e : buckets_[static_cast<size_t>(b)]) {
                if (e.object != skip) {
                    best.OfferLow(std::fabs(KeyOf(e) - target), e.order, e.object);
                }
            }
        };
        const int32_t home = BucketOf(target);
        scan(home);
        // Below the home bucket every key is under its upper edge, which is at
        // most the target; above it every key is at least its lower edge,
        // which is above the target. The bounds grow outward.
        for (int32_t b = occupied_.Previous(home - 1); b >= 0; b = occupied_.Previous(b - 1)) {
            if (best.PastBelow(std::fabs(UpperEdge(b) - target))) {
                break;
            }
            scan(b);
        }
        for (int32_t b = occupied_.Next(home + 1); b >= 0; b = occupied_.Next(b + 1)) {
            if (best.PastBelow(std::fabs(LowerEdge(b) - target))) {
                break;
            }
            scan(b);
        }
        return best.object;
    }

    // The first object other than `skip` whose 1 - |key - target| is largest
    // and above -1000. The target must be finite.
    T* Closest(double target, const T* skip) const
    {
        Best<T> best{-1000.0};
        auto scan = [&](int32_t b) {
            for (const Entry& e : buckets_[static_cast<size_t>(b)]) {
                if (e.object != skip) {
                    best.OfferHigh(1.0 - std::fabs(KeyOf(e) - target), e.order, e.object);
                }
            }
        };
        const int32_t home = BucketOf(target);
        scan(home);
        for (int32_t b = occupied_.Previous(home - 1); b >= 0; b = occupied_.Previous(b - 1)) {
            if (best.PastAbove(1.0 - std::fabs(UpperEdge(b) - target))) {
                break;
            }
            scan(b);
        }
        for (int32_t b = occupied_.Next(home + 1); b >= 0; b = occupied_.Next(b + 1)) {
            if (best.PastAbove(1.0 - std::fabs(LowerEdge(b) - target))) {
                break;
            }
            scan(b);
        }
        return best.object;
    }

private:
    double KeyOf(const Entry& e) const { return readKeys_ ? key_(*e.object) : e.key; }
    int32_t BucketOf(double key) const
    {
        const double scaled = key * scale_;
        if (!(scaled >= static_cast<double>(first_) + 1.0)) {
            return 0;
        }
        if (scaled >= static_cast<double>(first_) + static_cast<double>(count_ - 1)) {
            return count_ - 1;
        }
        // The floor of `scaled`, which lies within the int32 range here.
        int32_t whole = static_cast<int32_t>(scaled);
        if (static_cast<double>(whole) > scaled) {
            --whole;
        }
        return whole - first_;
    }
    // Edges of the inner buckets (the outer ones are open toward infinity).
    double LowerEdge(int32_t b) const { return static_cast<double>(first_ + b) / scale_; }
    double UpperEdge(int32_t b) const { return static_cast<double>(first_ + b + 1) / scale_; }

    IndexSlot IndexSlots::*slot_;
    KeyFn key_;
    bool readKeys_;
    double scale_;
    int32_t first_;
    int32_t count_;
    std::vector<std::vector<Entry>> buckets_;
    Occupancy occupied_;
    int64_t unindexed_ = 0;
};

// Objects in a grid of 64 x 64 cells over the unit square, with a count of
// objects for every square of 2^k x 2^k cells above it (a quadtree of counts)
// so that searches skip empty and hopeless regions. The first few entries of
// every cell lie in one array, row after row, so that reading a run of cells
// reads contiguous memory; a cell's further entries go to a list of its own. Cell (i, j) holds the
// positions with i / 64 <= x < (i + 1) / 64 and j / 64 <= y < (j + 1) / 64
// (the last row and column also hold 1). The world keeps every object inside
// the square; finite positions outside it, should any arise, are kept in a
// list of outliers that every search reads whole.
template <typename T>
class SpatialGrid {
public:
    static constexpr int kDepth = 6;
    static constexpr int kSide = 1 << kDepth;
    struct Entry {
        double x;
        double y;
        uint64_t order;
        T* object;
    };

    SpatialGrid()
    {
        for (int level = 0; level <= kDepth; ++level) {
            counts_[level].assign(static_cast<size_t>(1) << (2 * level), 0);
        }
    }

    // Also makes the cells, which a population that never grows long
    // enough for the grid does without.
    void Clear()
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

    void Insert(T* object)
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

    void Remove(T* object)
    {
        IndexSlot& place = object->indexSlots.cell;
        if (place.bucket == kUnindexed) {
            --unindexed_;
        } else if (place.bucket == kOutlier) {
            const Entry last = outliers_.back();
            outliers_[static_cast<size_t>(place.slot)] = last;
            last.object->indexSlots.cell.slot = place.slot;
            outliers_.pop_back();
        } else {
            const int32_t c = place.bucket;
            int32_t& size = sizes_[static_cast<size_t>(c)];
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

    // After the object may have moved.
    void Update(T* object)
    {
        const IndexSlot place = object->indexSlots.cell;
        // Most bugs that did not move are passed over without reading their
        // entry; the bits are compared, so that even a zero that changed its
        // sign is written to the entry.
        if (place.bucket >= 0 && std::bit_cast<uint64_t>(object->x) == std::bit_cast<uint64_t>(object->indexSlots.cellX) &&
            std::bit_cast<uint64_t>(object->y) == std::bit_cast<uint64_t>(object->indexSlots.cellY)) {
            return;
        }
        if (place.bucket >= 0 && OnGrid(object->x) && OnGrid(object->y) &&
            CellOf(object->y) * kSide + CellOf(object->x) == place.bucket) {
            Entry& e = At(place.bucket, place.slot);
            e.x = object->x;
            e.y = object->y;
            object->indexSlots.cellX = object->x;
            object->indexSlots.cellY = object->y;
            return;
        }
        Remove(object);
        Insert(object);
    }

    bool Complete() const { return unindexed_ == 0; }

    // The walk's nearest distance from (x, y), or 1000 when none is below
    // that. (x, y) must be finite.
    double Nearest(double x, double y) const
    {
        double lo = 1000.0;
        auto offer = [&](const Entry& e) {
            const double d = Distance(x, y, e.x, e.y);
            if (d < lo) {
                lo = d;
            }
        };
        if (std::fabs(x) <= kNearRange && std::fabs(y) <= kNearRange) {
            // The cells about the point first, then row by row the cells
            // within the nearest distance so far (widened by kSlack, as in
            // NearestTo); the least distance does not depend on the order.
            for (const Entry& e : outliers_) {
                offer(e);
            }
            Square probed;
            if (OnGrid(x) && OnGrid(y)) {
                probed = ProbeAround(CellOf(x), CellOf(y), offer, [&] { return lo < 1000.0; });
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
        }, [&](const Entry& e) {
            const double d = Distance(x, y, e.x, e.y);
            if (d < lo) {
                lo = d;
            }
        });
        return lo;
    }

    // The walk's farthest distance from (x, y), or -1000.
    double Farthest(double x, double y) const
    {
        double hi = -1000.0;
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

    // The first object other than `skip` whose |distance - target| is
    // smallest and below 1000. The target must be finite.
    T* NearestTo(double x, double y, double target, const T* skip) const
    {
        Best<T> best{1000.0};
        auto offer = [&](const Entry& e) {
            if (e.object != skip) {
                best.OfferLow(std::fabs(Distance(x, y, e.x, e.y) - target), e.order, e.object);
            }
        };
        if (std::fabs(x) <= kNearRange && std::fabs(y) <= kNearRange && std::fabs(target) <= kNearRange) {
            // The answer lies on the circle of radius `target` about (x, y)
            // give or take the best difference so far, so row by row only the
            // cells that band crosses are read. The answer is the least
            // (difference, list order) among all objects, whatever the order
            // they are offered in: reading more cells than needed never
            // changes it, and the band is widened by kSlack, far more than
            // any rounding of these small numbers, so that none is missed.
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
            // |d - target| over distances d in [lower, upper], bounded below.
            double bound = 0.0;
            if (target < lower) {
                bound = std::fabs(lower - target);
            } else if (target > upper) {
                bound = std::fabs(upper - target);
            }
            priority = bound;
            return best.PastBelow(bound);
        }, [&](const Entry& e) {
            if (e.object != skip) {
                best.OfferLow(std::fabs(Distance(x, y, e.x, e.y) - target), e.order, e.object);
            }
        });
        return best.object;
    }

private:
    // The row scan of NearestTo serves query points and targets up to this
    // size (all the world asks); others take the general search.
    static constexpr double kNearRange = 4.0;
    static constexpr double kSlack = 1e-9;

    static constexpr int32_t kCells = kSide * kSide;
    // Entries of a cell kept in the shared array; the rest in its own list.
    static constexpr int32_t kInline = 4;

    static bool OnGrid(double v) { return v >= 0.0 && v <= 1.0; }

    Entry& At(int32_t c, int32_t slot)
    {
        return slot < kInline ? inline_[static_cast<size_t>(c * kInline + slot)]
                              : overflow_[static_cast<size_t>(c)][static_cast<size_t>(slot - kInline)];
    }
    // Offers every entry of cell c.
    template <typename Visit>
    void VisitCell(int32_t c, Visit& visit) const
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
    // alternately above and below. row(r) answers false when nothing in row
    // r is within reach of the search; that ends its direction, as the rows
    // beyond lie farther from y and a search's reach never grows. (When y
    // lies off the grid, every other row lies beyond its nearest one.)
    template <typename Row>
    static void RowsOutward(double y, Row row)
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

    // Offers every entry of the cells (cx - 1 .. cx + 1, cy - 1 .. cy + 1),
    // then of ring after ring of cells about them until found() says that
    // a first answer is there (or the rings have passed the whole grid): a
    // search that starts from an empty neighbourhood gets a reach to narrow
    // its rows.
    // The cells a probe has offered: columns left .. right of rows bottom
    // .. top (none by default).
    struct Square {
        int left = 0;
        int right = -1;
        int bottom = 0;
        int top = -1;
    };

    template <typename Visit, typename Found>
    Square ProbeAround(int cx, int cy, Visit& visit, Found found) const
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

    // Offers the cells of `row` from column `from` to `to`, passing over
    // those a probe has offered already (offering one twice would change
    // nothing: the searches keep the least value, whatever the order).
    template <typename Visit>
    void VisitRow(int row, int from, int to, const Square& probed, Visit& visit) const
    {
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
    // The column of the cells that would hold coordinate v, held to the grid.
    // Monotone in v and equal to CellOf on [0, 1].
    static int ColumnOf(double v)
    {
        if (!(v > 0.0)) {
            return 0;
        }
        return v < 1.0 ? CellOf(v) : kSide - 1;
    }
    // For v in [0, 1]; exact, as 64 is a power of two.
    static int CellOf(double v)
    {
        const int cell = static_cast<int>(v * kSide);
        return cell < kSide ? cell : kSide - 1;
    }

    void Count(int cx, int cy, int32_t delta)
    {
        for (int level = kDepth; level >= 0; --level) {
            const int shift = kDepth - level;
            counts_[level][static_cast<size_t>(((cy >> shift) << level) + (cx >> shift))] += delta;
        }
    }

    // Bounds of |q - p| over the coordinates p of the cells [from, to) along
    // one axis; the same subtraction as the distance, which is monotone in p.
    static void AxisBounds(double q, int from, int to, double& lower, double& upper)
    {
        const double low = static_cast<double>(from) / kSide;
        const double high = static_cast<double>(to) / kSide;
        const double toLow = std::fabs(q - low);
        const double toHigh = std::fabs(q - high);
        lower = q < low ? toLow : (q > high ? toHigh : 0.0);
        upper = toLow > toHigh ? toLow : toHigh;
    }

    // Visits the non-empty cells that `prune` does not rule out, most
    // promising first. prune(lower, upper, priority) receives bounds of the
    // distance over a square and sets its priority (smaller first); it is
    // asked again just before the square is entered, as the answer improves.
    template <typename Prune, typename Visit>
    void Search(double x, double y, Prune prune, Visit visit) const
    {
        struct Square {
            double lower;
            double upper;
            double priority;
            int nx;
            int ny;
        };
        auto bounds = [&](int level, int nx, int ny, Square& s) {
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
            Square children[4];
            int n = 0;
            for (int k = 0; k < 4; ++k) {
                const int cx = nx * 2 + (k & 1);
                const int cy = ny * 2 + (k >> 1);
                if (counts_[level + 1][static_cast<size_t>((cy << (level + 1)) + cx)] == 0) {
                    continue;
                }
                Square s;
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
        Square root;
        bounds(0, 0, 0, root);
        if (!prune(root.lower, root.upper, root.priority)) {
            descend(descend, 0, 0, 0);
        }
    }

    std::vector<int32_t> sizes_;    // entries in each cell
    std::vector<Entry> inline_;     // kInline places for each cell
    std::vector<std::vector<Entry>> overflow_;  // each cell's entries past kInline
    std::vector<Entry> outliers_;
    std::vector<int32_t> counts_[kDepth + 1];
    int64_t unindexed_ = 0;
};

// Id to object: open addressing with linear probing. Each id maps to the
// first object in list order that bears it, with the number that do, so
// that a duplicate id (possible only when the counter wraps) still finds the
// object the walk finds.
template <typename T>
class IdTable {
public:
    void Clear()
    {
        slots_.assign(slots_.size(), Slot{});
        used_ = 0;
    }

    // The object has just been appended at the tail of its list.
    void Insert(T* object)
    {
        if ((used_ + 1) * 2 > slots_.size()) {
            Grow();
        }
        Slot& s = slots_[Probe(object->id)];
        if (s.first == nullptr) {
            s = Slot{object->id, 1, object};
            ++used_;
        } else {
            ++s.count;  // an earlier object bears this id and stays the answer
        }
    }

    // The object is still linked into its list.
    void Remove(T* object)
    {
        if (slots_.empty()) {
            return;
        }
        size_t i = Probe(object->id);
        Slot& s = slots_[i];
        if (s.first == nullptr) {
            return;
        }
        if (--s.count > 0) {
            if (s.first == object) {
                // The next bearer in list order comes after the removed one.
                T* next = object->next;
                while (next != nullptr && next->id != object->id) {
                    next = next->next;
                }
                s.first = next;
            }
            return;
        }
        // Backward-shift deletion keeps every probe sequence unbroken.
        const size_t mask = slots_.size() - 1;
        size_t hole = i;
        for (size_t j = (i + 1) & mask; slots_[j].first != nullptr; j = (j + 1) & mask) {
            const size_t home = Home(slots_[j].id);
            if (((j - home) & mask) >= ((j - hole) & mask)) {
                slots_[hole] = slots_[j];
                hole = j;
            }
        }
        slots_[hole] = Slot{};
        --used_;
    }

    T* Find(int32_t id) const
    {
        if (slots_.empty()) {
            return nullptr;
        }
        return slots_[Probe(id)].first;
    }

private:
    struct Slot {
        int32_t id = 0;
        int32_t count = 0;
        T* first = nullptr;
    };

    size_t Home(int32_t id) const
    {
        const uint32_t h = static_cast<uint32_t>(id) * 0x9E3779B1u;
        return (static_cast<size_t>(h) ^ (static_cast<size_t>(h) >> 15)) & (slots_.size() - 1);
    }
    // The slot holding `id`, or the empty slot where it would go.
    size_t Probe(int32_t id) const
    {
        const size_t mask = slots_.size() - 1;
        size_t i = Home(id);
        while (slots_[i].first != nullptr && slots_[i].id != id) {
            i = (i + 1) & mask;
        }
        return i;
    }
    void Grow()
    {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
        for (const Slot& s : old) {
            if (s.first != nullptr) {
                slots_[Probe(s.id)] = s;
            }
        }
    }

    std::vector<Slot> slots_;
    size_t used_ = 0;
};

// The objects of a list in list order, in an array, so that a walk of the
// list can ask for an object some way ahead of the one it is at (the list
// itself only tells the next). Removed objects leave a hole, closed up once
// holes make up an eighth of the array (every hole costs the walks a step);
// an object appended during a walk is found ahead of it as in the list. A
// hint for the cache only: nothing is decided by it.
template <typename T>
class LookAhead {
public:
    void Clear()
    {
        entries_.clear();
        holes_ = 0;
    }
    // The object has just been given its order key, greater than any before.
    void Insert(T* object) { entries_.push_back(Entry{object->indexSlots.order, object}); }
    void Remove(const T* object)
    {
        // The array is sorted by order key, holes included.
        const uint64_t order = object->indexSlots.order;
        size_t low = 0;
        size_t high = entries_.size();
        while (low < high) {
            const size_t middle = low + (high - low) / 2;
            if (entries_[middle].order < order) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        if (low == entries_.size() || entries_[low].object != object) {
            return;
        }
        entries_[low].object = nullptr;
        if (++holes_ * 8 > entries_.size()) {
            size_t kept = 0;
            for (const Entry& e : entries_) {
                if (e.object != nullptr) {
                    entries_[kept++] = e;
                }
            }
            entries_.resize(kept);
            holes_ = 0;
        }
    }

private:
    struct Entry {
        uint64_t order;
        T* object;  // null where the object was removed
    };

public:
    // Runs ahead of a walk of the list from its head that removes nothing
    // while it lasts, so that the array keeps its holes and its order (an
    // object appended meanwhile comes last in both): handing out one object
    // for every one the walk passes keeps it as far ahead as it started.
    class Walk {
    public:
        explicit Walk(const LookAhead& sequence) : entries_(sequence.entries_) {}
        // The next object in list order after the last one handed out, or
        // null past the end.
        T* Next()
        {
            while (at_ < entries_.size()) {
                T* object = entries_[at_++].object;
                if (object != nullptr) {
                    return object;
                }
            }
            return nullptr;
        }

    private:
        const std::vector<Entry>& entries_;
        size_t at_ = 0;
    };

private:
    std::vector<Entry> entries_;
    size_t holes_ = 0;
};

// Where a population's searching indexes are kept up to date: the key
// buckets (energy and colour) from keysFrom objects on, the grid from
// gridFrom on. Below that a walk of the list costs less than keeping an
// index current at every move and every change of energy, so the world
// walks the list instead. An index that is off is rebuilt from the list when
// the population reaches its threshold, and switched off again only when the
// population falls below half of it, so that a population hovering about a
// threshold does not rebuild at every birth. A threshold of 0 keeps the index
// on whatever the population (the tests of the indexes on small worlds).
struct IndexThresholds {
    int32_t keysFrom = 96;
    int32_t gridFrom = 384;
};

// All the indexes of one list. The id table is always kept; the others
// only while the population is long enough (see IndexThresholds).
template <typename T>
class PopulationIndex {
public:
    PopulationIndex()
        : energy_(&IndexSlots::energy, &EnergyOfObject, kEnergyScale, kEnergyFirst, kEnergyBuckets,
                  kEnergyChanges),
          colour_(&IndexSlots::colour, &ColourOfObject, kColourScale, 0, kColourBuckets, false)
    {
    }

    // Derives everything from the list that starts at `head` and holds
    // `count` objects, giving them order keys in list order.
    void Rebuild(T* head, int32_t count)
    {
        ids_.Clear();
        ahead_.Clear();
        for (T* object = head; object != nullptr; object = object->next) {
            object->indexSlots.order = nextOrder_++;
            ids_.Insert(object);
            if constexpr (kLookAhead) {
                ahead_.Insert(object);
            }
        }
        SetThresholds(thresholds_, head, count);
    }
    // The object has just been appended at the tail of the list that starts
    // at `head` and now holds `count` objects.
    void Insert(T* object, T* head, int32_t count)
    {
        object->indexSlots.order = nextOrder_++;
        ids_.Insert(object);
        if constexpr (kLookAhead) {
            ahead_.Insert(object);
        }
        if (keysLive_) {
            energy_.Insert(object);
            colour_.Insert(object);
        } else if (count >= thresholds_.keysFrom) {
            BuildKeys(head);
        }
        if (gridLive_) {
            grid_.Insert(object);
        } else if (count >= thresholds_.gridFrom) {
            BuildGrid(head);
        }
    }
    // The object is about to be unlinked from a list that will then hold
    // `count` objects.
    void Remove(T* object, int32_t count)
    {
        ids_.Remove(object);
        if constexpr (kLookAhead) {
            ahead_.Remove(object);
        }
        if (keysLive_) {
            energy_.Remove(object);
            colour_.Remove(object);
            keysLive_ = count >= thresholds_.keysFrom / 2;
        }
        if (gridLive_) {
            grid_.Remove(object);
            gridLive_ = count >= thresholds_.gridFrom / 2;
        }
    }
    // After the object's position or energy may have changed.
    void Update(T* object)
    {
        if (gridLive_) {
            grid_.Update(object);
        }
        if (keysLive_) {
            energy_.Update(object);
        }
    }
    // New thresholds for the list that starts at `head` and holds `count`
    // objects: each index is rebuilt or switched off as they say.
    void SetThresholds(IndexThresholds thresholds, T* head, int32_t count)
    {
        thresholds_ = thresholds;
        keysLive_ = false;
        gridLive_ = false;
        if (count >= thresholds_.keysFrom) {
            BuildKeys(head);
        }
        if (count >= thresholds_.gridFrom) {
            BuildGrid(head);
        }
    }

    // Whether an index is current; one that is not must not be searched.
    bool KeysLive() const { return keysLive_; }
    bool GridLive() const { return gridLive_; }
    const IdTable<T>& Ids() const { return ids_; }
    // The list in an array, for the walk of the plants to look ahead in
    // (empty for the bugs, whose walk needs only the next one).
    const LookAhead<T>& Sequence() const { return ahead_; }
    const SpatialGrid<T>& Grid() const { return grid_; }
    const KeyBuckets<T>& Energy() const { return energy_; }
    const KeyBuckets<T>& Colour() const { return colour_; }

private:
    // Energies from -8 to 24 in steps of 1/64 (a bug's energy changes by
    // less than that per tick, so it seldom changes bucket); colours, which
    // lie in [0, 1], in steps of 1/1024.
    // A bug's energy changes every tick; a plant's is fixed once listed.
    static constexpr bool kEnergyChanges = std::is_same_v<T, Bug>;
    // A bug's tick is long enough for the next bug to arrive in the cache
    // meanwhile; a plant's step is not.
    static constexpr bool kLookAhead = std::is_same_v<T, Plant>;
    static constexpr double kEnergyScale = 64.0;
    static constexpr int32_t kEnergyFirst = -8 * 64;
    static constexpr int32_t kEnergyBuckets = 32 * 64;
    static constexpr double kColourScale = 1024.0;
    static constexpr int32_t kColourBuckets = 1024;

    static double EnergyOfObject(const T& object) { return EnergyOf(object); }
    static double ColourOfObject(const T& object) { return ColourOf(object); }

    // The list's objects carry their order keys already (given as they were
    // appended), so a rebuild keeps the ties as they were.
    void BuildKeys(T* head)
    {
        energy_.Clear();
        colour_.Clear();
        for (T* object = head; object != nullptr; object = object->next) {
            energy_.Insert(object);
            colour_.Insert(object);
        }
        keysLive_ = true;
    }
    void BuildGrid(T* head)
    {
        grid_.Clear();
        for (T* object = head; object != nullptr; object = object->next) {
            grid_.Insert(object);
        }
        gridLive_ = true;
    }

    IndexThresholds thresholds_;
    bool keysLive_ = false;
    bool gridLive_ = false;
    uint64_t nextOrder_ = 0;
    IdTable<T> ids_;
    LookAhead<T> ahead_;
    SpatialGrid<T> grid_;
    KeyBuckets<T> energy_;
    KeyBuckets<T> colour_;
};

}  // namespace query_index

#include "gfx/Scene.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <numeric>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gfx/FramePool.h"
#include "gfx/SpriteView.h"
#include "gfx/TintedPalettes.h"
#include "surfaces/ZOvo.h"
#include "sim/World.h"
#include "pictures/ThemeSheets.h"

SpriteSizes ComputeSizeMetrics(int32_t width, int32_t height, float plantScale, float bugScale)
{
    const double w = width;
    const double h = height;
    const double plant = plantScale;
    const double bug = bugScale;
    SpriteSizes sizes;
    sizes.plantMinWidth = w * plant * 0.015;
    sizes.plantWidthRange = w * plant * 0.04 - sizes.plantMinWidth;
    sizes.plantMinHeight = h * plant * 0.015;
    sizes.plantHeightRange = h * plant * 0.04 - sizes.plantMinHeight;
    sizes.bugMinWidth = w * bug * 0.015;
    sizes.bugWidthRange = w * bug * 0.03 - sizes.bugMinWidth;
    sizes.bugMinHeight = h * bug * 0.015;
    sizes.bugHeightRange = h * bug * 0.03 - sizes.bugMinHeight;
    return sizes;
}

namespace {

// Truncation toward zero, limited so that a sprite built from the result
// (position minus half a size, plus a size) still fits an int32. Only absurd
// energies or positions reach the limits; NaN is caught before.
int32_t ToPixels(double v)
{
    constexpr double kLimit = 1 << 29;
    if (v >= kLimit) {
        return 1 << 29;
    }
    if (v <= -kLimit) {
        return -(1 << 29);
    }
    return static_cast<int32_t>(v);
}

// Diameter of a disc of area e, in units of the size ranges.
double DrawnScale(double energy)
{
    return 2 * std::sqrt(energy / kScenePi);
}

// Larger keys get smaller ranks, in the order of the keys: the sign-flip map
// onto unsigned integers (negative keys have every bit flipped, the others
// only the sign bit), turned around. -0.0 and +0.0 are equal keys but get
// neighbouring ranks, with no other key's rank between them. NaN has none.
uint64_t DescendingRank(double key)
{
    uint64_t bits;
    std::memcpy(&bits, &key, sizeof bits);
    const uint64_t sign = uint64_t{1} << 63;
    const uint64_t flip = (bits & sign) != 0 ? ~uint64_t{0} : sign;
    return ~(bits ^ flip);
}

// The same map on the key rounded to a float, a coarser rank: rounding never
// turns two keys around, so a larger key's coarse rank is never the larger,
// and equal keys always share one. Adding +0.0f makes -0.0 (and a negative key
// too small for a float) +0.0f, so that -0.0 and +0.0 share one too. Keys
// beyond a float's range round to infinities, still in order. Not for NaN.
uint32_t CoarseDescendingRank(double key)
{
    const float coarse = static_cast<float>(key) + 0.0f;
    uint32_t bits;
    std::memcpy(&bits, &coarse, sizeof bits);
    const uint32_t sign = uint32_t{1} << 31;
    const uint32_t flip = (bits & sign) != 0 ? ~uint32_t{0} : sign;
    return ~(bits ^ flip);
}

// Entry index of a list with its key's coarse rank, as the radix sort moves it.
struct RankedIndex {
    uint32_t rank;
    uint32_t index;
};

// The digit of kBits bits at kShift of a coarse rank.
template <int kShift, int kBits>
[[gnu::always_inline]] inline uint32_t DigitOf(uint32_t rank)
{
    return (rank >> kShift) & ((uint32_t{1} << kBits) - 1);
}

// Counts a rank's digits, kBits... wide from the lowest, each digit's counts
// following the one before.
template <int kShift, int kBits, int... kRest>
[[gnu::always_inline]] inline void CountDigits(uint32_t rank, uint32_t* counts)
{
    ++counts[DigitOf<kShift, kBits>(rank)];
    if constexpr (sizeof...(kRest) > 0) {
        CountDigits<kShift + kBits, kRest...>(rank, counts + (size_t{1} << kBits));
    }
}

// One stable pass of the radix sort per digit, from the lowest, between from
// and to, by the digits' counts. A digit that every rank has in common leaves
// the order as it is, and costs no pass.
template <int kShift, int kBits, int... kRest>
void SortByDigits(RankedIndex*& from, RankedIndex*& to, size_t n, uint32_t* counts)
{
    if (counts[DigitOf<kShift, kBits>(from[0].rank)] != n) {
        uint32_t sum = 0;
        for (size_t b = 0; b < size_t{1} << kBits; ++b) {
            const uint32_t c = counts[b];
            counts[b] = sum;
            sum += c;
        }
        for (size_t i = 0; i < n; ++i) {
            const RankedIndex e = from[i];
            to[counts[DigitOf<kShift, kBits>(e.rank)]++] = e;
        }
        std::swap(from, to);
    }
    if constexpr (sizeof...(kRest) > 0) {
        SortByDigits<kShift + kBits, kRest...>(from, to, n, counts + (size_t{1} << kBits));
    }
}

// A radix sort of the n entries' coarse ranks, by digits kBits... wide from
// the lowest, between from and to (n each) with counts (a bucket for each
// value of each digit); the sorted ranks, in from or to, or null when a key is
// NaN. Entries of equal coarse rank keep their list order.
template <int... kBits>
RankedIndex* RadixSortRanks(const DrawEntry* entries, size_t n, RankedIndex* from, RankedIndex* to,
                            uint32_t* counts)
{
    static_assert((kBits + ...) == 32);
    std::fill(counts, counts + ((size_t{1} << kBits) + ...), 0);
    size_t i = 0;
#if defined(__SSE2__)
    // Two keys at a time, the same map as CoarseDescendingRank; NaN found
    // once every key is ranked.
    const __m128i sign = _mm_set1_epi32(INT32_MIN);
    const __m128i ones = _mm_set1_epi32(-1);
    const __m128i two = _mm_set_epi32(0, 0, 2, 2);
    __m128i index = _mm_set_epi32(0, 0, 1, 0);
    __m128d unordered = _mm_setzero_pd();
    for (; i + 2 <= n; i += 2) {
        const __m128d keys =
            _mm_unpacklo_pd(_mm_load_sd(&entries[i].sortKey), _mm_load_sd(&entries[i + 1].sortKey));
        unordered = _mm_or_pd(unordered, _mm_cmpunord_pd(keys, keys));
        const __m128i bits = _mm_castps_si128(_mm_add_ps(_mm_cvtpd_ps(keys), _mm_setzero_ps()));
        const __m128i flip = _mm_or_si128(_mm_srai_epi32(bits, 31), sign);
        const __m128i ranks = _mm_xor_si128(_mm_xor_si128(bits, flip), ones);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(from + i), _mm_unpacklo_epi32(ranks, index));
        index = _mm_add_epi32(index, two);
        CountDigits<0, kBits...>(static_cast<uint32_t>(_mm_cvtsi128_si32(ranks)), counts);
        CountDigits<0, kBits...>(static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(ranks, 1))),
                                 counts);
    }
    if (_mm_movemask_pd(unordered) != 0) {
        return nullptr;
    }
#endif
    for (; i < n; ++i) {
        const double key = entries[i].sortKey;
        if (std::isnan(key)) {
            return nullptr;
        }
        const uint32_t rank = CoarseDescendingRank(key);
        from[i] = RankedIndex{rank, static_cast<uint32_t>(i)};
        CountDigits<0, kBits...>(rank, counts);
    }
    SortByDigits<0, kBits...>(from, to, n, counts);
    return from;
}

// An entry's exact rank with its index, in a run of equal coarse rank.
struct ExactRank {
    uint64_t rank;
    uint32_t index;
};

// Puts each run of equal coarse rank in the n sorted entries of order in the
// order of the keys' exact ranks (run, grown as needed, holds one); false when
// two keys are equal. Equal keys, -0.0 and +0.0 too, can only be in one run,
// and end next to each other.
bool SettleRuns(const DrawEntry* entries, RankedIndex* order, size_t n, std::vector<ExactRank>& run)
{
    size_t i = 0;
    while (i + 1 < n) {
        const uint32_t rank = order[i].rank;
        if (order[i + 1].rank != rank) {
            ++i;
            continue;
        }
        size_t end = i + 2;
        while (end < n && order[end].rank == rank) {
            ++end;
        }
        run.clear();
        for (size_t k = i; k < end; ++k) {
            run.push_back(ExactRank{DescendingRank(entries[order[k].index].sortKey), order[k].index});
        }
        // Exact ranks are distinct unless keys are equal, and then there is no order to find.
        std::sort(run.begin(), run.end(),
                  [](const ExactRank& a, const ExactRank& b) { return a.rank < b.rank; });
        for (size_t k = 0; k < run.size(); ++k) {
            if (k > 0 && entries[run[k - 1].index].sortKey == entries[run[k].index].sortKey) {
                return false;
            }
            order[i + k].index = run[k].index;
        }
        i = end;
    }
    return true;
}

// The order of the n entries by their keys, largest first, as entry indices
// (in this thread's buffers, until its next call), when it is the exchange
// sort's: all keys distinct and none NaN. Null otherwise, and the entries are
// never touched.
const RankedIndex* RankOrder(const DrawEntry* entries, size_t n)
{
    // Indices and counts fit 32 bits: a population is counted in an int32.
    if (n < 2 || n > UINT32_MAX) {
        return nullptr;
    }
    thread_local std::vector<RankedIndex> ranked;
    thread_local std::vector<RankedIndex> spare;
    thread_local std::vector<ExactRank> run;
    // Long lists in three passes, the highest digit the widest: it holds the
    // sign and exponent, which most keys share, and spread over more buckets
    // its counts wait less on one another. Shorter lists in four passes of a
    // byte, whose counts cost little beside them.
    // (A vector rather than an array: the loops then keep its address in a
    // register instead of working out the thread's own again and again.)
    thread_local std::vector<uint32_t> counts((1 << 10) + (1 << 10) + (1 << 12));
    if (ranked.size() < n) {
        ranked.resize(n);
        spare.resize(n);
    }
    RankedIndex* order = n >= 1024
        ? RadixSortRanks<10, 10, 12>(entries, n, ranked.data(), spare.data(), counts.data())
        : RadixSortRanks<8, 8, 8, 8>(entries, n, ranked.data(), spare.data(), counts.data());
    if (order == nullptr || !SettleRuns(entries, order, n, run)) {
        return nullptr;
    }
    return order;
}

}  // namespace

void ExchangeSort(DrawEntry* entries, size_t n)
{
    for (size_t i = 0; i + 1 < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            if (entries[i].sortKey < entries[j].sortKey) {
                std::swap(entries[i], entries[j]);
            }
        }
    }
}

void SortByKey(std::vector<DrawEntry>& list, size_t n)
{
    DrawEntry* entries = list.data();
    const RankedIndex* order = n >= 64 ? RankOrder(entries, n) : nullptr;
    if (order == nullptr) {
        ExchangeSort(entries, n);
        return;
    }
    thread_local std::vector<DrawEntry> sorted;
    if (sorted.size() < n) {
        sorted.resize(n);
    }
    DrawEntry* out = sorted.data();
    for (size_t i = 0; i < n; ++i) {
        out[i] = entries[order[i].index];
    }
    std::copy(out, out + n, entries);
}

namespace {

// Entry n of list, growing the list if a population has outgrown it.
template <typename Entry>
[[gnu::always_inline]] inline Entry& Room(std::vector<Entry>& list, size_t n)
{
    if (n >= list.size()) [[unlikely]] {
        list.resize(std::max(n + 1, list.size() * 2));
    }
    return list[n];
}

// Writes entry n of list, growing it likewise.
template <typename Entry>
[[gnu::always_inline]] inline void Put(std::vector<Entry>& list, size_t n, const Entry& entry)
{
    Room(list, n) = entry;
}

// The sprite rectangle centred on (x, y) of the output; false when it cannot
// be placed (NaN position or size).
// (Inlined: a rectangle written field by field through a reference and then
// read whole stalls the read until every field has reached the cache.)
[[gnu::always_inline]] inline bool SpriteRect(double width, double height, double x, double y,
                                              double realWidth, double realHeight, Rect& rect)
{
    const double cx = width * x;
    const double cy = height * y;
    if (std::isnan(cx) || std::isnan(cy) || std::isnan(realWidth) || std::isnan(realHeight)) {
        return false;
    }
    const int32_t w = ToPixels(realWidth);
    const int32_t h = ToPixels(realHeight);
    rect.left = ToPixels(cx) - w / 2;
    rect.top = ToPixels(cy) - h / 2;
    rect.right = rect.left + w;
    rect.bottom = rect.top + h;
    return true;
}

uint8_t TintOf(int32_t tint)
{
    return static_cast<uint8_t>(std::clamp(tint, 0, 255));
}

using SpriteCommand = SceneSprite;

// The surface's memory for one access session the caller holds open.
DrawTarget WholeTarget(ZOvo& output)
{
    DrawTarget whole;
    whole.width = output.GetWidth();
    whole.height = output.GetHeight();
    whole.bitDepth = output.GetBitDepth();
    whole.pitch = output.GetPitch();
    whole.bits = output.GetPtr();
    whole.firstRow = 0;
    whole.endRow = whole.height;
    return whole;
}

// Rows first .. end - 1 of the restore: whole rows with nothing between them
// as one block, else row by row.
void CopyRows(const uint8_t* from, uint8_t* to, int64_t pitch, int64_t offset, int64_t span,
              int64_t first, int64_t end)
{
    if (end <= first) {
        return;
    }
    if (offset == 0 && span == pitch) {
        std::memcpy(to + first * pitch, from + first * pitch,
                    static_cast<size_t>((end - first) * pitch));
        return;
    }
    for (int64_t row = first; row < end; ++row) {
        std::memcpy(to + row * pitch + offset, from + row * pitch + offset,
                    static_cast<size_t>(span));
    }
}

// The background whose rows each band copies into the output before it
// draws there: span bytes of every row, from the row's start.
struct BandRestore {
    const uint8_t* from = nullptr;
    int64_t span = 0;
};

// What each piece of a crowded frame's bands took to draw, and which part of
// the Run drew it, by its first row (end: the piece's end row; rows that
// start no piece hold zeros).
struct PieceTimes {
    int32_t height = 0;
    int64_t bandRows = 0;
    std::vector<double> took;  // microseconds
    std::vector<int32_t> end;
    std::vector<int32_t> part;
};

// Drops the lines of bytes bytes from data from every cache; the memory keeps
// its bytes, so this only ever changes how fast the next reads and writes of
// it are. Without SSE2 it does nothing.
void DropFromCaches(const void* data, size_t bytes)
{
#if defined(__SSE2__)
    constexpr size_t kLine = 64;  // the line size of every processor this builds for
    const char* const first = static_cast<const char*>(data);
    for (size_t at = 0; at < bytes; at += kLine) {
        _mm_clflush(first + at);
    }
    if (bytes > 0) {
        _mm_clflush(first + bytes - 1);  // the last line, where data is not aligned to one
    }
#else
    (void)data;
    (void)bytes;
#endif
}

// Draws the commands into the output, band by band of the surface's stored
// rows on the pool's threads. One access session serves the whole frame.
// With a restore, each band first copies its rows of the background (the
// caller has checked that the two surfaces are alike).
// Without a pool of several threads the whole surface is one band, drawn on
// the calling thread.
void DrawInBands(const std::vector<SpriteCommand>& commands, ZOvo& output, bool filtered,
                 FramePool* pool, const BandRestore* restore = nullptr)
{
    output.Access();
    const DrawTarget whole = WholeTarget(output);
    // The sprites in runs of kChunk, in drawing order, and the rows each run
    // reaches: a band looks only at the runs that reach it. A population
    // listed by its sprites' feet comes in runs that each reach a few bands.
    constexpr size_t kChunk = 64;
    // From this many sprites on, they are measured on the pool when it is
    // roused.
    constexpr size_t kPoolMeasure = 4096;
    struct ChunkRows {
        int32_t top;     // the rows its sprites reach on the surface,
        int32_t bottom;  // bottom exclusive; top >= bottom when none
    };
    thread_local std::vector<ChunkRows> chunks;
    chunks.assign((commands.size() + kChunk - 1) / kChunk, ChunkRows{whole.height, 0});
    // The rows of the surface a sprite reaches, bottom exclusive.
    auto rowsOf = [&](const Rect& r) {
        return ChunkRows{std::max(r.top, 0), std::min(r.bottom, whole.height)};
    };
    // Front to back pays where sprites lie on sprites: once they cover more
    // than the surface. A few sprites are drawn as they come (and from the
    // work their sheets keep).
    // The runs first .. end - 1: their rows, and the area their sprites
    // cover (a whole number, the same whatever the order it is added up in).
    ChunkRows* const runRows = chunks.data();
    const size_t runTotal = chunks.size();
    auto measureRuns = [&](size_t first, size_t end) {
        int64_t covered = 0;
        for (size_t k = first * kChunk; k < std::min(commands.size(), end * kChunk); ++k) {
            const Rect& r = commands[k].rect;
            const ChunkRows rows = rowsOf(r);
            if (rows.top >= rows.bottom) {
                continue;
            }
            ChunkRows& chunk = runRows[k / kChunk];
            chunk.top = std::min(chunk.top, rows.top);
            chunk.bottom = std::max(chunk.bottom, rows.bottom);
            const int64_t w = int64_t{std::min(r.right, whole.width)} - std::max(r.left, 0);
            covered += w > 0 ? w * (rows.bottom - rows.top) : 0;
        }
        return covered;
    };
    int64_t area = 0;
    if (pool != nullptr && pool->Threads() > 1 && commands.size() >= kPoolMeasure && pool->Roused()) {
        // A crowd's sprites, on the first few threads of a pool the listing
        // has roused: those are awake by now.
        constexpr int kMeasureParts = 4;
        std::array<int64_t, kMeasureParts> parts{};
        pool->Run(kMeasureParts, [&](int k, int n) {
            const size_t from = runTotal * static_cast<size_t>(k) / static_cast<size_t>(n);
            const size_t to = runTotal * static_cast<size_t>(k + 1) / static_cast<size_t>(n);
            parts[static_cast<size_t>(k)] = measureRuns(from, to);
        });
        for (const int64_t part : parts) {
            area += part;
        }
    } else {
        area = measureRuns(0, runTotal);
    }
    const bool crowded = area > int64_t{whole.width} * whole.height;
    // Without sprites the bands have only the background to copy, if that.
    if (whole.bits != nullptr && (!commands.empty() || restore != nullptr)) {
        const bool shared = pool != nullptr && pool->Threads() > 1;
        // Twice the pool's band height: a sprite that reaches into two
        // bands is set up twice, and bands this tall still leave each thread
        // about two to take.
        const int64_t bandRows = shared ? 2 * pool->BandRows(whole.height) : whole.height;
        const int64_t bands = (int64_t{whole.height} - 1) / bandRows + 1;
        // The bands that look like the most work are handed out first, so
        // that no thread takes a crowded band when the others have none
        // left: a run's sprites are counted in the bands its rows reach, in
        // the share of its rows that lie in each.
        thread_local std::vector<double> guess;
        thread_local std::vector<uint32_t> bandOrder;
        guess.assign(static_cast<size_t>(bands), 0.0);
        for (size_t k = 0; k < chunks.size(); ++k) {
            const ChunkRows& chunk = chunks[k];
            if (chunk.top >= chunk.bottom) {
                continue;
            }
            const double sprites = static_cast<double>(std::min(kChunk, commands.size() - k * kChunk));
            const double share = sprites / (chunk.bottom - chunk.top);
            for (int64_t b = chunk.top / bandRows; b * bandRows < chunk.bottom; ++b) {
                const int64_t rows = std::min<int64_t>((b + 1) * bandRows, chunk.bottom) -
                                     std::max<int64_t>(b * bandRows, chunk.top);
                guess[static_cast<size_t>(b)] += share * static_cast<double>(rows);
            }
        }
        // What each piece took the last time a crowd of this height was
        // drawn in such bands: the crowd moves little from one frame to the
        // next, so the pieces' times foretell the work better than the
        // sprites' count does.
        thread_local PieceTimes lastTimes;
        const bool timed = shared && crowded && lastTimes.height == whole.height && lastTimes.bandRows == bandRows;
        if (timed) {
            for (int64_t b = 0; b < bands; ++b) {
                double bandTook = 0;
                for (int64_t r = b * bandRows; r < std::min<int64_t>((b + 1) * bandRows, whole.height);) {
                    bandTook += lastTimes.took[static_cast<size_t>(r)];
                    r = std::max<int64_t>(lastTimes.end[static_cast<size_t>(r)], r + 1);
                }
                guess[static_cast<size_t>(b)] = bandTook;
            }
        }
        bandOrder.resize(static_cast<size_t>(bands));
        std::iota(bandOrder.begin(), bandOrder.end(), 0u);
        std::stable_sort(bandOrder.begin(), bandOrder.end(),
                         [&](uint32_t a, uint32_t b) { return guess[a] > guess[b]; });
        // The rows of each piece handed out, in that order: the bands that
        // come once half the work looks handed out are cut in two, so that
        // the threads run out of work at about the same time.
        thread_local std::vector<std::pair<int32_t, int32_t>> pieces;
        thread_local std::vector<double> predicted;  // what each piece is foretold to take
        pieces.clear();
        predicted.clear();
        double total = 0;
        for (const double g : guess) {
            total += g;
        }
        double handed = 0;
        for (const uint32_t b : bandOrder) {
            const int64_t first = int64_t{b} * bandRows;
            const int64_t end = std::min<int64_t>(first + bandRows, whole.height);
            const int64_t rows = shared && handed >= total / 2 ? (end - first + 1) / 2 : end - first;
            for (int64_t from = first; from < end; from += rows) {
                pieces.emplace_back(static_cast<int32_t>(from), static_cast<int32_t>(std::min(from + rows, end)));
            }
            handed += guess[b];
        }
        if (timed) {
            // Then the longest piece first, each by what it took (a half of
            // a band that was not cut last time: half of what the band
            // took), so that the last pieces handed out are the shortest.
            auto guessOf = [&](const std::pair<int32_t, int32_t>& piece) {
                const auto [first, end] = piece;
                const size_t at = static_cast<size_t>(first);
                return lastTimes.end[at] == end ? lastTimes.took[at]
                                                : guess[static_cast<size_t>(first / bandRows)] * (end - first) / bandRows;
            };
            std::stable_sort(pieces.begin(), pieces.end(),
                             [&](const auto& a, const auto& b) { return guessOf(a) > guessOf(b); });
            predicted.resize(pieces.size());
            for (size_t i = 0; i < pieces.size(); ++i) {
                predicted[i] = guessOf(pieces[i]);
            }
        }
        // Thread-local names inside the bands would be the workers' own.
        const std::pair<int32_t, int32_t>* const order = pieces.data();
        const int64_t pieceCount = static_cast<int64_t>(pieces.size());
        thread_local std::vector<double> pieceTook;
        pieceTook.assign(pieces.size(), 0.0);
        double* const took = pieceTook.data();
        // The part of the Run each piece goes to first (-1: the first that
        // comes): the one that drew it last time, whose cache still holds
        // its rows, as long as that part is not given more than its share
        // of the work that way, else the part given the least so far. The
        // shortest pieces go to the first that comes, to even out the end.
        thread_local std::vector<int32_t> pieceOwner;
        pieceOwner.assign(pieces.size(), -1);
        if (timed) {
            // About one short piece per thread at the end.
            const size_t leftOpen = static_cast<size_t>(pool->Threads());
            const int parts = pool->Threads();
            std::array<double, FramePool::kMostThreads> load{};
            double sum = 0;
            for (const double g : predicted) {
                sum += g;
            }
            const double share = sum / parts;
            for (size_t i = 0; i + leftOpen < pieces.size(); ++i) {
                const size_t at = static_cast<size_t>(pieces[i].first);
                int32_t to = lastTimes.end[at] == pieces[i].second ? lastTimes.part[at] : -1;
                if (to < 0 || to >= parts || load[static_cast<size_t>(to)] + predicted[i] > share) {
                    to = static_cast<int32_t>(std::min_element(load.begin(), load.begin() + parts) - load.begin());
                }
                load[static_cast<size_t>(to)] += predicted[i];
                pieceOwner[i] = to;
            }
        }
        const int32_t* const owner = pieceOwner.data();
        thread_local std::vector<int32_t> pieceDrawer;  // the part that drew each piece
        pieceDrawer.assign(pieces.size(), -1);
        int32_t* const drawer = pieceDrawer.data();
        thread_local std::vector<uint32_t> pieceTaken;
        pieceTaken.assign(pieces.size(), 0);
        uint32_t* const taken = pieceTaken.data();
        const ChunkRows* const runs = chunks.data();
        const size_t runCount = chunks.size();
        // The sprites that reach rows first .. end - 1, in drawing order (a
        // run that reaches no row starts at the surface's end).
        auto listBand = [&](int64_t first, int64_t end, std::vector<uint32_t>& mine) {
            mine.clear();
            for (size_t k = 0; k < runCount; ++k) {
                if (runs[k].top >= end || runs[k].bottom <= first) {
                    continue;
                }
                const size_t last = std::min(commands.size(), (k + 1) * kChunk);
                for (size_t i = k * kChunk; i < last; ++i) {
                    const ChunkRows rows = rowsOf(commands[i].rect);
                    if (rows.top < rows.bottom && rows.top < end && rows.bottom > first) {
                        mine.push_back(static_cast<uint32_t>(i));
                    }
                }
            }
        };
        auto drawBand = [&](int64_t first, int64_t end) {
            DrawTarget band = whole;
            band.firstRow = static_cast<int32_t>(first);
            band.endRow = static_cast<int32_t>(end);
            if (restore != nullptr) {
                CopyRows(restore->from, whole.bits, whole.pitch, 0, restore->span, first, end);
            }
            thread_local std::vector<uint32_t> listed;
            listBand(first, end, listed);
            const uint32_t* const mine = listed.data();
            const size_t count = listed.size();
            if (!crowded) {
                for (size_t i = 0; i < count; ++i) {
                    const SpriteCommand& c = commands[mine[i]];
                    DrawSpriteRows(*c.view, c.frameIndex, band, c.rect, c.tint, filtered);
                }
                return;
            }
            // Draw front to back, so that a crowd's hidden pixels cost the
            // sprites behind them next to nothing; the band gets the bytes
            // drawing back to front gives it.
            // The coverage is all zeros between passes: each pass clears the
            // columns its sprites reached (from the leftmost to the
            // rightmost column any of them reached, in every row: the
            // bytes beyond what a row's own sprites reached are zeros and
            // stay so).
            thread_local std::vector<uint8_t> coverage;
            thread_local std::vector<uint64_t> bits;
            thread_local PendingBlends pending;
            thread_local std::vector<size_t> pendingFrom;
            thread_local std::vector<size_t> pendingEnd;
            const size_t rows = static_cast<size_t>(end - first);
            const size_t bytes = static_cast<size_t>(whole.width) * rows;
            if (coverage.size() < bytes) {
                coverage.resize(bytes);
            }
            bits.assign(SettledBitWords(band), 0);
            if (filtered) {
                pending.clear();
                pendingFrom.assign(count, 0);
                pendingEnd.assign(count, 0);
            }
            int32_t reachedLeft = whole.width;
            int32_t reachedRight = 0;
            for (size_t i = count; i-- > 0;) {
                const uint32_t k = mine[i];
                const SpriteCommand& c = commands[k];
                const int32_t left = std::max(c.rect.left, 0);
                const int32_t right = std::min(c.rect.right, whole.width);
                if (left < right) {
                    reachedLeft = std::min(reachedLeft, left);
                    reachedRight = std::max(reachedRight, right);
                }
                if (filtered) {
                    // The band's sprite i's pixels left to blend:
                    // pending[pendingFrom[i] .. pendingEnd[i] - 1]. The list
                    // stands in for the owners and the blend areas of the
                    // second pass.
                    Rect blendArea;
                    pendingFrom[i] = pending.size();
                    SettleFilteredRows(*c.view, c.frameIndex, band, c.rect, c.tint, coverage.data(),
                                       nullptr, nullptr, k, blendArea, bits.data(), &pending);
                    pendingEnd[i] = pending.size();
                } else {
                    DrawSpriteRowsUnder(*c.view, c.frameIndex, band, c.rect, c.tint, coverage.data(),
                                        nullptr, bits.data());
                }
            }
            if (filtered) {
                for (size_t i = 0; i < count; ++i) {
                    if (pendingEnd[i] > pendingFrom[i]) {
                        BlendPending(pending.data() + pendingFrom[i], pending.data() + pendingEnd[i]);
                    }
                }
            }
            FinishCoverage(band, coverage.data(), reachedLeft, reachedRight, bits.data());
        };
        // The sheets stay as they are while the frame is drawn.
        if (!shared) {
            const sprite::TintedPalettes::SameSheets sameSheets;
            drawBand(0, whole.height);
        } else {
            // Each part takes the pieces it drew last time, the longest
            // first; then those nobody drew, likewise; then the others'
            // still left, the shortest first, so that the pieces stay with
            // the threads that drew them as far as the balance allows.
            pool->Run([&](int part, int) {
                const sprite::TintedPalettes::SameSheets sameSheets;
                auto take = [&](int64_t i) {
                    if (std::atomic_ref<uint32_t>(taken[i]).exchange(1, std::memory_order_relaxed) != 0) {
                        return;
                    }
                    const auto began = std::chrono::steady_clock::now();
                    drawBand(order[i].first, order[i].second);
                    const auto ended = std::chrono::steady_clock::now();
                    took[i] = std::chrono::duration<double, std::micro>(ended - began).count();
                    drawer[i] = part;
                };
                for (int64_t i = 0; i < pieceCount; ++i) {
                    if (owner[i] == part) {
                        take(i);
                    }
                }
                for (int64_t i = 0; i < pieceCount; ++i) {
                    if (owner[i] < 0) {
                        take(i);
                    }
                }
                for (int64_t i = pieceCount; i-- > 0;) {
                    take(i);
                }
            });
            lastTimes.height = 0;
            if (crowded) {
                lastTimes.height = whole.height;
                lastTimes.bandRows = bandRows;
                lastTimes.took.assign(static_cast<size_t>(whole.height), 0.0);
                lastTimes.end.assign(static_cast<size_t>(whole.height), 0);
                lastTimes.part.assign(static_cast<size_t>(whole.height), -1);
                for (int64_t i = 0; i < pieceCount; ++i) {
                    lastTimes.took[static_cast<size_t>(order[i].first)] = took[i];
                    lastTimes.end[static_cast<size_t>(order[i].first)] = order[i].second;
                    lastTimes.part[static_cast<size_t>(order[i].first)] = drawer[i];
                }
                // Every thread has read the crowd's sprites, and the next
                // frame's listing rewrites them: each line it writes would
                // wait for every core to drop its copy, which makes that
                // copy several times slower than the writes alone (some 60
                // microseconds of the listing's 0.2 ms in the 10,000-tick
                // world on 8 threads). Dropped here, at some 2 ns a line,
                // they are written at the memory's speed.
                DropFromCaches(commands.data(), commands.size() * sizeof(commands[0]));
            }
        }
    }
    output.EndAccess();
}

}  // namespace

namespace {

// The foot of a plant's sprite on an output of h rows, its sort key; scale is
// DrawnScale of its shown energy.
double PlantKey(const Plant& plant, double scale, double h, const SpriteSizes& sizes)
{
    return h * plant.y - (scale * sizes.plantHeightRange + sizes.plantMinHeight) * 0.5;
}

double BugKey(const Bug& bug, double scale, double h, const SpriteSizes& sizes)
{
    return h * bug.y - (scale * sizes.bugHeightRange + sizes.bugMinHeight) * 0.5;
}

// Lists the world's plants in list order, with their sort keys, into its plant
// draw list and sorts it; the number listed.
size_t ListPlants(World& world, double h, const SpriteSizes& sizes)
{
    size_t plants = 0;
    for (Plant* plant = world.PlantHead(); plant != nullptr; plant = plant->next) {
        DrawEntry entry;
        entry.sortKey = PlantKey(*plant, DrawnScale(plant->shownEnergy), h, sizes);
        entry.plant = plant;
        Put(world.plantDrawList, plants++, entry);
    }
    SortByKey(world.plantDrawList, plants);
    return plants;
}

// The same for the bugs.
size_t ListBugs(World& world, double h, const SpriteSizes& sizes)
{
    size_t bugs = 0;
    for (Bug* bug = world.BugHead(); bug != nullptr; bug = bug->next) {
        DrawEntry entry;
        entry.sortKey = BugKey(*bug, DrawnScale(bug->shownEnergy), h, sizes);
        entry.bug = bug;
        Put(world.bugDrawList, bugs++, entry);
    }
    SortByKey(world.bugDrawList, bugs);
    return bugs;
}

// The sheet plant is drawn from (with views to draw from), and where; -1 when
// it is not drawn. scale is DrawnScale of its shown energy.
[[gnu::always_inline]] inline int32_t PlacePlant(const Plant& plant, double s, double w, double h,
                                                 const SpriteSizes& sizes, bool views, Rect& rect)
{
    if (!(plant.shownEnergy >= 0) || !views || plant.spriteIndex < 0 ||
        plant.spriteIndex >= kThemeSheetCount) {
        return -1;
    }
    if (!SpriteRect(w, h, plant.x, plant.y, s * sizes.plantWidthRange + sizes.plantMinWidth,
                    s * sizes.plantHeightRange + sizes.plantMinHeight, rect)) {
        return -1;
    }
    return plant.spriteIndex;
}

// Places the bug (its screenRect, empty when it is not drawn anywhere) and
// gives the slot of the sheet it is drawn from, -1 when it is not drawn (or
// there are no views to draw from). s is DrawnScale of its shown energy.
[[gnu::always_inline]] inline int32_t PlaceBug(Bug& bug, double s, double w, double h,
                                               const SpriteSizes& sizes, bool views)
{
    if (!(bug.shownEnergy >= 0)) {
        bug.screenRect = Rect{};
        return -1;
    }
    if (!SpriteRect(w, h, bug.x, bug.y, s * sizes.bugWidthRange + sizes.bugMinWidth,
                    s * sizes.bugHeightRange + sizes.bugMinHeight, bug.screenRect)) {
        bug.screenRect = Rect{};
        return -1;
    }
    if (!views) {
        return -1;
    }
    // heading / 3.141596 lies strictly inside (-1, 1) for any true
    // heading, so the slot is 0 to 23; the limits only catch a heading
    // that is not an angle at all.
    const double slot = (bug.heading / kScenePi + 1) * 12;
    return slot >= 0 ? static_cast<int32_t>(std::min(slot, 23.0)) : 0;
}

uint8_t BugTint(const Bug& bug)
{
    const double colour = bug.genome.colour.value * 255;
    return colour >= 0 ? static_cast<uint8_t>(std::min(colour, 255.0)) : 0;
}

// Fewer objects than this are listed on the calling thread alone: waking a
// worker costs about what listing this many of them does, on the machines
// measured (and the listing on the pool halves the rest at best).
constexpr int64_t kPoolSprites = 1500;

// How long the workers roused for the drawing after a listing on the pool
// spin for it. In a crowd the drawing's Run comes some 0.15 ms after the
// listing starts, about what waking all the workers takes; this leaves room
// to spare.
constexpr std::chrono::microseconds kRouseForDrawing{300};

// What the last drawn sprite of one view leaves in it.
struct ViewMark {
    bool drawn = false;
    uint8_t tint = 0;
    int32_t frameIndex = 0;
};

// Sets every field of sprite, one by one (see ListPopulation).
[[gnu::always_inline]] inline void SetSprite(SceneSprite& sprite, const SpriteView* view, const Rect& rect,
                                             int32_t frameIndex, uint8_t tint, uint64_t owner)
{
    sprite.view = view;
    sprite.rect.left = rect.left;
    sprite.rect.top = rect.top;
    sprite.rect.right = rect.right;
    sprite.rect.bottom = rect.bottom;
    sprite.frameIndex = frameIndex;
    sprite.tint = tint;
    sprite.owner = owner;
}

// One population's share of ListSceneOnPool, done on one thread: its objects
// listed with their keys and placed, in list order; the draw list sorted; the
// drawn sprites written in drawing order into room (when they fit, else into
// sprites) and what they leave in the views noted.
struct PopulationListing {
    std::vector<DrawEntry> listed;     // list order
    std::vector<SceneSprite> placed;   // list order; view null when not drawn
    std::vector<SceneSprite> sprites;  // the drawn sprites, when room had too little
    SceneSprite* room = nullptr;       // where the drawn sprites go...
    size_t roomSize = 0;               // ...when there are at most this many
    bool atEnd = false;                // at the end of the room (else at its start)
    size_t drawn = 0;
    const SceneSprite* written = nullptr;  // where they went
    ViewMark marks[24];                // by sheet (plants) or heading slot (bugs)
    std::exception_ptr failure;        // the list outgrew the memory
};

// The listing of one population: Object is Plant or Bug, head its list's
// first object, drawList the world's list for it, views the sheets' views,
// key(object, scale) its sort key and place(object, scale, sprite) the sprite
// it is drawn as (sprite.view null when it is not drawn), scale being
// DrawnScale of its shown energy. The sprites are placed in list order, while
// each object is at hand, and then taken in the sorted order.
template <typename Object, typename Key, typename Place>
void ListPopulation(Object* head, std::vector<DrawEntry>& drawList, const SpriteView* views,
                    PopulationListing& listing, Key key, Place place)
{
    try {
        size_t n = 0;
        size_t drawn = 0;
        for (Object* object = head; object != nullptr; object = object->next) {
            // The entry and the sprite are written where they are kept, field
            // by field: built aside and copied, each copy would wait for the
            // fields just written.
            DrawEntry& entry = Room(listing.listed, n);
            SceneSprite& sprite = Room(listing.placed, n);
            // The same scale for the key and the size, as the serial
            // listing computes it for each.
            const double scale = DrawnScale(object->shownEnergy);
            entry.sortKey = key(*object, scale);
            if constexpr (std::is_same_v<Object, Plant>) {
                entry.plant = object;
            } else {
                entry.bug = object;
            }
            place(*object, scale, sprite);
            drawn += sprite.view != nullptr;
            ++n;
        }
        listing.drawn = drawn;
        SceneSprite* out = listing.room;
        if (drawn > listing.roomSize) {
            listing.sprites.resize(drawn);
            out = listing.sprites.data();
        } else if (listing.atEnd) {
            out += listing.roomSize - drawn;
        }
        listing.written = out;
        for (ViewMark& mark : listing.marks) {
            mark = ViewMark{};
        }
        auto take = [&](const SceneSprite& sprite) {
            if (sprite.view != nullptr) {
                ViewMark& mark = listing.marks[sprite.view - views];
                mark.drawn = true;
                mark.tint = sprite.tint;
                mark.frameIndex = sprite.frameIndex;
                *out++ = sprite;
            }
        };
        const RankedIndex* order = n >= 64 ? RankOrder(listing.listed.data(), n) : nullptr;
        if (order != nullptr) {
            for (size_t i = 0; i < n; ++i) {
                const uint32_t k = order[i].index;
                Put(drawList, i, listing.listed[k]);
                take(listing.placed[k]);
            }
            return;
        }
        // Ties, NaN or a short list: the exchange sort's order, each object
        // placed again as it comes (to the same place).
        for (size_t i = 0; i < n; ++i) {
            Put(drawList, i, listing.listed[i]);
        }
        ExchangeSort(drawList.data(), n);
        for (size_t i = 0; i < n; ++i) {
            SceneSprite sprite{};
            Object* object;
            if constexpr (std::is_same_v<Object, Plant>) {
                object = drawList[i].plant;
            } else {
                object = drawList[i].bug;
            }
            place(*object, DrawnScale(object->shownEnergy), sprite);
            take(sprite);
        }
    } catch (...) {
        listing.failure = std::current_exception();
    }
}

// ListScene on a pool of several threads: the plants on one thread and the
// bugs on another, each listed, placed and sorted there, their sprites written
// straight into the frame's list (the plants' from its start, the bugs' up to
// the end of the room the populations' counts give). What the sprites leave in
// the views is set afterwards, plants first, from the last sprite of each.
void ListSceneOnPool(World& world, int width, int height, const SpriteSizes& sizes,
                     SpriteView* plantViews, SpriteView* bugViews, std::vector<SceneSprite>& sprites,
                     FramePool& pool)
{
    const double w = width;
    const double h = height;
    const bool filtered = world.settings.filterGraphics != 0;
    thread_local PopulationListing plantListing;
    thread_local PopulationListing bugListing;
    PopulationListing& plants = plantListing;  // the workers' own would be others
    PopulationListing& bugs = bugListing;
    const size_t plantRoom = static_cast<size_t>(std::max(world.PlantCount(), 0));
    const size_t bugRoom = static_cast<size_t>(std::max(world.BugCount(), 0));
    sprites.resize(plantRoom + bugRoom);
    plants.room = sprites.data();
    plants.roomSize = plantRoom;
    plants.atEnd = false;
    bugs.room = sprites.data() + plantRoom;
    bugs.roomSize = bugRoom;
    bugs.atEnd = true;
    plants.failure = nullptr;
    bugs.failure = nullptr;
    // The bugs, as a rule the more work, on the calling thread, which starts
    // at once; the plants on a worker, the only one woken. That worker first
    // rouses the others for the drawing that follows (FramePool::Rouse): they
    // take about as long to wake, one calling the next, as the listing and
    // the drawing's set-up take.
    pool.Run(2, [&](int k, int) {
        if (k == 1) {
            pool.Rouse(kRouseForDrawing);
            ListPopulation(
                world.PlantHead(), world.plantDrawList, plantViews, plants,
                [&](const Plant& plant, double scale) { return PlantKey(plant, scale, h, sizes); },
                [&](const Plant& plant, double scale, SceneSprite& sprite) {
                    Rect rect;
                    const int32_t slot =
                        PlacePlant(plant, scale, w, h, sizes, plantViews != nullptr, rect);
                    if (slot >= 0) {
                        SetSprite(sprite, &plantViews[slot], rect, plantViews[slot].frameIndex,
                                  TintOf(plant.tint), static_cast<uint32_t>(plant.id));
                    } else {
                        SetSprite(sprite, nullptr, Rect{}, 0, 0, 0);
                    }
                });
        } else if (k == 0) {
            ListPopulation(
                world.BugHead(), world.bugDrawList, bugViews, bugs,
                [&](const Bug& bug, double scale) { return BugKey(bug, scale, h, sizes); },
                [&](Bug& bug, double scale, SceneSprite& sprite) {
                    const int32_t slot = PlaceBug(bug, scale, w, h, sizes, bugViews != nullptr);
                    if (slot >= 0) {
                        SetSprite(sprite, &bugViews[slot], bug.screenRect, bug.animFrame, BugTint(bug),
                                  kSceneBugOwner | static_cast<uint32_t>(bug.id));
                    } else {
                        SetSprite(sprite, nullptr, Rect{}, 0, 0, 0);
                    }
                });
        }
    });
    for (PopulationListing* listing : {&plants, &bugs}) {
        if (listing->failure) {
            std::rethrow_exception(listing->failure);
        }
    }
    // The bugs' sprites follow the plants'. When the counts were right and
    // every object is drawn, they already do.
    const SceneSprite* plantsAt = plants.written;
    const SceneSprite* bugsAt = bugs.written;
    if (plantsAt == sprites.data() && bugsAt == sprites.data() + plantRoom + bugRoom - bugs.drawn) {
        if (plants.drawn + bugs.drawn < plantRoom + bugRoom) {
            std::copy(bugsAt, bugsAt + bugs.drawn, sprites.begin() + static_cast<ptrdiff_t>(plants.drawn));
        }
        sprites.resize(plants.drawn + bugs.drawn);
    } else {
        // A count that was wrong: either population's sprites may be out of
        // the room.
        std::vector<SceneSprite> plantPart(plantsAt, plantsAt + plants.drawn);
        std::vector<SceneSprite> bugPart(bugsAt, bugsAt + bugs.drawn);
        sprites = std::move(plantPart);
        sprites.insert(sprites.end(), bugPart.begin(), bugPart.end());
    }
    for (int k = 0; k < kThemeSheetCount; ++k) {
        if (plants.marks[k].drawn && filtered) {
            plantViews[k].tint = plants.marks[k].tint;
        }
    }
    for (int k = 0; k < 24; ++k) {
        if (bugs.marks[k].drawn) {
            bugViews[k].frameIndex = bugs.marks[k].frameIndex;
            if (filtered) {
                bugViews[k].tint = bugs.marks[k].tint;
            }
        }
    }
}

}  // namespace

void ListScene(World& world, int width, int height, const SpriteSizes& sizes,
               SpriteView* plantViews, SpriteView* bugViews, std::vector<SceneSprite>& sprites,
               FramePool* pool)
{
    if (pool != nullptr && pool->Threads() > 1 &&
        int64_t{world.PlantCount()} + world.BugCount() >= kPoolSprites) {
        ListSceneOnPool(world, width, height, sizes, plantViews, bugViews, sprites, *pool);
        return;
    }
    const double w = width;
    const double h = height;
    const bool filtered = world.settings.filterGraphics != 0;
    sprites.clear();
    // What a drawing would leave in the view goes there as it is listed: the
    // frame index, and the tint for DrawFiltered.
    auto draw = [&](SpriteView& view, const Rect& rect, uint8_t tint, uint64_t owner) {
        if (filtered) {
            view.tint = tint;
        }
        sprites.push_back(SceneSprite{&view, rect, view.frameIndex, tint, owner});
    };

    const size_t plants = ListPlants(world, h, sizes);
    const size_t bugs = ListBugs(world, h, sizes);

    for (size_t i = 0; i < plants; ++i) {
        const Plant& plant = *world.plantDrawList[i].plant;
        Rect rect;
        const int32_t k =
            PlacePlant(plant, DrawnScale(plant.shownEnergy), w, h, sizes, plantViews != nullptr, rect);
        if (k >= 0) {
            draw(plantViews[k], rect, TintOf(plant.tint), static_cast<uint32_t>(plant.id));
        }
    }

    for (size_t i = 0; i < bugs; ++i) {
        Bug& bug = *world.bugDrawList[i].bug;
        const int32_t k = PlaceBug(bug, DrawnScale(bug.shownEnergy), w, h, sizes, bugViews != nullptr);
        if (k >= 0) {
            SpriteView& view = bugViews[k];
            view.frameIndex = bug.animFrame;
            draw(view, bug.screenRect, BugTint(bug), kSceneBugOwner | static_cast<uint32_t>(bug.id));
        }
    }
}

void DrawScene(const std::vector<SceneSprite>& sprites, ZOvo& output, bool filtered, FramePool* pool,
               const Rect* clips, size_t clipCount)
{
    if (clips == nullptr) {
        DrawInBands(sprites, output, filtered, pool);
        return;
    }
    output.Access();
    const DrawTarget whole = WholeTarget(output);
    if (whole.bits != nullptr) {
        // Each rectangle draws, in order, the sprites that reach into it,
        // clipped to it; the rectangles do not overlap, so they may be drawn
        // on several threads at once.
        auto drawClip = [&](const Rect& clip) {
            DrawTarget part = whole;
            part.firstRow = std::max(clip.top, 0);
            part.endRow = std::min(clip.bottom, whole.height);
            part.firstColumn = std::max(clip.left, 0);
            part.endColumn = std::min(clip.right, whole.width);
            if (part.firstRow >= part.endRow || part.firstColumn >= part.endColumn) {
                return;
            }
            for (const SceneSprite& c : sprites) {
                if (c.rect.bottom > part.firstRow && c.rect.top < part.endRow &&
                    c.rect.right > part.firstColumn && c.rect.left < part.endColumn) {
                    DrawSpriteRows(*c.view, c.frameIndex, part, c.rect, c.tint, filtered);
                }
            }
        };
        int64_t area = 0;
        for (size_t i = 0; i < clipCount; ++i) {
            area += int64_t{clips[i].right - clips[i].left} * (clips[i].bottom - clips[i].top);
        }
        // Waking the workers costs more than a few small rectangles do.
        constexpr int64_t kPoolArea = 1 << 16;
        if (pool != nullptr && pool->Threads() > 1 && clipCount > 1 && area >= kPoolArea) {
            pool->ForEachBand(static_cast<int64_t>(clipCount), 1, [&](int64_t first, int64_t end) {
                for (int64_t i = first; i < end; ++i) {
                    drawClip(clips[i]);
                }
            });
        } else {
            for (size_t i = 0; i < clipCount; ++i) {
                drawClip(clips[i]);
            }
        }
    }
    output.EndAccess();
}

void RenderWorld(World& world, ZOvo& output, int width, int height, const SpriteSizes& sizes,
                 SpriteView* plantViews, SpriteView* bugViews, FramePool* pool)
{
    thread_local std::vector<SceneSprite> sprites;
    ListScene(world, width, height, sizes, plantViews, bugViews, sprites, pool);
    DrawScene(sprites, output, world.settings.filterGraphics != 0, pool, nullptr, 0);
}

namespace {

// An access session of each surface; false, with neither left open, when
// either refuses one (a refused session on a created surface was still
// counted, so it is closed).
bool AccessBoth(ZOvo& background, ZOvo& output)
{
    auto close = [](ZOvo& surface) {
        if (surface.state == ZOvo::Created) {
            surface.EndAccess();
        }
    };
    if (!background.Access()) {
        close(background);
        return false;
    }
    if (!output.Access()) {
        close(output);
        background.EndAccess();
        return false;
    }
    return true;
}

// What the restore reads of the two surfaces once both sessions are open.
struct OpenSurfaces {
    DrawTarget background;
    DrawTarget output;
    // Both surfaces are meant to be alike; if they are not, copying with the
    // background's pitch would write past the output, so nothing is copied
    // and the restore fails.
    bool alike;
};

OpenSurfaces LookAtBoth(ZOvo& background, ZOvo& output)
{
    OpenSurfaces open{WholeTarget(background), WholeTarget(output), false};
    const DrawTarget& from = open.background;
    const DrawTarget& to = open.output;
    open.alike = from.bits != nullptr && to.bits != nullptr && to.height == from.height &&
                 to.width == from.width && to.pitch == from.pitch;
    return open;
}

}  // namespace

bool RestoreBackground(ZOvo& background, ZOvo& output, const Rect& area, int32_t bytesPerPixel,
                       FramePool* pool)
{
    if (!AccessBoth(background, output)) {
        return false;
    }
    const OpenSurfaces open = LookAtBoth(background, output);
    const int64_t h = open.background.height;
    const int64_t w = open.background.width;
    const int64_t pitch = open.background.pitch;
    const uint8_t* from = open.background.bits;
    uint8_t* to = open.output.bits;
    const bool alike = open.alike;
    int64_t left = area.left;
    int64_t right = area.right;
    int64_t storedTop = h - area.bottom;
    int64_t storedBottom = h - area.top;
    if (left < 0) {
        left = 0;
    }
    if (right > w) {
        right = w;
    }
    if (storedTop < 0) {
        storedTop = 0;
    }
    if (storedBottom > h) {
        storedBottom = h;
    }
    int64_t offset = left * bytesPerPixel;
    int64_t span = (right - left) * bytesPerPixel;
    if (offset + span > pitch) {
        span = pitch - offset;  // a pixel size that does not match the surface
    }
    if (alike && bytesPerPixel > 0 && span > 0 && storedBottom > storedTop) {
        if (pool != nullptr && pool->Threads() > 1) {
            // The same rows, in bands shared out among the threads.
            const int64_t rows = storedBottom - storedTop;
            pool->ForEachBand(rows, pool->BandRows(rows), [&](int64_t first, int64_t end) {
                CopyRows(from, to, pitch, offset, span, storedTop + first, storedTop + end);
            });
        } else {
            CopyRows(from, to, pitch, offset, span, storedTop, storedBottom);
        }
    }
    background.EndAccess();
    output.EndAccess();
    return alike;
}

bool ComposeScene(const std::vector<SceneSprite>& sprites, ZOvo& background, ZOvo& output,
                  const Rect& area, int32_t bytesPerPixel, bool filtered, FramePool* pool)
{
    auto restoreThenDraw = [&] {
        if (!RestoreBackground(background, output, area, bytesPerPixel, pool)) {
            return false;
        }
        DrawScene(sprites, output, filtered, pool, nullptr, 0);
        return true;
    };
    if (bytesPerPixel <= 0) {
        return restoreThenDraw();
    }
    // The checks of RestoreBackground, with both sessions open; the drawing
    // opens its own session of the output.
    if (!AccessBoth(background, output)) {
        return false;
    }
    const OpenSurfaces open = LookAtBoth(background, output);
    const bool everywhere = area.left <= 0 && area.top <= 0 && area.right >= open.background.width &&
                            area.bottom >= open.background.height;
    output.EndAccess();
    if (!open.alike) {
        background.EndAccess();
        return false;
    }
    if (!everywhere) {
        background.EndAccess();
        return restoreThenDraw();
    }
    // The whole of every row, as RestoreBackground copies it (up to the
    // pitch if the pixel size does not match the surface).
    BandRestore restore;
    restore.from = open.background.bits;
    restore.span = std::min(int64_t{open.background.width} * bytesPerPixel, open.background.pitch);
    DrawInBands(sprites, output, filtered, pool, &restore);
    background.EndAccess();
    return true;
}

bool ComposeWorld(World& world, ZOvo& background, ZOvo& output, int width, int height,
                  const SpriteSizes& sizes, SpriteView* plantViews, SpriteView* bugViews,
                  FramePool* pool)
{
    thread_local std::vector<SceneSprite> sprites;
    ListScene(world, width, height, sizes, plantViews, bugViews, sprites, pool);
    return ComposeScene(sprites, background, output, Rect{0, 0, width, height},
                        (background.GetBitDepth() + 1) / 8, world.settings.filterGraphics != 0, pool);
}

void DrawSceneInOrder(const std::vector<SceneSprite>& sprites, ZOvo& output, bool filtered)
{
    output.Access();
    const DrawTarget whole = WholeTarget(output);
    if (whole.bits != nullptr) {
        for (const SceneSprite& c : sprites) {
            DrawSpriteRows(*c.view, c.frameIndex, whole, c.rect, c.tint, filtered);
        }
    }
    output.EndAccess();
}

// Sprites worked out once and drawn from the result.
//
// Everything a destination pixel becomes, except for the destination's own
// bytes, follows from the frame's pixels, the palette, the destination size,
// the clipping and the tint. A steady scene draws the same plants at the same
// sizes frame after frame, and bugs change size only now and then, so the
// sheet keeps, per such drawing, what each destination pixel needs: nothing
// at all where the sprite is transparent, a colour where it covers the
// surface, a halving under a shadow, and for a filtered edge the tinted
// sprite part with two multipliers for the background part. A frame then
// does a few integer operations per covered pixel and none elsewhere.
//
// The filtered background part of a kept blend is worked out per frame from
// the box's counts, by the kernels' one formula (BackgroundPart); the sprite
// part, which does not depend on the destination, is kept.

#include "gfx/SpriteCache.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "gfx/SpriteView.h"
#include "pictures/Image.h"

namespace sprite {

namespace {

// What one sheet, and all sheets together, may keep; when a new drawing would
// pass either, everything else the sheet kept is dropped. A steady scene keeps
// well under a fifth of a MiB per sheet.
constexpr size_t kCacheBytesPerSheet = size_t{256} << 10;
constexpr size_t kCacheBytesInAll = size_t{4} << 20;
// Each thread keeps its own work per sheet (SheetCaches below); only this
// total is shared.
std::atomic<size_t> keptBytesInAll{0};

// What the kept work depends on: the kernels' sampling (every field they
// read of the sheet and the clipped destination), the tint, filtered or not.
struct CacheKey {
    Sampling sampling;
    uint32_t tint = 0;
    bool filtered = false;
    bool operator==(const CacheKey&) const = default;
};

// FNV-1a steps over the fields that tell drawings apart most often; a field
// left out only makes equal hashes likelier, never a wrong match.
constexpr uint64_t kHashStart = 14695981039346656037u;
constexpr uint64_t kHashPrime = 1099511628211u;

uint64_t HashKey(const CacheKey& k)
{
    const Sampling& f = k.sampling;
    const uint64_t parts[] = {reinterpret_cast<uintptr_t>(f.pixels),
                              std::bit_cast<uint64_t>(f.sx0),
                              std::bit_cast<uint64_t>(f.sy),
                              std::bit_cast<uint64_t>(f.xStep),
                              std::bit_cast<uint64_t>(f.yStep),
                              static_cast<uint64_t>(f.frameBase),
                              (uint64_t{static_cast<uint32_t>(f.width)} << 32) |
                                  static_cast<uint32_t>(f.height),
                              (uint64_t{k.tint} << 1) | (k.filtered ? 1u : 0u)};
    uint64_t h = kHashStart;
    for (uint64_t p : parts) {
        h = (h ^ p) * kHashPrime;
        h ^= h >> 29;
    }
    return h;
}

enum EntryState { kSeen, kReady, kUnusable };

// A set-up is worked out once it has been seen this many times. A sheet whose
// kept work overflows (a crowd of sprites of many sizes and tints, more than it
// may keep) asks for twice as many sightings from then on, up to the limit, so
// that it does not spend every frame working out what it then drops.
constexpr uint32_t kFirstSightings = 2;
constexpr uint32_t kMostSightings = 64;

struct CacheEntry {
    CacheKey key;
    uint64_t hash = 0;
    EntryState state = kSeen;
    uint32_t sightings = 1;
    // The sheet bytes the entry was made from (every frame row, the columns
    // lo..hi its drawing reads), compared before each use: a picture changed
    // in place, without a load, is never drawn from old work.
    int32_t columnLo = 0;
    int32_t columnHi = -1;
    std::vector<uint8_t> source;
    std::vector<uint32_t> rowStart;  // height + 1 indices into runs
    std::vector<Run> runs;
    std::vector<uint32_t> data;

    size_t Bytes() const
    {
        return sizeof *this + source.capacity() + rowStart.capacity() * sizeof(uint32_t) +
               runs.capacity() * sizeof(Run) + data.capacity() * sizeof(uint32_t);
    }
};

// What one thread keeps for one sheet.
struct SpriteDrawCache {
    uint8_t palette[1024];
    bool hasPalette = false;
    std::vector<std::unique_ptr<CacheEntry>> entries;
    size_t bytes = 0;
    uint32_t sightingsNeeded = kFirstSightings;

    ~SpriteDrawCache() { Clear(); }

    bool Fits(size_t more) const
    {
        return bytes + more <= kCacheBytesPerSheet &&
               keptBytesInAll.load(std::memory_order_relaxed) + more <= kCacheBytesInAll;
    }
    void Add(size_t more)
    {
        bytes += more;
        keptBytesInAll.fetch_add(more, std::memory_order_relaxed);
    }
    void Remove(size_t less)
    {
        bytes -= less;
        keptBytesInAll.fetch_sub(less, std::memory_order_relaxed);
    }

    void Overflowed()
    {
        if (sightingsNeeded < kMostSightings) {
            sightingsNeeded *= 2;
        }
    }

    void Clear()
    {
        entries.clear();
        Remove(bytes);
    }
};

// The sheets a thread draws and the work it keeps for each, keyed by the
// sheet. A sheet whose picture memory is not the one its work was made from
// (every load and every release replaces it) starts afresh, so nothing a
// sheet kept outlives its picture by design; the source and palette checks
// below make sure of it where an allocator hands the same memory out again.
// A thread keeps work for at most kKeptSheets sheets (a saver draws 48): the
// one drawn least recently makes room, so sheets that are gone give their
// share back. Being the thread's own, the work needs no lock.
constexpr size_t kKeptSheets = 64;

// The largest filter box kept work holds: its counts fit 16 bits each, and
// the one quotient (BoxDivisor) is exact for it.
constexpr uint32_t kKeptBox = kFastBox;
static_assert(kKeptBox < (1u << 16));

class SheetCaches {
public:
    SpriteDrawCache& For(const Image& sheet)
    {
        ++clock_;
        Slot* slot = nullptr;
        for (Slot& s : slots_) {
            if (s.sheet == &sheet) {
                slot = &s;
                break;
            }
        }
        if (slot == nullptr) {
            if (slots_.size() < kKeptSheets) {
                slot = &slots_.emplace_back();
            } else {
                slot = &slots_.front();
                for (Slot& s : slots_) {
                    if (s.lastUse < slot->lastUse) {
                        slot = &s;
                    }
                }
            }
            slot->sheet = &sheet;
            slot->cache.reset();
        }
        if (slot->cache == nullptr || slot->pixels != sheet.pixels ||
            slot->header != sheet.header || slot->palette != sheet.palette) {
            slot->cache = std::make_unique<SpriteDrawCache>();
            slot->pixels = sheet.pixels;
            slot->header = sheet.header;
            slot->palette = sheet.palette;
        }
        slot->lastUse = clock_;
        return *slot->cache;
    }

private:
    struct Slot {
        const Image* sheet = nullptr;
        const uint8_t* pixels = nullptr;
        const BitmapInfoHeader* header = nullptr;
        const uint8_t* palette = nullptr;
        uint64_t lastUse = 0;
        std::unique_ptr<SpriteDrawCache> cache;
    };
    std::vector<Slot> slots_;
    uint64_t clock_ = 0;
};

thread_local SheetCaches sheetCaches;

bool SourceMatches(const Frame& f, const CacheEntry& e)
{
    const size_t span = static_cast<size_t>(e.columnHi - e.columnLo + 1);
    const uint8_t* kept = e.source.data();
    const uint8_t* first = SourceRow(f, 0) + e.columnLo;
    const uint8_t* last = SourceRow(f, f.lastFrameRow) + e.columnLo;
    if (span == static_cast<size_t>(f.rowBytes) &&
        last - first == static_cast<ptrdiff_t>(f.lastFrameRow) * f.rowBytes) {
        // Whole sheet rows one after another (a sheet of one frame): one block.
        return std::memcmp(kept, first, e.source.size()) == 0;
    }
    for (int32_t r = 0; r <= f.lastFrameRow; ++r, kept += span) {
        if (std::memcmp(kept, SourceRow(f, r) + e.columnLo, span) != 0) {
            return false;
        }
    }
    return true;
}

// Appends column j's kind to the row's runs (consecutive columns of one kind
// form one run).
inline void AddColumn(CacheEntry& e, size_t rowFirstRun, int32_t j, int32_t kind)
{
    if (e.runs.size() > rowFirstRun) {
        Run& last = e.runs.back();
        if (last.kind == kind && last.x + last.n == j) {
            ++last.n;
            return;
        }
    }
    e.runs.push_back(Run{j, 1, kind, static_cast<uint32_t>(e.data.size())});
}

// Draw's work: per destination pixel, keep, halve or a tinted colour.
bool BuildDrawEntry(CacheEntry& e, const Frame& f, const int32_t* column, const uint32_t* colour)
{
    e.columnLo = column[0];
    e.columnHi = column[f.width - 1];
    e.rowStart.assign(static_cast<size_t>(f.height) + 1, 0);
    double sy = f.sy;
    for (int32_t i = 0; i < f.height; ++i) {
        e.rowStart[i] = static_cast<uint32_t>(e.runs.size());
        const size_t first = e.runs.size();
        const uint8_t* source = SourceRow(f, TruncInto(sy + 0.5, f.lastFrameRow));
        for (int32_t j = 0; j < f.width; ++j) {
            const uint8_t p = source[column[j]];
            if (p == TransparentIndex) {
                continue;
            }
            if (p == ShadowIndex) {
                AddColumn(e, first, j, kHalve);
            } else {
                AddColumn(e, first, j, kSolid);
                e.data.push_back(colour[p]);
            }
        }
        sy += f.yStep;
    }
    e.rowStart[f.height] = static_cast<uint32_t>(e.runs.size());
    return true;
}

// DrawFiltered's work, by the kernels' box sums; false for a box too large
// for the counts kept (16 bits each).
bool BuildFilteredEntry(CacheEntry& e, const Frame& f, const int32_t* edge, const uint8_t* tintRow)
{
    e.columnLo = edge[0];
    e.columnHi = edge[f.width];
    e.rowStart.assign(static_cast<size_t>(f.height) + 1, 0);
    const BoxSource box = MakeBoxSource(f);
    double sy = f.sy;
    for (int32_t i = 0; i < f.height; ++i, sy += f.yStep) {
        e.rowStart[i] = static_cast<uint32_t>(e.runs.size());
        const size_t first = e.runs.size();
        const int32_t y0 = TruncInto(sy, f.lastFrameRow);
        const int32_t y1 = TruncInto(sy + f.yStep, f.lastFrameRow);
        for (int32_t j = 0; j < f.width; ++j) {
            const int32_t x0 = edge[j];
            const int32_t x1 = edge[j + 1];
            if (uint64_t{static_cast<uint32_t>(y1 - y0 + 1)} * static_cast<uint32_t>(x1 - x0 + 1) >
                kKeptBox) {
                return false;
            }
            const BoxSums s = SumBox(box, x0, x1, y0, y1);
            if (s.OnlyClear()) {
                continue;
            }
            if (s.OnlyShadow()) {
                AddColumn(e, first, j, kHalve);
                continue;
            }
            const BoxDivisor total(s.Total());
            const uint32_t sprite = SpritePart(s.colour[0], s.sprite, total, tintRow) |
                                    (SpritePart(s.colour[1], s.sprite, total, tintRow) << 8) |
                                    (SpritePart(s.colour[2], s.sprite, total, tintRow) << 16);
            if (s.OnlySprite()) {
                AddColumn(e, first, j, kSolid);
                e.data.push_back(sprite);
                continue;
            }
            AddColumn(e, first, j, kBlend);
            e.data.push_back(sprite);
            e.data.push_back(static_cast<uint32_t>(s.clear | (s.shadow << 16)));
            // At least two pixels (of two kinds), at most kKeptBox.
            e.data.push_back(total.Reciprocal());
        }
    }
    e.rowStart[f.height] = static_cast<uint32_t>(e.runs.size());
    return true;
}

// Fills the entry's runs, data and the columns its drawing reads (columnLo,
// columnHi); false when the set-up cannot be kept.
bool Build(CacheEntry& e, const Frame& f, uint8_t tint, bool filtered)
{
    const uint8_t* tintRow = tintRows.data() + tint * 256;
    if (filtered) {
        return BuildFilteredEntry(e, f, SourceColumns(f, 0.0, 1).data(), tintRow);
    }
    uint32_t colour[256];
    BuildColours(colour, f.palette, tintRow);
    return BuildDrawEntry(e, f, SourceColumns(f, 0.5, 0).data(), colour);
}

// The sheet's entry for this drawing, ready to draw from, or null when the
// drawing is to be done directly: until a set-up has been seen often enough
// (one that never recurs costs next to nothing to remember), when it cannot be
// kept, or when the work would not fit.
CacheEntry* CachedSprite(const Image& sheet, const Frame& f, uint8_t tint, bool filtered)
{
    SpriteDrawCache& cache = sheetCaches.For(sheet);
    if (!cache.hasPalette || std::memcmp(cache.palette, f.palette, sizeof cache.palette) != 0) {
        cache.Clear();
        std::memcpy(cache.palette, f.palette, sizeof cache.palette);
        cache.hasPalette = true;
    }
    const CacheKey key{f, tint, filtered};
    const uint64_t hash = HashKey(key);
    CacheEntry* entry = nullptr;
    for (const std::unique_ptr<CacheEntry>& e : cache.entries) {
        if (e->hash == hash && e->key == key) {
            entry = e.get();
            break;
        }
    }
    if (entry == nullptr) {
        auto fresh = std::make_unique<CacheEntry>();
        fresh->key = key;
        fresh->hash = hash;
        if (!cache.Fits(fresh->Bytes())) {
            cache.Clear();
            cache.Overflowed();
        }
        cache.Add(fresh->Bytes());
        cache.entries.push_back(std::move(fresh));
        return nullptr;
    }
    if (entry->state == kUnusable) {
        return nullptr;
    }
    if (entry->state == kReady) {
        if (SourceMatches(f, *entry)) {
            return entry;
        }
        // The picture changed under the sheet: nothing it kept is of use.
        cache.Clear();
        return nullptr;
    }
    if (++entry->sightings < cache.sightingsNeeded) {
        return nullptr;
    }
    // Seen often enough: worth the work now.
    const size_t before = entry->Bytes();
    const bool fits = uint64_t{static_cast<uint32_t>(f.width)} * static_cast<uint32_t>(f.height) *
                          4 * sizeof(uint32_t) <
                      kCacheBytesPerSheet;
    const bool built = fits && Build(*entry, f, tint, filtered) && entry->columnLo <= entry->columnHi;
    const size_t span = built ? static_cast<size_t>(entry->columnHi - entry->columnLo + 1) : 0;
    const size_t sourceBytes = span * (static_cast<size_t>(f.lastFrameRow) + 1);
    auto unusable = [&] {
        std::vector<Run>().swap(entry->runs);
        std::vector<uint32_t>().swap(entry->data);
        std::vector<uint32_t>().swap(entry->rowStart);
        std::vector<uint8_t>().swap(entry->source);
        entry->state = kUnusable;
        cache.Remove(before);
        cache.Add(entry->Bytes());
        return nullptr;
    };
    if (!built || sourceBytes >= kCacheBytesPerSheet) {
        return unusable();
    }
    entry->source.resize(sourceBytes);
    for (int32_t r = 0; r <= f.lastFrameRow; ++r) {
        std::memcpy(entry->source.data() + static_cast<size_t>(r) * span,
                    SourceRow(f, r) + entry->columnLo, span);
    }
    entry->runs.shrink_to_fit();
    entry->data.shrink_to_fit();
    const size_t after = entry->Bytes();
    if (after > kCacheBytesPerSheet / 2) {
        // More than a sheet should give to one drawing (runs of alternating
        // kinds): always drawn directly.
        return unusable();
    }
    entry->state = kReady;
    cache.Remove(before);
    if (!cache.Fits(after)) {
        // Full: drop everything else the sheet kept.
        cache.Overflowed();
        for (std::unique_ptr<CacheEntry>& e : cache.entries) {
            if (e.get() == entry) {
                std::unique_ptr<CacheEntry> keep = std::move(e);
                cache.Clear();
                cache.entries.push_back(std::move(keep));
                break;
            }
        }
    }
    cache.Add(after);
    return entry;
}

}  // namespace

bool FindKept(const Image& sheet, const Frame& f, uint8_t tint, bool filtered, KeptSprite& kept)
{
    const CacheEntry* entry = CachedSprite(sheet, f, tint, filtered);
    if (entry == nullptr) {
        return false;
    }
    kept.runs = entry->runs.data();
    kept.data = entry->data.data();
    kept.rowStart = entry->rowStart.data();
    return true;
}

}  // namespace sprite

#include "gfx/TintedPalettes.h"

#include <cstring>
#include <new>

#include "gfx/SpriteKernels.h"

namespace sprite {

namespace {

constexpr size_t kPaletteBytes = 1024;
constexpr size_t kTableBytes = 256 * sizeof(uint32_t);

std::atomic<uint64_t> nextId{1};

// The thread's SameSheets scope now, 0 outside one; each scope has a number
// of its own.
thread_local uint64_t sameSheets = 0;
thread_local uint64_t lastSameSheets = 0;

}  // namespace

TintedPalettes::SameSheets::SameSheets() { sameSheets = ++lastSameSheets; }

TintedPalettes::SameSheets::~SameSheets() { sameSheets = 0; }

// One palette's bytes, copied when first seen and never changed, and its
// tables by tint, each made once and then only read.
struct TintedPalettes::Slot {
    uint8_t bytes[kPaletteBytes];
    std::atomic<const uint32_t*> tables[256] = {};
};

TintedPalettes::TintedPalettes(size_t palettes, size_t bytes)
    : id_(nextId.fetch_add(1, std::memory_order_relaxed)), mostPalettes_(palettes), mostBytes_(bytes)
{
    slots_.reserve(palettes);
}

TintedPalettes::~TintedPalettes()
{
    for (const std::unique_ptr<Slot>& slot : slots_) {
        for (std::atomic<const uint32_t*>& table : slot->tables) {
            delete[] table.load(std::memory_order_relaxed);
        }
    }
}

TintedPalettes& TintedPalettes::Shared()
{
    // A crowd of the long run uses about 2,000 tables (2 MiB).
    static TintedPalettes* shared = new TintedPalettes(256, size_t{4} << 20);
    return *shared;
}

TintedPalettes::Slot* TintedPalettes::SlotFor(const uint8_t* palette)
{
    // The palettes a thread drew from last, by place: found again without the
    // lock, and still compared byte for byte. A palette is looked for in the
    // few entries from one its place picks, not in all of them (a crowd draws
    // from a few dozen palettes, each sprite from one).
    struct Recent {
        uint64_t owner = 0;
        const uint8_t* palette = nullptr;
        Slot* slot = nullptr;
        uint64_t compared = 0;  // in this SameSheets scope
    };
    constexpr size_t kRecent = 64;
    constexpr size_t kLooks = 4;
    thread_local Recent recent[kRecent];
    thread_local size_t nextLook = 0;
    const uint64_t mixed = (uint64_t{reinterpret_cast<uintptr_t>(palette)} >> 6) * 0x9E3779B97F4A7C15u;
    const size_t home = static_cast<size_t>(mixed >> 40);
    for (size_t k = 0; k < kLooks; ++k) {
        Recent& r = recent[(home + k) % kRecent];
        if (r.owner == id_ && r.palette == palette) {
            if (sameSheets != 0 && r.compared == sameSheets) {
                return r.slot;
            }
            if (std::memcmp(r.slot->bytes, palette, kPaletteBytes) == 0) {
                r.compared = sameSheets;
                return r.slot;
            }
            r.owner = 0;  // changed in place: looked for again below
            break;
        }
    }
    Slot* found = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::unique_ptr<Slot>& slot : slots_) {
            if (std::memcmp(slot->bytes, palette, kPaletteBytes) == 0) {
                found = slot.get();
                break;
            }
        }
        if (found == nullptr) {
            if (slots_.size() >= mostPalettes_) {
                return nullptr;
            }
            // Room for every slot was reserved: only the slot itself is
            // allocated, and without it there is just no table.
            std::unique_ptr<Slot> slot(new (std::nothrow) Slot);
            if (slot == nullptr) {
                return nullptr;
            }
            std::memcpy(slot->bytes, palette, kPaletteBytes);
            found = slot.get();
            slots_.push_back(std::move(slot));
        }
    }
    // In the first of its entries that is free, else in each of them in turn.
    size_t put = (home + nextLook++ % kLooks) % kRecent;
    for (size_t k = 0; k < kLooks; ++k) {
        if (recent[(home + k) % kRecent].owner == 0) {
            put = (home + k) % kRecent;
            break;
        }
    }
    recent[put] = Recent{id_, palette, found, sameSheets};
    return found;
}

const uint32_t* TintedPalettes::Find(const uint8_t* palette, uint8_t tint)
{
    Slot* slot = SlotFor(palette);
    if (slot == nullptr) {
        return nullptr;
    }
    std::atomic<const uint32_t*>& place = slot->tables[tint];
    if (const uint32_t* table = place.load(std::memory_order_acquire); table != nullptr) {
        return table;
    }
    if (tableBytes_.fetch_add(kTableBytes, std::memory_order_relaxed) + kTableBytes > mostBytes_) {
        tableBytes_.fetch_sub(kTableBytes, std::memory_order_relaxed);
        return nullptr;
    }
    // Made from the slot's copy, which is what every later use compares with.
    auto* made = new (std::nothrow) uint32_t[256];
    if (made == nullptr) {
        tableBytes_.fetch_sub(kTableBytes, std::memory_order_relaxed);
        return nullptr;
    }
    BuildColours(made, slot->bytes, tintRows.data() + size_t{tint} * 256);
    const uint32_t* expected = nullptr;
    if (!place.compare_exchange_strong(expected, made, std::memory_order_acq_rel, std::memory_order_acquire)) {
        // Another thread made it first: its table is the same.
        delete[] made;
        tableBytes_.fetch_sub(kTableBytes, std::memory_order_relaxed);
        return expected;
    }
    return made;
}

}  // namespace sprite

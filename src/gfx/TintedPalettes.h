// The tinted colours of a sheet's palette for one tint, kept for every
// thread to draw from: a crowd draws thousands of sprites a frame, and over a
// pixel the front-to-back drawing looks up its colour by three palette reads
// and three tint reads unless one table holds the answer.
//
// A crowd's sprites come from a few dozen palettes in a few hundred tints,
// each pair seen frame after frame, so the tables are kept as long as the
// program runs, up to a limit; past it a drawing gets none and works its
// colours out per pixel, with the same result. Each table is made from a
// copy of the palette's bytes, and the palette is compared with that copy
// before each use: a palette changed in place, or a new one where an old one
// lay, never gets another's colours.
//
// Internal to the drawing code.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace sprite {

class TintedPalettes {
public:
    // At most `palettes` different palettes, and tables of at most `bytes`
    // in all.
    TintedPalettes(size_t palettes, size_t bytes);
    ~TintedPalettes();
    TintedPalettes(const TintedPalettes&) = delete;
    TintedPalettes& operator=(const TintedPalettes&) = delete;

    // The one every drawing uses; never destroyed, so that a drawing thread
    // still running at exit finds it.
    static TintedPalettes& Shared();

    // The 256 colours BuildColours gives for the 1,024 palette bytes at
    // palette and the tint; null when the limits are reached (or the memory
    // for a table is not there). Any thread; never throws; the table stays
    // valid as long as this object.
    const uint32_t* Find(const uint8_t* palette, uint8_t tint);

    // While one lives on a thread, a palette that thread has compared once is
    // not compared again: for the bands one thread draws of a frame, whose
    // sheets nobody changes meanwhile. Scopes on one thread do not nest.
    class SameSheets {
    public:
        SameSheets();
        ~SameSheets();
        SameSheets(const SameSheets&) = delete;
        SameSheets& operator=(const SameSheets&) = delete;
    };

    // Bytes of tables kept now.
    size_t TableBytes() const { return tableBytes_.load(std::memory_order_relaxed); }

private:
    struct Slot;
    Slot* SlotFor(const uint8_t* palette);

    const uint64_t id_;  // tells this object's entries in a thread's recent list apart
    const size_t mostPalettes_;
    const size_t mostBytes_;
    std::atomic<size_t> tableBytes_{0};
    std::mutex mutex_;  // guards slots_
    std::vector<std::unique_ptr<Slot>> slots_;
};

}  // namespace sprite

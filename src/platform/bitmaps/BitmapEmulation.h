// Device-independent bitmaps, memory device contexts and selection done in
// software, for the platform layers whose system has no such thing (the Linux
// layer and the in-memory layer). Each layer keeps only its presentation: a
// blit from a memory context into a window's context hands the layer the
// window and the selected bitmap (BlitSource), and the layer shows it.
//
// Handles are the addresses of records this object owns; every operation
// checks a handle against the live ones first, so a stale or foreign handle
// fails instead of being followed. All operations may be called from any
// thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_set>

#include "platform/PlatformTypes.h"

// A bitmap: pixel memory laid out as its header says (rows padded to 4 bytes).
struct EmulatedBitmap {
    BitmapInfoHeader header{};
    uint32_t masks[3] = {0, 0, 0};
    int pitch = 0;
    uint8_t* memory = nullptr;

    // 16-bit pixels are 5-6-5 when the green mask says so, else 5-5-5.
    bool Is565() const { return masks[1] == 0x07E0; }
};

// One 16-bit pixel value as 0x00RRGGBB, each channel scaled from its bits to
// 0..255 (5-6-5 keeps all six bits of green).
uint32_t DecodePixel16(uint32_t value, bool is565);
// The colour of pixel (x, y), y counted from the top of the picture, as
// 0x00RRGGBB; 0 outside the bitmap.
uint32_t EmulatedPixel(const EmulatedBitmap& bitmap, int x, int y);

class BitmapEmulation {
public:
    // The largest pixel memory handed out; surfaces refuse far smaller ones
    // first.
    static constexpr uint64_t kMaxBitmapBytes = uint64_t{1} << 30;

    BitmapEmulation() = default;
    ~BitmapEmulation();
    BitmapEmulation(const BitmapEmulation&) = delete;
    BitmapEmulation& operator=(const BitmapEmulation&) = delete;

    // Zeroed memory for a 16, 24 or 32-bit bitmap, stored in *bits.
    BitmapHandle CreateDibSection(const BitmapInfoHeader& header, const uint32_t* masks,
                                  uint8_t** bits);
    bool DeleteBitmap(BitmapHandle bitmap);
    // A memory context holding the stock object until a bitmap is selected.
    DeviceContext CreateMemoryDC();
    bool DeleteMemoryDC(DeviceContext dc);
    // A context that stands for `window` (not null), the layer's own handle.
    DeviceContext CreateWindowDC(void* window);
    bool ReleaseWindowDC(void* window, DeviceContext dc);
    // The window a window context stands for; null for any other handle.
    void* WindowOf(DeviceContext dc);
    // Selects a bitmap (or the stock object back) into a memory context and
    // returns what it held; null on failure.
    GdiObject SelectBitmap(DeviceContext dc, GdiObject object);
    bool IsStockObject(GdiObject object) const;
    // Stores the context's stretch mode in *previous and sets mode; false for
    // an unknown context.
    bool SetStretchMode(DeviceContext dc, int mode, int* previous);
    // For a blit from memory context `source` into window context `dest`: the
    // window and a copy of the selected bitmap's record. False unless dest is
    // a window's context and source a memory context with a bitmap selected.
    // The memory stays valid while the bitmap is selected.
    bool BlitSource(DeviceContext dest, DeviceContext source, void** window,
                    EmulatedBitmap* bitmap);

private:
    struct Context {
        void* window = nullptr;  // a window's context; null for a memory one
        GdiObject selected = nullptr;
        int stretchMode = 1;
    };

    std::mutex mutex_;
    std::unordered_set<EmulatedBitmap*> bitmaps_;
    std::unordered_set<Context*> contexts_;
};

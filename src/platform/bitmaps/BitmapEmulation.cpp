/*
 * Imitates a window system's bitmaps and device contexts in plain memory: each handle is a pointer
 * to a heap object, and two sets hold the live ones. Methods that take a handle look it up in its
 * set, under one mutex, before dereferencing it, so an unlisted handle gives failure. BlitSource
 * turns a window context and a memory context into a window and a copy of the selected bitmap's
 * description, which EmulatedPixel can read without the lock.
 */
#include "platform/bitmaps/BitmapEmulation.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Only its address matters: it gives SelectBitmap a non-null previous object to return for a fresh
// context.
char stockBitmap;  // what a fresh memory context holds

}  // namespace

// Scales each field so that its largest value becomes 255. As 5-6-5, 0x07E0 has green 63 and gives
// 0x00FF00; as 5-5-5 the same value has red 1 and green 31 and gives 0x08FF00.
uint32_t DecodePixel16(uint32_t value, bool is565)
{
    const uint32_t r = is565 ? (value >> 11) & 31 : (value >> 10) & 31;
    const uint32_t g = is565 ? ((value >> 5) & 63) * 255 / 63 : ((value >> 5) & 31) * 255 / 31;
    const uint32_t b = value & 31;
    return ((r * 255 / 31) << 16) | (g << 8) | (b * 255 / 31);
}

uint32_t EmulatedPixel(const EmulatedBitmap& bitmap, int x, int y)
{
    const BitmapInfoHeader& h = bitmap.header;
    const int rows = h.height < 0 ? -h.height : h.height;
    if (x < 0 || y < 0 || x >= h.width || y >= rows) {
        return 0;
    }
    // A positive height means the bottom row is stored first: with 10 rows, y = 0 reads stored row
    // 9.
    const int storedRow = h.height > 0 ? rows - 1 - y : y;
    const uint8_t* p = bitmap.memory + static_cast<size_t>(storedRow) * bitmap.pitch;
    switch (h.bitCount) {
    case 32:
    case 24:
        p += static_cast<size_t>(x) * (h.bitCount / 8);
        return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    case 16:
        p += static_cast<size_t>(x) * 2;
        return DecodePixel16(p[0] | (uint32_t{p[1]} << 8), bitmap.Is565());
    default:
        return 0;
    }
}

BitmapEmulation::~BitmapEmulation()
{
    for (EmulatedBitmap* bitmap : bitmaps_) {
        std::free(bitmap->memory);
        delete bitmap;
    }
    for (Context* context : contexts_) {
        delete context;
    }
}

BitmapHandle BitmapEmulation::CreateDibSection(const BitmapInfoHeader& header,
                                               const uint32_t* masks, uint8_t** bits)
{
    const int depth = header.bitCount;
    if (bits == nullptr || header.width <= 0 || header.height == 0 ||
        (depth != 16 && depth != 24 && depth != 32)) {
        return nullptr;
    }
    // Rows are padded to whole 32-bit words: 3 pixels of 24 bits are 72 bits, which round up to 3
    // words, or 12 bytes.
    const uint64_t pitch = ((static_cast<uint64_t>(header.width) * depth + 31) / 32) * 4;
    const uint64_t rows = static_cast<uint64_t>(header.height < 0 ? -int64_t{header.height}
                                                                  : int64_t{header.height});
    // The product stays below 2^64 even at the largest width, height and depth, so it cannot wrap
    // around and slip under the limit.
    if (pitch * rows > kMaxBitmapBytes) {
        return nullptr;  // more than a window system would give
    }
    auto* bitmap = new EmulatedBitmap;
    bitmap->memory = static_cast<uint8_t*>(std::calloc(pitch * rows, 1));
    if (bitmap->memory == nullptr) {
        delete bitmap;
        return nullptr;
    }
    bitmap->header = header;
    if (masks != nullptr) {
        std::copy(masks, masks + 3, bitmap->masks);
    }
    bitmap->pitch = static_cast<int>(pitch);
    *bits = bitmap->memory;
    std::lock_guard lock(mutex_);
    bitmaps_.insert(bitmap);
    return bitmap;
}

bool BitmapEmulation::DeleteBitmap(BitmapHandle handle)
{
    std::lock_guard lock(mutex_);
    auto* bitmap = static_cast<EmulatedBitmap*>(handle);
    if (bitmaps_.erase(bitmap) == 0) {
        return false;
    }
    std::free(bitmap->memory);
    delete bitmap;
    return true;
}

DeviceContext BitmapEmulation::CreateMemoryDC()
{
    auto* context = new Context;
    context->selected = &stockBitmap;
    std::lock_guard lock(mutex_);
    contexts_.insert(context);
    return context;
}

bool BitmapEmulation::DeleteMemoryDC(DeviceContext dc)
{
    std::lock_guard lock(mutex_);
    auto* context = static_cast<Context*>(dc);
    if (contexts_.count(context) == 0 || context->window != nullptr) {
        return false;
    }
    contexts_.erase(context);
    delete context;
    return true;
}

DeviceContext BitmapEmulation::CreateWindowDC(void* window)
{
    if (window == nullptr) {
        return nullptr;
    }
    auto* context = new Context;
    context->window = window;
    std::lock_guard lock(mutex_);
    contexts_.insert(context);
    return context;
}

bool BitmapEmulation::ReleaseWindowDC(void* window, DeviceContext dc)
{
    std::lock_guard lock(mutex_);
    auto* context = static_cast<Context*>(dc);
    // The null test keeps a memory context, whose window is null, from being released by passing a
    // null window.
    if (contexts_.count(context) == 0 || context->window == nullptr ||
        context->window != window) {
        return false;
    }
    contexts_.erase(context);
    delete context;
    return true;
}

void* BitmapEmulation::WindowOf(DeviceContext dc)
{
    std::lock_guard lock(mutex_);
    auto* context = static_cast<Context*>(dc);
    return contexts_.count(context) != 0 ? context->window : nullptr;
}

GdiObject BitmapEmulation::SelectBitmap(DeviceContext dc, GdiObject object)
{
    std::lock_guard lock(mutex_);
    auto* context = static_cast<Context*>(dc);
    if (contexts_.count(context) == 0 || context->window != nullptr) {
        return nullptr;
    }
    // The stock object is accepted though it is in no set, so a caller can put back what its first
    // selection returned.
    if (!IsStockObject(object) && bitmaps_.count(static_cast<EmulatedBitmap*>(object)) == 0) {
        return nullptr;
    }
    GdiObject previous = context->selected;
    context->selected = object;
    return previous;
}

bool BitmapEmulation::IsStockObject(GdiObject object) const
{
    return object == &stockBitmap;
}

bool BitmapEmulation::SetStretchMode(DeviceContext dc, int mode, int* previous)
{
    std::lock_guard lock(mutex_);
    auto* context = static_cast<Context*>(dc);
    if (contexts_.count(context) == 0) {
        return false;
    }
    *previous = context->stretchMode;
    context->stretchMode = mode;
    return true;
}

bool BitmapEmulation::BlitSource(DeviceContext dest, DeviceContext source, void** window,
                                 EmulatedBitmap* bitmap)
{
    std::lock_guard lock(mutex_);
    auto* to = static_cast<Context*>(dest);
    auto* from = static_cast<Context*>(source);
    if (contexts_.count(to) == 0 || contexts_.count(from) == 0 || to->window == nullptr ||
        from->window != nullptr) {
        return false;
    }
    auto* selected = static_cast<EmulatedBitmap*>(from->selected);
    // This refuses both a context that still holds the stock object and one whose bitmap was
    // deleted while selected, since DeleteBitmap leaves the contexts alone.
    if (bitmaps_.count(selected) == 0) {
        return false;
    }
    *window = to->window;
    *bitmap = *selected;
    // The copy's memory pointer still refers to the bitmap's own pixels, so the bitmap must
    // outlive the use of the copy.
    return true;
}

/*
 * Stands in for a windowing system without a screen: windows are arrays of 32-bit pixels, time is
 * a counter that moves only when code asks for it or waits, and waits return at once. Device
 * contexts and bitmaps are kept by gdi_, which a blit asks for the target window and the source
 * bitmap before copying pixels between them. Switches whose names begin with fail force single
 * calls to fail, while counters and stored arguments record what the caller did. The lock covers
 * the clock, the window list and the gdi_ calls, but not plain settings such as the switches.
 */
#include "platform/memory/MemoryPlatform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

MemoryPlatform::MemoryPlatform() = default;
MemoryPlatform::~MemoryPlatform() = default;

WindowHandle MemoryPlatform::MakeWindow(int width, int height)
{
    auto window = std::make_unique<Window>();
    window->width = width;
    window->height = height;
    // Negative sizes are clamped before the product, since converted to size_t they would ask for
    // a huge array. A window of -5 by 10 gets no pixels.
    window->pixels.assign(static_cast<size_t>(std::max(width, 0)) * std::max(height, 0), 0);
    // The handle is the Window's own address. windows_ holds pointers, so the address stays good
    // when the vector grows.
    WindowHandle handle = window.get();
    std::lock_guard lock(mutex_);
    windows_.push_back(std::move(window));
    if (activeWindow == nullptr) {
        activeWindow = handle;
    }
    return handle;
}

MemoryPlatform::Window& MemoryPlatform::WindowOf(WindowHandle handle)
{
    // Nothing is checked here: the handle must come from MakeWindow and must not be null.
    return *static_cast<Window*>(handle);
}

bool MemoryPlatform::ReadInstallDir(char* out, size_t size)
{
    if (!hasInstallDir || size == 0) {
        return false;
    }
    // Zeroing the buffer and copying at most size - 1 characters keeps the result terminated even
    // when cut short: with size 4 three characters and a zero are left. Size 0 is refused above
    // because size - 1 would wrap round.
    std::memset(out, 0, size);
    std::strncpy(out, installDir.c_str(), size - 1);
    return true;
}

std::string MemoryPlatform::WindowsDirectory()
{
    return windowsDirectory;
}

bool MemoryPlatform::ReplaceFile(const std::string& from, const std::string& to)
{
    lastReplacedFrom = from;
    // A forced failure skips the rename but still deletes the source, just as a real failure does,
    // so the caller finds no leftover temporary and the target is not touched by this code.
    if (failReplaceFile || std::rename(from.c_str(), to.c_str()) != 0) {
        std::remove(from.c_str());
        return false;
    }
    return true;
}

uint32_t MemoryPlatform::TimeGetTime()
{
    std::lock_guard lock(mutex_);
    const uint32_t now = clock;
    // The step is added after the reading is taken: with the clock at 100 and a step of 5, calls
    // return 100, then 105. A loop that polls the time can thus end without sleeping.
    clock += clockStep;
    return now;
}

void MemoryPlatform::Sleep(uint32_t milliseconds)
{
    std::lock_guard lock(mutex_);
    clock += milliseconds;
    ++sleepCalls;
}

void MemoryPlatform::WaitForRefresh(uint32_t limit)
{
    std::lock_guard lock(mutex_);
    // Moves on by a whole period wherever in it the clock stands, cut to the limit: a period of 16
    // with a limit of 10 adds 10.
    clock += std::min(refreshPeriod, limit);
    ++refreshWaits;
}

void MemoryPlatform::WaitPrecisely(uint32_t milliseconds)
{
    std::lock_guard lock(mutex_);
    clock += milliseconds;
    ++preciseWaits;
}

void MemoryPlatform::ShowMessageBox(WindowHandle owner, const char* text, const char* caption,
                                    uint32_t flags)
{
    std::lock_guard lock(mutex_);
    messageBoxes.push_back({owner, text ? text : "", caption ? caption : "", flags});
}

WindowHandle MemoryPlatform::GetActiveWindow()
{
    return failActiveWindow ? nullptr : activeWindow;
}

void MemoryPlatform::HideCursor()
{
    cursorHidden = true;
}

void MemoryPlatform::ShellOpen(const std::string& path)
{
    std::lock_guard lock(mutex_);
    shellOpened.push_back(path);
}

std::vector<std::string> MemoryPlatform::FindFiles(const std::string& directory,
                                                   const std::string& extension)
{
    // The disk is not searched: the list must have been stored under exactly this key, directory,
    // bar, extension. An unknown key gives an empty list.
    auto found = filesByPattern.find(directory + "|" + extension);
    return found == filesByPattern.end() ? std::vector<std::string>{} : found->second;
}

DeviceContext MemoryPlatform::GetWindowDC(WindowHandle window)
{
    if (failGetWindowDC || window == nullptr) {
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    DeviceContext handle = gdi_.CreateWindowDC(window);
    // Raised here and lowered only by a successful release, so a balance above zero means contexts
    // still held.
    ++liveWindowDCs;
    return handle;
}

bool MemoryPlatform::ReleaseWindowDC(WindowHandle window, DeviceContext dc)
{
    std::lock_guard lock(mutex_);
    // A forced failure never reaches gdi_, so the context stays alive there and the count still
    // includes it.
    if (failReleaseWindowDC || !gdi_.ReleaseWindowDC(window, dc)) {
        return false;
    }
    --liveWindowDCs;
    return true;
}

bool MemoryPlatform::GetClientRect(WindowHandle window, Rect* out)
{
    if (failClientRect || window == nullptr) {
        return false;
    }
    const Window& w = WindowOf(window);
    *out = Rect{0, 0, w.width, w.height};
    return true;
}

int MemoryPlatform::GetBitsPerPixel(DeviceContext)
{
    return bitsPerPixel;
}

bool MemoryPlatform::IsWindowShown(WindowHandle)
{
    return windowShown;
}

bool MemoryPlatform::ValidateRect(WindowHandle, const Rect*)
{
    return true;
}

int MemoryPlatform::SetStretchMode(DeviceContext dc, int mode)
{
    std::lock_guard lock(mutex_);
    int previous = 0;
    if (!gdi_.SetStretchMode(dc, mode, &previous)) {
        return 0;
    }
    lastStretchMode = mode;
    return previous;
}

BitmapHandle MemoryPlatform::CreateDibSection(DeviceContext, const BitmapInfoHeader& header,
                                              const uint32_t* masks, uint8_t** bits)
{
    if (failCreateDibSection) {
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    BitmapHandle handle = gdi_.CreateDibSection(header, masks, bits);
    if (handle != nullptr) {
        ++liveBitmaps;
    }
    return handle;
}

bool MemoryPlatform::DeleteBitmap(BitmapHandle handle)
{
    std::lock_guard lock(mutex_);
    if (failDeleteBitmap || !gdi_.DeleteBitmap(handle)) {
        return false;
    }
    --liveBitmaps;
    return true;
}

DeviceContext MemoryPlatform::CreateMemoryDC()
{
    if (failCreateMemoryDC) {
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    DeviceContext handle = gdi_.CreateMemoryDC();
    ++liveMemoryDCs;
    return handle;
}

bool MemoryPlatform::DeleteMemoryDC(DeviceContext dc)
{
    std::lock_guard lock(mutex_);
    if (failDeleteMemoryDC || !gdi_.DeleteMemoryDC(dc)) {
        return false;
    }
    --liveMemoryDCs;
    return true;
}

GdiObject MemoryPlatform::SelectBitmap(DeviceContext dc, GdiObject object)
{
    std::lock_guard lock(mutex_);
    // Putting a stock object back is told apart from selecting a bitmap, so that setup and cleanup
    // can be made to fail separately. Either forced failure leaves the current selection as it
    // was.
    const bool selectingBack = gdi_.IsStockObject(object);
    if ((selectingBack && failSelectBack) || (!selectingBack && failSelectBitmap)) {
        return nullptr;
    }
    return gdi_.SelectBitmap(dc, object);
}



bool MemoryPlatform::BitBlt(DeviceContext dest, int x, int y, int width, int height,
                            DeviceContext source, int sourceX, int sourceY)
{
    // Equal sizes make StretchBlt treat this as a plain copy, and it takes the lock itself.
    return StretchBlt(dest, x, y, width, height, source, sourceX, sourceY, width, height);
}

bool MemoryPlatform::StretchBlt(DeviceContext dest, int x, int y, int width, int height,
                                DeviceContext source, int sourceX, int sourceY, int sourceWidth,
                                int sourceHeight)
{
    std::lock_guard lock(mutex_);
    // The sizes decide, not the method called: a StretchBlt with equal sizes obeys failBitBlt and
    // is counted in bitBlts.
    const bool plainCopy = width == sourceWidth && height == sourceHeight;
    if ((plainCopy && failBitBlt) || (!plainCopy && failStretchBlt)) {
        return false;
    }
    void* target = nullptr;
    EmulatedBitmap bitmap;
    // The size checks also keep the divisions below from dividing by zero.
    if (!gdi_.BlitSource(dest, source, &target, &bitmap) || width <= 0 || height <= 0 ||
        sourceWidth <= 0 || sourceHeight <= 0) {
        return false;
    }
    Window& window = WindowOf(target);
    for (int row = 0; row < height; ++row) {
        // Pixels outside the window are skipped one by one while row and column still count from
        // the rectangle's corner, so clipping does not shift the picture.
        const int wy = y + row;
        if (wy < 0 || wy >= window.height) {
            continue;
        }
        // Takes the nearest source row at or before the exact position, without blending: 2 source
        // rows over 4 give offsets 0, 0, 1, 1. The product is 64-bit so that large sizes cannot
        // overflow it.
        const int sy = sourceY + static_cast<int>(int64_t{row} * sourceHeight / height);
        for (int column = 0; column < width; ++column) {
            const int wx = x + column;
            if (wx < 0 || wx >= window.width) {
                continue;
            }
            const int sx = sourceX + static_cast<int>(int64_t{column} * sourceWidth / width);
            window.pixels[static_cast<size_t>(wy) * window.width + wx] =
                EmulatedPixel(bitmap, sx, sy);
        }
    }
    // Only blits that got this far are counted, including those clipped away entirely.
    if (plainCopy) {
        ++bitBlts;
    } else {
        ++stretchBlts;
    }
    return true;
}

bool MemoryPlatform::GdiFlush()
{
    ++flushes;
    return !failGdiFlush;
}

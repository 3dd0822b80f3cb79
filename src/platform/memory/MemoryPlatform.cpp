#include "platform/memory/MemoryPlatform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// A bitmap: pixel memory laid out as its header says.
struct MemoryPlatform::Bitmap {
    BitmapInfoHeader header{};
    uint32_t masks[3] = {0, 0, 0};
    int pitch = 0;
    std::vector<uint8_t> memory;
};

// A device context: a window's (window set) or a memory context (bitmap
// selected or not). The "stock" object stands for what a new memory context
// holds before a bitmap is selected into it.
struct MemoryPlatform::Context {
    WindowHandle window = nullptr;
    bool memory = false;
    GdiObject selected = nullptr;
    int stretchMode = 1;
};

namespace {
char stockBitmap;  // the object a fresh memory context holds
}

MemoryPlatform::MemoryPlatform() = default;
MemoryPlatform::~MemoryPlatform() = default;

WindowHandle MemoryPlatform::MakeWindow(int width, int height)
{
    auto window = std::make_unique<Window>();
    window->width = width;
    window->height = height;
    window->pixels.assign(static_cast<size_t>(std::max(width, 0)) * std::max(height, 0), 0);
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
    return *static_cast<Window*>(handle);
}

bool MemoryPlatform::ReadInstallDir(char* out, size_t size)
{
    if (!hasInstallDir || size == 0) {
        return false;
    }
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
    clock += clockStep;
    return now;
}

void MemoryPlatform::Sleep(uint32_t milliseconds)
{
    std::lock_guard lock(mutex_);
    clock += milliseconds;
    ++sleepCalls;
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
    auto found = filesByPattern.find(directory + "|" + extension);
    return found == filesByPattern.end() ? std::vector<std::string>{} : found->second;
}

DeviceContext MemoryPlatform::GetWindowDC(WindowHandle window)
{
    if (failGetWindowDC || window == nullptr) {
        return nullptr;
    }
    auto context = std::make_unique<Context>();
    context->window = window;
    DeviceContext handle = context.get();
    std::lock_guard lock(mutex_);
    contexts_.push_back(std::move(context));
    ++liveWindowDCs;
    return handle;
}

bool MemoryPlatform::ReleaseWindowDC(WindowHandle window, DeviceContext dc)
{
    std::lock_guard lock(mutex_);
    if (failReleaseWindowDC) {
        return false;
    }
    Context* context = FindContext(dc);
    if (context == nullptr || context->memory || context->window != window) {
        return false;
    }
    contexts_.erase(std::find_if(contexts_.begin(), contexts_.end(),
                                 [&](const auto& c) { return c.get() == context; }));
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

bool MemoryPlatform::ValidateRect(WindowHandle, const Rect*)
{
    return true;
}

int MemoryPlatform::SetStretchMode(DeviceContext dc, int mode)
{
    std::lock_guard lock(mutex_);
    Context* context = FindContext(dc);
    if (context == nullptr) {
        return 0;
    }
    const int previous = context->stretchMode;
    context->stretchMode = mode;
    lastStretchMode = mode;
    return previous;
}

BitmapHandle MemoryPlatform::CreateDibSection(DeviceContext, const BitmapInfoHeader& header,
                                              const uint32_t* masks, uint8_t** bits)
{
    if (failCreateDibSection || header.width <= 0 || header.height == 0) {
        return nullptr;
    }
    const int depth = header.bitCount;
    if (depth != 16 && depth != 24 && depth != 32) {
        return nullptr;
    }
    const uint64_t pitch = ((static_cast<uint64_t>(header.width) * depth + 31) / 32) * 4;
    const uint64_t rows = static_cast<uint64_t>(header.height < 0 ? -int64_t{header.height}
                                                                  : int64_t{header.height});
    if (pitch * rows > (uint64_t{1} << 31)) {
        return nullptr;  // more than a window system would give
    }
    auto bitmap = std::make_unique<Bitmap>();
    bitmap->header = header;
    if (masks != nullptr) {
        std::copy(masks, masks + 3, bitmap->masks);
    }
    bitmap->pitch = static_cast<int>(pitch);
    try {
        bitmap->memory.assign(pitch * rows, 0);
    } catch (...) {
        return nullptr;
    }
    *bits = bitmap->memory.data();
    BitmapHandle handle = bitmap.get();
    std::lock_guard lock(mutex_);
    bitmaps_.push_back(std::move(bitmap));
    ++liveBitmaps;
    return handle;
}

bool MemoryPlatform::DeleteBitmap(BitmapHandle handle)
{
    std::lock_guard lock(mutex_);
    if (failDeleteBitmap) {
        return false;
    }
    auto found = std::find_if(bitmaps_.begin(), bitmaps_.end(),
                              [&](const auto& b) { return b.get() == handle; });
    if (found == bitmaps_.end()) {
        return false;
    }
    bitmaps_.erase(found);
    --liveBitmaps;
    return true;
}

DeviceContext MemoryPlatform::CreateMemoryDC()
{
    if (failCreateMemoryDC) {
        return nullptr;
    }
    auto context = std::make_unique<Context>();
    context->memory = true;
    context->selected = &stockBitmap;
    DeviceContext handle = context.get();
    std::lock_guard lock(mutex_);
    contexts_.push_back(std::move(context));
    ++liveMemoryDCs;
    return handle;
}

bool MemoryPlatform::DeleteMemoryDC(DeviceContext dc)
{
    std::lock_guard lock(mutex_);
    if (failDeleteMemoryDC) {
        return false;
    }
    auto found = std::find_if(contexts_.begin(), contexts_.end(),
                              [&](const auto& c) { return c.get() == dc && c->memory; });
    if (found == contexts_.end()) {
        return false;
    }
    contexts_.erase(found);
    --liveMemoryDCs;
    return true;
}

GdiObject MemoryPlatform::SelectBitmap(DeviceContext dc, GdiObject object)
{
    std::lock_guard lock(mutex_);
    Context* context = FindContext(dc);
    if (context == nullptr || !context->memory) {
        return nullptr;
    }
    const bool selectingBack = object == &stockBitmap;
    if ((selectingBack && failSelectBack) || (!selectingBack && failSelectBitmap)) {
        return nullptr;
    }
    if (!selectingBack && FindBitmap(object) == nullptr) {
        return nullptr;
    }
    GdiObject previous = context->selected;
    context->selected = object;
    return previous;
}

MemoryPlatform::Bitmap* MemoryPlatform::FindBitmap(void* handle)
{
    for (auto& bitmap : bitmaps_) {
        if (bitmap.get() == handle) {
            return bitmap.get();
        }
    }
    return nullptr;
}

MemoryPlatform::Context* MemoryPlatform::FindContext(void* handle)
{
    for (auto& context : contexts_) {
        if (context.get() == handle) {
            return context.get();
        }
    }
    return nullptr;
}

// The colour of bitmap pixel (x, y), y counted from the top of the picture.
uint32_t MemoryPlatform::SourcePixel(const Bitmap& bitmap, int x, int y) const
{
    const BitmapInfoHeader& h = bitmap.header;
    const int rows = h.height < 0 ? -h.height : h.height;
    if (x < 0 || y < 0 || x >= h.width || y >= rows) {
        return 0;
    }
    const int storedRow = h.height > 0 ? rows - 1 - y : y;
    const uint8_t* p = bitmap.memory.data() + static_cast<size_t>(storedRow) * bitmap.pitch;
    switch (h.bitCount) {
    case 32:
    case 24: {
        const int bytes = h.bitCount / 8;
        p += static_cast<size_t>(x) * bytes;
        return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }
    case 16: {
        p += static_cast<size_t>(x) * 2;
        const uint32_t v = p[0] | (uint32_t{p[1]} << 8);
        const bool is565 = bitmap.masks[1] == 0x07E0;
        const uint32_t r = is565 ? (v >> 11) & 31 : (v >> 10) & 31;
        const uint32_t g = is565 ? ((v >> 5) & 63) >> 1 : (v >> 5) & 31;
        const uint32_t b = v & 31;
        return ((r * 255 / 31) << 16) | ((g * 255 / 31) << 8) | (b * 255 / 31);
    }
    default:
        return 0;
    }
}

bool MemoryPlatform::BitBlt(DeviceContext dest, int x, int y, int width, int height,
                            DeviceContext source, int sourceX, int sourceY)
{
    return StretchBlt(dest, x, y, width, height, source, sourceX, sourceY, width, height);
}

bool MemoryPlatform::StretchBlt(DeviceContext dest, int x, int y, int width, int height,
                                DeviceContext source, int sourceX, int sourceY, int sourceWidth,
                                int sourceHeight)
{
    std::lock_guard lock(mutex_);
    const bool plainCopy = width == sourceWidth && height == sourceHeight;
    if ((plainCopy && failBitBlt) || (!plainCopy && failStretchBlt)) {
        return false;
    }
    Context* to = FindContext(dest);
    Context* from = FindContext(source);
    if (to == nullptr || from == nullptr || to->window == nullptr || !from->memory) {
        return false;
    }
    Bitmap* bitmap = FindBitmap(from->selected);
    if (bitmap == nullptr || width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0) {
        return false;
    }
    Window& window = WindowOf(to->window);
    for (int row = 0; row < height; ++row) {
        const int wy = y + row;
        if (wy < 0 || wy >= window.height) {
            continue;
        }
        const int sy = sourceY + static_cast<int>(int64_t{row} * sourceHeight / height);
        for (int column = 0; column < width; ++column) {
            const int wx = x + column;
            if (wx < 0 || wx >= window.width) {
                continue;
            }
            const int sx = sourceX + static_cast<int>(int64_t{column} * sourceWidth / width);
            window.pixels[static_cast<size_t>(wy) * window.width + wx] =
                SourcePixel(*bitmap, sx, sy);
        }
    }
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

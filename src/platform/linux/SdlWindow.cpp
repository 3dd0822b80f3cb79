#include "platform/linux/SdlWindow.h"

#include <SDL_syswm.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/bitmaps/BitmapEmulation.h"

namespace {

// Whether an OpenGL renderer runs on a software rasteriser. Its context is
// current on this thread right after it was made.
bool RendersInSoftware(SDL_Renderer* renderer)
{
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0) {
        return false;
    }
    using GetStringFn = const unsigned char* (*)(unsigned int);
    auto getString = reinterpret_cast<GetStringFn>(SDL_GL_GetProcAddress("glGetString"));
    if (getString == nullptr) {
        return false;
    }
    constexpr unsigned int kGlRenderer = 0x1F01;
    const auto* name = reinterpret_cast<const char*>(getString(kGlRenderer));
    return name != nullptr && (std::strstr(name, "llvmpipe") != nullptr ||
                               std::strstr(name, "softpipe") != nullptr ||
                               std::strstr(name, "Software Rasterizer") != nullptr);
}

}  // namespace

SdlWindow::SdlWindow(SDL_Window* window, bool vsync)
    : window_(window), vsync_(vsync), windowThread_(std::this_thread::get_id())
{
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11 &&
        info.info.x11.display != nullptr) {
        xDisplay_ = info.info.x11.display;
        displayFd_ = ConnectionNumber(info.info.x11.display);
    }
    const uint32_t format = SDL_GetWindowPixelFormat(window_);
    if (format != SDL_PIXELFORMAT_UNKNOWN) {
        // Bytes, not significant bits: a 24-bit-deep X visual stores 32-bit
        // pixels, as a 32-bit display does elsewhere.
        bitsPerPixel_ = SDL_BYTESPERPIXEL(format) * 8;
    }
    SDL_DisplayMode mode;
    const int index = SDL_GetWindowDisplayIndex(window_);
    std::chrono::nanoseconds display{1000000000 / 60};
    if (index >= 0 && SDL_GetCurrentDisplayMode(index, &mode) == 0 && mode.refresh_rate > 0) {
        display = std::chrono::nanoseconds(1000000000 / mode.refresh_rate);
    }
    // The pace kept without the display's own sync: k frames per 35 ms, k as
    // many display periods as fit. The frame loop steps the world at most once
    // per 33 ms; keeping k frames a clear 2 ms longer than that makes it step
    // on every k-th frame (about 29 steps a second, as when the loop runs
    // freely) instead of losing one step in three to the clock's jitter.
    const std::chrono::nanoseconds stepSpan = std::chrono::milliseconds(35);
    const auto k = std::max<int64_t>(1, stepSpan / display);
    refreshPeriod_ = std::max(display, stepSpan / k);
}

SdlWindow::~SdlWindow()
{
    Release();
    if (wakeFd_ >= 0) {
        close(wakeFd_);
    }
}

unsigned long SdlWindow::XWindowId() const
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window_ == nullptr || !SDL_GetWindowWMInfo(window_, &info) ||
        info.subsystem != SDL_SYSWM_X11) {
        return 0;
    }
    return static_cast<unsigned long>(info.info.x11.window);
}

void SdlWindow::WaitForWork(int timeoutMs, int otherFd)
{
    {
        std::lock_guard lock(mutex_);
        if (dirty_) {
            return;
        }
    }
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) {
        return;
    }
    pollfd fds[3];
    nfds_t count = 0;
    if (wakeFd_ >= 0) {
        fds[count++] = pollfd{wakeFd_, POLLIN, 0};
    }
    if (otherFd >= 0) {
        fds[count++] = pollfd{otherFd, POLLIN, 0};
    }
    if (displayFd_ >= 0) {
        // Events Xlib has already read (while presenting, say) are no longer
        // on the socket.
        if (XEventsQueued(static_cast<Display*>(xDisplay_), QueuedAfterFlush) > 0) {
            return;
        }
        fds[count++] = pollfd{displayFd_, POLLIN, 0};
    } else {
        // Nothing to wait on for the window system's events: look often.
        timeoutMs = std::min(timeoutMs, 10);
    }
    if (wakeFd_ < 0) {
        timeoutMs = std::min(timeoutMs, 5);
    }
    poll(fds, count, timeoutMs);  // a signal ends the wait early, as it should
    if (wakeFd_ >= 0) {
        eventfd_t value = 0;
        eventfd_read(wakeFd_, &value);
    }
}

bool SdlWindow::Init()
{
    const uint32_t vsyncFlag = vsync_ ? SDL_RENDERER_PRESENTVSYNC : 0;
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | vsyncFlag);
    if (renderer_ != nullptr && RendersInSoftware(renderer_)) {
        // OpenGL drawn by the processor (a display without a graphics
        // driver, such as a virtual one) costs several times the CPU of
        // SDL's own software renderer writing straight into the window.
        SDL_DestroyRenderer(renderer_);
        renderer_ = nullptr;
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
    if (renderer_ == nullptr) {
        // Drawn by the processor: straight into the window's own surface,
        // which can show a few changed rectangles instead of the whole
        // window. SDL's software renderer is what is left when there is none.
        surface_ = SDL_GetWindowSurface(window_);
        if (surface_ != nullptr) {
            SDL_FillRect(surface_, nullptr, 0);
            SDL_UpdateWindowSurface(window_);
            // Nothing here waits for the display: keep to its refresh rate by
            // the clock instead.
            selfPaced_ = vsync_;
            RefreshClientSize();
            return true;
        }
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE | vsyncFlag);
    }
    if (renderer_ == nullptr) {
        return false;
    }
    // SDL's software renderer cannot wait for the display's refresh on X11:
    // keep to the refresh rate by the clock instead. A hardware renderer's
    // own sync is trusted as it is.
    SDL_RendererInfo info;
    selfPaced_ = vsync_ && SDL_GetRendererInfo(renderer_, &info) == 0 &&
                 (info.flags & SDL_RENDERER_SOFTWARE) != 0;
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderPresent(renderer_);
    RefreshClientSize();
    return true;
}

void SdlWindow::RefreshClientSize()
{
    int w = 0;
    int h = 0;
    if (surface_ != nullptr) {
        // A new size makes a new surface.
        surface_ = SDL_GetWindowSurface(window_);
        if (surface_ != nullptr) {
            w = surface_->w;
            h = surface_->h;
        }
    } else if (renderer_ == nullptr || SDL_GetRendererOutputSize(renderer_, &w, &h) != 0) {
        SDL_GetWindowSize(window_, &w, &h);
    }
    std::lock_guard lock(mutex_);
    client_ = Rect{0, 0, w, h};
}

Rect SdlWindow::ClientRect()
{
    std::lock_guard lock(mutex_);
    return client_;
}

namespace {

// Pixel x of stored row `storedRow` of a bitmap as 0x00RRGGBB.
inline uint32_t ReadPixel(const uint8_t* bits, int pitch, int depth, bool is565, int storedRow, int x)
{
    const uint8_t* row = bits + static_cast<size_t>(storedRow) * pitch;
    switch (depth) {
    case 32: {
        uint32_t v;
        std::memcpy(&v, row + static_cast<size_t>(x) * 4, 4);
        return v & 0x00FFFFFFu;
    }
    case 24: {
        const uint8_t* p = row + static_cast<size_t>(x) * 3;
        return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }
    default: {
        const uint8_t* p = row + static_cast<size_t>(x) * 2;
        return DecodePixel16(p[0] | (uint32_t{p[1]} << 8), is565);
    }
    }
}

SDL_Rect Intersect(const SDL_Rect& a, int width, int height)
{
    const int left = std::max(a.x, 0);
    const int top = std::max(a.y, 0);
    const int right = std::min(a.x + a.w, width);
    const int bottom = std::min(a.y + a.h, height);
    return SDL_Rect{left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

// More rectangles than this waiting to be shown are shown as one.
constexpr size_t kMostDirtyRects = 64;

}  // namespace

void SdlWindow::Note(std::vector<SDL_Rect>& list, const SDL_Rect& r)
{
    if (r.w <= 0 || r.h <= 0) {
        return;
    }
    if (list.size() >= kMostDirtyRects) {
        SDL_Rect all = list[0];
        for (const SDL_Rect& d : list) {
            SDL_UnionRect(&all, &d, &all);
        }
        SDL_UnionRect(&all, &r, &all);
        list.assign(1, all);
        return;
    }
    list.push_back(r);
}

void SdlWindow::Take(const uint8_t* bits, int pitch, int depth, bool is565, int rows, bool bottomUp,
                     int sourceX, int sourceY, const Rect& a)
{
    for (int y = a.top; y < a.bottom; ++y) {
        const int storedRow = bottomUp ? rows - 1 - y : y;
        uint32_t* out = picture_.data() + static_cast<size_t>(y - sourceY) * pictureWidth_ - sourceX;
        if (depth == 32) {
            const uint8_t* in = bits + static_cast<size_t>(storedRow) * pitch + static_cast<size_t>(a.left) * 4;
            std::memcpy(out + a.left, in, static_cast<size_t>(a.right - a.left) * 4);
            for (int x = a.left; x < a.right; ++x) {
                out[x] &= 0x00FFFFFFu;
            }
            continue;
        }
        for (int x = a.left; x < a.right; ++x) {
            out[x] = ReadPixel(bits, pitch, depth, is565, storedRow, x);
        }
    }
    // The window pixels that show the area (relative to the picture).
    int32_t left = a.left - sourceX;
    int32_t right = a.right - sourceX;
    int32_t top = a.top - sourceY;
    int32_t bottom = a.bottom - sourceY;
    if (columns_.from != columns_.to || rows_.from != rows_.to) {
        columns_.Reach(a.left - sourceX, a.right - sourceX, left, right);
        rows_.Reach(a.top - sourceY, a.bottom - sourceY, top, bottom);
    }
    Note(redo_, Intersect(SDL_Rect{dest_.x + left, dest_.y + top, right - left, bottom - top},
                          screenWidth_, screenHeight_));
}

void SdlWindow::Redo()
{
    if (clearScreen_) {
        std::fill(screen_.begin(), screen_.end(), 0u);
        Note(dirtyRects_, SDL_Rect{0, 0, screenWidth_, screenHeight_});
        clearScreen_ = false;
    }
    const bool copy = columns_.from == columns_.to && rows_.from == rows_.to;
    const int64_t screenPitch = screenWidth_;
    for (const SDL_Rect& r : redo_) {
        // Picture-relative target pixels, within the picture's stretch.
        const int32_t left = r.x - dest_.x;
        const int32_t top = r.y - dest_.y;
        const int32_t right = std::min(left + r.w, columns_.to);
        const int32_t bottom = std::min(top + r.h, rows_.to);
        if (left < 0 || top < 0 || right <= left || bottom <= top) {
            continue;
        }
        uint32_t* corner = screen_.data() + int64_t{dest_.y} * screenPitch + dest_.x;
        if (copy) {
            for (int32_t y = top; y < bottom; ++y) {
                std::memcpy(corner + y * screenPitch + left,
                            picture_.data() + static_cast<size_t>(y) * pictureWidth_ + left,
                            static_cast<size_t>(right - left) * 4);
            }
        } else {
            const auto readRow = [&](int32_t y, int32_t from, int32_t to, uint32_t* out) {
                std::memcpy(out, picture_.data() + static_cast<size_t>(y) * pictureWidth_ + from,
                            static_cast<size_t>(to - from) * 4);
            };
            stretcher_.Stretch(columns_, rows_, readRow, left, top, right, bottom, corner, screenPitch);
        }
        Note(dirtyRects_, SDL_Rect{dest_.x + left, dest_.y + top, right - left, bottom - top});
    }
    redo_.clear();
}

bool SdlWindow::Submit(const uint8_t* bits, int pitch, int depth, bool is565, int bitmapWidth,
                       int bitmapHeight, int sourceX, int sourceY, int sourceWidth,
                       int sourceHeight, const Rect& dest, bool smooth, const Rect* areas,
                       size_t count)
{
    const bool bottomUp = bitmapHeight > 0;
    const int rows = bottomUp ? bitmapHeight : -bitmapHeight;
    if (sourceWidth <= 0 || sourceHeight <= 0 || sourceX < 0 || sourceY < 0 ||
        sourceX + sourceWidth > bitmapWidth || sourceY + sourceHeight > rows ||
        (depth != 16 && depth != 24 && depth != 32)) {
        return false;
    }
    const SDL_Rect to{dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top};
    if (to.w <= 0 || to.h <= 0) {
        return false;
    }

    std::unique_lock lock(mutex_);
    // The screen follows the window's size; a new one starts black and shows
    // nothing of the last frames, so it is redone whole.
    bool whole = areas == nullptr;
    if (screenWidth_ != client_.right || screenHeight_ != client_.bottom) {
        screenWidth_ = std::max(0, client_.right);
        screenHeight_ = std::max(0, client_.bottom);
        screen_.assign(static_cast<size_t>(screenWidth_) * screenHeight_, 0);
        dirtyRects_.clear();
        Note(dirtyRects_, SDL_Rect{0, 0, screenWidth_, screenHeight_});
        whole = true;
    }
    if (columns_.from != sourceWidth || columns_.to != to.w || rows_.from != sourceHeight ||
        rows_.to != to.h || axesSmooth_ != smooth || dest_.x != to.x || dest_.y != to.y) {
        columns_ = StretchAxis::Make(sourceWidth, to.w, smooth);
        rows_ = StretchAxis::Make(sourceHeight, to.h, smooth);
        axesSmooth_ = smooth;
        dest_ = to;
        whole = true;
    }
    if (pictureWidth_ != sourceWidth || pictureHeight_ != sourceHeight) {
        pictureWidth_ = sourceWidth;
        pictureHeight_ = sourceHeight;
        picture_.assign(static_cast<size_t>(sourceWidth) * sourceHeight, 0);
        whole = true;
    }
    if (whole) {
        // Everything outside the picture is black, as the window is cleared
        // before a whole frame.
        const SDL_Rect inside = Intersect(to, screenWidth_, screenHeight_);
        clearScreen_ = inside.x != 0 || inside.y != 0 || inside.w != screenWidth_ ||
                       inside.h != screenHeight_;
        redo_.clear();
        Take(bits, pitch, depth, is565, rows, bottomUp, sourceX, sourceY,
             Rect{sourceX, sourceY, sourceX + sourceWidth, sourceY + sourceHeight});
    } else {
        for (size_t i = 0; i < count; ++i) {
            const Rect a{std::max(areas[i].left, sourceX), std::max(areas[i].top, sourceY),
                         std::min(areas[i].right, sourceX + sourceWidth),
                         std::min(areas[i].bottom, sourceY + sourceHeight)};
            if (a.right > a.left && a.bottom > a.top) {
                Take(bits, pitch, depth, is565, rows, bottomUp, sourceX, sourceY, a);
            }
        }
    }
    ++submitted_;
    dirty_ = true;
    const bool wake = !wakePending_;
    wakePending_ = true;
    lock.unlock();

    if (wake && wakeFd_ >= 0) {
        eventfd_write(wakeFd_, 1);
    }
    return true;
}

void SdlWindow::WaitUntilShown(std::chrono::milliseconds limit)
{
    // Without vertical sync the frame loop runs freely, as fast as it can
    // compose frames; the window thread shows the latest one it has.
    if (!vsync_ || std::this_thread::get_id() == windowThread_) {
        return;
    }
    std::unique_lock lock(mutex_);
    presented_.wait_for(lock, std::min(limit, std::chrono::milliseconds(50)),
                        [&] { return shown_ == submitted_ || stopWaiting_; });
}

bool SdlWindow::PresentPending()
{
    uint64_t sequence;
    {
        std::lock_guard lock(mutex_);
        wakePending_ = false;
        if (!dirty_ || (renderer_ == nullptr && surface_ == nullptr)) {
            return false;
        }
        dirty_ = false;
        sequence = submitted_;
        Redo();
        showing_.swap(dirtyRects_);
        dirtyRects_.clear();
        // The frame thread writes the screen under the lock: copy out of it
        // under the lock too.
        Show(showing_);
    }
    if (surface_ != nullptr) {
        if (!showing_.empty()) {
            SDL_UpdateWindowSurfaceRects(window_, showing_.data(), static_cast<int>(showing_.size()));
        }
    } else if (texture_ != nullptr) {
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        SDL_RenderPresent(renderer_);
    }

    // Where the display gives no vertical sync (a virtual display, a foreign
    // window on the software renderer) keep to its refresh rate all the same,
    // on a steady schedule so that the frame cadence does not drift.
    if (selfPaced_) {
        const auto now = std::chrono::steady_clock::now();
        if (now > nextPresent_ + refreshPeriod_) {
            nextPresent_ = now + refreshPeriod_;  // first frame, or far behind: start afresh
        } else {
            if (now < nextPresent_) {
                std::this_thread::sleep_until(nextPresent_);
            }
            nextPresent_ += refreshPeriod_;
        }
    }

    {
        std::lock_guard lock(mutex_);
        shown_ = sequence;
    }
    presented_.notify_all();
    return true;
}

void SdlWindow::Show(const std::vector<SDL_Rect>& dirty)
{
    if (surface_ != nullptr) {
        if (surface_->w != screenWidth_ || surface_->h != screenHeight_) {
            return;  // resized since: the next frame fills the new size
        }
        const bool locked = SDL_MUSTLOCK(surface_) && SDL_LockSurface(surface_) == 0;
        for (const SDL_Rect& r : dirty) {
            const uint32_t* from = screen_.data() + static_cast<size_t>(r.y) * screenWidth_ + r.x;
            auto* to = static_cast<uint8_t*>(surface_->pixels) + static_cast<size_t>(r.y) * surface_->pitch +
                       static_cast<size_t>(r.x) * surface_->format->BytesPerPixel;
            SDL_ConvertPixels(r.w, r.h, SDL_PIXELFORMAT_RGB888, from, screenWidth_ * 4,
                              surface_->format->format, to, surface_->pitch);
        }
        if (locked) {
            SDL_UnlockSurface(surface_);
        }
        return;
    }
    if (texture_ == nullptr || textureWidth_ != screenWidth_ || textureHeight_ != screenHeight_) {
        if (texture_ != nullptr) {
            SDL_DestroyTexture(texture_);
            texture_ = nullptr;
        }
        textureWidth_ = textureHeight_ = 0;
        if (screenWidth_ <= 0 || screenHeight_ <= 0) {
            return;
        }
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                     screenWidth_, screenHeight_);
        if (texture_ == nullptr) {
            return;
        }
        textureWidth_ = screenWidth_;
        textureHeight_ = screenHeight_;
        SDL_UpdateTexture(texture_, nullptr, screen_.data(), screenWidth_ * 4);
        return;
    }
    for (const SDL_Rect& r : dirty) {
        SDL_UpdateTexture(texture_, &r, screen_.data() + static_cast<size_t>(r.y) * screenWidth_ + r.x,
                          screenWidth_ * 4);
    }
}

void SdlWindow::StopWaiting()
{
    {
        std::lock_guard lock(mutex_);
        stopWaiting_ = true;
    }
    presented_.notify_all();
}

void SdlWindow::Release()
{
    StopWaiting();
    if (texture_ != nullptr) {
        SDL_DestroyTexture(texture_);
        texture_ = nullptr;
    }
    if (renderer_ != nullptr) {
        SDL_DestroyRenderer(renderer_);
        renderer_ = nullptr;
    }
    surface_ = nullptr;  // the window's, freed with it
    if (window_ != nullptr) {
        SDL_DestroyWindow(window_);  // a foreign window itself stays
        window_ = nullptr;
    }
}

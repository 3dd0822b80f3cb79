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
    if (renderer_ == nullptr || SDL_GetRendererOutputSize(renderer_, &w, &h) != 0) {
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

bool SdlWindow::Submit(const uint8_t* bits, int pitch, int depth, bool is565, int bitmapWidth,
                       int bitmapHeight, int sourceX, int sourceY, int sourceWidth,
                       int sourceHeight, const Rect& dest, bool smooth)
{
    const bool bottomUp = bitmapHeight > 0;
    const int rows = bottomUp ? bitmapHeight : -bitmapHeight;
    if (sourceWidth <= 0 || sourceHeight <= 0 || sourceX < 0 || sourceY < 0 ||
        sourceX + sourceWidth > bitmapWidth || sourceY + sourceHeight > rows) {
        return false;
    }

    std::unique_lock lock(mutex_);
    Frame& frame = front_;
    frame.width = sourceWidth;
    frame.height = sourceHeight;
    frame.dest = SDL_Rect{dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top};
    frame.smooth = smooth;
    frame.pixels.resize(static_cast<size_t>(sourceWidth) * sourceHeight);
    for (int row = 0; row < sourceHeight; ++row) {
        const int screenRow = sourceY + row;
        const int storedRow = bottomUp ? rows - 1 - screenRow : screenRow;
        const uint8_t* from = bits + static_cast<size_t>(storedRow) * pitch;
        uint32_t* to = frame.pixels.data() + static_cast<size_t>(row) * sourceWidth;
        switch (depth) {
        case 32:
            std::memcpy(to, from + static_cast<size_t>(sourceX) * 4,
                        static_cast<size_t>(sourceWidth) * 4);
            break;
        case 24:
            from += static_cast<size_t>(sourceX) * 3;
            for (int x = 0; x < sourceWidth; ++x, from += 3) {
                to[x] = (uint32_t{from[2]} << 16) | (uint32_t{from[1]} << 8) | from[0];
            }
            break;
        case 16:
            from += static_cast<size_t>(sourceX) * 2;
            for (int x = 0; x < sourceWidth; ++x, from += 2) {
                to[x] = DecodePixel16(from[0] | (uint32_t{from[1]} << 8), is565);
            }
            break;
        default:
            return false;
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
        if (!dirty_ || renderer_ == nullptr) {
            return false;
        }
        std::swap(front_, back_);
        dirty_ = false;
        sequence = submitted_;
    }

    const Frame& frame = back_;
    if (texture_ == nullptr || textureWidth_ != frame.width || textureHeight_ != frame.height) {
        if (texture_ != nullptr) {
            SDL_DestroyTexture(texture_);
        }
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                     frame.width, frame.height);
        textureWidth_ = texture_ != nullptr ? frame.width : 0;
        textureHeight_ = texture_ != nullptr ? frame.height : 0;
    }
    if (texture_ != nullptr) {
        const bool scaled = frame.dest.w != frame.width || frame.dest.h != frame.height;
        SDL_SetTextureScaleMode(texture_, frame.smooth && scaled ? SDL_ScaleModeLinear
                                                                 : SDL_ScaleModeNearest);
        SDL_UpdateTexture(texture_, nullptr, frame.pixels.data(), frame.width * 4);
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, texture_, nullptr, &frame.dest);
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
    if (window_ != nullptr) {
        SDL_DestroyWindow(window_);  // a foreign window itself stays
        window_ = nullptr;
    }
}

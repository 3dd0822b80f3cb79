// One window the saver draws into, presented with SDL's renderer.
//
// SDL's renderer may only be used from the thread that made it (the window
// thread, which runs the event loop). The frame thread therefore never
// touches SDL: a blit converts the surface's pixels into a front buffer under
// a lock and wakes the window thread, which uploads and presents them. The
// wake-up is a descriptor of our own that the window thread waits on along
// with the display connection (SDL's own wake-up event is sent to the window
// for its creator to receive, which for another program's window is not us,
// so it would never arrive). With vertical sync (the default) the frame
// thread then waits (WaitUntilShown, at most 50 ms) until the window thread
// has presented that frame, so drawing runs at the pace of the display and
// the frame loop does not spin through frames nobody sees. Without it the
// frame loop runs freely and the window thread shows the latest frame
// whenever it can.
#pragma once

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/PlatformTypes.h"

class SdlWindow {
public:
    // Takes over window (destroyed with the window unless it is foreign).
    SdlWindow(SDL_Window* window, bool vsync);
    ~SdlWindow();
    SdlWindow(const SdlWindow&) = delete;
    SdlWindow& operator=(const SdlWindow&) = delete;

    // Makes the renderer (window thread). False when none could be made.
    bool Init();

    // Any thread. Copies the source rectangle (screen rows, row 0 at the top)
    // of a bitmap into the front buffer, to be shown at dest (client pixels);
    // smooth asks for linear filtering when the size changes.
    bool Submit(const uint8_t* bits, int pitch, int depth, bool is565, int bitmapWidth,
                int bitmapHeight, int sourceX, int sourceY, int sourceWidth, int sourceHeight,
                const Rect& dest, bool smooth);

    // Any thread but the window thread: with vertical sync, waits until the
    // window thread has shown the last frame submitted, at most `limit` (and
    // never more than 50 ms).
    void WaitUntilShown(std::chrono::milliseconds limit);

    // Any thread.
    Rect ClientRect();
    int BitsPerPixel() const { return bitsPerPixel_; }
    SDL_Window* Window() const { return window_; }

    // Window thread: reads the client size again after a resize.
    void RefreshClientSize();
    // Window thread: shows the latest submitted frame, if any. True when one
    // was shown.
    bool PresentPending();
    // Window thread: waits at most timeoutMs until a frame has been
    // submitted, SDL has events or the display has sent something, or
    // `otherFd` (-1 for none) can be read.
    void WaitForWork(int timeoutMs, int otherFd);
    // The X window drawn into, 0 when the window is not an X11 one.
    unsigned long XWindowId() const;
    // Whether any of the window can be seen (set by the window thread from
    // the window system's reports; read by any thread).
    void SetShown(bool shown) { visible_ = shown; }
    bool IsShown() const { return visible_; }
    // Any thread: stops blits from waiting (the saver is closing).
    void StopWaiting();
    // Window thread: frees the renderer and the window.
    void Release();

private:
    struct Frame {
        std::vector<uint32_t> pixels;  // XRGB, top row first
        int width = 0;
        int height = 0;
        SDL_Rect dest{};
        bool smooth = false;
    };

    SDL_Window* window_;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int textureWidth_ = 0;
    int textureHeight_ = 0;
    bool vsync_;
    bool selfPaced_ = false;
    int wakeFd_ = -1;     // an eventfd: a frame was submitted
    int displayFd_ = -1;  // SDL's connection to the X server, -1 when none
    void* xDisplay_ = nullptr;
    std::atomic<bool> visible_{true};
    int bitsPerPixel_ = 32;
    std::thread::id windowThread_;
    std::chrono::nanoseconds refreshPeriod_{16666667};
    std::chrono::steady_clock::time_point nextPresent_{};

    std::mutex mutex_;
    std::condition_variable presented_;
    Frame front_;
    Frame back_;  // window thread only
    bool dirty_ = false;
    bool stopWaiting_ = false;
    bool wakePending_ = false;
    uint64_t submitted_ = 0;
    uint64_t shown_ = 0;
    Rect client_;
};

// One window the saver draws into, presented with SDL's renderer.
//
// SDL's renderer may only be used from the thread that made it (the window
// thread, which runs the event loop). The frame thread therefore never
// touches SDL: a blit converts the surface's pixels into a front buffer under
// a lock and wakes the window thread, which uploads and presents them. With
// vertical sync (the default) the frame thread then waits (WaitUntilShown, at
// most 50 ms) until the window thread has presented that frame, so drawing
// runs at the pace of the display and the frame loop does not spin through
// frames nobody sees. Without it the frame loop runs freely and the window
// thread shows the latest frame whenever it can.
#pragma once

#include <SDL.h>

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
    SdlWindow(SDL_Window* window, bool vsync, uint32_t wakeEvent);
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
    uint32_t wakeEvent_;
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

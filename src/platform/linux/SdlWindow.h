// One window the saver draws into, presented with SDL: straight into the
// window's own surface where drawing would be done by the processor anyway
// (SDL's software path, a virtual display), else with SDL's renderer.
//
// SDL's renderer may only be used from the thread that made it (the window
// thread, which runs the event loop). The frame thread therefore never
// touches SDL: a blit converts (and stretches) the surface's pixels into a
// screen buffer of the window's size under a lock, notes the rectangles it
// changed, and wakes the window thread, which shows just those rectangles. The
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
#include "platform/stretch/SmoothStretch.h"

class SdlWindow {
public:
    // Takes over window (destroyed with the window unless it is foreign).
    SdlWindow(SDL_Window* window, bool vsync);
    ~SdlWindow();
    SdlWindow(const SdlWindow&) = delete;
    SdlWindow& operator=(const SdlWindow&) = delete;

    // Makes the renderer (window thread). False when none could be made.
    bool Init();

    // Any thread. Shows the source rectangle (screen rows, row 0 at the top)
    // of a bitmap at dest (client pixels), stretched when the sizes differ,
    // smoothed when smooth is set. With areas (bitmap pixels, within the
    // source rectangle) only what they reach is redone: the window shows the
    // same rectangle presented the same way, and only they have changed.
    // Without, the rest of the window is cleared.
    bool Submit(const uint8_t* bits, int pitch, int depth, bool is565, int bitmapWidth,
                int bitmapHeight, int sourceX, int sourceY, int sourceWidth, int sourceHeight,
                const Rect& dest, bool smooth, const Rect* areas = nullptr, size_t count = 0);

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
    // Copies bitmap area `a` (bitmap pixels) into the picture and notes the
    // window rectangle it reaches, for the window thread to redo. Under
    // mutex_.
    void Take(const uint8_t* bits, int pitch, int depth, bool is565, int rows, bool bottomUp,
              int sourceX, int sourceY, const Rect& a);
    // Notes a window rectangle to redo (Redo) or to show (Dirty).
    static void Note(std::vector<SDL_Rect>& list, const SDL_Rect& r);
    // Window thread, under mutex_: makes the screen's rectangles to redo from
    // the picture (copied or stretched) and notes them to be shown.
    void Redo();
    // Window thread: shows the dirty rectangles of the screen.
    void Show(const std::vector<SDL_Rect>& dirty);

    SDL_Window* window_;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Surface* surface_ = nullptr;  // the window's own, when there is no renderer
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
    // The frame thread copies what changed of the bitmap into the picture
    // (XRGB, top row first, the source rectangle's size) and notes the
    // window rectangles it reaches; the window thread makes those of the
    // screen (what the window is to show, XRGB, top row first, of the
    // window's size) from the picture, copied or stretched onto `dest_`, and
    // shows them. So the stretch costs the window thread, as a renderer's
    // would, not the frame thread.
    std::vector<uint32_t> picture_;
    int pictureWidth_ = 0;
    int pictureHeight_ = 0;
    SDL_Rect dest_{};
    std::vector<uint32_t> screen_;
    int screenWidth_ = 0;
    int screenHeight_ = 0;
    bool clearScreen_ = false;       // black outside dest_ first
    std::vector<SDL_Rect> redo_;     // screen rectangles to make from the picture
    std::vector<SDL_Rect> dirtyRects_;  // screen rectangles not shown yet
    std::vector<SDL_Rect> showing_;  // window thread only
    // The maps of the last stretch, kept while the sizes stay.
    StretchAxis columns_;
    StretchAxis rows_;
    bool axesSmooth_ = false;
    RowStretcher stretcher_;  // window thread only
    bool dirty_ = false;
    bool stopWaiting_ = false;
    bool wakePending_ = false;
    uint64_t submitted_ = 0;
    uint64_t shown_ = 0;
    Rect client_;
};

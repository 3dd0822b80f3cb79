// The state of one running saver, shared by the window procedure (window
// thread) and the frame loop (its own thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "gfx/Scene.h"
#include "platform/PlatformTypes.h"
#include "pictures/Image.h"
#include "theme/ThemeLoader.h"

class World;
class ZOvo;

struct SaverState {
    DeviceContext hdc = nullptr;  // the saver window's device context
    Rect rect;                    // drawing area in output pixels, always at (0, 0)
    SpriteSizes sizes;            // the sprite sizes for rect and the theme's scales
    WindowHandle hwnd = nullptr;
    ZOvo* background = nullptr;
    ZOvo* output = nullptr;
    World* world = nullptr;  // owned; created at WM_CREATE, deleted at WM_DESTROY
    Image bugSheets[kThemeSheetCount];
    Image plantSheets[kThemeSheetCount];
    // Written by the window thread only: set when creation is complete,
    // cleared to ask the frame thread to stop.
    std::atomic<uint8_t> running{0};
    // Written by the frame thread only: set while it is inside its loop.
    std::atomic<uint8_t> alive{0};
    // Set by the window thread just before it starts the frame thread, cleared
    // by the thread once `alive` is set: a thread that has been started but has
    // not yet reached its loop must count as not finished, or WM_DESTROY could
    // free the world under it.
    std::atomic<uint8_t> starting{0};
    // Held by the frame thread from composing a frame to restoring the
    // background after it, and tried by the paint handler, so that a repaint
    // never reads the output surface while a frame is being drawn into it.
    std::mutex frameMutex;
    // Set by the host before the window is created to show the statistics
    // panel whatever the extras file says (XScreenSaver's -fps).
    std::atomic<uint8_t> forceStatistics{0};
    // "Keep the world between runs", for this run: whether the end writes
    // the world file. Set at WM_CREATE and read at WM_DESTROY, both on the
    // window thread.
    bool keepWorld = false;
    // What became of the kept world at the start and at the end, in a few
    // words, for the host's statistics (window thread only; empty when the
    // switch is off).
    std::string worldStartNote;
    std::string worldEndNote;
    // The statistics panel's history as a world file keeps it: the kept
    // world's at WM_CREATE (empty for a fresh world), the frame thread's own
    // once it has left its loop, for the end of the run to keep with the world.
    std::vector<uint8_t> panelHistory;
    // Counted by the paint handler (window thread): a repaint shows the last
    // frame its own way, so the frame loop presents its next frame whole.
    std::atomic<uint32_t> repaints{0};
    // Counters for the host's statistics (frames shown and world steps).
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> steps{0};
};

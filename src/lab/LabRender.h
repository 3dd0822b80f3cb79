// Drawing one frame of a simulated world to a picture file, for the lab tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <mutex>

#include "gfx/Scene.h"
#include "gfx/SpriteView.h"
#include "gfx/StatsHistory.h"
#include "pictures/Image.h"
#include "pictures/ThemeSheets.h"
#include "platform/memory/MemoryPlatform.h"
#include "settings/Settings.h"
#include "surfaces/ZOvo.h"

class World;

struct LabRenderOptions {
    std::string outPath;      // the picture to write
    int width = 0;            // output size in pixels, 1 to 32768 each
    int height = 0;
    std::string themePath;    // the theme file; empty for the default theme
    bool filter = false;      // draw sprites with the filtered method
    int frames = 1;           // compose the frame this many times, 1 or more
    std::string programPath;  // argv[0], to find the installed themes from
    bool overlay = false;     // draw the statistics panel over the scene
    StatsHistory history;     // what the panel shows, fed by RecordLabTick
    // When set, the frame is encoded as a PNG into this buffer instead of
    // being written to outPath.
    std::vector<uint8_t>* pngOut = nullptr;
    // When set, the frame's pixels go into this buffer instead: `height` rows
    // of `width` pixels, the top row first, three bytes a pixel (red, green,
    // blue), the same pixels as the picture file.
    std::vector<uint8_t>* rgbOut = nullptr;
    // When set, the reasons of a failure go into this text (one line each, as
    // they would be printed) instead of stderr.
    std::string* errorOut = nullptr;
};

// Everything a lab frame is composed with, on the in-memory platform. The
// platform is declared first so that it outlives the surfaces, which release
// their platform objects when they are destroyed.
struct LabFrame {
    MemoryPlatform platform;
    ZOvo output;
    ZOvo background;
    Image bugSheets[kThemeSheetCount];
    Image plantSheets[kThemeSheetCount];
    SpriteView bugViews[kThemeSheetCount] = {};
    SpriteView plantViews[kThemeSheetCount] = {};
    Settings record{Settings::DefaultsOnly{}};  // the world's, with the theme's folder
    SpriteSizes sizes;
};

// The surfaces reach their platform through the one process-wide pointer:
// whoever installs a LabFrame's platform holds this lock meanwhile.
std::mutex& LabPlatformLock();
// Checks the options, installs the frame's platform and makes its surfaces
// (the background fitted in), sheets and views from the theme, as the saver
// window's creation and its frame loop do; sets the world's filter switch as
// the options say. 0, or a process exit status after printing why on
// stderr. The caller holds LabPlatformLock and uninstalls the platform
// (SetPlatform(nullptr)) when done.
int OpenLabFrame(const LabRenderOptions& options, World& world, LabFrame& frame);
// Writes the output surface's width x height picture to path (PNG or BMP by
// its name); 0 or an exit status after saying why.
int WriteLabFrame(const std::string& path, LabFrame& frame, int width, int height);

// The lab has no clock: each tick counts as one step and one frame 33 ms
// after the last (the saver's step period at its fastest), so the panel's
// figures depend only on the ticks run.
void RecordLabTick(StatsHistory& history, const World& world, uint64_t tick);

// Composes the world into a frame of the given size and writes it to
// options.outPath. With several frames the frame is composed again and again
// as the saver composes it (background restore, then the world, no step
// between), on the saver's threads; the last one is written, and it is the
// same picture however many there were. Returns 0 on success, else a process exit status after
// printing why on stderr.
int RenderLabFrame(const LabRenderOptions& options, World& world);

// Whether the theme RenderLabFrame would draw with opens and has its
// section, for a caller that checks before a long run; false with the reason.
bool CheckLabTheme(const LabRenderOptions& options, std::string& error);

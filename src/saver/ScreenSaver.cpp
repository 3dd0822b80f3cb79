#include "saver/ScreenSaver.h"

#include <system_error>
#include <thread>
#include <utility>

#include "gfx/Scene.h"
#include "surfaces/ZOvo.h"
#include "platform/Platform.h"
#include "saver/FrameLoop.h"
#include "saver/KeptWorld.h"
#include "saver/SaverState.h"
#include "settings/Extras.h"
#include "settings/Settings.h"
#include "settings/SettingsOverrides.h"
#include "sim/World.h"
#include "theme/ThemeLoader.h"

namespace {

DefScreenSaverProcFn defaultProc = nullptr;

// Window thread only. Creation shows message boxes, and a box runs a message
// loop of its own: a destroy of the saver window can arrive from inside it,
// in the middle of creation. Such a destroy is only noted; creation stops
// showing boxes, and runs the destroy itself once it has finished, so that it
// never reads a settings record or a world that was freed under it.
bool creating = false;
bool destroyDuringCreation = false;

// Values the host was given for this run in place of the file's.
SettingsOverrides overrides;

// The record as this run loaded it, before any override, and what the file
// held then. The end of the run saves this record, and only when the file
// still holds what it held at the start: a dialog (or another saver) that has
// saved since has the last word.
Settings* loadedRecord = nullptr;
SettingsFileContent loadedFile;

struct SaverObjects {
    SaverState& state;
    ZOvo& output;
    ZOvo& background;
};

// The process's saver objects, built on the first call in this order and torn
// down at exit in the reverse one (background surface, output surface, then
// the state with its sheets), after the frame thread has long finished.
SaverObjects Objects()
{
    static SaverState state;
    static ZOvo output;
    static ZOvo background;
    return {state, output, background};
}

void ShowOutOfMemory(WindowHandle window)
{
    GetPlatform().ShowMessageBox(window, kOutOfMemoryText, kOutOfMemoryCaption,
                                 win::MbOk | win::MbIconError);
}

void StartFrameThread(SaverState& state)
{
    state.running = 1;
    state.starting = 1;
    try {
        std::thread(FrameLoop, &state).detach();
    } catch (const std::system_error&) {
        // No thread: nothing will ever clear `starting`, so do it here and
        // tell the user as for every other failed resource.
        state.starting = 0;
        state.running = 0;
        ShowOutOfMemory(state.hwnd);
    }
}

void OnDestroy(SaverState& state);

// One step of creation that may show a box; skipped once the window has been
// destroyed from inside an earlier box (nothing is left to show a saver in).
template <typename Step>
void CreationStep(WindowHandle window, Step step)
{
    if (!destroyDuringCreation && !step() && !destroyDuringCreation) {
        ShowOutOfMemory(window);
    }
}

// The run's world: a fresh one, or with "Keep the world between runs" on the
// one the last run left (see KeptWorld.h).
World* MakeWorld(SaverState& state, uint32_t seed)
{
    Extras extras;
    extras.Load(ExtrasFilePath(*settings));  // a missing file leaves the switch off
    state.keepWorld = false;
    state.worldStartNote.clear();
    state.worldEndNote.clear();
    state.panelHistory.clear();
    if (!extras.keepWorld) {
        return new World(*settings, seed);
    }
    KeptWorldStart start = StartKeptWorld(*settings, seed);
    state.keepWorld = start.mayKeep;
    state.worldStartNote = std::move(start.note);
    state.panelHistory = std::move(start.panelHistory);
    return start.world.release();
}

// Writes the world for the next run when this one keeps it. Only once the
// frame thread has finished: until then the world is that thread's.
void KeepWorldAtEnd(SaverState& state)
{
    if (state.keepWorld && state.world != nullptr && settings != nullptr) {
        SaveKeptWorld(*state.world, *settings, state.worldEndNote, state.panelHistory);
    }
    state.keepWorld = false;
}

void OnCreate(SaverObjects objects, WindowHandle window)
{
    SaverState& state = objects.state;
    Platform& platform = GetPlatform();
    if (creating || state.running || state.alive || state.starting) {
        return;  // one saver run per process: a second create must not restart it
    }
    creating = true;
    destroyDuringCreation = false;

    settings = new Settings(&loadedFile);
    delete loadedRecord;
    loadedRecord = new Settings(*settings);
    overrides.ApplyTo(*settings);
    // The world's random source starts from the clock as the run starts.
    const uint32_t seed = platform.TimeGetTime();

    state.hwnd = window;
    state.hdc = platform.GetWindowDC(window);
    const int displayBits = state.hdc != nullptr ? platform.GetBitsPerPixel(state.hdc) : 0;
    Rect client;
    if (!platform.GetClientRect(window, &client)) {
        client = Rect{};
    }
    state.rect = client;

    int width = 0;
    int height = 0;
    if (client.right - client.left > 200 && ParseUsableResolution(width, height)) {
        state.rect = Rect{0, 0, width, height};
    }

    const float plantScale = ReadPlantScale(*settings);
    const float bugScale = ReadBugScale(*settings);
    state.sizes = ComputeSizeMetrics(state.rect.right - state.rect.left,
                                     state.rect.bottom - state.rect.top, plantScale, bugScale);

    const uint32_t depth = displayBits == 32 ? 32 : 24;
    const Rect& r = state.rect;
    CreationStep(window, [&] {
        return objects.output.Create(r.left, r.top, r.right, r.bottom, depth, window);
    });
    CreationStep(window, [&] {
        return objects.background.Create(r.left, r.top, r.right, r.bottom, depth, window);
    });
    CreationStep(window, [&] { return LoadBackground(*settings, objects.background); });
    CreationStep(window, [&] { return LoadBugSheets(*settings, state.bugSheets); });
    CreationStep(window, [&] { return LoadPlantSheets(*settings, state.plantSheets); });
    state.output = &objects.output;
    state.background = &objects.background;
    creating = false;

    if (destroyDuringCreation) {
        // The window is gone: no frame thread for it, only the end of the run.
        destroyDuringCreation = false;
        OnDestroy(state);
        return;
    }
    state.world = MakeWorld(state, seed);

    StartFrameThread(state);
    platform.HideCursor();
}

void OnDestroy(SaverState& state)
{
    if (creating) {
        destroyDuringCreation = true;  // finished by OnCreate (see `creating`)
        return;
    }
    Platform& platform = GetPlatform();
    state.running = 0;
    while (!FrameThreadFinished(state)) {
        platform.Sleep(500);
    }
    if (state.hdc != nullptr) {
        platform.ReleaseWindowDC(state.hwnd, state.hdc);
        state.hdc = nullptr;
    }
    KeepWorldAtEnd(state);
    delete state.world;
    state.world = nullptr;
    if (settings != nullptr) {
        if (loadedRecord != nullptr) {
            loadedRecord->SaveUnlessChanged(loadedFile);
        }
        delete loadedRecord;
        loadedRecord = nullptr;
        delete settings;
        settings = nullptr;
    }
}

void OnPaint(SaverState& state, WindowHandle window)
{
    ZOvo* output = state.output;
    if (output != nullptr && output->state == ZOvo::Created) {
        // A frame being drawn right now will be shown in a moment anyway;
        // waiting for it would only hold up the window thread.
        std::unique_lock lock(state.frameMutex, std::try_to_lock);
        if (lock.owns_lock()) {
            output->Update(0);
        }
        ++state.repaints;
    }
    GetPlatform().ValidateRect(window, &state.rect);
}

}  // namespace

SaverState& GetSaverState()
{
    return Objects().state;
}

void SetSettingsOverrides(const SettingsOverrides& values)
{
    overrides = values;
}

void SetDefScreenSaverProc(DefScreenSaverProcFn proc)
{
    defaultProc = proc;
}

bool RegisterDialogClasses(void*)
{
    return true;
}

bool ParseUsableResolution(int& width, int& height)
{
    if (!ParseResolution(width, height)) {
        return false;
    }
    return width > 0 && height > 0 && width <= bitmap::kMaxSide && height <= bitmap::kMaxSide;
}

bool FrameThreadFinished(const SaverState& state)
{
    // `starting` first. The thread sets `alive` before it clears `starting`,
    // so once `starting` reads clear, `alive` reads set until the thread has
    // really left its loop. Read the other way round, a thread caught between
    // its two writes would show both flags clear (`alive` read just before it
    // was set, `starting` just after it was cleared), and the world would be
    // freed under a running thread.
    return state.starting == 0 && state.alive == 0;
}

intptr_t ScreenSaverProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    SaverObjects objects = Objects();
    switch (message) {
    case win::WmCreate:
        OnCreate(objects, window);
        break;
    case win::WmDestroy:
        OnDestroy(objects.state);
        break;
    case win::WmPaint:
        OnPaint(objects.state, window);
        break;
    default:
        break;
    }
    return defaultProc != nullptr ? defaultProc(window, message, wParam, lParam) : 0;
}

// The Linux host of the saver: program entry, the screen saver modes of the
// command line, the saver window and its event loop. It stands in for the
// screen saver library of the system the saver was made for: it makes the
// window, delivers create, paint and destroy to ScreenSaverProc in that order,
// and ends a full-screen saver on user input.
#include <SDL.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/linux/InstallDirectory.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/SdlWindow.h"
#include "platform/linux/XWindows.h"
#include "saver/CommandLine.h"
#include "saver/SaverState.h"
#include "saver/ScreenSaver.h"

#if defined(QUORVEL_HAVE_DIALOG) && __has_include("host/linux/dialog/GtkConfigureDialog.h")
#include "host/linux/dialog/GtkConfigureDialog.h"
#define QUORVEL_DIALOG 1
#endif

namespace {

constexpr const char* kWindowTitle = "Quorvel! Screen Saver";
constexpr int kMotionThreshold = 4;          // pixels the pointer may drift
constexpr uint32_t kMotionGracePeriod = 500;  // ms after start: motion is the window appearing
constexpr uint32_t kWindowCheckPeriod = 1000; // ms between checks that a foreign window lives

volatile std::sig_atomic_t stopRequested = 0;

void OnStopSignal(int)
{
    stopRequested = 1;
}

void InstallSignalHandlers()
{
    struct sigaction action{};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

intptr_t HostDefaultProc(WindowHandle, uint32_t, uintptr_t, intptr_t)
{
    return 0;
}

bool EnvironmentFlag(const char* name, bool fallback)
{
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') {
        return fallback;
    }
    return !(std::strcmp(value, "0") == 0 || std::strcmp(value, "no") == 0 ||
             std::strcmp(value, "off") == 0);
}

bool IsForeign(SaverMode mode)
{
    return mode == SaverMode::Preview || mode == SaverMode::ForeignWindow ||
           mode == SaverMode::RootWindow;
}

bool IsXScreenSaverHack(SaverMode mode)
{
    return mode == SaverMode::ForeignWindow || mode == SaverMode::RootWindow;
}

SDL_Window* MakeWindow(const SaverCommand& command, unsigned long& foreignId)
{
    switch (command.mode) {
    case SaverMode::FullScreen: {
        // Made at the screen's size and place, so that it covers the screen
        // even where no window manager honours the full-screen request.
        SDL_Rect bounds{0, 0, 640, 480};
        SDL_GetDisplayBounds(0, &bounds);
        return SDL_CreateWindow(kWindowTitle, bounds.x, bounds.y, bounds.w, bounds.h,
                                SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS |
                                    SDL_WINDOW_SHOWN);
    }
    case SaverMode::DesktopWindow: {
        int width = 1024;
        int height = 768;
        SDL_Rect usable;
        if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
            width = std::min(width, usable.w * 9 / 10);
            height = std::min(height, usable.h * 9 / 10);
        }
        return SDL_CreateWindow(kWindowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                width, height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
    }
    case SaverMode::RootWindow:
        foreignId = RootWindowId();
        break;
    default:
        foreignId = command.window;
        break;
    }
    if (foreignId == 0) {
        return nullptr;
    }
    return SDL_CreateWindowFrom(reinterpret_cast<void*>(static_cast<uintptr_t>(foreignId)));
}

// Input that ends a full-screen saver: a key, a button, the wheel, or the
// pointer moved more than a few pixels from where it rested when the saver
// started (the first moments' motion is the window appearing under it).
class InputWatch {
public:
    void Start()
    {
        start_ = SDL_GetTicks();
        SDL_GetGlobalMouseState(&originX_, &originY_);
    }
    bool EndsSaver(const SDL_Event& event)
    {
        switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEWHEEL:
            return true;
        case SDL_MOUSEMOTION: {
            int x = 0;
            int y = 0;
            SDL_GetGlobalMouseState(&x, &y);
            if (SDL_GetTicks() - start_ < kMotionGracePeriod) {
                originX_ = x;
                originY_ = y;
                return false;
            }
            return std::abs(x - originX_) > kMotionThreshold ||
                   std::abs(y - originY_) > kMotionThreshold;
        }
        default:
            return false;
        }
    }

private:
    uint32_t start_ = 0;
    int originX_ = 0;
    int originY_ = 0;
};

int RunSaver(LinuxPlatform& platform, const SaverCommand& command)
{
    const bool foreign = IsForeign(command.mode);
    const bool hack = IsXScreenSaverHack(command.mode);
    const bool vsync = EnvironmentFlag("QUORVEL_VSYNC", true);
    const bool stats = EnvironmentFlag("QUORVEL_STATS", false);

    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (command.mode != SaverMode::FullScreen) {
        // Only the full-screen saver stands in for the system's screen saver.
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    }
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    InstallSignalHandlers();

    if (foreign && !OpenXConnection()) {
        std::fprintf(stderr, "quorvel: cannot open the X display\n");
        return 1;
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "quorvel: cannot start the video system: %s\n", SDL_GetError());
        return 1;
    }
    const uint32_t wakeEvent = SDL_RegisterEvents(1);

    unsigned long foreignId = 0;
    SDL_Window* sdlWindow = MakeWindow(command, foreignId);
    if (sdlWindow == nullptr) {
        std::fprintf(stderr, "quorvel: cannot open the saver window: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    auto presenter = std::make_unique<SdlWindow>(sdlWindow, vsync, wakeEvent);
    if (!presenter->Init()) {
        std::fprintf(stderr, "quorvel: cannot draw into the saver window: %s\n", SDL_GetError());
        presenter->Release();
        SDL_Quit();
        return 1;
    }
    SdlWindow* window = presenter.get();
    platform.messagesToStderr = hack;
    platform.mayHideCursor = !foreign;
    WindowHandle handle = platform.AddWindow(std::move(presenter));

    SetDefScreenSaverProc(HostDefaultProc);
    GetSaverState().forceStatistics = command.showStatistics ? 1 : 0;  // -fps
    InputWatch input;
    ScreenSaverProc(handle, win::WmCreate, 0, 0);
    input.Start();
    const uint32_t started = SDL_GetTicks();
    uint32_t lastWindowCheck = started;

    bool quit = false;
    while (!quit) {
        SDL_Event event;
        bool got = SDL_WaitEventTimeout(&event, 100) != 0;
        while (got && !quit) {
            if (event.type == SDL_QUIT) {
                quit = true;
            } else if (event.type == SDL_WINDOWEVENT) {
                switch (event.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    quit = true;
                    break;
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    window->RefreshClientSize();
                    ScreenSaverProc(handle, win::WmPaint, 0, 0);
                    break;
                case SDL_WINDOWEVENT_EXPOSED:
                    ScreenSaverProc(handle, win::WmPaint, 0, 0);
                    break;
                default:
                    break;
                }
            } else if (command.mode == SaverMode::FullScreen && input.EndsSaver(event)) {
                quit = true;
            } else if (command.mode == SaverMode::DesktopWindow && event.type == SDL_KEYDOWN &&
                       event.key.keysym.sym == SDLK_ESCAPE) {
                quit = true;
            }
            got = SDL_PollEvent(&event) != 0;
        }
        if (stopRequested) {
            quit = true;
        }
        if (foreign && SDL_GetTicks() - lastWindowCheck >= kWindowCheckPeriod) {
            lastWindowCheck = SDL_GetTicks();
            if (!WindowExists(foreignId)) {
                quit = true;
            }
        }
        if (!quit) {
            window->PresentPending();
        }
    }

    const uint32_t stopped = SDL_GetTicks();
    window->StopWaiting();
    ScreenSaverProc(handle, win::WmDestroy, 0, 0);
    window->Release();
    CloseXConnection();
    SDL_Quit();

    if (stats) {
        const SaverState& state = GetSaverState();
        const double seconds = std::max(1u, stopped - started) / 1000.0;
        const auto frames = static_cast<unsigned long long>(state.frames.load());
        const auto steps = static_cast<unsigned long long>(state.steps.load());
        std::fprintf(stderr,
                     "quorvel: %llu frames and %llu steps in %.2f s: %.1f frames/s, %.1f "
                     "steps/s\n",
                     frames, steps, seconds, frames / seconds, steps / seconds);
        for (const std::string* note : {&state.worldStartNote, &state.worldEndNote}) {
            if (!note->empty()) {
                std::fprintf(stderr, "quorvel: %s\n", note->c_str());
            }
        }
    }
    return 0;
}

int RunDialog(const SaverCommand& command)
{
    if (!RegisterDialogClasses(nullptr)) {
        return 0;
    }
#ifdef QUORVEL_DIALOG
    return RunConfigureDialog(command.window);
#else
    (void)command;
    std::fprintf(stderr, "quorvel: this build has no configuration dialog\n");
    return 1;
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    // Constructed before the saver's static objects, so it is still there
    // when they are torn down at exit.
    static LinuxPlatform platform;
    const SaverCommand command =
        ParseSaverArguments(argc, argv, std::getenv("XSCREENSAVER_WINDOW"));
    if (command.mode == SaverMode::Fail) {
        return -1;
    }
    platform.SetDirectories(ResolveInstallDirectory(), ConfigDirectory());
    SetPlatform(&platform);
    if (command.mode == SaverMode::Configure) {
        return RunDialog(command);
    }
    return RunSaver(platform, command);
}

// The Linux host of the saver: program entry, the screen saver modes of the
// command line, the saver window and its event loop. It stands in for the
// screen saver library of the system the saver was made for: it makes the
// window, delivers create, paint and destroy to ScreenSaverProc in that order,
// and ends a full-screen saver on user input.
#include <SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <string>

#include "host/linux/InstallDirectory.h"
#include "host/linux/WindowIcon.h"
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
constexpr uint32_t kWindowCheckPeriod = 500;  // ms between asking whether the window is mapped

// The first stop signal received (SIGTERM, SIGINT, SIGHUP), 0 for none. The
// handler only stores it and writes a byte into a pipe; a thread of ours
// reads the pipe and does the rest, outside the handler.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");
int signalPipe[2] = {-1, -1};

void OnStopSignal(int signal)
{
    const int savedErrno = errno;
    int none = 0;
    stopSignal.compare_exchange_strong(none, signal);
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

// Runs for the rest of the process: on every stop signal it closes the message
// boxes a start may be showing (a damaged theme shows several, one after
// another), so that the event loop gets to see the signal and ends the saver
// the ordinary way, saving the settings. The loop itself looks at stopSignal
// at least every 100 ms.
void WatchStopSignals()
{
    for (;;) {
        char byte = 0;
        const ssize_t got = read(signalPipe[0], &byte, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return;
        }
        LinuxPlatform::EndMessageBoxes();
    }
}

void InstallSignalHandlers()
{
    if (pipe2(signalPipe, O_CLOEXEC) != 0) {
        signalPipe[0] = signalPipe[1] = -1;
    } else {
        fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);  // a full pipe never blocks the handler
        try {
            std::thread(WatchStopSignals).detach();
        } catch (const std::system_error&) {
            // Without the thread the loop still ends on a signal, after any box.
        }
    }
    struct sigaction action{};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

// Registered before anything else at start, so it runs at exit after every
// static object of the saver is gone (the surfaces have written their logs):
// a saver ended by a signal then ends by that same signal, as its starter
// (XScreenSaver, a shell) expects of a program it stopped, and not with a
// status of its own.
void EndByStopSignal()
{
    const int signal = stopSignal.load();
    if (signal == 0) {
        return;
    }
    std::fflush(nullptr);
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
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

SDL_Window* MakeWindow(const SaverCommand& command, unsigned long foreignId)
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
    default:
        return SDL_CreateWindowFrom(reinterpret_cast<void*>(static_cast<uintptr_t>(foreignId)));
    }
}

// Why no display could be opened, for the one message the user sees.
void ReportNoDisplay(const char* detail)
{
    const char* name = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool onWayland = wayland != nullptr && wayland[0] != '\0';
    if ((name == nullptr || name[0] == '\0') && onWayland) {
        std::fprintf(stderr,
                     "quorvel: no display could be opened: DISPLAY is not set and the Wayland "
                     "display %s could not be used%s%s\n",
                     wayland, detail != nullptr && detail[0] != '\0' ? ": " : "",
                     detail != nullptr ? detail : "");
    } else if (name == nullptr || name[0] == '\0') {
        std::fprintf(stderr,
                     "quorvel: no display could be opened: neither DISPLAY nor WAYLAND_DISPLAY "
                     "is set (run it from a desktop session)\n");
    } else if (detail != nullptr && detail[0] != '\0') {
        std::fprintf(stderr, "quorvel: no display could be opened (DISPLAY=%s): %s\n", name,
                     detail);
    } else {
        std::fprintf(stderr, "quorvel: no display could be opened (DISPLAY=%s)\n", name);
    }
}

// SDL falls back to drivers that draw into memory when no display can be
// reached; a saver nobody can see would then run on unnoticed. Those run only
// when the user asks for them by name in SDL_VIDEODRIVER.
bool IsInvisibleVideoDriver(const char* driver)
{
    if (driver == nullptr) {
        return false;
    }
    for (const char* name : {"dummy", "evdev", "offscreen"}) {
        if (SDL_strcasecmp(driver, name) == 0) {
            return true;
        }
    }
    return false;
}

bool VideoDriverRequested(const char* driver)
{
    const char* requested = std::getenv("SDL_VIDEODRIVER");
    return requested != nullptr && driver != nullptr && SDL_strcasestr(requested, driver) != nullptr;
}

// Input that ends a full-screen saver: a key, a button, the wheel, or the
// pointer moved more than a few pixels from where it rested when the saver
// started (the first moments' motion is the window appearing under it).
class InputWatch {
public:
    // The pointer's place on the screen when the saver starts. SDL asks the
    // server only on its first call; later calls repeat what the raw input
    // extension last reported, which synthetic input and some remote
    // sessions never feed. The motion events themselves say where the
    // pointer is.
    void Start(SDL_Window* window)
    {
        start_ = SDL_GetTicks();
        SDL_GetWindowPosition(window, &windowX_, &windowY_);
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
            const int x = windowX_ + event.motion.x;
            const int y = windowY_ + event.motion.y;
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
    int windowX_ = 0;
    int windowY_ = 0;
    int originX_ = 0;
    int originY_ = 0;
};

// What RunSaver has set up, taken down in one place whichever way it ends:
// the presenter's window, the video library and the host's own X connection.
// Run takes it down at once (and only once); leaving the scope does it too.
class SaverTeardown {
public:
    SdlWindow* presenter = nullptr;
    bool sdl = false;

    SaverTeardown() = default;
    SaverTeardown(const SaverTeardown&) = delete;
    SaverTeardown& operator=(const SaverTeardown&) = delete;
    ~SaverTeardown() { Run(); }

    void Run()
    {
        if (presenter != nullptr) {
            presenter->Release();
            presenter = nullptr;
        }
        CloseXConnection();
        if (sdl) {
            SDL_Quit();
            sdl = false;
        }
    }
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

    if (foreign && !OpenXConnection(true)) {
        ReportNoDisplay(nullptr);
        return 1;
    }
    // Declared before the teardown, so that a presenter not yet handed to the
    // platform outlives the teardown's use of it.
    std::unique_ptr<SdlWindow> presenter;
    SaverTeardown teardown;
    unsigned long foreignId = 0;
    if (foreign) {
        foreignId = command.mode == SaverMode::RootWindow ? RootWindowId() : command.window;
        // SDL takes a window it is given on trust: one that does not exist
        // makes it fail in obscure ways or crash.
        const WindowCheck check = CheckWindow(foreignId);
        if (check != WindowCheck::Drawable) {
            std::fprintf(stderr,
                         check == WindowCheck::Missing
                             ? "quorvel: there is no window 0x%lx (%lu) to draw into\n"
                             : "quorvel: window 0x%lx (%lu) takes input only and cannot be drawn "
                               "into\n",
                         foreignId, foreignId);
            return -1;
        }
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        ReportNoDisplay(SDL_GetError());
        return 1;
    }
    teardown.sdl = true;
    KeepXErrorsNonFatal();
    const char* driver = SDL_GetCurrentVideoDriver();
    if (IsInvisibleVideoDriver(driver) && !VideoDriverRequested(driver)) {
        ReportNoDisplay(nullptr);
        return 1;
    }
    // The host's own connection follows whether the window can be seen; the
    // foreign modes have opened it already.
    if (!foreign && driver != nullptr && SDL_strcasecmp(driver, "x11") == 0) {
        OpenXConnection(false);
    }

    SDL_Window* sdlWindow = MakeWindow(command, foreignId);
    if (sdlWindow == nullptr) {
        std::fprintf(stderr, "quorvel: cannot open the saver window: %s\n", SDL_GetError());
        return 1;
    }
    if (!foreign) {
        SetWindowIcon(sdlWindow, ExecutableDirectory().c_str());
    }
    presenter = std::make_unique<SdlWindow>(sdlWindow, vsync);
    // The platform keeps the presenter until exit; its window goes with the
    // teardown.
    SdlWindow* window = presenter.get();
    teardown.presenter = window;
    if (!presenter->Init()) {
        std::fprintf(stderr, "quorvel: cannot draw into the saver window: %s\n", SDL_GetError());
        return 1;
    }
    WatchVisibility(foreign ? foreignId : window->XWindowId());
    platform.messagesToStderr = hack;
    platform.mayHideCursor = !foreign;
    WindowHandle handle = platform.AddWindow(std::move(presenter));

    SetDefScreenSaverProc(HostDefaultProc);
    GetSaverState().forceStatistics = command.showStatistics ? 1 : 0;  // -fps
    InputWatch input;
    ScreenSaverProc(handle, win::WmCreate, 0, 0);
    input.Start(sdlWindow);
    const uint32_t started = SDL_GetTicks();
    uint32_t lastWindowCheck = started;
    // What SDL says of the window (minimised, hidden) and what the server
    // says (unmapped with an ancestor, entirely covered) must both let it be
    // seen.
    bool sdlShown = true;

    bool quit = false;
    while (!quit) {
        window->WaitForWork(100, XConnectionFd());
        window->PresentPending();
        SDL_Event event;
        while (!quit && SDL_PollEvent(&event) != 0) {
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
                case SDL_WINDOWEVENT_HIDDEN:
                case SDL_WINDOWEVENT_MINIMIZED:
                    sdlShown = false;
                    break;
                case SDL_WINDOWEVENT_SHOWN:
                case SDL_WINDOWEVENT_RESTORED:
                case SDL_WINDOWEVENT_MAXIMIZED:
                    sdlShown = true;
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
        }
        if (stopSignal.load() != 0) {
            quit = true;
        }
        const bool query = SDL_GetTicks() - lastWindowCheck >= kWindowCheckPeriod;
        if (query) {
            lastWindowCheck = SDL_GetTicks();
        }
        if (!UpdateVisibility(query) && foreign) {
            quit = true;  // the window we drew into is gone
        }
        window->SetShown(sdlShown && WatchedWindowShown());
    }

    const uint32_t stopped = SDL_GetTicks();
    window->StopWaiting();
    ScreenSaverProc(handle, win::WmDestroy, 0, 0);
    teardown.Run();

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

// --help and --version: answered on stdout with exit code 0, before any
// display or settings are touched.
int PrintAbout(SaverMode mode)
{
    if (mode == SaverMode::Version) {
        std::printf("quorvel %s\n", QUORVEL_VERSION);
        return 0;
    }
    std::fputs(
        "usage: quorvel [MODE]\n"
        "An artificial-life screen saver: bugs with a genetic code eat, court, mate,\n"
        "rest, age and die among plants.\n"
        "\n"
        "  /s                 full screen; a key, a mouse button or movement ends it\n"
        "  /c, /c:ID, none    the settings dialog (owned by X window ID)\n"
        "  /p ID, /l ID       draw into the X window with that decimal id (a preview)\n"
        "  -window            a resizable desktop window\n"
        "  -root              the root window, or $XSCREENSAVER_WINDOW (an XScreenSaver\n"
        "                     hack)\n"
        "  -window-id ID      the given X window (decimal or 0x-hex)\n"
        "  --help, --version  this text, the version\n"
        "\n"
        "For one run only (never saved), with any saver mode:\n"
        "  --theme FILE       a theme file of the install directory\n"
        "  --max-plants N     at most N plants (0 to 100000)\n"
        "  --max-bugs N       at most N bugs (0 to 100000)\n"
        "  --filter, --no-filter  draw the sprites filtered, or plainly\n"
        "  --fps              show the statistics panel\n"
        "\n"
        "Dashes and slashes are both accepted, letters in any case; /a and any other\n"
        "letter end with exit code -1, and so does a missing or bad value. SIGTERM or\n"
        "Ctrl-C ends the saver and saves the settings. The settings and extras are\n"
        "kept in $XDG_CONFIG_HOME/quorvel (~/.config/quorvel), a kept world in\n"
        "$XDG_STATE_HOME/quorvel (~/.local/state/quorvel). QUORVEL_STATS=1 prints\n"
        "frames and steps per second at exit, QUORVEL_VSYNC=0 stops waiting for the\n"
        "display, QUORVEL_THREADS=N composes each frame on N threads.\n",
        stdout);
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
    std::atexit(EndByStopSignal);
    // Constructed before the saver's static objects, so it is still there
    // when they are torn down at exit.
    static LinuxPlatform platform;
    const SaverCommand command =
        ParseSaverArguments(argc, argv, std::getenv("XSCREENSAVER_WINDOW"));
    if (command.mode == SaverMode::Fail) {
        if (!command.error.empty()) {
            std::fprintf(stderr, "quorvel: %s\n", command.error.c_str());
        }
        return -1;
    }
    if (command.mode == SaverMode::Help || command.mode == SaverMode::Version) {
        return PrintAbout(command.mode);
    }
    const std::string installDir = ResolveInstallDirectory();
    const std::string settingsDir = UserSettingsFolder();
    const std::string stateDir = UserStateFolder();
    platform.SetDirectories(installDir, settingsDir, stateDir);
    SetPlatform(&platform);
    // What earlier versions kept in the user's data folder or (root's runs,
    // a writable install) in the install directory itself.
    for (const std::string& earlier : {EarlierUserFolder(), installDir}) {
        MoveEarlierFiles(platform, earlier, installDir, settingsDir, stateDir);
    }
    if (command.mode == SaverMode::Configure) {
        return RunDialog(command);
    }
    SetSettingsOverrides(command.overrides);
    return RunSaver(platform, command);
}

#include "host/windows/ScreenSaverLibrary.h"

#include <cstdlib>
#include <string>

#include "saver/CommandLine.h"
#include "platform/windows/WindowsPlatform.h"

namespace {

// A full-screen saver ends when the mouse has moved further than this from
// where it was when the saver started; smaller moves are the jitter of a desk
// being touched, or the move message the system sends for a new window.
constexpr int kMouseThreshold = 4;

// Taken by the first full-screen instance, so that a second one can tell.
constexpr const char* kFullScreenMutex = "Quorvel! Screen Saver full screen";

HINSTANCE instance = nullptr;
bool preview = false;
bool closing = false;
// True while CreateWindowEx runs, that is while the saver builds itself in
// WM_CREATE. Its message boxes have no saver window to return to, so the
// process loses activation when one closes; that, or a key meant for a box,
// must not close a saver that is still being made.
bool creatingWindow = false;
bool haveStartPoint = false;
POINT startPoint = {0, 0};

void CloseSaver(HWND window)
{
    if (!closing && !creatingWindow) {
        closing = true;
        PostMessageA(window, WM_CLOSE, 0, 0);
    }
}

LRESULT CALLBACK LibraryWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return ScreenSaverProc(window, message, wParam, lParam);
}

bool RegisterSaverClass()
{
    WNDCLASSA saverClass = {};
    saverClass.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    saverClass.lpfnWndProc = LibraryWindowProc;
    saverClass.hInstance = instance;
    // The library asks for its own icon number; a saver that has none leaves
    // the class without an icon.
    saverClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(kSaverLibraryIcon));
    saverClass.hCursor = nullptr;
    saverClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    saverClass.lpszClassName = kSaverWindowClass;
    return RegisterClassA(&saverClass) != 0;
}

int RunMessageLoop()
{
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return static_cast<int>(message.wParam);
}

void SaverName(char* out, int size)
{
    if (LoadStringA(instance, kSaverDescriptionString, out, size) <= 0) {
        lstrcpynA(out, "Screen Saver", size);
    }
}

int RunFullScreen()
{
    // One full-screen saver at a time: a second start only brings the first
    // to the front.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, kFullScreenMutex);
    if (mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        if (HWND first = FindWindowA(kSaverWindowClass, nullptr)) {
            SetForegroundWindow(first);
        }
        CloseHandle(mutex);
        return 0;
    }
    if (!RegisterSaverClass()) {
        return -1;
    }
    int x = GetSystemMetrics(SM_XVIRTUALSCREEN);
    int y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    int height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    if (width <= 0 || height <= 0) {
        x = y = 0;
        width = GetSystemMetrics(SM_CXSCREEN);
        height = GetSystemMetrics(SM_CYSCREEN);
    }
    haveStartPoint = GetCursorPos(&startPoint) != 0;
    char name[128];
    SaverName(name, sizeof name);
    creatingWindow = true;
    HWND window = CreateWindowExA(WS_EX_TOPMOST, kSaverWindowClass, name, WS_POPUP | WS_VISIBLE,
                                  x, y, width, height, nullptr, nullptr, instance, nullptr);
    creatingWindow = false;
    // The mouse may have moved to answer a box of creation: measure from
    // where it is now that the saver shows.
    haveStartPoint = GetCursorPos(&startPoint) != 0;
    if (window == nullptr) {
        if (mutex != nullptr) {
            CloseHandle(mutex);
        }
        return -1;
    }
    SetForegroundWindow(window);
    UpdateWindow(window);
    const int result = RunMessageLoop();
    if (mutex != nullptr) {
        CloseHandle(mutex);
    }
    return result;
}

HWND WindowOf(unsigned long id)
{
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(id));
}

int RunPreview(const SaverCommand& command)
{
    HWND parent = WindowOf(command.window);
    if (!IsWindow(parent)) {
        return -1;
    }
    preview = true;
    if (!RegisterSaverClass()) {
        return -1;
    }
    RECT area;
    GetClientRect(parent, &area);
    char name[128];
    SaverName(name, sizeof name);
    creatingWindow = true;
    HWND window = CreateWindowExA(0, kSaverWindowClass, name, WS_CHILD | WS_VISIBLE, 0, 0,
                                  area.right - area.left, area.bottom - area.top, parent, nullptr,
                                  instance, nullptr);
    creatingWindow = false;
    if (window == nullptr) {
        return -1;
    }
    UpdateWindow(window);
    return RunMessageLoop();
}

int RunConfigure(HWND owner)
{
    if (!RegisterDialogClasses(instance)) {
        return 0;
    }
    DialogBoxParamA(instance, MAKEINTRESOURCEA(kSaverDialogTemplate), owner,
                    reinterpret_cast<DLGPROC>(ScreenSaverConfigureDialog), 0);
    return 0;
}

// The command line after the blanks, dashes and slashes that may precede the
// mode letter.
const char* AfterPrefix(const char* text)
{
    while (*text == ' ' || *text == '\t' || *text == '-' || *text == '/') {
        ++text;
    }
    return text;
}

bool IsWindows95Family()
{
    return (GetVersion() & 0x80000000u) != 0;
}

// The Windows 95 family's own password change; newer systems keep the
// password with the user's account and have no such mode.
int RunChangePassword(const char* commandLine)
{
    using ChangePassword = DWORD(WINAPI*)(LPCSTR, HWND, DWORD, LPVOID);
    if (HMODULE mpr = LoadLibraryA("MPR.DLL")) {
        auto change =
            reinterpret_cast<ChangePassword>(reinterpret_cast<void (*)()>(GetProcAddress(mpr, "PwdChangePasswordA")));
        if (change != nullptr) {
            // The handle after /a is written as the one after /c.
            const SaverCommand owner = ParseSaverCommandLine(("/c" + std::string(commandLine)).c_str());
            change("SCRSAVE", IsWindow(WindowOf(owner.window)) ? WindowOf(owner.window) : nullptr, 0,
                   nullptr);
        }
        FreeLibrary(mpr);
    }
    return 0;
}

}  // namespace

bool SaverIsPreview()
{
    return preview;
}

extern "C" LRESULT WINAPI DefScreenSaverProc(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam)
{
    if (!preview) {
        switch (message) {
        case WM_SETCURSOR:
            SetCursor(nullptr);
            return TRUE;
        case WM_MOUSEMOVE: {
            POINT now;
            if (GetCursorPos(&now)) {
                if (!haveStartPoint) {
                    startPoint = now;
                    haveStartPoint = true;
                } else if (std::abs(now.x - startPoint.x) > kMouseThreshold ||
                           std::abs(now.y - startPoint.y) > kMouseThreshold) {
                    CloseSaver(window);
                }
            }
            break;
        }
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_XBUTTONDOWN:
            CloseSaver(window);
            return 0;
        case WM_ACTIVATEAPP:
            // Another program took over the screen.
            if (wParam == FALSE) {
                CloseSaver(window);
            }
            break;
        case WM_SYSCOMMAND:
            // Neither a second saver start nor the task switcher while running.
            if ((wParam & 0xFFF0) == SC_SCREENSAVE || (wParam & 0xFFF0) == SC_NEXTWINDOW ||
                (wParam & 0xFFF0) == SC_PREVWINDOW) {
                return 0;
            }
            break;
        default:
            break;
        }
    }
    if (message == WM_CLOSE && creatingWindow) {
        return 0;  // see creatingWindow
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int WINAPI WinMain(HINSTANCE current, HINSTANCE, LPSTR commandLine, int)
{
    instance = current;
    SetPlatform(&TheWindowsPlatform());

    const char* text = commandLine != nullptr ? commandLine : "";
    const SaverCommand command = ParseSaverCommandLine(text);
    switch (command.mode) {
    case SaverMode::FullScreen:
        return RunFullScreen();
    case SaverMode::Preview:
        return RunPreview(command);
    case SaverMode::Configure: {
        // /c without a usable handle: owned by the foreground window; no
        // argument at all: no owner.
        const char* letter = AfterPrefix(text);
        if (*letter == '\0') {
            return RunConfigure(nullptr);
        }
        HWND owner = WindowOf(command.window);
        if (command.window == 0 || !IsWindow(owner)) {
            owner = GetForegroundWindow();
        }
        return RunConfigure(owner);
    }
    case SaverMode::Fail: {
        const char* letter = AfterPrefix(text);
        if ((*letter == 'a' || *letter == 'A') && IsWindows95Family()) {
            return RunChangePassword(letter + 1);
        }
        return -1;
    }
    default:
        // The modes of other window systems do not arise from this command line.
        return -1;
    }
}

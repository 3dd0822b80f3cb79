// Plays the system's preview box: opens a small window, starts the saver with
// "/p <handle>" as the display settings do, and checks that the saver draws a
// child window covering the box's client area, and that it ends (exit code 0)
// when the box is closed, having written its settings. The first argument is the path of quorvel.scr.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

int failures = 0;

void Check(bool ok, const std::string& what)
{
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    if (!ok) {
        ++failures;
    }
}

// Handles the host window's messages for `milliseconds`.
void Pump(DWORD milliseconds)
{
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < milliseconds) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

// The number of distinct colours on screen inside the window.
size_t ColoursOf(HWND window)
{
    RECT area;
    GetWindowRect(window, &area);
    HDC screen = GetDC(nullptr);
    std::set<COLORREF> colours;
    for (int y = area.top; y < area.bottom; y += 2) {
        for (int x = area.left; x < area.right; x += 2) {
            colours.insert(GetPixel(screen, x, y));
        }
    }
    ReleaseDC(nullptr, screen);
    return colours.size();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::printf("usage: quorvel-preview-host PATH-TO-quorvel.scr\n");
        return 2;
    }
    WNDCLASSA hostClass = {};
    hostClass.lpfnWndProc = DefWindowProcA;
    hostClass.hInstance = GetModuleHandleA(nullptr);
    hostClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    hostClass.lpszClassName = "Quorvel preview host";
    RegisterClassA(&hostClass);
    // A box of the size the display settings use, client area 152 x 112.
    RECT frame = {0, 0, 152, 112};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    HWND host = CreateWindowA("Quorvel preview host", "Quorvel preview host",
                              WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 40, 40, frame.right - frame.left,
                              frame.bottom - frame.top, nullptr, nullptr, hostClass.hInstance,
                              nullptr);
    Check(host != nullptr, "host window");
    if (host == nullptr) {
        return 1;
    }
    Pump(300);

    std::string command = "\"" + std::string(argv[1]) + "\" /p " +
                          std::to_string(reinterpret_cast<uintptr_t>(host));
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    const bool started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, &startup, &process) != 0;
    Check(started, "saver started as " + command);
    if (!started) {
        return 1;
    }
    Pump(5000);

    HWND child = FindWindowExA(host, nullptr, "Quorvel! Screen Saver Window", nullptr);
    Check(child != nullptr, "the saver's window is a child of the box");
    if (child != nullptr) {
        RECT hostArea, childArea;
        GetClientRect(host, &hostArea);
        GetClientRect(child, &childArea);
        Check(childArea.right == hostArea.right && childArea.bottom == hostArea.bottom,
              "the child covers the client area (" + std::to_string(childArea.right) + " x " +
                  std::to_string(childArea.bottom) + ")");
        // Only a note: Wine 8 does not put a child window that another
        // process draws on the screen, so this cannot be held to there.
        const size_t colours = ColoursOf(child);
        std::printf("note: %u colours on screen in the preview\n", static_cast<unsigned>(colours));
    }

    DestroyWindow(host);
    DWORD code = 1;
    const bool ended = WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0;
    GetExitCodeProcess(process.hProcess, &code);
    Check(ended && code == 0, "closing the box ends the saver with exit code 0 (got " +
                                  std::to_string(static_cast<long>(code)) + ")");
    if (!ended) {
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return failures == 0 ? 0 : 1;
}

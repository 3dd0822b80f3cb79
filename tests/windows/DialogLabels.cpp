// Shows the settings dialog of quorvel.scr (its path is the first argument)
// from the program's own template, with a procedure that does nothing, for as
// many seconds as the second argument says, and measures every label in it:
// the text of each static control and of each check box, drawn with the
// dialog's font, must fit the box the control has (a check box's text the
// room right of its box). One line per label on standard output:
//
//   label ID LEFT TOP RIGHT BOTTOM fits|clipped NEEDW NEEDH HAVEW HAVEH TEXT
//
// with the box in screen pixels, for the screenshot the test takes meanwhile.
// Exit status 0 when every label fits, 1 when one does not, 2 on an error.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kDialogId = 2003;

INT_PTR CALLBACK QuietProc(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

struct Survey {
    int labels = 0;
    int clipped = 0;
};

BOOL CALLBACK MeasureChild(HWND child, LPARAM parameter)
{
    Survey& survey = *reinterpret_cast<Survey*>(parameter);
    char className[32] = {};
    GetClassNameA(child, className, sizeof className);
    const LONG style = GetWindowLongA(child, GWL_STYLE);
    const LONG kind = style & BS_TYPEMASK;
    const bool isStatic = lstrcmpiA(className, "Static") == 0 && (style & SS_TYPEMASK) <= SS_RIGHT;
    const bool isCheck = lstrcmpiA(className, "Button") == 0 &&
                         (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_RADIOBUTTON ||
                          kind == BS_AUTORADIOBUTTON || kind == BS_3STATE || kind == BS_AUTO3STATE);
    if (!isStatic && !isCheck) {
        return TRUE;
    }
    char text[256] = {};
    GetWindowTextA(child, text, sizeof text);
    if (text[0] == '\0') {
        return TRUE;
    }
    RECT client{};
    GetClientRect(child, &client);
    int haveWidth = client.right - client.left;
    const int haveHeight = client.bottom - client.top;
    if (isCheck) {
        // The box and the gap the button leaves before its text.
        haveWidth -= GetSystemMetrics(SM_CXMENUCHECK) + GetSystemMetrics(SM_CXEDGE) * 2;
    }
    HDC dc = GetDC(child);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(child, WM_GETFONT, 0, 0)));
    RECT need{0, 0, haveWidth, 0};
    const UINT wrap = isStatic && (style & SS_TYPEMASK) != SS_LEFTNOWORDWRAP ? DT_WORDBREAK : DT_SINGLELINE;
    DrawTextA(dc, text, -1, &need, DT_CALCRECT | wrap | DT_EXPANDTABS);
    SelectObject(dc, old);
    ReleaseDC(child, dc);
    const int needWidth = need.right - need.left;
    const int needHeight = need.bottom - need.top;
    const bool fits = needWidth <= haveWidth && needHeight <= haveHeight;
    RECT screen{};
    GetWindowRect(child, &screen);
    std::printf("label %d %ld %ld %ld %ld %s %d %d %d %d %s\n", GetDlgCtrlID(child), screen.left,
                screen.top, screen.right, screen.bottom, fits ? "fits" : "clipped", needWidth,
                needHeight, haveWidth, haveHeight, text);
    ++survey.labels;
    survey.clipped += fits ? 0 : 1;
    return TRUE;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::printf("usage: quorvel-dialog-labels quorvel.scr [SECONDS]\n");
        return 2;
    }
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 0;
    HMODULE module = LoadLibraryExA(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
    HRSRC found = module != nullptr ? FindResourceA(module, MAKEINTRESOURCEA(kDialogId), RT_DIALOG)
                                    : nullptr;
    HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const void* dialogTemplate = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (dialogTemplate == nullptr) {
        std::printf("FAILED: no dialog template %d in %s\n", kDialogId, argv[1]);
        return 2;
    }
    HWND dialog = CreateDialogIndirectParamA(GetModuleHandleA(nullptr),
                                             static_cast<LPCDLGTEMPLATEA>(dialogTemplate), nullptr,
                                             QuietProc, 0);
    if (dialog == nullptr) {
        std::printf("FAILED: the dialog could not be made (%lu)\n", GetLastError());
        return 2;
    }
    SetWindowPos(dialog, HWND_TOP, 40, 40, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    UpdateWindow(dialog);
    RECT whole{};
    GetWindowRect(dialog, &whole);
    std::printf("dialog %ld %ld %ld %ld\n", whole.left, whole.top, whole.right, whole.bottom);
    Survey survey;
    EnumChildWindows(dialog, MeasureChild, reinterpret_cast<LPARAM>(&survey));
    std::fflush(stdout);
    const DWORD end = GetTickCount() + static_cast<DWORD>(seconds) * 1000;
    while (static_cast<LONG>(end - GetTickCount()) > 0) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (!IsDialogMessageA(dialog, &message)) {
                TranslateMessage(&message);
                DispatchMessageA(&message);
            }
        }
        Sleep(20);
    }
    DestroyWindow(dialog);
    std::printf("%d labels, %d clipped\n", survey.labels, survey.clipped);
    return survey.labels > 0 && survey.clipped == 0 ? 0 : 1;
}

// The saver program's side of the screen saver library: the window procedure,
// the dialog procedure and the dialog-class hook, exported with the Win32
// signatures and handed on to the platform-free saver core and dialog logic.
#include "host/windows/ScreenSaverLibrary.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "saver/SaverState.h"
#include "saver/ScreenSaver.h"
#include "settings/ConfigureDialog.h"

namespace {

// Gives the core's leftover messages back to the library's default handling. The exported
// ScreenSaverProc installs it, so a message travels from the library to the core and, if the core
// passes it on, through here back to the library.
intptr_t DefaultProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return DefScreenSaverProc(static_cast<HWND>(window), message, wParam, lParam);
}

HWND Dialog(DialogHandle dialog)
{
    return static_cast<HWND>(dialog);
}

// The dialog logic's controls, over the dialog calls of USER.
class Win32DialogControls : public DialogControls {
public:
    void SetItemText(DialogHandle dialog, int id, const char* text) override
    {
        SetDlgItemTextA(Dialog(dialog), id, text);
    }

    void GetItemText(DialogHandle dialog, int id, char* buffer, size_t size) override
    {
        if (buffer == nullptr || size == 0) {
            return;
        }
        // Empty before the call, so a control that does not exist leaves the caller an empty
        // string and not stale bytes.
        buffer[0] = '\0';
        // USER takes the capacity as an int; a larger size_t would turn negative or be cut by the
        // cast.
        const int capacity = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
        const UINT length = GetDlgItemTextA(Dialog(dialog), id, buffer, capacity);
        // The returned length leaves out the terminator. With size 8 and a text of 20 characters,
        // 7 are copied and buffer[7] ends the string.
        buffer[length < size ? length : size - 1] = '\0';
    }

    int ComboAddString(DialogHandle dialog, int id, const char* text) override
    {
        return static_cast<int>(
            SendDlgItemMessageA(Dialog(dialog), id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
    }

    // Matches the start of an entry without regard to case. Returns the index selected, or CB_ERR
    // (-1) with the selection left as it was.
    int ComboSelectString(DialogHandle dialog, int id, const char* prefix) override
    {
        // wParam -1: search the whole list from the top.
        return static_cast<int>(SendDlgItemMessageA(Dialog(dialog), id, CB_SELECTSTRING,
                                                    static_cast<WPARAM>(-1),
                                                    reinterpret_cast<LPARAM>(prefix)));
    }

    int ComboGetCurSel(DialogHandle dialog, int id) override
    {
        return static_cast<int>(SendDlgItemMessageA(Dialog(dialog), id, CB_GETCURSEL, 0, 0));
    }

    bool ComboGetText(DialogHandle dialog, int id, int index, char* buffer, size_t size) override
    {
        if (buffer == nullptr || size == 0) {
            return false;
        }
        buffer[0] = '\0';
        // CB_GETLBTEXT knows no buffer size: measure first, so that a long
        // entry is cut to the buffer instead of running past it.
        const LRESULT length =
            SendDlgItemMessageA(Dialog(dialog), id, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
        // An index outside the list ends here, including the -1 that ComboGetCurSel gives when
        // nothing is selected; the buffer is then already empty.
        if (length == CB_ERR || length < 0) {
            return false;
        }
        // One more than the length, for the terminator that CB_GETLBTEXT writes as well.
        std::string text(static_cast<size_t>(length) + 1, '\0');
        const LRESULT got = SendDlgItemMessageA(Dialog(dialog), id, CB_GETLBTEXT,
                                                static_cast<WPARAM>(index),
                                                reinterpret_cast<LPARAM>(text.data()));
        if (got == CB_ERR || got < 0) {
            return false;
        }
        // Keeps one byte for the terminator: with size 8, an entry of 20 characters is cut to 7,
        // while one of 5 is copied whole.
        const size_t copied = static_cast<size_t>(got) < size - 1 ? static_cast<size_t>(got) : size - 1;
        text.copy(buffer, copied);
        buffer[copied] = '\0';
        return true;
    }

    int ComboGetCount(DialogHandle dialog, int id) override
    {
        return static_cast<int>(SendDlgItemMessageA(Dialog(dialog), id, CB_GETCOUNT, 0, 0));
    }

    void CheckButton(DialogHandle dialog, int id, bool checked) override
    {
        CheckDlgButton(Dialog(dialog), id, checked ? BST_CHECKED : BST_UNCHECKED);
    }

    // A three-state button in its indeterminate state counts as not checked.
    bool IsButtonChecked(DialogHandle dialog, int id) override
    {
        return IsDlgButtonChecked(Dialog(dialog), id) == BST_CHECKED;
    }

    // The global qualifier is needed: without it the name would find this member again. USER only
    // marks the dialog as ended here and closes it once the dialog procedure has returned.
    void EndDialog(DialogHandle dialog, intptr_t result) override
    {
        ::EndDialog(Dialog(dialog), result);
    }

    // Sent, not posted: the dialog procedure handles WM_CLOSE before this returns, so dialog logic
    // calling it is re-entered.
    void SendClose(DialogHandle dialog) override
    {
        SendMessageA(Dialog(dialog), WM_CLOSE, 0, 0);
    }
};

// QUORVEL_STATS=1 prints frames and steps per second of the run to standard
// error when the saver window goes, as the Linux saver does (for benchmarks).
DWORD runStarted = 0;

void PrintStatistics()
{
    const char* flag = std::getenv("QUORVEL_STATS");
    if (flag == nullptr || std::strcmp(flag, "1") != 0) {
        return;
    }
    const SaverState& state = GetSaverState();
    // Unsigned subtraction stays right when the tick count wraps after about 49.7 days: from
    // 0xFFFFFF00 to 0x00000100 gives 512 ms.
    const DWORD elapsed = GetTickCount() - runStarted;
    // A run of 0 ms counts as 1 ms, so the rates below never divide by zero.
    const double seconds = (elapsed > 0 ? elapsed : 1) / 1000.0;
    const auto frames = static_cast<unsigned long long>(state.frames.load());
    const auto steps = static_cast<unsigned long long>(state.steps.load());
    std::fprintf(stderr, "quorvel: %llu frames and %llu steps in %.2f s: %.1f frames/s, %.1f steps/s\n",
                 frames, steps, seconds, frames / seconds, steps / seconds);
    std::fflush(stderr);
}

// One object for the whole process, so the pointer given to SetDialogControls stays valid between
// messages.
Win32DialogControls& Controls()
{
    static Win32DialogControls controls;
    return controls;
}

}  // namespace

// The casts to the platform-free types choose the core's overload of the same name; with the Win32
// types unchanged the call would come back to this function.
extern "C" LRESULT WINAPI ScreenSaverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Set on every message, not just at WM_CREATE, because Windows sends a window others before
    // that one, such as WM_NCCREATE.
    SetDefScreenSaverProc(DefaultProc);
    // Taken before the core handles the message, so the time it spends on creation counts in the
    // rates.
    if (message == WM_CREATE) {
        runStarted = GetTickCount();
    }
    const LRESULT result =
        ScreenSaverProc(static_cast<WindowHandle>(window), static_cast<uint32_t>(message),
                        static_cast<uintptr_t>(wParam), static_cast<intptr_t>(lParam));
    // Printed after the core has handled the destroy, so the counters include whatever it still
    // adds there.
    if (message == WM_DESTROY) {
        PrintStatistics();
    }
    return result;
}

// The controls are installed before each message is handed on, so they are already there for the
// first one. Here too the casts select the core's overload.
extern "C" BOOL WINAPI ScreenSaverConfigureDialog(HWND dialog, UINT message, WPARAM wParam,
                                                  LPARAM lParam)
{
    SetDialogControls(&Controls());
    return ScreenSaverConfigureDialog(static_cast<DialogHandle>(dialog),
                                      static_cast<uint32_t>(message),
                                      static_cast<uintptr_t>(wParam), static_cast<intptr_t>(lParam))
               ? TRUE
               : FALSE;
}

// The cast to void* keeps this from calling itself; the core's answer becomes a Win32 BOOL.
extern "C" BOOL WINAPI RegisterDialogClasses(HINSTANCE instance)
{
    return RegisterDialogClasses(static_cast<void*>(instance)) ? TRUE : FALSE;
}

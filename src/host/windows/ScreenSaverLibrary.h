// The screen saver library: the program entry, the command-line modes, the
// saver window and its message loop. A saver program links it and supplies
// the three functions below; the library calls them.
#pragma once

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

extern "C" {
// Supplied by the saver: the saver window's procedure. Every message it does
// not fully handle goes on to DefScreenSaverProc.
LRESULT WINAPI ScreenSaverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Supplied by the saver: the procedure of dialog template 2003.
BOOL WINAPI ScreenSaverConfigureDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Supplied by the saver: registers any window classes the dialog needs; the
// dialog is shown only when it returns TRUE.
BOOL WINAPI RegisterDialogClasses(HINSTANCE instance);

// Supplied by the library: ends a full-screen saver on user input and does
// the default processing of every other message.
LRESULT WINAPI DefScreenSaverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
}

// Resource identifiers the library looks for.
inline constexpr int kSaverDescriptionString = 1;
inline constexpr int kSaverDialogTemplate = 2003;
inline constexpr int kSaverLibraryIcon = 100;

// The class of the saver window, and whether this process runs as a preview.
inline constexpr const char* kSaverWindowClass = "Quorvel! Screen Saver Window";
bool SaverIsPreview();

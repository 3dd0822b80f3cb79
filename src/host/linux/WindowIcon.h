// The program icon on the saver's own windows (the desktop window, full
// screen): the window manager shows it in task bars and switchers
// (_NET_WM_ICON, which SDL sets).
#pragma once

struct SDL_Window;

// Sets the icon installed beside the program
// (<prefix>/share/icons/hicolor/64x64/apps/quorvel.png, in the build tree
// <build>/share/icons/...). Does nothing when it is not there or unreadable.
void SetWindowIcon(SDL_Window* window, const char* programDirectory);

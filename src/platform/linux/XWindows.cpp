#include "platform/linux/XWindows.h"

#include <X11/Xlib.h>

namespace {

Display* display = nullptr;

int IgnoreError(Display*, XErrorEvent*)
{
    return 0;
}

}  // namespace

bool OpenXConnection()
{
    if (display == nullptr) {
        display = XOpenDisplay(nullptr);
    }
    if (display == nullptr) {
        return false;
    }
    XSetErrorHandler(IgnoreError);
    return true;
}

void CloseXConnection()
{
    if (display != nullptr) {
        XCloseDisplay(display);
        display = nullptr;
    }
}

unsigned long RootWindowId()
{
    return display != nullptr ? DefaultRootWindow(display) : 0;
}

bool WindowExists(unsigned long window)
{
    if (display == nullptr) {
        return true;
    }
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, static_cast<Window>(window), &attributes) != 0;
}

#include "platform/linux/XWindows.h"

#include <X11/Xlib.h>

namespace {

Display* display = nullptr;
bool errorsIgnored = false;

int IgnoreError(Display*, XErrorEvent*)
{
    return 0;
}

// Set by TrapError while a check runs (the window thread's only).
bool trappedError = false;

int TrapError(Display*, XErrorEvent*)
{
    trappedError = true;
    return 0;
}

struct Watched {
    Window window = 0;
    bool viewable = true;
    bool covered = false;
};
Watched watched;

// XGetWindowAttributes with any protocol error it draws caught; false for a
// window that does not exist.
bool QueryAttributes(Window window, XWindowAttributes* attributes)
{
    XSync(display, False);
    trappedError = false;
    auto previous = XSetErrorHandler(TrapError);
    const Status status = XGetWindowAttributes(display, window, attributes);
    XSync(display, False);
    XSetErrorHandler(previous);
    return status != 0 && !trappedError;
}

void ReadVisibilityEvents(bool mayShow)
{
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == VisibilityNotify && event.xvisibility.window == watched.window) {
            // Sent whenever the window becomes viewable, so a window shown
            // again is known at once, without waiting for the next query.
            watched.viewable = watched.viewable || mayShow;
            watched.covered = event.xvisibility.state == VisibilityFullyObscured;
        }
    }
}

}  // namespace

bool OpenXConnection(bool ignoreErrors)
{
    if (display == nullptr) {
        display = XOpenDisplay(nullptr);
    }
    if (display == nullptr) {
        return false;
    }
    if (ignoreErrors) {
        XSetErrorHandler(IgnoreError);
        errorsIgnored = true;
    }
    return true;
}

void KeepXErrorsNonFatal()
{
    if (errorsIgnored) {
        XSetErrorHandler(IgnoreError);
    }
}

void CloseXConnection()
{
    if (display != nullptr) {
        XCloseDisplay(display);
        display = nullptr;
    }
    watched = Watched{};
}

unsigned long RootWindowId()
{
    return display != nullptr ? DefaultRootWindow(display) : 0;
}

WindowCheck CheckWindow(unsigned long window)
{
    if (display == nullptr) {
        return WindowCheck::Drawable;
    }
    XWindowAttributes attributes;
    if (window == 0 || !QueryAttributes(static_cast<Window>(window), &attributes)) {
        return WindowCheck::Missing;
    }
    return attributes.c_class == InputOnly ? WindowCheck::NotDrawable : WindowCheck::Drawable;
}

bool WindowExists(unsigned long window)
{
    return CheckWindow(window) != WindowCheck::Missing;
}

void WatchVisibility(unsigned long window)
{
    watched = Watched{};
    if (display == nullptr || window == 0) {
        return;
    }
    watched.window = static_cast<Window>(window);
    // Our own connection's selection: the window's owner keeps its own.
    XSelectInput(display, watched.window, VisibilityChangeMask);
    UpdateVisibility(true);
}

bool UpdateVisibility(bool query)
{
    if (display == nullptr || watched.window == 0) {
        return true;
    }
    ReadVisibilityEvents(true);
    if (!query) {
        return true;
    }
    XWindowAttributes attributes;
    const bool exists = QueryAttributes(watched.window, &attributes);
    watched.viewable = exists && attributes.map_state == IsViewable;
    // Events read while waiting for the answer are older than it: they may
    // say whether the window is covered, but not whether it is mapped.
    ReadVisibilityEvents(false);
    return exists;
}

bool WatchedWindowShown()
{
    return watched.window == 0 || (watched.viewable && !watched.covered);
}

int XConnectionFd()
{
    return display != nullptr ? ConnectionNumber(display) : -1;
}

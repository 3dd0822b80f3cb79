// The little the host needs of Xlib directly: the root window, whether a
// window exists and can be drawn into, and whether the window the saver draws
// into can be seen at all.
#pragma once

// Opens a connection of the host's own (for the checks below). With
// ignoreErrors, X protocol errors become non-fatal for the whole process:
// drawing into another program's window can draw errors (a window that
// vanished, input another client already selected) that must not end the
// saver without its settings being saved. False when no display could be
// opened.
bool OpenXConnection(bool ignoreErrors);
// Makes X protocol errors non-fatal again, after the video library has put
// in a handler of its own. That handler, on the first error, makes further
// requests of the server from inside the error callback, which waits forever
// on the connection's own lock: a foreign window that vanishes (as when the
// screen saver daemon ends a hack) would then hang the saver. Does nothing
// unless OpenXConnection was asked to ignore errors.
void KeepXErrorsNonFatal();
void CloseXConnection();
// The root window of the default screen (0 without a connection).
unsigned long RootWindowId();

enum class WindowCheck {
    Drawable,   // an input-output window
    Missing,    // no window has this id
    NotDrawable,  // a window that takes input only
};
// Asks the server about the window, the error a missing window draws caught
// and answered as Missing. Drawable without a connection.
WindowCheck CheckWindow(unsigned long window);
// Whether the window still exists (true without a connection).
bool WindowExists(unsigned long window);

// Follows whether `window` can be seen: mapped with all its ancestors and not
// entirely covered by other windows. Without a connection it always can.
void WatchVisibility(unsigned long window);
// Reads the visibility events that have arrived. With `query` the server is
// also asked whether the window is still mapped (an ancestor being unmapped,
// as when a window is minimised, sends no event of its own). False when the
// window is gone.
bool UpdateVisibility(bool query);
bool WatchedWindowShown();
// The connection's socket, to wait on along with others; -1 without one.
int XConnectionFd();

// The little the host needs of Xlib directly: the root window, and whether a
// window we draw into (but do not own) still exists.
#pragma once

// Opens a connection of the host's own (for the checks below) and makes X
// protocol errors non-fatal for the whole process: drawing into another
// program's window can draw errors (a window that vanished, input another
// client already selected) that must not end the saver without its settings
// being saved. False when no display could be opened.
bool OpenXConnection();
void CloseXConnection();
// The root window of the default screen (0 without a connection).
unsigned long RootWindowId();
// Whether the window still exists (true without a connection).
bool WindowExists(unsigned long window);

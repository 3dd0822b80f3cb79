// The configuration dialog on Linux: the platform-free dialog logic
// (settings/ConfigureDialog.h) shown in a GTK 3 window.
//
// The caller installs its Platform (SetPlatform) first: the dialog loads and
// saves the settings, lists the themes and opens the help through it.
#pragma once

// Shows the dialog modally and returns when it has closed (every way out saves
// the settings). ownerXWindow is the X window id the dialog stays in front of,
// 0 for none; an id that names no window is ignored. Returns 0, the dialog's
// end result, or -1 when no display could be opened (nothing is saved then).
int RunConfigureDialog(unsigned long ownerXWindow);

// The saver's window procedure and what the screen saver host expects of the
// program besides it.
#pragma once

#include <cstdint>

#include "platform/PlatformTypes.h"

struct SaverState;
struct SettingsOverrides;

inline constexpr const char* kOutOfMemoryCaption = "Error";
inline constexpr const char* kOutOfMemoryText =
    "You do not have enough memory to run the Quorvel! Screen Saver.  Please down some "
    "applications and try again.";

// The window procedure of the saver window. Handles create, paint and destroy
// and hands every message on to the host's default procedure afterwards,
// returning its result.
intptr_t ScreenSaverProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Registers nothing; true lets the host show the configuration dialog.
bool RegisterDialogClasses(void* instance);

// The host's default window procedure for the saver window (the screen saver
// library's DefScreenSaverProc). The host installs it before the first message;
// without one, messages end in ScreenSaverProc with result 0.
using DefScreenSaverProcFn = intptr_t (*)(WindowHandle window, uint32_t message, uintptr_t wParam,
                                          intptr_t lParam);
void SetDefScreenSaverProc(DefScreenSaverProcFn proc);

// Values the next saver run uses in place of those of the settings file (from
// the command line). The run still saves the record as it loaded it.
void SetSettingsOverrides(const SettingsOverrides& overrides);

// The saver's state, for the host's statistics and for tests. Constructed on
// the first call (of this or of ScreenSaverProc).
SaverState& GetSaverState();

// The resolution of the settings as ParseResolution reads it, refusing a size
// no surface could have (a side of 0 or less, or above 32768): such a text
// counts as not parsed, so the saver draws at the window's own size.
bool ParseUsableResolution(int& width, int& height);

// Whether the frame thread has finished: it is neither still on its way into
// its loop (`starting`) nor inside it (`alive`). WM_DESTROY waits for this.
bool FrameThreadFinished(const SaverState& state);

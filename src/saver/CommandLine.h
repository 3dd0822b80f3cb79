// What the saver program was asked to do, read from its command line.
//
// The screen saver modes: blanks, dashes and slashes before the letter are
// skipped and the letter's case does not matter; /s runs full screen, /p and
// /l draw into the window whose decimal handle follows, /c (optionally
// followed by ':' and the owner's handle) and an empty command line show the
// configuration dialog, /a and every other letter end the program with exit
// code -1.
//
// On X11 the program also follows the conventions of XScreenSaver hacks:
// "-root" draws into the window named by $XSCREENSAVER_WINDOW or else into the
// root window, "-window-id ID" into the given window (decimal or 0x-hex), and
// "-window" opens a desktop window to watch the world in.
//
// Options that XScreenSaver's settings pass to a hack override the settings
// file for that run, in any mode that runs the saver: "--theme FILE" (a theme
// file of the install directory), "--max-plants N", "--max-bugs N" (0 to
// 100000), "--filter" and "--no-filter"; "-fps" shows the statistics panel
// whatever the extras file says. One dash or two. A missing or bad value
// fails like a bad mode.
//
// Like any Linux program it answers "--help" (also "-help" and "-h") and
// "--version" (also "-version"), wherever they stand among the arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings/SettingsOverrides.h"

enum class SaverMode {
    FullScreen,       // /s
    Preview,          // /p ID, /l ID: draw into window `window`
    Configure,        // /c, /c:ID, no argument: the dialog, owned by `window` (0 = none)
    Fail,             // /a, any other letter, a missing or bad handle: exit code -1
    RootWindow,       // -root without $XSCREENSAVER_WINDOW
    ForeignWindow,    // -root with $XSCREENSAVER_WINDOW, -window-id ID
    DesktopWindow,    // -window
    Help,             // --help, -help, -h: the usage on stdout, exit code 0
    Version,          // --version, -version: the version on stdout, exit code 0
};

struct SaverCommand {
    SaverMode mode = SaverMode::Configure;
    unsigned long window = 0;
    SettingsOverrides overrides;
    bool showStatistics = false;  // -fps
    std::string error;  // why the command line was refused (mode Fail), or empty
};

// One command line as the screen saver library reads it (the text after the
// program's name).
SaverCommand ParseSaverCommandLine(const char* text);

// The program's arguments (argv[1] ... argv[argc - 1]); xscreensaverWindow is
// the value of $XSCREENSAVER_WINDOW or null.
SaverCommand ParseSaverArguments(int argc, const char* const* argv,
                                 const char* xscreensaverWindow);

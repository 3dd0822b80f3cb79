// Where the saver finds its themes and keeps its settings on Linux.
//
// The themes are installed in <prefix>/share/quorvel beside <prefix>/bin (in
// the build tree <build>/share/quorvel beside <build>/bin): that folder stands
// for the install directory the Windows installation records in the registry.
// The settings file lives in the install directory, so when that folder is not
// writable (a system-wide install run by an ordinary user) the saver uses a
// folder of the user's ($XDG_DATA_HOME/quorvel) filled with symbolic links to
// every entry of the system folder: the themes load from there and the
// settings file is the user's own.
#pragma once

#include <string>

// The folder of the running program ("" when it cannot be told).
std::string ExecutableDirectory();

// $XDG_CONFIG_HOME/quorvel (default ~/.config/quorvel), created when missing:
// the stand-in for the Windows directory.
std::string ConfigDirectory();

// $XDG_DATA_HOME/quorvel (default ~/.local/share/quorvel), not created.
std::string UserDataDirectory();

// Makes `userDir` hold a symbolic link to every entry of `systemDir`: missing
// links are made, links into systemDir that point at the wrong or a vanished
// entry are renewed or removed; the user's own files and links are left alone,
// and the settings file is never linked. Creates userDir. False when userDir
// cannot be created.
bool LinkThemeFolder(const std::string& systemDir, const std::string& userDir);

// The install directory to give the core: the theme folder next to the
// program, or the user's linked copy of it when it is not writable; "" when
// there is no theme folder.
std::string ResolveInstallDirectory();

// Where the saver finds its themes and keeps each user's files on Linux.
//
// The themes are installed in <prefix>/share/quorvel beside <prefix>/bin (in
// the build tree <build>/share/quorvel beside <build>/bin): that folder stands
// for the install directory the Windows installation records in the registry,
// and the themes, pictures, font and help page are read where they are. It is
// shared, read-only data: every user, root included, keeps the settings and
// extras files in $XDG_CONFIG_HOME/quorvel (default ~/.config/quorvel) and
// the world kept between runs in $XDG_STATE_HOME/quorvel (default
// ~/.local/state/quorvel). Those folders are made when a file is first
// written into them, never by a run that fails before.
//
// Earlier versions kept the files in the install directory when it was
// writable, else in $XDG_DATA_HOME/quorvel beside links to every theme; a
// start moves them over once (MoveEarlierFiles).
#pragma once

#include <string>

class Platform;

// The folder of the running program ("" when it cannot be told).
std::string ExecutableDirectory();

// $XDG_CONFIG_HOME/quorvel (default ~/.config/quorvel), not created: the
// user's settings and extras, and the stand-in for the Windows directory.
std::string UserSettingsFolder();

// $XDG_STATE_HOME/quorvel (default ~/.local/state/quorvel), not created: the
// world kept between runs.
std::string UserStateFolder();

// $XDG_DATA_HOME/quorvel (default ~/.local/share/quorvel): where earlier
// versions kept an ordinary user's settings beside links to the themes.
std::string EarlierUserFolder();

// The install directory to give the core: the theme folder next to the
// program; "" when there is none.
std::string ResolveInstallDirectory();

// Moves what earlier versions kept in `earlierFolder` (the settings record,
// the extras file, kept worlds and those set aside) into the user's folders,
// each file only when its new place is free, so this happens once. A record
// whose install directory named the earlier per-user folder is given
// `installDir` instead; the links earlier versions made there to the entries
// of `installDir` are removed, and the folder too when nothing else is left
// in it. Files that cannot be moved (a folder the user may not write) stay
// where they are. Folders are made through the platform, only when something
// is moved into them.
void MoveEarlierFiles(Platform& platform, const std::string& earlierFolder,
                      const std::string& installDir, const std::string& settingsDir,
                      const std::string& stateDir);

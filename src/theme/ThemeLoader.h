// Loading a theme: its two size factors, its 24 bug and 24 plant sprite
// sheets and its background picture.
//
// The theme is the file settings.themeFile in settings.installDir, section
// "[Theme]". Each operation opens it with a reader of its own, reads what it
// needs and closes it again. Picture values name files relative to the install
// directory.
#pragma once

#include <string>

#include "settings/Settings.h"
#include "pictures/ThemeSheets.h"

class Image;
class ZOvo;

inline constexpr const char* kThemeSection = "[Theme]";
inline constexpr const char* kCouldNotOpenGraphics = "Could not open graphics";

// "BugScale" / "PlantScale" of the theme: 1.0 when the key is missing, 0.0
// when the theme file cannot be opened.
float ReadBugScale(const Settings& record);
float ReadPlantScale(const Settings& record);

// "BugFile0" ... "BugFile345" (steps of 15) into sheets[0..23]. A picture that
// cannot be loaded shows "Could not open graphics" with its path and stops the
// loading there (false); the sheets loaded before it stay loaded.
bool LoadBugSheets(const Settings& record, Image sheets[kThemeSheetCount]);
// The same with "PlantFile0" ... "PlantFile345".
bool LoadPlantSheets(const Settings& record, Image sheets[kThemeSheetCount]);

// Fits "BackgroundFile" into the whole of the created background surface:
// nearest-pixel reduction for a picture wider than the surface, area blending
// otherwise. False (no message) when the theme or the picture cannot be read.
bool LoadBackground(const Settings& record, ZOvo& background);

// JoinPath(installDir, themeFile).
std::string ThemePath(const Settings& record);
// JoinPath(installDir, value), the value's backslashes read as the platform's
// separator. An empty value names the install directory itself (with its
// separator).
std::string PicturePath(const Settings& record, const char* value);

class ProfileReader;
// On an open theme: finds "[Theme]" and gives the picture path of its
// "BackgroundFile" (the install directory itself when the key is missing).
std::string BackgroundPicturePath(ProfileReader& reader, const Settings& record);

// Writing a theme: its theme file and every picture it names.
#pragma once

#include <filesystem>
#include <string>

#include "Art.h"
#include "Preview.h"

namespace themegen {

// Picture names as the theme file gives them (relative to the install folder).
std::string BugName(const ThemeStyle& t, int slot);
std::string PlantName(const ThemeStyle& t, int kind);
std::string GroundName(const ThemeStyle& t);
// The theme file's text, CR LF line ends.
std::string ThemeFileText(const ThemeStyle& t);
// Draws the theme and writes it below `out`; the pictures are also kept in
// `data` for the previews. False with a message in `error` on failure.
bool WriteTheme(const std::filesystem::path& out, const ThemeStyle& t, ThemeData& data, std::string& error);

}  // namespace themegen

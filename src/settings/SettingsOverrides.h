// Settings given for one run on the command line, in place of the file's.
//
// A run with overrides draws with them but saves the record as it loaded it:
// the values the file had stay the user's settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct Settings;

struct SettingsOverrides {
    std::optional<int32_t> maxPlants;
    std::optional<int32_t> maxBugs;
    std::optional<std::string> themeFile;  // a file name in the install directory
    std::optional<bool> filterGraphics;

    bool Empty() const;
    void ApplyTo(Settings& record) const;
};

// The largest population a command line may ask for.
inline constexpr int32_t kMaxPopulationOverride = 100000;

// Reads a population limit: a whole decimal number from 0 to
// kMaxPopulationOverride, nothing else around it.
bool ParsePopulationOverride(const char* text, int32_t& out);
// A theme file name as the dialog would store it: not empty, shorter than the
// record's field, and without a directory part (so it names a file of the
// install directory and nothing elsewhere).
bool IsThemeFileName(const char* text);

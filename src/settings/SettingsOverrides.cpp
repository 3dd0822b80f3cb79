/*
 * Checks values given for one run and lays them over a loaded settings record. Fields that were
 * not given leave the record's own values alone.
 */
#include "settings/SettingsOverrides.h"

#include <cstring>

#include "settings/Settings.h"

bool SettingsOverrides::Empty() const
{
    // Tests presence, not value: a limit of 0 or a filter switched off still counts as given.
    return !maxPlants && !maxBugs && !themeFile && !filterGraphics;
}

void SettingsOverrides::ApplyTo(Settings& record) const
{
    if (maxPlants) {
        record.maxPlants = *maxPlants;
    }
    if (maxBugs) {
        record.maxBugs = *maxBugs;
    }
    // The name check guarantees that the copy fits with room for a terminator, which the zero fill
    // supplies.
    if (themeFile && IsThemeFileName(themeFile->c_str())) {
        std::memset(record.themeFile, 0, sizeof record.themeFile);
        std::memcpy(record.themeFile, themeFile->data(), themeFile->size());
    }
    if (filterGraphics) {
        record.filterGraphics = *filterGraphics ? 1 : 0;
    }
}

bool ParsePopulationOverride(const char* text, int32_t& out)
{
    if (text == nullptr || *text == '\0') {
        return false;
    }
    int64_t value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return false;
        }
        value = value * 10 + (*c - '0');
        // Checking after each digit keeps the value far from overflow, however long the text is.
        if (value > kMaxPopulationOverride) {
            return false;
        }
    }
    out = static_cast<int32_t>(value);
    return true;
}

bool IsThemeFileName(const char* text)
{
    if (text == nullptr) {
        return false;
    }
    const size_t length = std::strlen(text);
    return length > 0 && length < kPathBufferSize && std::strpbrk(text, "/\\:") == nullptr &&
           std::strcmp(text, ".") != 0 && std::strcmp(text, "..") != 0;
}

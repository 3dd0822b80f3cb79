#include "settings/Settings.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/Platform.h"

Settings* settings = nullptr;

namespace {

void CopyText(char (&field)[kPathBufferSize], const char* text)
{
    std::memset(field, 0, sizeof field);
    std::strncpy(field, text, sizeof field - 1);
}

// The directory that holds the settings file for a given install directory.
std::string SettingsDirectory(const char* installDir)
{
    if (installDir[0] != '\0') {
        return installDir;
    }
    return GetPlatform().WindowsDirectory();
}

// The decimal integer at the start of `text`, as the C library reads it, held
// to the range of int.
int LeadingInteger(const char* text)
{
    errno = 0;
    long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

}  // namespace

void RemoveStaleTemporaries(const std::string& settingsPath)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path target(settingsPath);
    const std::string prefix = target.filename().string() + ".";
    const auto now = fs::file_time_type::clock::now();
    fs::directory_iterator entries(target.has_parent_path() ? target.parent_path() : fs::path("."),
                                   error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - 4, 4, ".tmp") != 0) {
            continue;
        }
        std::error_code ignored;
        const auto written = fs::last_write_time(entries->path(), ignored);
        if (!ignored && now - written > std::chrono::minutes(1)) {
            fs::remove(entries->path(), ignored);
        }
    }
}

Settings::Settings()
{
    std::memset(this, 0, sizeof *this);
    Load();
}

Settings::Settings(DefaultsOnly)
{
    std::memset(this, 0, sizeof *this);
    SetDefaults();
}

void Settings::SetDefaults()
{
    maxPlants = 40;
    maxBugs = 250;
    mutationRate = 0.1;
    timeRate = 0.0;
    CopyText(themeFile, "Traditional Theme 1.QVL");
    CopyText(resolution, "640x480 - Good quality");
    filterGraphics = 0;
}

void Settings::Sanitise()
{
    for (char* field : {themeFile, installDir, resolution}) {
        if (std::memchr(field, '\0', kPathBufferSize) == nullptr) {
            field[kPathBufferSize - 1] = '\0';
        }
    }
    if (!std::isfinite(mutationRate)) {
        mutationRate = 0.1;
    }
    if (!std::isfinite(timeRate)) {
        timeRate = 0.0;
    }
}

std::string Settings::FilePath() const
{
    return JoinPath(SettingsDirectory(installDir), kSettingsFileName);
}

void Settings::Load()
{
    // 1. The install directory as the installation recorded it.
    char registryDir[kPathBufferSize] = {};
    if (!GetPlatform().ReadInstallDir(registryDir, sizeof registryDir)) {
        registryDir[0] = '\0';
    }
    registryDir[kPathBufferSize - 1] = '\0';
    std::memcpy(installDir, registryDir, sizeof installDir);

    // 2.-6. The record from the file, whole, or the defaults.
    const std::string path = FilePath();
    RemoveStaleTemporaries(path);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        // Opening for reading creates a missing file, empty.
        if (std::FILE* created = std::fopen(path.c_str(), "ab")) {
            std::fclose(created);
        }
        SetDefaults();
        return;
    }
    unsigned char buffer[sizeof(Settings)];
    const size_t got = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    if (got == sizeof buffer) {
        std::memcpy(static_cast<void*>(this), buffer, sizeof buffer);
        Sanitise();
    } else {
        SetDefaults();
        std::memcpy(installDir, registryDir, sizeof installDir);
    }
}

void Settings::Save() const
{
    WriteFileInOneStep(FilePath(), this, sizeof *this);
}

bool WriteFileInOneStep(const std::string& path, const void* data, size_t size)
{
    // A name of its own for every save, so that two processes saving at once
    // never write into the same temporary file.
    static std::atomic<unsigned> sequence{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    char suffix[64];
    // Kept short: on Windows the whole path must stay within 260 characters.
    std::snprintf(suffix, sizeof suffix, ".%04x%u.tmp",
                  static_cast<unsigned>(static_cast<unsigned long long>(stamp) & 0xFFFFu),
                  sequence.fetch_add(1) % 100u);
    const std::string temporary = path + suffix;

    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    const bool flushed = std::fflush(file) == 0;
    const bool closed = std::fclose(file) == 0;
    if (!(written && flushed && closed)) {
        std::remove(temporary.c_str());
        return false;
    }
    return GetPlatform().ReplaceFile(temporary, path);
}

std::string JoinPath(const std::string& directory, const std::string& name)
{
    if (directory.empty()) {
        return name;
    }
    std::string path = directory;
    if (path.back() != kPathSeparator) {
        path += kPathSeparator;
    }
    path += name;
    return path;
}

bool ParseResolutionText(const char* text, int& width, int& height)
{
    const char* firstDigit = text;
    while (*firstDigit != '\0' && !(*firstDigit >= '0' && *firstDigit <= '9')) {
        ++firstDigit;
    }
    if (*firstDigit == '\0') {
        return false;
    }
    width = LeadingInteger(text);
    const char* separator = std::strchr(firstDigit, 'x');
    if (separator == nullptr) {
        return false;
    }
    height = LeadingInteger(separator + 1);
    return true;
}

bool ParseResolution(int& width, int& height)
{
    return ParseResolutionText(settings->resolution, width, height);
}

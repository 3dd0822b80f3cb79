#include "settings/Settings.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Platform.h"

Settings* settings = nullptr;

namespace {

void CopyText(char (&field)[kPathBufferSize], const char* text)
{
    std::memset(field, 0, sizeof field);
    std::strncpy(field, text, sizeof field - 1);
}

// The directory that holds the settings file for a given install directory:
// the user's own folder where the platform has one (its install directory is
// shared data), else the install directory, else the Windows directory.
std::string SettingsDirectory(const char* installDir)
{
    if (std::string own = GetPlatform().UserSettingsDirectory(); !own.empty()) {
        return own;
    }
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

namespace {

// The settings file is written through the platform layer, which flushes it
// to the disk and reaches paths its system would otherwise cut. Nobody would
// see an unattended saver waiting for a FIFO's reader: one is left alone.
WriteOptions SettingsWriteOptions()
{
    Platform& platform = GetPlatform();
    WriteOptions options;
    options.writeFifos = false;
    options.inPlaceWithoutTemporary = true;
    options.open = [&platform](const std::string& path, const char* mode) {
        return platform.OpenFile(path, mode);
    };
    options.replace = [&platform](const std::string& from, const std::string& to) {
        return platform.ReplaceFile(from, to);
    };
    options.remove = [&platform](const std::string& path) { return platform.RemoveFile(path); };
    return options;
}

}  // namespace

Settings::Settings()
{
    std::memset(this, 0, sizeof *this);
    Load();
}

Settings::Settings(SettingsFileContent* found)
{
    std::memset(this, 0, sizeof *this);
    Load(found);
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

void Settings::Load(SettingsFileContent* found)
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
    const PathTarget target = ResolvePath(path);
    if (!target.linkLoop) {
        RemoveStaleTemporaries(target.path);
    }
    SettingsFileContent content = ReadSettingsFile(path);
    if (content.kind == SettingsFileContent::Kind::Missing) {
        // Opening for reading creates a missing file, empty.
        GetPlatform().PrepareUserDirectory(path);
        if (std::FILE* created = GetPlatform().OpenFile(path, "ab")) {
            std::fclose(created);
            content.kind = SettingsFileContent::Kind::Read;
        }
    }
    if (content.kind == SettingsFileContent::Kind::Read && content.bytes.size() >= sizeof(Settings)) {
        std::memcpy(static_cast<void*>(this), content.bytes.data(), sizeof(Settings));
        Sanitise();
    } else {
        SetDefaults();
        std::memcpy(installDir, registryDir, sizeof installDir);
    }
    if (found != nullptr) {
        *found = std::move(content);
    }
}

bool Settings::Save() const
{
    const std::string path = FilePath();
    GetPlatform().PrepareUserDirectory(path);
    return WriteFileInOneStep(path, this, sizeof *this);
}

bool WriteFileInOneStep(const std::string& path, const void* data, size_t size)
{
    std::string why;
    return WriteWholeFile(path, data, size, SettingsWriteOptions(), why);
}

bool Settings::SaveUnlessChanged(const SettingsFileContent& loaded) const
{
    const SettingsFileContent now = ReadSettingsFile(FilePath());
    if (now.kind != SettingsFileContent::Kind::Missing && !(now == loaded)) {
        return false;
    }
    return Save();
}

SettingsFileContent ReadSettingsFile(const std::string& path)
{
    SettingsFileContent content;
    // Only a regular file is read: a FIFO or a device there would make the
    // read wait, and counts as unreadable.
    bool missing = false;
    Platform& platform = GetPlatform();
    std::FILE* file = OpenForReading(path, nullptr, &missing,
                                     [&platform](const std::string& name, const char* mode) {
                                         return platform.OpenFile(name, mode);
                                     });
    if (file == nullptr) {
        content.kind = missing ? SettingsFileContent::Kind::Missing
                               : SettingsFileContent::Kind::Unreadable;
        return content;
    }
    content.kind = SettingsFileContent::Kind::Read;
    char buffer[4096];
    while (content.bytes.size() < kSettingsFileReadLimit) {
        const size_t want = std::min(sizeof buffer, kSettingsFileReadLimit - content.bytes.size());
        const size_t got = std::fread(buffer, 1, want, file);
        content.bytes.append(buffer, got);
        if (got < want) {
            break;
        }
    }
    if (std::ferror(file)) {
        content.kind = SettingsFileContent::Kind::Unreadable;
        content.bytes.clear();
    }
    std::fclose(file);
    return content;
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

#include "settings/Settings.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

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

// Temporary files of a save are named "~Quorvel-" + 8 hex digits + ".tmp",
// short so that a settings path near the 260-character limit of Windows
// still leaves room for the temporary one beside it. Earlier saves named them
// after the settings file ("<file name>.<digits>.tmp").
constexpr const char* kTemporaryPrefix = "~Quorvel-";
constexpr const char* kTemporarySuffix = ".tmp";

// Symbolic links give up after this many steps (a loop of links).
constexpr int kMaxLinkSteps = 40;

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Position just after the last separator of `path` (0 for a bare name).
size_t NameStart(const std::string& path)
{
    const size_t slash = path.find_last_of(kPathSeparator == '/' ? "/" : "/\\");
    return slash == std::string::npos ? 0 : slash + 1;
}

// The file a path finally names: symbolic links are followed (a relative
// link from the folder that holds it), so that a save replaces the link's
// target rather than the link. A path that is no link stays as it is; a loop
// of links gives false.
bool FollowLinks(const std::string& path, std::string& out)
{
    namespace fs = std::filesystem;
    std::string current = path;
    for (int step = 0; step < kMaxLinkSteps; ++step) {
        std::error_code error;
        const fs::path here(current);
        if (!fs::is_symlink(fs::symlink_status(here, error)) || error) {
            out = current;
            return true;
        }
        const fs::path target = fs::read_symlink(here, error);
        if (error || target.empty()) {
            out = current;
            return true;
        }
        current = target.is_absolute() ? target.string() : (here.parent_path() / target).string();
    }
    return false;
}

// Whether `path` names nothing at all (not even a dangling link).
bool IsMissing(const std::string& path)
{
    std::error_code error;
    return std::filesystem::symlink_status(std::filesystem::path(path), error).type() ==
           std::filesystem::file_type::not_found;
}

}  // namespace

// Removes temporary files that a save killed between writing and renaming
// left beside the settings file. Only old ones: a younger one may belong to
// another process saving right now.
void RemoveStaleTemporaries(const std::string& settingsPath)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path target(settingsPath);
    const std::string oldPrefix = target.filename().string() + ".";
    const auto now = fs::file_time_type::clock::now();
    fs::directory_iterator entries(target.has_parent_path() ? target.parent_path() : fs::path("."),
                                   error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        const bool ours = (StartsWith(name, kTemporaryPrefix) &&
                           name.size() > std::strlen(kTemporaryPrefix) + 4) ||
                          (StartsWith(name, oldPrefix) && name.size() > oldPrefix.size() + 4);
        if (!ours || !EndsWith(name, kTemporarySuffix)) {
            continue;
        }
        std::error_code ignored;
        const auto written = fs::last_write_time(entries->path(), ignored);
        if (!ignored && now - written > std::chrono::minutes(1)) {
            fs::remove(entries->path(), ignored);
        }
    }
}

namespace {

// A temporary file's path in the folder of `target`, a new name at every call
// so that two processes saving at once never write into the same file.
std::string TemporaryPath(const std::string& target)
{
    static std::atomic<unsigned> sequence{0};
    const auto stamp = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    const unsigned mixed = static_cast<unsigned>((stamp ^ (stamp >> 32)) & 0xFFFFFF00u) |
                           (sequence.fetch_add(1) & 0xFFu);
    char name[32];
    std::snprintf(name, sizeof name, "%s%08x%s", kTemporaryPrefix, mixed, kTemporarySuffix);
    return target.substr(0, NameStart(target)) + name;
}

// Writes the bytes over the file itself, for when no temporary file can be
// made beside it. The file is not truncated first: the new bytes go over the
// old ones in one write, and when that write fails the old bytes are put
// back, so a failure leaves the old file rather than a cut one.
bool WriteInPlace(const std::string& path, const void* data, size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr) {
        if (!IsMissing(path)) {
            return false;  // there, but not writable
        }
        file = std::fopen(path.c_str(), "wb");  // nothing to lose
        if (file == nullptr) {
            return false;
        }
    }
    // Unbuffered: a write that fails leaves nothing pending in the stream,
    // so the old bytes can be written back at once.
    std::setvbuf(file, nullptr, _IONBF, 0);
    std::vector<unsigned char> old(size);
    const size_t oldSize = size == 0 ? 0 : std::fread(old.data(), 1, size, file);
    bool longer = false;
    if (oldSize == size) {
        longer = std::fgetc(file) != EOF;
    }
    bool ok = std::fseek(file, 0, SEEK_SET) == 0;
    ok = ok && (size == 0 || std::fwrite(data, 1, size, file) == size);
    ok = ok && std::fflush(file) == 0;
    if (!ok) {
        std::clearerr(file);
        if (std::fseek(file, 0, SEEK_SET) == 0) {
            std::fwrite(old.data(), 1, oldSize, file);
        }
        std::fclose(file);
        std::error_code ignored;
        if (!longer) {
            std::filesystem::resize_file(std::filesystem::path(path), oldSize, ignored);
        }
        return false;
    }
    if (std::fclose(file) != 0) {
        return false;
    }
    if (longer) {
        // What followed the new bytes was the old file's tail; a save leaves
        // just the new bytes.
        std::error_code ignored;
        std::filesystem::resize_file(std::filesystem::path(path), size, ignored);
    }
    return true;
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
    std::string target;
    if (FollowLinks(path, target)) {
        RemoveStaleTemporaries(target);
    }
    SettingsFileContent content = ReadSettingsFile(path);
    if (content.kind == SettingsFileContent::Kind::Missing) {
        // Opening for reading creates a missing file, empty.
        GetPlatform().PrepareUserDirectory(path);
        if (std::FILE* created = std::fopen(path.c_str(), "ab")) {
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
    std::string target;
    if (!FollowLinks(path, target)) {
        return false;
    }
    const std::string temporary = TemporaryPath(target);

    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        // No temporary file here (a folder the user may not write, a path
        // too long for the system): rather than lose the save, write the
        // file itself.
        return WriteInPlace(target, data, size);
    }
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    const bool flushed = std::fflush(file) == 0;
    const bool closed = std::fclose(file) == 0;
    if (!(written && flushed && closed)) {
        std::remove(temporary.c_str());
        return false;
    }
    return GetPlatform().ReplaceFile(temporary, target);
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
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        std::string target;
        content.kind = FollowLinks(path, target) && IsMissing(target)
                           ? SettingsFileContent::Kind::Missing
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

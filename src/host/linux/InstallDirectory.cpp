#include "host/linux/InstallDirectory.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/Platform.h"
#include "saver/KeptWorld.h"
#include "settings/Extras.h"
#include "settings/Settings.h"

namespace fs = std::filesystem;

namespace {

std::string HomeDirectory()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "";
}

// $variable/quorvel when the variable holds an absolute path, else
// ~/fallback/quorvel, as the XDG base directories have it.
std::string XdgFolder(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    std::string base;
    if (value != nullptr && value[0] == '/') {
        base = value;
    } else {
        const std::string home = HomeDirectory();
        if (home.empty()) {
            return "";
        }
        base = home + "/" + fallback;
    }
    return (fs::path(base) / "quorvel").lexically_normal().string();
}

std::string Normal(const std::string& path)
{
    std::string text = fs::path(path).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

bool IsInside(const fs::path& path, const fs::path& folder)
{
    const std::string p = path.lexically_normal().string();
    std::string f = folder.lexically_normal().string();
    if (!f.empty() && f.back() != '/') {
        f += '/';
    }
    return p.compare(0, f.size(), f) == 0;
}

// Whether anything at all (a dangling link too) has this name; a name that
// cannot be looked at counts as taken.
bool Exists(const fs::path& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// Moves one file (or a link, as it is) from `from` to the free name `to`,
// whose folder is made first. A rename when both are on one file system;
// else a regular file is copied in one step and the original removed (the
// copy goes again when the original cannot be removed, so the file is never
// in both places).
bool MoveFile(Platform& platform, const fs::path& from, const fs::path& to)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(from, error);
    if (error || (status.type() != fs::file_type::regular &&
                  status.type() != fs::file_type::symlink)) {
        return false;  // missing, or a folder, device or pipe: not ours to move
    }
    // Another user's file (root's in a shared install) stays where it is.
    if (Exists(to) || access(from.parent_path().c_str(), W_OK) != 0) {
        return false;
    }
    const fs::path folder = to.parent_path();
    const bool hadFolder = Exists(folder);
    if (!platform.PrepareUserDirectory(to.string())) {
        return false;
    }
    if (std::rename(from.c_str(), to.c_str()) == 0) {
        return true;
    }
    bool moved = false;
    if (errno == EXDEV && status.type() == fs::file_type::regular) {
        std::ifstream in(from, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
        if (!in.bad() && WriteFileInOneStep(to.string(), bytes.data(), bytes.size())) {
            moved = std::remove(from.c_str()) == 0;
            if (!moved) {
                std::remove(to.c_str());
            }
        }
    }
    if (!moved && !hadFolder) {
        fs::remove(folder, error);  // only when still empty: no folder for nothing
    }
    return moved;
}

// A record moved from the earlier per-user folder named that folder as its
// install directory (it held links to the themes); it now names the folder
// that holds the themes themselves.
void PointRecordAtThemes(const fs::path& path, const std::string& earlierFolder,
                         const std::string& installDir)
{
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(path, error)) || installDir.empty() ||
        installDir.size() >= kPathBufferSize) {
        return;
    }
    SettingsFileContent content = ReadSettingsFile(path.string());
    if (content.kind != SettingsFileContent::Kind::Read || content.bytes.size() < sizeof(Settings) ||
        content.bytes.size() != fs::file_size(path, error) || error) {
        return;
    }
    Settings record(Settings::DefaultsOnly{});
    std::memcpy(static_cast<void*>(&record), content.bytes.data(), sizeof record);
    record.Sanitise();
    if (Normal(record.installDir) != Normal(earlierFolder)) {
        return;
    }
    std::memset(record.installDir, 0, sizeof record.installDir);
    std::memcpy(record.installDir, installDir.data(), installDir.size());
    content.bytes.replace(0, sizeof record, reinterpret_cast<const char*>(&record), sizeof record);
    WriteFileInOneStep(path.string(), content.bytes.data(), content.bytes.size());
}

}  // namespace

std::string ExecutableDirectory()
{
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : exe.parent_path().string();
}

std::string UserSettingsFolder()
{
    return XdgFolder("XDG_CONFIG_HOME", ".config");
}

std::string UserStateFolder()
{
    return XdgFolder("XDG_STATE_HOME", ".local/state");
}

std::string EarlierUserFolder()
{
    return XdgFolder("XDG_DATA_HOME", ".local/share");
}

std::string ResolveInstallDirectory()
{
    const std::string exeDir = ExecutableDirectory();
    if (exeDir.empty()) {
        return "";
    }
    std::error_code error;
    const fs::path themes = fs::weakly_canonical(fs::path(exeDir) / ".." / "share" / "quorvel", error);
    if (error || !fs::is_directory(themes, error)) {
        return "";
    }
    return themes.string();
}

void MoveEarlierFiles(Platform& platform, const std::string& earlierFolder,
                      const std::string& installDir, const std::string& settingsDir,
                      const std::string& stateDir)
{
    if (earlierFolder.empty() || settingsDir.empty() ||
        Normal(earlierFolder) == Normal(settingsDir)) {
        return;
    }
    std::error_code error;
    const fs::path from(earlierFolder);
    if (!fs::is_directory(fs::symlink_status(from, error))) {
        return;
    }
    const fs::path settingsFile = fs::path(settingsDir) / kSettingsFileName;
    if (MoveFile(platform, from / kSettingsFileName, settingsFile)) {
        PointRecordAtThemes(settingsFile, earlierFolder, installDir);
    }
    MoveFile(platform, from / kExtrasFileName, fs::path(settingsDir) / kExtrasFileName);

    const fs::path worlds = stateDir.empty() ? fs::path(settingsDir) : fs::path(stateDir);
    for (fs::directory_iterator entry(from, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (IsKeptWorldFileName(name)) {
            MoveFile(platform, entry->path(), worlds / name);
        }
    }

    // The links earlier versions kept to every theme, and then the folder
    // itself when they were all it held.
    if (installDir.empty() || Normal(earlierFolder) == Normal(installDir)) {
        return;
    }
    bool others = false;
    for (fs::directory_iterator entry(from, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code e;
        if (entry->is_symlink(e)) {
            const fs::path target = fs::read_symlink(entry->path(), e);
            if (!e && target.is_absolute() && IsInside(target, installDir) &&
                fs::remove(entry->path(), e)) {
                continue;
            }
        }
        others = true;
    }
    if (!error && !others) {
        fs::remove(from, error);
    }
}

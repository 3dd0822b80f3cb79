#include "host/linux/InstallDirectory.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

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

// $variable when it holds an absolute path, else ~/fallback.
std::string XdgDirectory(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') {
        return value;
    }
    const std::string home = HomeDirectory();
    return home.empty() ? std::string() : home + "/" + fallback;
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

}  // namespace

std::string ExecutableDirectory()
{
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : exe.parent_path().string();
}

std::string ConfigDirectory()
{
    const std::string base = XdgDirectory("XDG_CONFIG_HOME", ".config");
    if (base.empty()) {
        return "";
    }
    const std::string dir = base + "/quorvel";
    std::error_code error;
    fs::create_directories(dir, error);
    return dir;
}

std::string UserDataDirectory()
{
    const std::string base = XdgDirectory("XDG_DATA_HOME", ".local/share");
    return base.empty() ? std::string() : base + "/quorvel";
}

bool LinkThemeFolder(const std::string& systemDir, const std::string& userDir)
{
    std::error_code error;
    fs::create_directories(userDir, error);
    if (!fs::is_directory(userDir, error)) {
        return false;
    }
    const fs::path system(systemDir);

    for (const fs::directory_entry& entry : fs::directory_iterator(system, error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.' || name == kSettingsFileName || name == kExtrasFileName ||
            IsKeptWorldFileName(name)) {
            continue;
        }
        const fs::path link = fs::path(userDir) / name;
        const fs::file_status status = fs::symlink_status(link, error);
        if (status.type() == fs::file_type::not_found) {
            fs::create_symlink(entry.path(), link, error);
            continue;
        }
        if (status.type() != fs::file_type::symlink) {
            continue;  // the user's own file or folder
        }
        const fs::path target = fs::read_symlink(link, error);
        if (error || target == entry.path()) {
            continue;
        }
        if (IsInside(target, system) || !fs::exists(link, error)) {
            // An old link of ours (or a dangling one): point it at the entry.
            fs::remove(link, error);
            fs::create_symlink(entry.path(), link, error);
        }
    }

    // Links to entries the system folder no longer has (an upgrade removed a
    // theme) would only show as broken themes.
    for (const fs::directory_entry& entry : fs::directory_iterator(userDir, error)) {
        std::error_code e;
        if (!entry.is_symlink(e)) {
            continue;
        }
        const fs::path target = fs::read_symlink(entry.path(), e);
        if (!e && IsInside(target, system) && !fs::exists(entry.path(), e)) {
            fs::remove(entry.path(), e);
        }
    }
    return true;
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
    if (access(themes.c_str(), W_OK) == 0) {
        return themes.string();
    }
    const std::string userDir = UserDataDirectory();
    if (userDir.empty() || !LinkThemeFolder(themes.string(), userDir)) {
        return themes.string();  // themes still load; the settings go nowhere
    }
    return userDir;
}

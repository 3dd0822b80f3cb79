// quorvel-dialog-demo: the configuration dialog on its own, with a small
// platform layer of its own, for trying the dialog out and for its tests.
//
//   quorvel-dialog-demo [--install-dir DIR] [--windows-dir DIR] [--owner XID]
//
// The install directory (themes, help page, settings file) defaults to the
// build's share/quorvel beside bin/; the Windows directory, which holds the
// settings when there is no install directory, to $XDG_CONFIG_HOME/quorvel.
#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/linux/dialog/GtkConfigureDialog.h"
#include "platform/memory/MemoryPlatform.h"

extern char** environ;

namespace {

bool EndsWithNoCase(const std::string& text, const std::string& end)
{
    if (text.size() < end.size()) {
        return false;
    }
    return strcasecmp(text.c_str() + text.size() - end.size(), end.c_str()) == 0;
}

// The memory layer with the two operations the dialog needs from a real
// system: listing a directory and opening the help page.
class DemoPlatform : public MemoryPlatform {
public:
    std::vector<std::string> FindFiles(const std::string& directory,
                                       const std::string& extension) override
    {
        std::vector<std::string> names;
        DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
        if (dir == nullptr) {
            return names;
        }
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (entry->d_type != DT_DIR && EndsWithNoCase(name, "." + extension)) {
                names.push_back(name);
            }
        }
        closedir(dir);
        return names;
    }
    void ShellOpen(const std::string& path) override
    {
        // The dialog quotes the path for a shell; no shell is used here, so
        // the quotes go and the path is one argument whatever it contains.
        std::string file = path;
        if (file.size() >= 2 && file.front() == '"' && file.back() == '"') {
            file = file.substr(1, file.size() - 2);
        }
        char program[] = "xdg-open";
        char* argv[] = {program, file.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) == 0) {
            std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
        }
    }
};

std::string DefaultInstallDir(const char* argv0)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string exe = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv0);
    const size_t slash = exe.rfind('/');
    const std::string bin = slash == std::string::npos ? "." : exe.substr(0, slash);
    return bin + "/../share/quorvel";
}

std::string DefaultWindowsDir()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        return std::string(config) + "/quorvel";
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.config/quorvel";
}

}  // namespace

int main(int argc, char** argv)
{
    DemoPlatform platform;
    platform.hasInstallDir = true;
    platform.installDir = DefaultInstallDir(argv[0]);
    platform.windowsDirectory = DefaultWindowsDir();
    unsigned long owner = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::printf("usage: quorvel-dialog-demo [--install-dir DIR] [--windows-dir DIR] [--owner XID]\n"
                        "Shows the saver's settings dialog on its own.\n"
                        "  --install-dir DIR  themes, Help.html and the settings file (default: the\n"
                        "                     share/quorvel folder beside the program's bin folder)\n"
                        "  --windows-dir DIR  the settings when there is no install directory\n"
                        "                     (default: $XDG_CONFIG_HOME/quorvel)\n"
                        "  --owner XID        the X window that owns the dialog\n");
            return 0;
        } else if (arg == "--version") {
            std::printf("quorvel-dialog-demo %s\n", QUORVEL_VERSION);
            return 0;
        } else if (i + 1 < argc && arg == "--install-dir") {
            platform.installDir = argv[++i];
            platform.hasInstallDir = !platform.installDir.empty();
        } else if (i + 1 < argc && arg == "--windows-dir") {
            platform.windowsDirectory = argv[++i];
        } else if (i + 1 < argc && arg == "--owner") {
            owner = std::strtoul(argv[++i], nullptr, 10);
        } else {
            const bool takesValue =
                arg == "--install-dir" || arg == "--windows-dir" || arg == "--owner";
            std::fprintf(stderr,
                         takesValue ? "quorvel-dialog-demo: %s needs a value\n"
                                    : "quorvel-dialog-demo: unknown option '%s'\n",
                         arg.c_str());
            std::fprintf(stderr,
                         "usage: %s [--install-dir DIR] [--windows-dir DIR] [--owner XID]\n",
                         argv[0]);
            return 2;
        }
    }
    SetPlatform(&platform);
    const int result = RunConfigureDialog(owner);
    SetPlatform(nullptr);
    return result < 0 ? 1 : 0;
}

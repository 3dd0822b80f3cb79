// On Linux the Windows directory's stand-in is the user's configuration
// directory for Quorvel: $XDG_CONFIG_HOME/quorvel, or ~/.config/quorvel.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "install/ProfileWriter.h"
#include "install/SystemProfile.h"

namespace {

std::string SystemDirectory()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute path counts; a relative one is to be ignored.
    if (config != nullptr && config[0] == '/') {
        return std::string(config) + "/quorvel";
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        const passwd* user = getpwuid(getuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] == '\0') {
        return "";
    }
    return std::string(home) + "/.config/quorvel";
}

// Creates the directory and its missing parents (private, as configuration
// directories are).
bool MakeDirectories(const std::string& path)
{
    for (size_t slash = 1; slash <= path.size(); ++slash) {
        if (slash == path.size() || path[slash] == '/') {
            const std::string part = path.substr(0, slash);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The whole file; an absent file reads as empty. False when the file exists
// but cannot be read, so that it is never replaced by a file without its
// entries.
bool ReadAll(const std::string& path, std::string& text)
{
    text.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Puts the new text in place in one step: the file is always either the old
// or the new one, even when the write is interrupted.
bool ReplaceAtomically(const std::string& path, const std::string& text)
{
    std::string target = path;
    // A linked file is updated where it lives, keeping the link.
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) {
        target = resolved;
    }
    mode_t mode = 0644;
    struct stat info;
    if (stat(target.c_str(), &info) == 0) {
        mode = info.st_mode & 07777;
    }
    std::string temporary = target + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        return false;
    }
    const bool written = WriteAll(fd, text) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    if (close(fd) != 0 || !written || rename(temporary.c_str(), target.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool WriteSystemProfileString(const char* section, const char* key, const char* value,
                              const char* fileName)
{
    const std::string directory = SystemDirectory();
    if (directory.empty() || !MakeDirectories(directory)) {
        return false;
    }
    const std::string path = directory + "/" + fileName;
    std::string text;
    if (!ReadAll(path, text)) {
        return false;
    }
    const std::string updated = SetProfileEntry(text, section, key, value);
    if (updated == text) {
        return true;  // already so: nothing to rewrite
    }
    return ReplaceAtomically(path, updated);
}

#include "platform/linux/LinuxPlatform.h"

#include <SDL.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/linux/SdlWindow.h"

extern char** environ;

struct LinuxPlatform::WindowSlot {
    std::unique_ptr<SdlWindow> window;
};

namespace {

bool EndsWithIgnoringCase(const std::string& name, const std::string& suffix)
{
    if (name.size() < suffix.size()) {
        return false;
    }
    const size_t start = name.size() - suffix.size();
    for (size_t i = 0; i < suffix.size(); ++i) {
        const unsigned char a = static_cast<unsigned char>(name[start + i]);
        const unsigned char b = static_cast<unsigned char>(suffix[i]);
        const unsigned char la = (a >= 'A' && a <= 'Z') ? a + 32 : a;
        const unsigned char lb = (b >= 'A' && b <= 'Z') ? b + 32 : b;
        if (la != lb) {
            return false;
        }
    }
    return true;
}

bool SyncPath(const char* path, int flags)
{
    const int fd = open(path, flags | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

// Message boxes on the screen right now, and whether the saver has been asked
// to end (no more boxes then). Plain atomics of static storage: the thread
// that ends boxes may run until the very end of the process.
std::atomic<int> openBoxes{0};
std::atomic<bool> boxesEnded{false};

// The program file of a process ("" when it cannot be read).
std::string ProgramOf(const std::string& procDirectory)
{
    char target[4096];
    const ssize_t length = readlink((procDirectory + "/exe").c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

// SDL shows a box on X11 from a copy of this process made by fork(), and
// waits for it. Closing the box means ending that copy: every child of this
// process that runs this same program file (and was not started from another
// one, as a help viewer would be).
void EndBoxProcesses()
{
    const pid_t self = getpid();
    const std::string program = ProgramOf("/proc/self");
    if (program.empty()) {
        return;
    }
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return;
    }
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self) {
            continue;
        }
        const std::string directory = std::string("/proc/") + entry->d_name;
        std::FILE* stat = std::fopen((directory + "/stat").c_str(), "r");
        if (stat == nullptr) {
            continue;
        }
        char line[1024];
        const size_t got = std::fread(line, 1, sizeof line - 1, stat);
        std::fclose(stat);
        line[got] = '\0';
        // "pid (name) state ppid ...": the name may hold anything, so the
        // fields are read after its last ')'.
        const char* close = std::strrchr(line, ')');
        char state = 0;
        long parent = 0;
        if (close == nullptr || std::sscanf(close + 1, " %c %ld", &state, &parent) != 2 ||
            parent != self || ProgramOf(directory) != program) {
            continue;
        }
        kill(static_cast<pid_t>(pid), SIGKILL);
    }
    closedir(proc);
}

}  // namespace

void LinuxPlatform::EndMessageBoxes()
{
    boxesEnded = true;
    // A box may be on its way up: look again until none is open. The fork
    // that shows it takes a moment, so a box opened just now is ended on one
    // of the next rounds.
    for (int round = 0; openBoxes.load() > 0 && round < 200; ++round) {
        EndBoxProcesses();
        timespec wait{0, 25 * 1000000L};
        nanosleep(&wait, nullptr);
    }
}

LinuxPlatform::LinuxPlatform() = default;

LinuxPlatform::~LinuxPlatform() = default;

void LinuxPlatform::SetDirectories(std::string installDir, std::string settingsDir,
                                   std::string stateDir)
{
    installDir_ = std::move(installDir);
    settingsDir_ = std::move(settingsDir);
    stateDir_ = std::move(stateDir);
}

WindowHandle LinuxPlatform::AddWindow(std::unique_ptr<SdlWindow> window)
{
    auto slot = std::make_unique<WindowSlot>();
    slot->window = std::move(window);
    WindowHandle handle = slot.get();
    std::lock_guard lock(mutex_);
    windows_.push_back(std::move(slot));
    return handle;
}

LinuxPlatform::WindowSlot* LinuxPlatform::FindWindow(WindowHandle handle)
{
    for (auto& slot : windows_) {
        if (slot.get() == handle) {
            return slot.get();
        }
    }
    return nullptr;
}

SdlWindow* LinuxPlatform::WindowOf(WindowHandle handle)
{
    std::lock_guard lock(mutex_);
    WindowSlot* slot = FindWindow(handle);
    return slot != nullptr ? slot->window.get() : nullptr;
}

bool LinuxPlatform::ReadInstallDir(char* out, size_t size)
{
    if (installDir_.empty() || installDir_.size() >= size) {
        return false;  // none, or too long to name without cutting it
    }
    std::memset(out, 0, size);
    std::memcpy(out, installDir_.data(), installDir_.size());
    return true;
}

std::string LinuxPlatform::WindowsDirectory()
{
    return settingsDir_.size() < 260 ? settingsDir_ : std::string();
}

std::string LinuxPlatform::UserSettingsDirectory()
{
    return settingsDir_;
}

std::string LinuxPlatform::UserStateDirectory()
{
    return stateDir_;
}

bool LinuxPlatform::PrepareUserDirectory(const std::string& path)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(path).parent_path().lexically_normal();
    const auto mine = [&folder](const std::string& dir) {
        return !dir.empty() && (fs::path(dir) / "").lexically_normal() == (folder / "");
    };
    if (folder.empty() || !(mine(settingsDir_) || mine(stateDir_))) {
        return true;
    }
    // Each missing folder on the way, private to the user (0700), as the
    // XDG base directories want them.
    fs::path made;
    for (const fs::path& part : folder) {
        if (part.empty()) {
            continue;
        }
        made /= part;
        if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    struct stat info{};
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool LinuxPlatform::ReplaceFile(const std::string& from, const std::string& to)
{
    if (!SyncPath(from.c_str(), O_RDONLY) || std::rename(from.c_str(), to.c_str()) != 0) {
        std::remove(from.c_str());
        return false;
    }
    const std::filesystem::path parent = std::filesystem::path(to).parent_path();
    const std::filesystem::path directory = parent.empty() ? std::filesystem::path(".") : parent;
    SyncPath(directory.c_str(), O_RDONLY | O_DIRECTORY);
    return true;
}

uint32_t LinuxPlatform::TimeGetTime()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u +
                        static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void LinuxPlatform::Sleep(uint32_t milliseconds)
{
    timespec wait{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

void LinuxPlatform::WaitForRefresh(uint32_t limit)
{
    // The window thread presents at the display's pace; a frame is taken
    // when it has been shown. Windows stay until exit, so the list can be
    // read under the lock and waited on without it.
    std::vector<SdlWindow*> windows;
    {
        std::lock_guard lock(mutex_);
        for (auto& slot : windows_) {
            windows.push_back(slot->window.get());
        }
    }
    for (SdlWindow* window : windows) {
        if (window != nullptr) {
            window->WaitUntilShown(std::chrono::milliseconds(limit));
        }
    }
}

void LinuxPlatform::WaitPrecisely(uint32_t milliseconds)
{
    Sleep(milliseconds);
}

void LinuxPlatform::ShowMessageBox(WindowHandle owner, const char* text, const char* caption,
                                   uint32_t flags)
{
    text = text != nullptr ? text : "";
    caption = caption != nullptr ? caption : "";
    if (!messagesToStderr) {
        // Counted open before looking at boxesEnded: EndMessageBoxes sets that
        // first and then looks at the count, so one of the two sees the other.
        ++openBoxes;
        int shown = -1;
        if (!boxesEnded.load()) {
            SdlWindow* window = WindowOf(owner);
            const uint32_t kind = (flags & win::MbIconError) != 0 ? SDL_MESSAGEBOX_ERROR
                                                                  : SDL_MESSAGEBOX_INFORMATION;
            shown = SDL_ShowSimpleMessageBox(kind, caption, text,
                                             window != nullptr ? window->Window() : nullptr);
        }
        --openBoxes;
        if (shown == 0 && !boxesEnded.load()) {
            return;
        }
    }
    std::fprintf(stderr, "quorvel: %s: %s\n", caption, text);
}

WindowHandle LinuxPlatform::GetActiveWindow()
{
    std::lock_guard lock(mutex_);
    for (auto& slot : windows_) {
        if (slot->window->Window() != nullptr) {
            return slot.get();
        }
    }
    return nullptr;
}

void LinuxPlatform::HideCursor()
{
    if (mayHideCursor) {
        SDL_ShowCursor(SDL_DISABLE);
    }
}

void LinuxPlatform::ShellOpen(const std::string& path)
{
    // The path is one argument of its own: no shell ever reads it.
    char program[] = "xdg-open";
    // The dialog quotes the path as the Windows shell expects; here the quotes
    // would become part of the file name, so one surrounding pair is dropped.
    std::string argument = path;
    if (argument.size() >= 2 && argument.front() == '"' && argument.back() == '"') {
        argument = argument.substr(1, argument.size() - 2);
    }
    // A name that begins with a dash must not be read as an option.
    if (!argument.empty() && argument.front() == '-') {
        argument = "./" + argument;
    }
    char* argv[] = {program, argument.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) {
        return;
    }
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

std::vector<std::string> LinuxPlatform::FindFiles(const std::string& directory,
                                                  const std::string& extension)
{
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code error;
    const std::string suffix = "." + extension;
    const fs::path folder = directory.empty() ? fs::path(".") : fs::path(directory);
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        std::error_code e;
        const std::string name = entry.path().filename().string();
        if (name.size() > suffix.size() && EndsWithIgnoringCase(name, suffix) &&
            entry.is_regular_file(e)) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

DeviceContext LinuxPlatform::GetWindowDC(WindowHandle window)
{
    std::lock_guard lock(mutex_);
    WindowSlot* slot = FindWindow(window);
    return slot != nullptr ? gdi_.CreateWindowDC(slot) : nullptr;
}

bool LinuxPlatform::ReleaseWindowDC(WindowHandle window, DeviceContext dc)
{
    return gdi_.ReleaseWindowDC(window, dc);
}

bool LinuxPlatform::GetClientRect(WindowHandle window, Rect* out)
{
    SdlWindow* sdl = WindowOf(window);
    if (sdl == nullptr || out == nullptr) {
        return false;
    }
    *out = sdl->ClientRect();
    return true;
}

int LinuxPlatform::GetBitsPerPixel(DeviceContext dc)
{
    auto* slot = static_cast<WindowSlot*>(gdi_.WindowOf(dc));
    return slot != nullptr ? slot->window->BitsPerPixel() : 0;
}

bool LinuxPlatform::ValidateRect(WindowHandle, const Rect*)
{
    return true;  // SDL keeps no invalid region
}

bool LinuxPlatform::IsWindowShown(WindowHandle window)
{
    SdlWindow* sdl = WindowOf(window);
    return sdl == nullptr || sdl->IsShown();
}

int LinuxPlatform::SetStretchMode(DeviceContext dc, int mode)
{
    int previous = 0;
    return gdi_.SetStretchMode(dc, mode, &previous) ? previous : 0;
}

BitmapHandle LinuxPlatform::CreateDibSection(DeviceContext, const BitmapInfoHeader& header,
                                             const uint32_t* masks, uint8_t** bits)
{
    return gdi_.CreateDibSection(header, masks, bits);
}

bool LinuxPlatform::DeleteBitmap(BitmapHandle handle)
{
    return gdi_.DeleteBitmap(handle);
}

DeviceContext LinuxPlatform::CreateMemoryDC()
{
    return gdi_.CreateMemoryDC();
}

bool LinuxPlatform::DeleteMemoryDC(DeviceContext dc)
{
    return gdi_.DeleteMemoryDC(dc);
}

GdiObject LinuxPlatform::SelectBitmap(DeviceContext dc, GdiObject object)
{
    return gdi_.SelectBitmap(dc, object);
}

bool LinuxPlatform::Blit(DeviceContext dest, int x, int y, int width, int height,
                         DeviceContext source, int sourceX, int sourceY, int sourceWidth,
                         int sourceHeight, const Rect* areas, size_t count)
{
    void* target = nullptr;
    EmulatedBitmap bitmap;
    // The bitmap stays alive while selected: the surface that selected it is
    // presenting and deletes it only later, on its own thread.
    if (!gdi_.BlitSource(dest, source, &target, &bitmap)) {
        return false;
    }
    SdlWindow* window = static_cast<WindowSlot*>(target)->window.get();
    if (window == nullptr || width <= 0 || height <= 0) {
        return false;
    }
    return window->Submit(bitmap.memory, bitmap.pitch, bitmap.header.bitCount, bitmap.Is565(),
                          bitmap.header.width, bitmap.header.height, sourceX, sourceY, sourceWidth,
                          sourceHeight, Rect{x, y, x + width, y + height},
                          width != sourceWidth || height != sourceHeight, areas, count);
}

bool LinuxPlatform::BlitAreas(DeviceContext dest, int x, int y, int width, int height,
                              DeviceContext source, int sourceWidth, int sourceHeight,
                              const Rect* areas, size_t count)
{
    // One hand-over for all the areas, so that the window shows them together.
    return Blit(dest, x, y, width, height, source, 0, 0, sourceWidth, sourceHeight, areas, count);
}

bool LinuxPlatform::BitBlt(DeviceContext dest, int x, int y, int width, int height,
                           DeviceContext source, int sourceX, int sourceY)
{
    return Blit(dest, x, y, width, height, source, sourceX, sourceY, width, height);
}

bool LinuxPlatform::StretchBlt(DeviceContext dest, int x, int y, int width, int height,
                               DeviceContext source, int sourceX, int sourceY, int sourceWidth,
                               int sourceHeight)
{
    return Blit(dest, x, y, width, height, source, sourceX, sourceY, sourceWidth, sourceHeight);
}

bool LinuxPlatform::GdiFlush()
{
    return true;  // nothing is batched: the memory is written directly
}

#include "platform/linux/LinuxPlatform.h"

#include <SDL.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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

}  // namespace

LinuxPlatform::LinuxPlatform() = default;

LinuxPlatform::~LinuxPlatform() = default;

void LinuxPlatform::SetDirectories(std::string installDir, std::string windowsDir)
{
    installDir_ = std::move(installDir);
    windowsDir_ = std::move(windowsDir);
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
    return windowsDir_.size() < 260 ? windowsDir_ : std::string();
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

void LinuxPlatform::ShowMessageBox(WindowHandle owner, const char* text, const char* caption,
                                   uint32_t flags)
{
    text = text != nullptr ? text : "";
    caption = caption != nullptr ? caption : "";
    if (!messagesToStderr) {
        SdlWindow* window = WindowOf(owner);
        const uint32_t kind =
            (flags & win::MbIconError) != 0 ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
        if (SDL_ShowSimpleMessageBox(kind, caption, text,
                                     window != nullptr ? window->Window() : nullptr) == 0) {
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
                         int sourceHeight)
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
                          width != sourceWidth || height != sourceHeight);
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

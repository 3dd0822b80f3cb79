#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <mmsystem.h>
#include <shellapi.h>
// <windows.h> maps ReplaceFile to its ANSI variant; the platform interface
// uses the plain name for its own operation.
#undef ReplaceFile

#include "platform/windows/WindowsPlatform.h"

#include "files/FileAccess.h"
#include "platform/stretch/PlainStretch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

HWND Window(WindowHandle handle)
{
    return static_cast<HWND>(handle);
}

HDC Dc(DeviceContext handle)
{
    return static_cast<HDC>(handle);
}

}  // namespace

namespace {

constexpr int64_t kTicksPerSecond = 10000000;  // the pacing's unit: 100 ns
constexpr int64_t kTicksPerMillisecond = 10000;

// A high-resolution waitable timer (Windows 10 1803 and later), else a plain
// one, which follows the system timer's resolution.
HANDLE CreatePacingTimer(bool* highResolution)
{
    constexpr DWORD kHighResolution = 0x00000002;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
    using CreateTimerExFn = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD, DWORD);
    *highResolution = false;
    if (HMODULE kernel = GetModuleHandleA("kernel32.dll")) {
        auto create = reinterpret_cast<CreateTimerExFn>(
            reinterpret_cast<void (*)()>(GetProcAddress(kernel, "CreateWaitableTimerExW")));
        if (create != nullptr) {
            if (HANDLE timer = create(nullptr, nullptr, kHighResolution, TIMER_ALL_ACCESS)) {
                *highResolution = true;
                return timer;
            }
        }
    }
    return CreateWaitableTimerA(nullptr, FALSE, nullptr);
}

}  // namespace

namespace {
std::FILE* OpenLongPath(const char* path, const char* mode);
}  // namespace

// Every file the core opens is reached at any length of path, as the
// settings file of a deep install folder and the theme beside it are.
WindowsPlatform::WindowsPlatform()
{
    SetFileOpener(&OpenLongPath);
}

WindowsPlatform::~WindowsPlatform()
{
    if (scaledBitmap_ != nullptr) {
        SelectObject(static_cast<HDC>(scaledDC_), static_cast<HGDIOBJ>(scaledPrevious_));
        DeleteObject(static_cast<HGDIOBJ>(scaledBitmap_));
    }
    if (scaledDC_ != nullptr) {
        DeleteDC(static_cast<HDC>(scaledDC_));
    }
    if (timer_ != nullptr) {
        CloseHandle(static_cast<HANDLE>(timer_));
    }
    if (timerPeriodSet_) {
        timeEndPeriod(1);
    }
}

int64_t WindowsPlatform::Now() const
{
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    // Split so that the product cannot overflow for a counter of any rate.
    const int64_t seconds = counter.QuadPart / counterFrequency_;
    const int64_t rest = counter.QuadPart % counterFrequency_;
    return seconds * kTicksPerSecond + rest * kTicksPerSecond / counterFrequency_;
}

void WindowsPlatform::StartPacing()
{
    pacingStarted_ = true;
    LARGE_INTEGER frequency;
    counterFrequency_ = QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0
                            ? frequency.QuadPart
                            : 1000;
    bool highResolution = false;
    timer_ = CreatePacingTimer(&highResolution);
    if (!highResolution) {
        // A plain timer and Sleep wake only at the system timer's ticks,
        // 15.6 ms apart by default: ask for 1 ms while the saver runs.
        timerPeriodSet_ = timeBeginPeriod(1) == TIMERR_NOERROR;
    }

    DEVMODEA mode = {};
    mode.dmSize = sizeof mode;
    int hertz = 60;
    // 0 and 1 stand for the hardware's default rate.
    if (EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode) && mode.dmDisplayFrequency > 1 &&
        mode.dmDisplayFrequency <= 1000) {
        hertz = static_cast<int>(mode.dmDisplayFrequency);
    }
    refreshPeriod_ = kTicksPerSecond / hertz;

    // With desktop composition on, DwmFlush returns when the compositor has
    // taken the frame, at the display's own refresh. Loaded by name: older
    // systems have no dwmapi.dll.
    if (HMODULE dwm = LoadLibraryA("dwmapi.dll")) {
        using IsCompositionEnabledFn = HRESULT(WINAPI*)(BOOL*);
        auto enabled = reinterpret_cast<IsCompositionEnabledFn>(
            reinterpret_cast<void (*)()>(GetProcAddress(dwm, "DwmIsCompositionEnabled")));
        auto flush = reinterpret_cast<DwmFlushFn>(
            reinterpret_cast<void (*)()>(GetProcAddress(dwm, "DwmFlush")));
        BOOL on = FALSE;
        if (enabled != nullptr && flush != nullptr && SUCCEEDED(enabled(&on)) && on) {
            dwmFlush_ = flush;  // the library stays loaded while it is used
        } else {
            FreeLibrary(dwm);
        }
    }
}

void WindowsPlatform::WaitUntil(int64_t due)
{
    const int64_t now = Now();
    if (due <= now) {
        return;
    }
    if (timer_ != nullptr) {
        LARGE_INTEGER relative;
        relative.QuadPart = -(due - now);  // negative: relative, in 100 ns
        if (SetWaitableTimer(static_cast<HANDLE>(timer_), &relative, 0, nullptr, nullptr, FALSE)) {
            WaitForSingleObject(static_cast<HANDLE>(timer_), INFINITE);
            return;
        }
    }
    ::Sleep(static_cast<DWORD>((due - now + kTicksPerMillisecond - 1) / kTicksPerMillisecond));
}

void WindowsPlatform::WaitForRefresh(uint32_t limit)
{
    if (!pacingStarted_) {
        StartPacing();
    }
    const int64_t now = Now();
    const int64_t deadline = now + static_cast<int64_t>(limit) * kTicksPerMillisecond;

    // DwmFlush waits for the compositor's next pass, which cannot be cut
    // short: it is used when the step can wait half a refresh. Where it
    // returns at once all the same (composition emulated, as under Wine) the
    // timer takes over for good.
    if (dwmFlush_ != nullptr && deadline - now >= refreshPeriod_ / 2) {
        if (SUCCEEDED(dwmFlush_()) && Now() - now >= kTicksPerMillisecond) {
            dwmQuickReturns_ = 0;
            return;
        }
        if (++dwmQuickReturns_ >= 3) {
            dwmFlush_ = nullptr;
        }
    }

    // The timer keeps a steady schedule of refreshes. When the next step
    // comes first the wait ends then, and the schedule starts afresh from
    // there: frames keep one refresh apart, steps keep their pace.
    if (nextRefresh_ == 0 || now >= nextRefresh_ + refreshPeriod_) {
        nextRefresh_ = now + refreshPeriod_;  // the first frame, or far behind
    } else if (now >= nextRefresh_) {
        nextRefresh_ += refreshPeriod_;
    }
    if (deadline < nextRefresh_) {
        WaitUntil(deadline);
        nextRefresh_ = deadline + refreshPeriod_;
        return;
    }
    WaitUntil(nextRefresh_);
    nextRefresh_ += refreshPeriod_;
}

void WindowsPlatform::WaitPrecisely(uint32_t milliseconds)
{
    if (!pacingStarted_) {
        StartPacing();
    }
    WaitUntil(Now() + static_cast<int64_t>(milliseconds) * kTicksPerMillisecond);
}

bool WindowsPlatform::ReadInstallDir(char* out, size_t size)
{
    if (out == nullptr || size == 0) {
        return false;
    }
    out[0] = '\0';
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAppPathsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    // The value is read straight into the caller's buffer, at most 260 bytes.
    // A value that does not fit is treated as missing: the buffer's content is
    // undefined then.
    DWORD capacity = static_cast<DWORD>(size < 260 ? size : 260);
    DWORD type = 0;
    const LONG result =
        RegQueryValueExA(key, "Path", nullptr, &type, reinterpret_cast<BYTE*>(out), &capacity);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) {
        out[0] = '\0';
        return false;
    }
    // A stored value need not carry its terminator; the buffer always ends in one.
    const size_t limit = size < 260 ? size : 260;
    if (capacity >= limit) {
        out[limit - 1] = '\0';
    } else {
        out[capacity] = '\0';
    }
    return true;
}

std::string WindowsPlatform::WindowsDirectory()
{
    char buffer[MAX_PATH + 1] = {};
    const UINT length = GetWindowsDirectoryA(buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return std::string();
    }
    return std::string(buffer, length);
}

namespace {

// A path in the form the wide file functions take: converted from the
// program's code page, and made absolute with the "\\?\" prefix when it
// is too long for the plain form (a deep install folder), so that the
// system does not cut it.
std::wstring WidePath(const std::string& path)
{
    const int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    if (length <= 0) {
        return std::wstring();
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), length);
    wide.resize(static_cast<size_t>(length) - 1);
    // Folders end at 248 characters in the plain form, files at 260.
    if (wide.size() < 248 || wide.rfind(L"\\\\?\\", 0) == 0) {
        return wide;
    }
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return wide;
    }
    std::wstring absolute(needed, L'\0');
    const DWORD got = GetFullPathNameW(wide.c_str(), needed, absolute.data(), nullptr);
    if (got == 0 || got >= needed) {
        return wide;
    }
    absolute.resize(got);
    if (absolute.rfind(L"\\\\", 0) == 0) {
        return L"\\\\?\\UNC\\" + absolute.substr(2);  // \\server\share\...
    }
    return L"\\\\?\\" + absolute;
}

// std::fopen for any length of path.
std::FILE* OpenLongPath(const char* path, const char* mode)
{
    std::wstring wideMode;
    for (const char* c = mode; *c != '\0'; ++c) {
        wideMode += static_cast<wchar_t>(*c);
    }
    return _wfopen(WidePath(path).c_str(), wideMode.c_str());
}

}  // namespace

bool WindowsPlatform::ReplaceFile(const std::string& from, const std::string& to)
{
    const std::wstring source = WidePath(from);
    const std::wstring target = WidePath(to);
    // The data reaches the disk before the name moves, so that a crash in
    // between leaves either the old file or the complete new one.
    HANDLE file = CreateFileW(source.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DeleteFileW(source.c_str());
        return false;
    }
    const bool flushed = FlushFileBuffers(file) != 0;
    CloseHandle(file);
    // A read-only file is never written over: the move fails on it, and the
    // old file stays as it is.
    if (!flushed || !MoveFileExW(source.c_str(), target.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(source.c_str());
        return false;
    }
    return true;
}

std::FILE* WindowsPlatform::OpenFile(const std::string& path, const char* mode)
{
    return OpenLongPath(path.c_str(), mode);
}

bool WindowsPlatform::RemoveFile(const std::string& path)
{
    return DeleteFileW(WidePath(path).c_str()) != 0;
}

uint32_t WindowsPlatform::TimeGetTime()
{
    return timeGetTime();
}

void WindowsPlatform::Sleep(uint32_t milliseconds)
{
    ::Sleep(milliseconds);
}

void WindowsPlatform::ShowMessageBox(WindowHandle owner, const char* text, const char* caption,
                                     uint32_t flags)
{
    MessageBoxA(Window(owner), text, caption, flags);
}

WindowHandle WindowsPlatform::GetActiveWindow()
{
    return ::GetActiveWindow();
}

void WindowsPlatform::HideCursor()
{
    SetCursor(nullptr);
}

void WindowsPlatform::ShellOpen(const std::string& path)
{
    ShellExecuteA(nullptr, "open", path.c_str(), nullptr, nullptr, SW_HIDE);
}

std::vector<std::string> WindowsPlatform::FindFiles(const std::string& directory,
                                                    const std::string& extension)
{
    std::string pattern = directory;
    if (!pattern.empty() && pattern.back() != '\\') {
        pattern += '\\';
    }
    pattern += "*.";
    pattern += extension;

    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        // A folder that happens to match the pattern is no theme file.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            found.cFileName[MAX_PATH - 1] = '\0';
            names.emplace_back(found.cFileName);
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

DeviceContext WindowsPlatform::GetWindowDC(WindowHandle window)
{
    return ::GetDC(Window(window));
}

bool WindowsPlatform::ReleaseWindowDC(WindowHandle window, DeviceContext dc)
{
    // Destroying a window releases its device contexts. The surfaces are torn
    // down at process exit, after the saver window is gone; their context has
    // been released then, which is what the caller asks for.
    if (window != nullptr && !IsWindow(Window(window))) {
        return true;
    }
    return ::ReleaseDC(Window(window), Dc(dc)) != 0;
}

bool WindowsPlatform::GetClientRect(WindowHandle window, Rect* out)
{
    RECT area;
    if (out == nullptr || !::GetClientRect(Window(window), &area)) {
        return false;
    }
    out->left = area.left;
    out->top = area.top;
    out->right = area.right;
    out->bottom = area.bottom;
    return true;
}

int WindowsPlatform::GetBitsPerPixel(DeviceContext dc)
{
    return GetDeviceCaps(Dc(dc), BITSPIXEL);
}

bool WindowsPlatform::ValidateRect(WindowHandle window, const Rect* area)
{
    if (area == nullptr) {
        return ::ValidateRect(Window(window), nullptr) != 0;
    }
    const RECT r = {area->left, area->top, area->right, area->bottom};
    return ::ValidateRect(Window(window), &r) != 0;
}

int WindowsPlatform::SetStretchMode(DeviceContext dc, int mode)
{
    return SetStretchBltMode(Dc(dc), mode);
}

BitmapHandle WindowsPlatform::CreateDibSection(DeviceContext dc, const BitmapInfoHeader& header,
                                               const uint32_t* masks, uint8_t** bits)
{
    static_assert(sizeof(BITMAPINFOHEADER) == sizeof(BitmapInfoHeader));
    // The header followed by the three colour masks, as BI_BITFIELDS wants it.
    struct {
        BITMAPINFOHEADER header;
        DWORD masks[3];
    } info;
    std::memcpy(&info.header, &header, sizeof info.header);
    if (masks != nullptr) {
        info.masks[0] = masks[0];
        info.masks[1] = masks[1];
        info.masks[2] = masks[2];
    } else {
        info.masks[0] = info.masks[1] = info.masks[2] = 0;
    }
    void* memory = nullptr;
    HBITMAP bitmap = CreateDIBSection(Dc(dc), reinterpret_cast<BITMAPINFO*>(&info),
                                      DIB_RGB_COLORS, &memory, nullptr, 0);
    if (bits != nullptr) {
        *bits = bitmap != nullptr ? static_cast<uint8_t*>(memory) : nullptr;
    }
    return bitmap;
}

bool WindowsPlatform::DeleteBitmap(BitmapHandle bitmap)
{
    return DeleteObject(static_cast<HGDIOBJ>(bitmap)) != 0;
}

DeviceContext WindowsPlatform::CreateMemoryDC()
{
    return CreateCompatibleDC(nullptr);
}

bool WindowsPlatform::DeleteMemoryDC(DeviceContext dc)
{
    return DeleteDC(Dc(dc)) != 0;
}

GdiObject WindowsPlatform::SelectBitmap(DeviceContext dc, GdiObject object)
{
    HGDIOBJ previous = SelectObject(Dc(dc), static_cast<HGDIOBJ>(object));
    if (previous == HGDI_ERROR) {
        return nullptr;
    }
    return previous;
}

bool WindowsPlatform::BitBlt(DeviceContext dest, int x, int y, int width, int height,
                             DeviceContext source, int sourceX, int sourceY)
{
    return ::BitBlt(Dc(dest), x, y, width, height, Dc(source), sourceX, sourceY, SRCCOPY) != 0;
}

namespace {

// The first stretches are smoothed and timed. The frame thread both steps the
// world, every 33 ms, and presents; a smoothed stretch that costs more than
// 25 ms on average leaves too little of that period for the steps and the
// composition, and keeps a core busy. Then the rest of the run stretches
// plainly. Real systems smooth a 1920 x 1080 frame in a few milliseconds;
// where it costs ten times that (software GDI emulations) it costs a hundred.
constexpr int kSmoothTrials = 5;
constexpr int64_t kSlowStretchMs = 25;

bool StatisticsWanted()
{
    const char* flag = std::getenv("QUORVEL_STATS");
    return flag != nullptr && std::strcmp(flag, "1") == 0;
}

}  // namespace

// The stretched frame is shown smoothed: HALFTONE on the window's context,
// whose brush origin HALFTONE needs at (0, 0), set once per context.
bool WindowsPlatform::StretchBlt(DeviceContext dest, int x, int y, int width, int height,
                                 DeviceContext source, int sourceX, int sourceY, int sourceWidth,
                                 int sourceHeight)
{
    std::lock_guard lock(stretchMutex_);
    HDC dc = Dc(dest);
    auto stretch = [&] {
        return ::StretchBlt(dc, x, y, width, height, Dc(source), sourceX, sourceY, sourceWidth,
                            sourceHeight, SRCCOPY) != 0;
    };
    if (smoothingOff_) {
        if (ownStretch_ != OwnStretch::LeftToGdi &&
            StretchPlainly(dest, x, y, width, height, source, sourceX, sourceY, sourceWidth,
                           sourceHeight)) {
            return true;
        }
        return stretch();
    }
    if (dest != smoothedDC_) {
        smoothedDC_ = dest;
        plainMode_ = SetStretchBltMode(dc, HALFTONE);
        SetBrushOrgEx(dc, 0, 0, nullptr);
    }
    if (smoothTrials_ >= kSmoothTrials) {
        return stretch();
    }

    if (stretchFrequency_ == 0) {
        LARGE_INTEGER frequency;
        stretchFrequency_ =
            QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0 ? frequency.QuadPart : 1;
    }
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    QueryPerformanceCounter(&start);
    const bool done = stretch();
    ::GdiFlush();  // the stretch's whole cost, not just its queueing
    QueryPerformanceCounter(&end);
    smoothCounts_ += end.QuadPart - start.QuadPart;
    ++smoothTrials_;

    // Decided as soon as the average over all trials can no longer stay
    // within the limit: a one-off slow start does not count against it, a
    // stretch that takes seconds is not repeated.
    const int64_t limit = kSlowStretchMs * stretchFrequency_ / 1000;
    if (smoothCounts_ > limit * kSmoothTrials ||
        (smoothTrials_ == kSmoothTrials && smoothCounts_ > limit * smoothTrials_)) {
        smoothingOff_ = true;
        SetStretchBltMode(dc, plainMode_ != 0 ? plainMode_ : COLORONCOLOR);
        if (StatisticsWanted()) {
            const double ms = 1000.0 * static_cast<double>(smoothCounts_) /
                              static_cast<double>(stretchFrequency_) / smoothTrials_;
            std::fprintf(stderr,
                         "quorvel: smoothing off: stretch took %.0f ms on average over %d "
                         "frames (limit %lld ms)\n",
                         ms, smoothTrials_, static_cast<long long>(kSlowStretchMs));
            std::fflush(stderr);
        }
    } else if (smoothTrials_ == kSmoothTrials && StatisticsWanted()) {
        const double ms = 1000.0 * static_cast<double>(smoothCounts_) /
                          static_cast<double>(stretchFrequency_) / smoothTrials_;
        std::fprintf(stderr, "quorvel: smoothing kept: stretch took %.0f ms on average over %d frames\n",
                     ms, smoothTrials_);
        std::fflush(stderr);
    }
    return done;
}

namespace {

// Which of `from` source positions GDI shows at each of `to` positions when
// it enlarges plainly, read back from GDI itself: a line of `from` pixels, each
// holding its own position, is stretched to `to` pixels. Both bitmaps store
// their rows bottom-up, as the surfaces do, and the map counts from the top
// (rows) or the left (columns). False where GDI cannot do it or gives a
// position outside the line.
bool ReadStretchMap(bool rows, int to, int from, std::vector<int>* map)
{
    struct Line {
        HDC dc = nullptr;
        HBITMAP bitmap = nullptr;
        HGDIOBJ previous = nullptr;
        uint32_t* bits = nullptr;
        ~Line()
        {
            if (bitmap != nullptr) {
                SelectObject(dc, previous);
                DeleteObject(bitmap);
            }
            if (dc != nullptr) {
                DeleteDC(dc);
            }
        }
        bool Create(int width, int height)
        {
            dc = CreateCompatibleDC(nullptr);
            if (dc == nullptr) {
                return false;
            }
            BITMAPINFO info = {};
            info.bmiHeader.biSize = sizeof info.bmiHeader;
            info.bmiHeader.biWidth = width;
            info.bmiHeader.biHeight = height;
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 32;
            info.bmiHeader.biCompression = BI_RGB;
            void* memory = nullptr;
            bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &memory, nullptr, 0);
            if (bitmap == nullptr || memory == nullptr) {
                return false;
            }
            previous = SelectObject(dc, bitmap);
            bits = static_cast<uint32_t*>(memory);
            return previous != nullptr && previous != HGDI_ERROR;
        }
    };
    Line source;
    Line target;
    if (!source.Create(rows ? 1 : from, rows ? from : 1) ||
        !target.Create(rows ? 1 : to, rows ? to : 1)) {
        return false;
    }
    // Bottom-up: the top row is the last one in memory.
    for (int i = 0; i < from; ++i) {
        source.bits[rows ? from - 1 - i : i] = static_cast<uint32_t>(i);
    }
    SetStretchBltMode(target.dc, COLORONCOLOR);
    if (!::StretchBlt(target.dc, 0, 0, rows ? 1 : to, rows ? to : 1, source.dc, 0, 0,
                      rows ? 1 : from, rows ? from : 1, SRCCOPY)) {
        return false;
    }
    ::GdiFlush();
    map->resize(static_cast<size_t>(to));
    for (int i = 0; i < to; ++i) {
        const uint32_t position = target.bits[rows ? to - 1 - i : i] & 0x00ffffffu;
        if (position >= static_cast<uint32_t>(from)) {
            return false;
        }
        (*map)[static_cast<size_t>(i)] = static_cast<int>(position);
    }
    return true;
}

}  // namespace

// A plain enlargement through GDI makes a temporary image of the window's
// size on every frame on some systems (Wine among them), which costs more than
// the stretch itself. Here the whole surface is enlarged into a bitmap kept
// for the run, showing for every pixel the source pixel GDI would show, and
// that is copied 1:1. The first frame of each size is stretched by GDI too and
// the two are compared; unless they are the same bytes GDI keeps the job, as it
// does for the rest of the run when anything here fails. False: not done here,
// the caller stretches through GDI.
bool WindowsPlatform::StretchPlainly(DeviceContext dest, int x, int y, int width, int height,
                                     DeviceContext source, int sourceX, int sourceY, int sourceWidth,
                                     int sourceHeight)
{
    DIBSECTION dib;
    HGDIOBJ bitmap = GetCurrentObject(Dc(source), OBJ_BITMAP);
    if (bitmap == nullptr || GetObjectA(bitmap, sizeof dib, &dib) != sizeof dib ||
        dib.dsBm.bmBits == nullptr || dib.dsBmih.biHeight <= 0 ||
        (dib.dsBmih.biBitCount != 24 && dib.dsBmih.biBitCount != 32)) {
        return false;
    }
    // Only the whole surface, enlarged on both axes.
    if (sourceX != 0 || sourceY != 0 || sourceWidth != dib.dsBmih.biWidth ||
        sourceHeight != dib.dsBmih.biHeight || width < sourceWidth || height < sourceHeight) {
        return false;
    }
    // Onto a display of another depth the 1:1 copy converts every pixel of
    // the window, where GDI's stretch converts only the surface's.
    if (GetDeviceCaps(Dc(dest), BITSPIXEL) != dib.dsBmih.biBitCount) {
        ownStretch_ = OwnStretch::LeftToGdi;
        if (StatisticsWanted()) {
            std::fprintf(stderr, "quorvel: plain stretch left to GDI (the display's depth differs)\n");
            std::fflush(stderr);
        }
        return false;
    }
    const int bytes = dib.dsBmih.biBitCount / 8;
    if (scaledBitmap_ == nullptr || scaledWidth_ != width || scaledHeight_ != height ||
        scaledSourceWidth_ != sourceWidth || scaledSourceHeight_ != sourceHeight ||
        scaledBytes_ != bytes) {
        if (scaledBitmap_ != nullptr) {
            SelectObject(Dc(scaledDC_), static_cast<HGDIOBJ>(scaledPrevious_));
            DeleteObject(static_cast<HGDIOBJ>(scaledBitmap_));
            scaledBitmap_ = nullptr;
        }
        if (!ReadStretchMap(false, width, sourceWidth, &columnMap_) ||
            !ReadStretchMap(true, height, sourceHeight, &rowMap_)) {
            ownStretch_ = OwnStretch::LeftToGdi;
            return false;
        }
        for (int& column : columnMap_) {
            column *= bytes;
        }
        if (scaledDC_ == nullptr) {
            scaledDC_ = CreateCompatibleDC(nullptr);
            if (scaledDC_ == nullptr) {
                ownStretch_ = OwnStretch::LeftToGdi;
                return false;
            }
        }
        struct {
            BITMAPINFOHEADER header;
            DWORD masks[3];
        } info;
        info.header = dib.dsBmih;
        info.header.biWidth = width;
        info.header.biHeight = height;
        info.header.biSizeImage = 0;
        std::memcpy(info.masks, dib.dsBitfields, sizeof info.masks);
        void* memory = nullptr;
        HBITMAP scaled = CreateDIBSection(Dc(scaledDC_), reinterpret_cast<BITMAPINFO*>(&info),
                                          DIB_RGB_COLORS, &memory, nullptr, 0);
        if (scaled == nullptr || memory == nullptr) {
            if (scaled != nullptr) {
                DeleteObject(scaled);
            }
            ownStretch_ = OwnStretch::LeftToGdi;
            return false;
        }
        scaledPrevious_ = SelectObject(Dc(scaledDC_), scaled);
        scaledBitmap_ = scaled;
        scaledBits_ = static_cast<uint8_t*>(memory);
        scaledWidth_ = width;
        scaledHeight_ = height;
        scaledPitch_ = (width * bytes + 3) & ~3;
        scaledSourceWidth_ = sourceWidth;
        scaledSourceHeight_ = sourceHeight;
        scaledBytes_ = bytes;
        ownStretch_ = OwnStretch::Untried;
    }

    std::vector<uint8_t> reference;
    if (ownStretch_ == OwnStretch::Untried) {
        SetStretchBltMode(Dc(scaledDC_), plainMode_ != 0 ? plainMode_ : COLORONCOLOR);
        if (!::StretchBlt(Dc(scaledDC_), 0, 0, width, height, Dc(source), 0, 0, sourceWidth,
                          sourceHeight, SRCCOPY)) {
            ownStretch_ = OwnStretch::LeftToGdi;
            return false;
        }
        ::GdiFlush();
        reference.assign(scaledBits_, scaledBits_ + static_cast<size_t>(scaledPitch_) * height);
    }

    ::GdiFlush();  // the surface's pixels are complete before they are read
    EnlargePlainly(static_cast<const uint8_t*>(dib.dsBm.bmBits), dib.dsBm.bmWidthBytes,
                   sourceHeight, bytes, columnMap_, rowMap_, scaledBits_, scaledPitch_);

    if (ownStretch_ == OwnStretch::Untried) {
        // Padding bytes at the ends of the rows are not compared.
        bool same = true;
        for (int row = 0; row < height && same; ++row) {
            const size_t at = static_cast<size_t>(row) * scaledPitch_;
            same = std::memcmp(scaledBits_ + at, reference.data() + at,
                               static_cast<size_t>(width) * bytes) == 0;
        }
        ownStretch_ = same ? OwnStretch::Same : OwnStretch::LeftToGdi;
        if (StatisticsWanted()) {
            std::fprintf(stderr, "quorvel: plain stretch %s\n",
                         same ? "done by the saver (same pixels as GDI)"
                              : "left to GDI (the saver's differs)");
            std::fflush(stderr);
        }
        if (!same) {
            return false;
        }
    }
    return ::BitBlt(Dc(dest), x, y, width, height, Dc(scaledDC_), 0, 0, SRCCOPY) != 0;
}

bool WindowsPlatform::GdiFlush()
{
    return ::GdiFlush() != 0;
}

WindowsPlatform& TheWindowsPlatform()
{
    static WindowsPlatform platform;
    return platform;
}

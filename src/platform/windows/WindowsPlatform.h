// The platform layer over Win32: the registry and the Windows directory for
// the settings, the multimedia clock, message boxes and the shell, and GDI for
// the drawing surfaces.
//
// This header stays free of <windows.h> so that code which includes it next to
// the core's headers does not pick up the system's macros.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/Platform.h"

class WindowsPlatform : public Platform {
public:
    WindowsPlatform();
    ~WindowsPlatform() override;

    bool ReadInstallDir(char* out, size_t size) override;
    std::string WindowsDirectory() override;
    bool ReplaceFile(const std::string& from, const std::string& to) override;
    std::FILE* OpenFile(const std::string& path, const char* mode) override;
    bool RemoveFile(const std::string& path) override;
    uint32_t TimeGetTime() override;
    void Sleep(uint32_t milliseconds) override;
    void WaitForRefresh(uint32_t limit) override;
    void WaitPrecisely(uint32_t milliseconds) override;
    void ShowMessageBox(WindowHandle owner, const char* text, const char* caption,
                        uint32_t flags) override;
    WindowHandle GetActiveWindow() override;
    void HideCursor() override;
    void ShellOpen(const std::string& path) override;
    std::vector<std::string> FindFiles(const std::string& directory,
                                       const std::string& extension) override;
    DeviceContext GetWindowDC(WindowHandle window) override;
    bool ReleaseWindowDC(WindowHandle window, DeviceContext dc) override;
    bool GetClientRect(WindowHandle window, Rect* out) override;
    int GetBitsPerPixel(DeviceContext dc) override;
    bool ValidateRect(WindowHandle window, const Rect* area) override;
    int SetStretchMode(DeviceContext dc, int mode) override;
    BitmapHandle CreateDibSection(DeviceContext dc, const BitmapInfoHeader& header,
                                  const uint32_t* masks, uint8_t** bits) override;
    bool DeleteBitmap(BitmapHandle bitmap) override;
    DeviceContext CreateMemoryDC() override;
    bool DeleteMemoryDC(DeviceContext dc) override;
    GdiObject SelectBitmap(DeviceContext dc, GdiObject object) override;
    bool BitBlt(DeviceContext dest, int x, int y, int width, int height, DeviceContext source,
                int sourceX, int sourceY) override;
    bool StretchBlt(DeviceContext dest, int x, int y, int width, int height, DeviceContext source,
                    int sourceX, int sourceY, int sourceWidth, int sourceHeight) override;
    bool BlitAreas(DeviceContext dest, int x, int y, int width, int height, DeviceContext source,
                   int sourceWidth, int sourceHeight, const Rect* areas, size_t count) override;
    bool GdiFlush() override;

private:
    // Frame pacing, used by the frame thread only (see WaitForRefresh).
    void StartPacing();
    void WaitUntil(int64_t due);  // in Now()'s units
    int64_t Now() const;          // 100 ns units of the performance counter

    bool pacingStarted_ = false;
    void* timer_ = nullptr;         // a waitable timer; null: Sleep
    bool timerPeriodSet_ = false;   // timeBeginPeriod(1) is in force
    int64_t counterFrequency_ = 0;  // of the performance counter, per second
    int64_t refreshPeriod_ = 0;     // one refresh of the display, 100 ns units
    int64_t nextRefresh_ = 0;       // when the display's next refresh is due
    using DwmFlushFn = long(__stdcall*)();
    DwmFlushFn dwmFlush_ = nullptr;  // set while composition is on and DwmFlush waits
    int dwmQuickReturns_ = 0;

    // Smoothed stretching (see StretchBlt). Both threads present, so the
    // state has its own lock.
    std::mutex stretchMutex_;
    void* smoothedDC_ = nullptr;  // the window DC that has HALFTONE set
    int plainMode_ = 0;           // its stretch mode before that
    bool smoothingOff_ = false;   // too slow here: plain stretching for the rest of the run
    int smoothTrials_ = 0;        // smoothed stretches timed so far
    int64_t smoothCounts_ = 0;    // their total time, performance-counter counts
    int64_t stretchFrequency_ = 0;

    // Plain stretching done here into a bitmap of the window's size, then
    // copied 1:1 (see StretchPlainly); used only where it gives the very
    // pixels the system's own stretch gives. Frame thread only, under
    // stretchMutex_.
    bool StretchPlainly(DeviceContext dest, int x, int y, int width, int height, DeviceContext source,
                        int sourceX, int sourceY, int sourceWidth, int sourceHeight);
    enum class OwnStretch { Untried, Same, LeftToGdi };
    OwnStretch ownStretch_ = OwnStretch::Untried;
    void* scaledDC_ = nullptr;      // memory context holding scaledBitmap_
    void* scaledBitmap_ = nullptr;  // DIB section of the stretched frame
    void* scaledPrevious_ = nullptr;
    uint8_t* scaledBits_ = nullptr;
    int scaledWidth_ = 0;
    int scaledHeight_ = 0;
    int scaledPitch_ = 0;
    int scaledSourceWidth_ = 0;
    int scaledSourceHeight_ = 0;
    int scaledBytes_ = 0;  // per pixel
    std::vector<int> columnMap_;  // byte offset in a source row of each column
    std::vector<int> rowMap_;     // source row (from the top) of each row from the top
    std::vector<int> columnPositions_;  // columnMap_ in pixels
    // The window pixels that show the given surface areas, enlarged into the
    // kept bitmap and copied 1:1 (see BlitAreas).
    bool EnlargeAreas(DeviceContext dest, int x, int y, DeviceContext source, const Rect* areas,
                      size_t count);
};

// The registry key whose value "Path" names the install directory.
inline constexpr const char* kAppPathsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Quorvel!.scr";

// The process's one Windows layer; the program entry installs it.
WindowsPlatform& TheWindowsPlatform();

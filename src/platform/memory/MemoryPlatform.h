// A platform layer that lives in memory: windows are pixel buffers, the clock
// is a counter, message boxes are recorded. Used by the tests and by the lab
// tool, and a reference for what each operation is expected to do. Bitmaps
// and device contexts are the shared software emulation (BitmapEmulation); a
// blit into a window's context copies or stretches into the window's pixels.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/bitmaps/BitmapEmulation.h"

class MemoryPlatform : public Platform {
public:
    // A window: its client size and what has been presented into it, as
    // 0x00RRGGBB values, top row first.
    struct Window {
        int width = 0;
        int height = 0;
        std::vector<uint32_t> pixels;
    };
    struct MessageBoxRecord {
        WindowHandle owner;
        std::string text;
        std::string caption;
        uint32_t flags;
    };

    MemoryPlatform();
    ~MemoryPlatform() override;

    // Settings location. hasInstallDir false = no registry value.
    bool hasInstallDir = false;
    std::string installDir;
    std::string windowsDirectory;

    // Clock: each TimeGetTime returns `clock`, then adds `clockStep`. Sleep
    // adds its argument to the clock and counts the call.
    uint32_t clock = 0;
    uint32_t clockStep = 0;
    int sleepCalls = 0;
    // Frame pacing: WaitForRefresh adds min(refreshPeriod, limit) to the clock
    // (0: the display sets no pace), WaitPrecisely its argument; both count.
    uint32_t refreshPeriod = 0;
    int refreshWaits = 0;
    int preciseWaits = 0;

    int bitsPerPixel = 32;
    bool cursorHidden = false;
    // What IsWindowShown answers for every window (tests may flip it while a
    // frame thread runs).
    std::atomic<bool> windowShown{true};
    std::vector<MessageBoxRecord> messageBoxes;
    std::vector<std::string> shellOpened;
    std::map<std::string, std::vector<std::string>> filesByPattern;  // key: dir + "|" + ext

    // Faults to inject: each makes the operation of that name fail.
    bool failActiveWindow = false;
    bool failGetWindowDC = false;
    bool failReleaseWindowDC = false;
    bool failCreateDibSection = false;
    bool failDeleteBitmap = false;
    bool failCreateMemoryDC = false;
    bool failDeleteMemoryDC = false;
    bool failSelectBitmap = false;
    bool failSelectBack = false;  // the select that puts the previous object back
    bool failBitBlt = false;
    bool failStretchBlt = false;
    bool failClientRect = false;
    bool failGdiFlush = false;
    bool failReplaceFile = false;
    std::string lastReplacedFrom;  // the `from` of the last ReplaceFile

    // Makes a window of the given client size; the first one made is also the
    // active window.
    WindowHandle MakeWindow(int width, int height);
    Window& WindowOf(WindowHandle handle);
    WindowHandle activeWindow = nullptr;

    // Counters of the operations, for tests of the protocol.
    int bitBlts = 0;
    int stretchBlts = 0;
    std::atomic<int> flushes{0};  // surfaces of several threads flush at once
    int liveBitmaps = 0;
    int liveMemoryDCs = 0;
    int liveWindowDCs = 0;
    int lastStretchMode = 0;

    bool ReadInstallDir(char* out, size_t size) override;
    std::string WindowsDirectory() override;
    bool ReplaceFile(const std::string& from, const std::string& to) override;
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
    bool IsWindowShown(WindowHandle window) override;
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
    bool GdiFlush() override;

private:
    // Held around every bitmap and context operation, so that a blit reads a
    // bitmap no other thread can delete meanwhile.
    std::mutex mutex_;
    std::vector<std::unique_ptr<Window>> windows_;
    BitmapEmulation gdi_;
};

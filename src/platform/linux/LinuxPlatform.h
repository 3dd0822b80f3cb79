// The platform layer of the Linux saver: files and folders through POSIX,
// windows, message boxes and presentation through SDL2 (SdlWindow).
//
// Bitmaps and device contexts are the shared software emulation
// (BitmapEmulation); a window's device context stands for its SdlWindow, and
// a blit into it hands the pixels to that window's presenter.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/bitmaps/BitmapEmulation.h"

class SdlWindow;

class LinuxPlatform : public Platform {
public:
    LinuxPlatform();
    ~LinuxPlatform() override;

    // The install directory handed to the core ("" = none: shared, read-only
    // data), the user's folder for the settings and extras (also the stand-in
    // of the Windows directory) and for the kept world. The user's folders
    // are made only when a file is written into them.
    void SetDirectories(std::string installDir, std::string settingsDir, std::string stateDir);
    // Message boxes go to standard error instead of the screen (a hack under
    // XScreenSaver, where nobody could answer a box).
    bool messagesToStderr = false;
    // Whether HideCursor hides the pointer (not in a window we do not own).
    bool mayHideCursor = true;

    // For a saver asked to end (a signal): message boxes from now on go to
    // standard error, and a box on the screen is closed, so that a run held
    // up by its boxes ends at once. Safe from any thread (not from a signal
    // handler); returns when no box is open any more.
    static void EndMessageBoxes();

    // Makes `window` a window the core can draw into; the platform keeps it
    // until exit (its device contexts may outlive the SDL window).
    WindowHandle AddWindow(std::unique_ptr<SdlWindow> window);
    SdlWindow* WindowOf(WindowHandle handle);

    bool ReadInstallDir(char* out, size_t size) override;
    std::string WindowsDirectory() override;
    bool ReplaceFile(const std::string& from, const std::string& to) override;
    std::string UserSettingsDirectory() override;
    std::string UserStateDirectory() override;
    bool PrepareUserDirectory(const std::string& path) override;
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
    bool BlitAreas(DeviceContext dest, int x, int y, int width, int height, DeviceContext source,
                   int sourceWidth, int sourceHeight, const Rect* areas, size_t count) override;
    bool GdiFlush() override;

private:
    struct WindowSlot;

    // areas null: the whole source rectangle (see SdlWindow::Submit).
    bool Blit(DeviceContext dest, int x, int y, int width, int height, DeviceContext source,
              int sourceX, int sourceY, int sourceWidth, int sourceHeight,
              const Rect* areas = nullptr, size_t count = 0);
    WindowSlot* FindWindow(WindowHandle handle);

    std::mutex mutex_;
    std::string installDir_;
    std::string settingsDir_;
    std::string stateDir_;
    std::vector<std::unique_ptr<WindowSlot>> windows_;
    BitmapEmulation gdi_;
};

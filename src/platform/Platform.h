// The operations the core needs from the system it runs on.
//
// The saver core, the surfaces, the settings record and the theme loading are
// plain C++; everything they need of a window system, a clock, a registry or a
// file system goes through one Platform object. Each platform layer
// (src/platform/windows, src/platform/linux, src/platform/memory) implements
// it, and the program installs its layer with SetPlatform before anything else
// runs.
//
// Handles are opaque pointers owned by the layer. A null handle always means
// failure, as it does in the window system the interface is modelled on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/PlatformTypes.h"

class Platform {
public:
    virtual ~Platform() = default;

    // --- Settings location -------------------------------------------------
    // The install directory as the installation recorded it (on Windows the
    // registry value "Path" of the saver's App Paths key). Writes at most
    // `size` bytes, terminator included; false when there is none.
    virtual bool ReadInstallDir(char* out, size_t size) = 0;
    // The system directory that holds the settings when there is no install
    // directory (on Windows the Windows directory). Never longer than 259.
    virtual std::string WindowsDirectory() = 0;
    // Puts `from` in place of `to` in one step, so that `to` is always either
    // the old or the new file (data flushed to disk first). Removes `from` on
    // failure.
    virtual bool ReplaceFile(const std::string& from, const std::string& to) = 0;
    // Opens a file as std::fopen does; a layer whose system cuts long paths
    // reaches them here (the settings file of a deep install folder).
    virtual std::FILE* OpenFile(const std::string& path, const char* mode)
    {
        return std::fopen(path.c_str(), mode);
    }
    // Deletes a file; false when it could not.
    virtual bool RemoveFile(const std::string& path) { return std::remove(path.c_str()) == 0; }

    // --- Each user's own files ---------------------------------------------
    // Where a layer whose install directory is shared, read-only data keeps
    // each user's settings and extras files (Linux: $XDG_CONFIG_HOME/quorvel)
    // and the world kept between runs (Linux: $XDG_STATE_HOME/quorvel). ""
    // (the default) keeps them where the settings rule puts them: in the
    // install directory, or the Windows directory when there is none.
    virtual std::string UserSettingsDirectory() { return ""; }
    virtual std::string UserStateDirectory() { return ""; }
    // Called before a file is written at `path`: makes the folder that holds
    // it when that folder is one of the two above and missing, so that only a
    // run that writes something leaves a folder behind. False when it could
    // not be made.
    virtual bool PrepareUserDirectory(const std::string& path)
    {
        (void)path;
        return true;
    }

    // --- Time ---------------------------------------------------------------
    virtual uint32_t TimeGetTime() = 0;  // milliseconds, wraps after ~49.7 days
    virtual void Sleep(uint32_t milliseconds) = 0;

    // --- Pacing of the frame loop (its thread only) ---------------------------
    // Called right after a frame has been shown: waits until the display's
    // next refresh, so that frames are not drawn faster than the display can
    // show them, but never longer than `limit` milliseconds (the moment the
    // next world step is due). A layer whose presentation already keeps to
    // the display's pace returns at once.
    virtual void WaitForRefresh(uint32_t limit) = 0;
    // Waits `milliseconds` with about a millisecond's precision, for the frame
    // loop to sleep until its next step or frame is due.
    virtual void WaitPrecisely(uint32_t milliseconds) = 0;

    // --- User interface -----------------------------------------------------
    virtual void ShowMessageBox(WindowHandle owner, const char* text, const char* caption,
                                uint32_t flags) = 0;
    virtual WindowHandle GetActiveWindow() = 0;
    virtual void HideCursor() = 0;
    // Opens a document with the desktop's default handler, without a shell.
    virtual void ShellOpen(const std::string& path) = 0;
    // Names (without directory) of the files matching "<dir><sep>*.<ext>".
    virtual std::vector<std::string> FindFiles(const std::string& directory,
                                               const std::string& extension) = 0;

    // --- Windows and device contexts ------------------------------------------
    virtual DeviceContext GetWindowDC(WindowHandle window) = 0;
    virtual bool ReleaseWindowDC(WindowHandle window, DeviceContext dc) = 0;
    virtual bool GetClientRect(WindowHandle window, Rect* out) = 0;
    virtual int GetBitsPerPixel(DeviceContext dc) = 0;
    virtual bool ValidateRect(WindowHandle window, const Rect* area) = 0;
    // Whether any of the window can be seen: false while it is minimised,
    // hidden or entirely covered, so that nobody composes frames for it. A
    // layer that cannot tell keeps the default.
    virtual bool IsWindowShown(WindowHandle) { return true; }
    virtual int SetStretchMode(DeviceContext dc, int mode) = 0;

    // --- Bitmaps ------------------------------------------------------------
    // Pixel memory laid out as `header` says (rows padded to 4 bytes); masks is
    // null or three colour masks (red, green, blue). Stores the memory in *bits.
    virtual BitmapHandle CreateDibSection(DeviceContext dc, const BitmapInfoHeader& header,
                                          const uint32_t* masks, uint8_t** bits) = 0;
    virtual bool DeleteBitmap(BitmapHandle bitmap) = 0;
    virtual DeviceContext CreateMemoryDC() = 0;
    virtual bool DeleteMemoryDC(DeviceContext dc) = 0;
    // Selects a bitmap into a memory context; returns the object selected
    // before (never null on success), null on failure.
    virtual GdiObject SelectBitmap(DeviceContext dc, GdiObject object) = 0;
    virtual bool BitBlt(DeviceContext dest, int x, int y, int width, int height,
                        DeviceContext source, int sourceX, int sourceY) = 0;
    virtual bool StretchBlt(DeviceContext dest, int x, int y, int width, int height,
                            DeviceContext source, int sourceX, int sourceY, int sourceWidth,
                            int sourceHeight) = 0;
    // Shows the bitmap selected into `source`, the whole of its sourceWidth x
    // sourceHeight pixels, at (x, y) of `dest` over width x height: 1:1 when
    // the sizes match, else stretched, each shown pixel exactly what BitBlt or
    // StretchBlt of the whole bitmap shows there. The window shows the last
    // bitmap so presented at the same place and size, and since then only
    // the `count` areas (bitmap pixels, row 0 at the top) have changed: a
    // layer may redo only the window pixels they reach. The default copies
    // each area 1:1, or stretches the whole bitmap.
    virtual bool BlitAreas(DeviceContext dest, int x, int y, int width, int height,
                           DeviceContext source, int sourceWidth, int sourceHeight,
                           const Rect* areas, size_t count);
    // Completes drawing the system has batched before direct pixel writes.
    virtual bool GdiFlush() = 0;
};

// The layer in use. SetPlatform must be called before any other core code
// runs; GetPlatform aborts if it was not.
Platform& GetPlatform();
void SetPlatform(Platform* platform);

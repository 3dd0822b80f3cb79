// An off-screen drawing surface bound to one window.
//
// The pixel memory is a device-independent block that the program writes byte
// by byte (sprite drawing, background restore) and then presents to its
// window, copied 1:1 at a fixed origin or stretched over the client area. All
// window-system work goes through GetPlatform(); the layout of the memory is
// fixed here so that every pixel routine works on plain memory:
//
//   stored row r starts at bits + r * pitch; pixel x at x * (depth / 8);
//   pitch = |width| * (depth / 8) rounded up to a multiple of 4;
//   a positive height stores the rows bottom-up (row 0 is the bottom line);
//   32 bits: blue, green, red, unused; 24 bits: blue, green, red;
//   16 bits: one word, layout 565 or 555.
//
// Nothing throws: a failing operation returns false, zero or null and records
// the text of the failure; the last error and the last warning are written to
// "ZOvo Error.TXT" / "ZOvo Warning.TXT" when a created surface is torn down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/PlatformTypes.h"

class ZOvo {
public:
    static constexpr int32_t Created = 10;
    static constexpr int32_t NotCreated = 11;

    // The header and the three colour masks (red, green, blue), as the window
    // system takes them for a bit-field surface.
    struct BitmapInfo {
        BitmapInfoHeader header;
        uint32_t masks[3];
    };

    uint8_t* bits = nullptr;
    BitmapInfo* bitmapInfo = nullptr;  // scratch, alive only inside Create
    BitmapHandle bitmap = nullptr;
    DeviceContext windowDC = nullptr;
    DeviceContext memoryDC = nullptr;
    WindowHandle window = nullptr;
    BitmapInfoHeader* header = nullptr;
    int32_t pitch = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t format = 0;  // low half: depth; high half: 565 or 555 for 16 bits
    int32_t state = NotCreated;
    int32_t originX = 0;
    int32_t originY = 0;
    int32_t errorCode = 0;
    int32_t warningCode = 0;
    int32_t accessCount = 0;
    const char* errorText = nullptr;
    const char* warningText = nullptr;

    // The output surface is presented by the frame thread and again by the
    // paint handler on the window thread; both select the bitmap into the same
    // memory context, so the presenting operations take this lock.
    std::mutex presentMutex;

    ZOvo() = default;
    // Not virtual. Writes the log file of a created surface that recorded an
    // error (a failing Destroy) or a warning.
    ~ZOvo();
    ZOvo(const ZOvo&) = delete;
    ZOvo& operator=(const ZOvo&) = delete;

    // The six virtual operations, in this slot order. Create refuses a size
    // past bitmap::kMaxSide or bitmap::kMaxPixelBytes before the platform is
    // asked for anything.
    virtual bool Create(int32_t originX, int32_t originY, int32_t width, int32_t height,
                        uint32_t format, WindowHandle window);
    virtual bool Destroy();
    virtual bool Update(const Rect& area);  // area form; 1:1 to the same place
    virtual bool Update(int32_t flag);      // 0: UpdateCopy, 1: UpdateResize
    virtual bool Access();
    virtual bool EndAccess();

    bool UpdateCopy();
    bool UpdateResize();
    // The flag form for a window that shows the last frame presented the same
    // way, where only the given areas (surface pixels, row 0 at the top) have
    // changed since: the window then shows what the flag form would show,
    // the layer redoing only what the areas reach. The errors are those of
    // UpdateCopy and UpdateResize.
    bool UpdateAreas(int32_t flag, const Rect* areas, size_t count);
    uint8_t* GetPtr();
    // Writes one pixel at stored row y, column x; colour points at the four
    // bytes of a 0x00RRGGBB value (blue first).
    bool Plot(int32_t x, int32_t y, const uint8_t* colour);
    DeviceContext GetDC();
    int32_t GetPitch();
    int32_t GetWidth();
    int32_t GetHeight();
    int32_t GetBitDepth();
    const char* GetError() const { return errorText; }
    const char* GetWarning() const { return warningText; }
    void SetError(const char* text, int32_t code);
    void SetWarning(const char* text, int32_t code);

private:
    bool Present(const char* selectError, const char* blitError, const char* selectBackError,
                 int x, int y, int w, int h, int sourceX, int sourceY);
};

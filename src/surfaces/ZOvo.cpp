/*
 * Keeps a picture in memory that a program can write to byte by byte and show in a window. Create
 * binds it to a window and acquires the window's device context, a DIB section and a memory device
 * context; Destroy gives them back, and the destructor calls it if the owner has not. Apart from
 * Create, calls fail with an error text until state is Created. Pixels are written between Access
 * and EndAccess, through GetPtr or Plot. The Update calls then select the bitmap into the memory
 * context, blit to the window and put the earlier selection back, holding presentMutex because
 * they share that context.
 */
#include "surfaces/ZOvo.h"

#include <string>

#include "files/FileAccess.h"

#include <cstdio>
#include <cstring>

#include "platform/Platform.h"

namespace {

// SetError and SetWarning store only the pointer to a text, so each text has to outlive the
// surface; string constants do. UpdateAreas reuses the UpdateCopy and UpdateResize texts, so an
// error starting with those names can come from it too.
const char kCreateDib[] = "ZOvo::Create (): Unable to create DIB section.";
const char kCreateMemoryDC[] = "ZOvo::Create (): Unable to create a bitmap's memory DC.";
const char kCreateBitFields[] =
    "ZOvo::Create (): Unknown or missing bit field information -- assuming 555.";
const char kDestroyNotCreated[] =
    "ZOvo::Destroy (): ZOvo instance not created -- use ZOvo::Create ().";
const char kDestroyRelease[] = "ZOvo::Destroy (): Unable to release window's device context.";
const char kDestroyMemoryDC[] = "ZOvo::Destroy (): Unable to delete bitmap's device context.";
const char kDestroyDib[] = "ZOvo::Destroy (): Unable to delete DIB section.";
const char kUpdateNotCreated[] = "ZOvo::Update (): ZOvo instance not created -- use ZOvo::Create ().";
const char kUpdateFlag[] = "ZOvo::Update (): Unknown blit flag.";
const char kUpdateSelect[] = "ZOvo::Update (): Unable to select bitmap.";
const char kUpdateBlit[] = "ZOvo::Update (): Unable to blit bitmap to window.";
const char kUpdateSelectBack[] = "ZOvo::Update (): Unable to select-in last bitmap.";
const char kCopySelect[] = "ZOvo::UpdateCopy (): Unable to select bitmap.";
const char kCopyBlit[] = "ZOvo::UpdateCopy (): Unable to blit bitmap to window.";
const char kCopySelectBack[] = "ZOvo::UpdateCopy (): Unable to select-in last bitmap.";
const char kResizeSelect[] = "ZOvo::UpdateResize (): Unable to select bitmap.";
const char kResizeClient[] = "ZOvo::UpdateResize (): Unable to obtain client area information.";
const char kResizeBlit[] = "ZOvo::UpdateResize (): Unable to stretch-blit bitmap to window.";
const char kResizeSelectBack[] = "ZOvo::UpdateResize (): Unable to select-in last bitmap.";
const char kGetPtrNotCreated[] = "ZOvo::GetPtr (): ZOvo instance not created -- use ZOvo::Create ().";
const char kGetPtrNoAccess[] =
    "ZOvo::GetPtr (): Must call ZOvo::Access () to access the DIB section's bits.";
const char kPlotNotCreated[] = "ZOvo::Plot (): ZOvo instance not created -- use ZOvo::Create ().";
const char kGetDCNotCreated[] = "ZOvo::GetDC (): ZOvo instance not created -- use ZOvo::Create ().";
const char kGetPitchNotCreated[] =
    "ZOvo::GetPitch (): ZOvo instance not created -- use ZOvo::Create ().";
const char kGetWidthNotCreated[] =
    "ZOvo::GetWidth (): ZOvo instance not created -- use ZOvo::Create ().";
const char kGetHeightNotCreated[] =
    "ZOvo::GetHeight (): ZOvo instance not created -- use ZOvo::Create ().";
const char kGetBitDepthNotCreated[] =
    "ZOvo::GetBitDepth (): ZOvo instance not created -- use ZOvo::Create ().";
const char kAccessNotCreated[] = "ZOvo::Access (): ZOvo instance not created -- use ZOvo::Create ().";
const char kAccessOpen[] =
    "ZOvo::Access(): Previous ZOvo::Access () session not ended with ZOvo::EndAccess ().";
const char kEndAccessNotCreated[] =
    "ZOvo::EndAccess (): ZOvo instance not created -- use ZOvo::Create ().";
const char kEndAccessNone[] = "ZOvo::EndAccess (): ZOvo::Access () session not initiated.";

using bitmap::Magnitude;

// The log is always written with CR LF line breaks, as the system it is read
// on expects, whatever platform wrote it.
void WriteLog(const char* fileName, const char* firstLine, const char* text)
{
    // A null text leaves just the first line and its line break in the log.
    std::string log = firstLine;
    log += "\r\n";
    if (text != nullptr) {
        log += text;
    }
    // Written at process exit, by a program nobody watches: a FIFO there is
    // left alone rather than waited on.
    WriteOptions how;
    how.writeFifos = false;
    std::string why;
    // The result is dropped, since the destructor that logs has no caller to report to: a log that
    // cannot be written leaves no trace.
    WriteWholeFile(fileName, log.data(), log.size(), how, why);
}

}  // namespace

// Releases a surface its owner left created and logs at most one file. A failed release takes
// precedence over a warning left from earlier use.
ZOvo::~ZOvo()
{
    if (state != Created) {
        return;
    }
    // Taken before Destroy, which clears warningText when it succeeds. The pointer stays good
    // because the text is a constant.
    const char* warning = warningText;
    if (!Destroy()) {
        WriteLog("ZOvo Error.TXT", "ZOvo::~ZOvo: An error has occurred:", errorText);
    } else if (warning != nullptr) {
        WriteLog("ZOvo Warning.TXT", "ZOvo::~ZOvo: A warning has been generated:", warning);
    }
}

void ZOvo::SetError(const char* text, int32_t code)
{
    errorText = text;
    errorCode = code;
}

void ZOvo::SetWarning(const char* text, int32_t code)
{
    warningText = text;
    warningCode = code;
}

// Builds the surface, first destroying one that already exists. The low 16 bits of newFormat are
// the bit depth and the high 16 bits name the layout of a 16-bit pixel, so (565 << 16) | 16 asks
// for 5-6-5. A negative height is accepted and stored as given; in a DIB it means that the top row
// comes first in memory.
bool ZOvo::Create(int32_t newOriginX, int32_t newOriginY, int32_t newWidth, int32_t newHeight,
                  uint32_t newFormat, WindowHandle newWindow)
{
    // The origin can be set before the old surface goes, because Destroy does not reset it.
    originX = newOriginX;
    originY = newOriginY;
    if (state == Created && !Destroy()) {
        return false;
    }

    // Refuse what no surface can be before anything is acquired: a size read
    // from a settings file may be anything.
    const uint32_t depth = newFormat & 0xFFFF;
    const int64_t columns = Magnitude(newWidth);
    const int64_t rows = Magnitude(newHeight);
    // Bytes in a row, rounded up to a multiple of four as DIB rows must be. Five pixels at 24 bits
    // take 15 bytes, and (15 + 3) / 4 * 4 gives 16.
    const int64_t newPitch = ((columns * depth / 8) + 3) / 4 * 4;
    // Width must be positive, while height may have either sign but not be zero. The byte total is
    // tested last, so the product is formed only from a depth and sides that have already passed.
    if ((depth != 16 && depth != 24 && depth != 32) || newWidth <= 0 || newHeight == 0 ||
        columns > bitmap::kMaxSide || rows > bitmap::kMaxSide ||
        static_cast<uint64_t>(newPitch * rows) > bitmap::kMaxPixelBytes) {
        SetError(kCreateDib, 0);
        return false;
    }

    Platform& platform = GetPlatform();
    // A null window means the active one; if there is none either, Create fails before acquiring
    // anything.
    WindowHandle bound = newWindow != nullptr ? newWindow : platform.GetActiveWindow();
    if (bound == nullptr) {
        return false;
    }
    DeviceContext dc = platform.GetWindowDC(bound);
    if (dc == nullptr) {
        return false;
    }
    window = bound;
    windowDC = dc;

    // Gives back what this call acquired when a later step fails.
    auto unwind = [&](const char* text) {
        // Records the reason and returns false, so that a failing step can end with "return
        // unwind(...)". It has no memory context to delete, as both of its uses come before one
        // exists. Pitch, size, format and state are written only after the last step that can
        // fail, so a failed Create never reports itself as created.
        if (text != nullptr) {
            SetError(text, 0);
        }
        if (bitmap != nullptr) {
            platform.DeleteBitmap(bitmap);
        }
        platform.ReleaseWindowDC(window, windowDC);
        delete bitmapInfo;
        delete header;
        bitmapInfo = nullptr;
        header = nullptr;
        bitmap = nullptr;
        bits = nullptr;
        windowDC = nullptr;
        window = nullptr;
        return false;
    };

    header = new BitmapInfoHeader{};
    header->size = sizeof(BitmapInfoHeader);
    header->width = newWidth;
    header->height = newHeight;
    header->planes = 1;
    header->bitCount = static_cast<uint16_t>(depth);
    header->compression = win::BiRgb;
    // Image size, resolutions and colour counts stay 0: the window system
    // works the size out from the other fields.

    uint32_t finalFormat = newFormat;
    uint8_t* newBits = nullptr;
    // A 24-bit pixel is one byte per colour in a fixed order and needs no masks. The other depths
    // pass three masks, in the order red, green, blue.
    if (depth == 24) {
        bitmap = platform.CreateDibSection(windowDC, *header, nullptr, &newBits);
    } else {
        header->compression = win::BiBitfields;
        // The blue mask 0x001F is the same for both 16-bit layouts, so only red and green are
        // filled in below; 32-bit replaces all three.
        bitmapInfo = new BitmapInfo{*header, {0, 0, 0x001F}};
        if (depth == 32) {
            bitmapInfo->masks[0] = 0xFF0000;
            bitmapInfo->masks[1] = 0x00FF00;
            bitmapInfo->masks[2] = 0x0000FF;
        } else {
            const uint32_t layout = newFormat >> 16;
            if (layout == 565) {
                bitmapInfo->masks[0] = 0xF800;
                bitmapInfo->masks[1] = 0x07E0;
            } else {
                // An unknown layout is treated as 555 with a warning, and Create still succeeds.
                // The stored format is changed to match, because Plot reads it to pack pixels and
                // must agree with the masks given here.
                if (layout != 555) {
                    SetWarning(kCreateBitFields, 0);
                    finalFormat = (555u << 16) | depth;
                }
                bitmapInfo->masks[0] = 0x7C00;
                bitmapInfo->masks[1] = 0x03E0;
            }
        }
        bitmap = platform.CreateDibSection(windowDC, bitmapInfo->header, bitmapInfo->masks,
                                           &newBits);
        // The masks are needed only while the section is created; the header stays until Destroy.
        delete bitmapInfo;
        bitmapInfo = nullptr;
    }
    if (bitmap == nullptr || newBits == nullptr) {
        return unwind(kCreateDib);
    }
    bits = newBits;

    memoryDC = platform.CreateMemoryDC();
    if (memoryDC == nullptr) {
        return unwind(kCreateMemoryDC);
    }

    pitch = static_cast<int32_t>(newPitch);
    width = newWidth;
    height = newHeight;
    format = finalFormat;
    state = Created;
    return true;
}

// Releases everything and returns the surface to NotCreated. If a step fails, state stays Created
// and the handles already released are null, so a later call skips those and carries on with the
// rest.
bool ZOvo::Destroy()
{
    if (state != Created) {
        SetError(kDestroyNotCreated, 0);
        return false;
    }
    Platform& platform = GetPlatform();
    delete bitmapInfo;
    delete header;
    bitmapInfo = nullptr;
    header = nullptr;
    if (windowDC != nullptr) {
        if (!platform.ReleaseWindowDC(window, windowDC)) {
            SetError(kDestroyRelease, 0);
            return false;
        }
        windowDC = nullptr;
    }
    // Goes before the bitmap, because GDI does not delete a bitmap that is still selected into a
    // device context.
    if (memoryDC != nullptr) {
        if (!platform.DeleteMemoryDC(memoryDC)) {
            SetError(kDestroyMemoryDC, 0);
            return false;
        }
        memoryDC = nullptr;
    }
    if (bitmap != nullptr && !platform.DeleteBitmap(bitmap)) {
        SetError(kDestroyDib, 0);
        return false;
    }
    bitmap = nullptr;
    bits = nullptr;
    window = nullptr;
    // Ends any access session still open, so that a surface created again starts with a count of
    // zero.
    accessCount = 0;
    errorCode = 0;
    warningCode = 0;
    format = 0;
    height = 0;
    width = 0;
    pitch = 0;
    errorText = nullptr;
    warningText = nullptr;
    state = NotCreated;
    return true;
}

// Copies a w by h block, unscaled, from the surface to the window. The caller must hold
// presentMutex and have checked state, and passes its own three texts so that an error names the
// right operation.
bool ZOvo::Present(const char* selectError, const char* blitError, const char* selectBackError,
                   int x, int y, int w, int h, int sourceX, int sourceY)
{
    Platform& platform = GetPlatform();
    GdiObject previous = platform.SelectBitmap(memoryDC, bitmap);
    if (previous == nullptr) {
        SetError(selectError, 0);
        return false;
    }
    if (!platform.BitBlt(windowDC, x, y, w, h, memoryDC, sourceX, sourceY)) {
        SetError(blitError, 0);
        return false;
    }
    // Puts back the bitmap the context held before, so the surface's own bitmap does not stay
    // selected between presents.
    if (platform.SelectBitmap(memoryDC, previous) == nullptr) {
        SetError(selectBackError, 0);
        return false;
    }
    return true;
}

bool ZOvo::Update(const Rect& area)
{
    std::lock_guard lock(presentMutex);
    if (state != Created) {
        SetError(kUpdateNotCreated, 0);
        return false;
    }
    // The area is in window coordinates with right and bottom exclusive; subtracting the origin
    // gives the place in the surface. With the origin at (10, 20), an area starting at (15, 25) is
    // read from (5, 5).
    return Present(kUpdateSelect, kUpdateBlit, kUpdateSelectBack, area.left, area.top,
                   area.right - area.left, area.bottom - area.top, area.left - originX,
                   area.top - originY);
}

// Flag 0 copies the picture at its own size to the origin, and flag 1 stretches it over the client
// area. The lock is left to the two methods called.
bool ZOvo::Update(int32_t flag)
{
    if (state != Created) {
        SetError(kUpdateNotCreated, 0);
        return false;
    }
    switch (flag) {
    case 0:
        return UpdateCopy();
    case 1:
        return UpdateResize();
    default:
        SetError(kUpdateFlag, 0);
        return false;
    }
}

bool ZOvo::UpdateCopy()
{
    std::lock_guard lock(presentMutex);
    // Blits take a count of rows, so the sign that only tells the row order is removed.
    return Present(kCopySelect, kCopyBlit, kCopySelectBack, originX, originY, width,
                   height < 0 ? -height : height, 0, 0);
}

bool ZOvo::UpdateResize()
{
    std::lock_guard lock(presentMutex);
    Platform& platform = GetPlatform();
    GdiObject previous = platform.SelectBitmap(memoryDC, bitmap);
    if (previous == nullptr) {
        SetError(kResizeSelect, 0);
        return false;
    }
    Rect client;
    if (!platform.GetClientRect(window, &client)) {
        SetError(kResizeClient, 0);
        return false;
    }
    // The whole picture fills the whole client area and the origin plays no part. A 320 by 200
    // picture in a 640 by 400 client area is doubled both ways.
    if (!platform.StretchBlt(windowDC, 0, 0, client.right - client.left,
                             client.bottom - client.top, memoryDC, 0, 0, width,
                             height < 0 ? -height : height)) {
        SetError(kResizeBlit, 0);
        return false;
    }
    if (platform.SelectBitmap(memoryDC, previous) == nullptr) {
        SetError(kResizeSelectBack, 0);
        return false;
    }
    return true;
}

// Shows several areas with one selection of the bitmap and one platform call, using the same flags
// as Update.
bool ZOvo::UpdateAreas(int32_t flag, const Rect* areas, size_t count)
{
    if (state != Created) {
        SetError(kUpdateNotCreated, 0);
        return false;
    }
    if (flag != 0 && flag != 1) {
        SetError(kUpdateFlag, 0);
        return false;
    }
    std::lock_guard lock(presentMutex);
    Platform& platform = GetPlatform();
    const bool copy = flag == 0;
    GdiObject previous = platform.SelectBitmap(memoryDC, bitmap);
    if (previous == nullptr) {
        SetError(copy ? kCopySelect : kResizeSelect, 0);
        return false;
    }
    const int rows = height < 0 ? -height : height;
    // Where the whole picture lies in the window. With origin (10, 20), width 320 and height -200
    // this is {10, 20, 330, 220}, the same size as the source, so nothing is scaled. For flag 1
    // the client area replaces it.
    Rect to{originX, originY, originX + width, originY + rows};
    if (!copy) {
        Rect client;
        if (!platform.GetClientRect(window, &client)) {
            SetError(kResizeClient, 0);
            return false;
        }
        to = Rect{0, 0, client.right - client.left, client.bottom - client.top};
    }
    if (!platform.BlitAreas(windowDC, to.left, to.top, to.right - to.left, to.bottom - to.top,
                            memoryDC, width, rows, areas, count)) {
        SetError(copy ? kCopyBlit : kResizeBlit, 0);
        return false;
    }
    if (platform.SelectBitmap(memoryDC, previous) == nullptr) {
        SetError(copy ? kCopySelectBack : kResizeSelectBack, 0);
        return false;
    }
    return true;
}

bool ZOvo::Access()
{
    if (state != Created) {
        SetError(kAccessNotCreated, 0);
        return false;
    }
    // A nested session is allowed: it leaves a warning but is counted, and needs its own
    // EndAccess.
    if (accessCount >= 1) {
        SetWarning(kAccessOpen, 0);
    }
    ++accessCount;
    // GDI may batch drawing calls, so they are flushed before the program touches the bits
    // directly. The count has already gone up, so a caller whose Access fails still has to call
    // EndAccess, as Plot does.
    return GetPlatform().GdiFlush();
}

bool ZOvo::EndAccess()
{
    if (state != Created) {
        SetError(kEndAccessNotCreated, 0);
        return false;
    }
    if (accessCount <= 0) {
        SetWarning(kEndAccessNone, 0);
    }
    --accessCount;
    return true;
}

// Gives the first byte of the first row in memory, and only while an access session is open. Step
// from row to row by GetPitch, not by width times pixel size, since rows can end in padding.
uint8_t* ZOvo::GetPtr()
{
    if (state != Created) {
        SetError(kGetPtrNotCreated, 0);
        return nullptr;
    }
    if (accessCount < 1) {
        SetError(kGetPtrNoAccess, 0);
        return nullptr;
    }
    return bits;
}

// Writes one pixel in a session of its own, so calling it inside an open session sets the nesting
// warning. The colour is given blue first, then green and red, and must have four bytes at 32 bits
// and three at the other depths.
bool ZOvo::Plot(int32_t x, int32_t y, const uint8_t* colour)
{
    if (state != Created) {
        SetError(kPlotNotCreated, 0);
        return false;
    }
    if (!Access()) {
        EndAccess();
        return false;
    }
    // Checked before the address is worked out. The session is already open here, so this way out
    // has to close it too.
    if (x < 0 || y < 0 || x >= Magnitude(width) || y >= Magnitude(height)) {
        EndAccess();
        return false;
    }
    const uint32_t depth = format & 0xFFFF;
    // Here y counts rows in memory order, so with a positive height row 0 is the bottom of the
    // picture. At 16 bits with a pitch of 8, pixel (2, 1) starts at byte 1 * 8 + 2 * 2 = 12.
    uint8_t* p = bits + static_cast<size_t>(y) * static_cast<size_t>(pitch) +
                 static_cast<size_t>(x) * (depth / 8);
    switch (depth) {
    case 16: {
        const uint32_t layout = format >> 16;
        // Components must already fit their fields (0 to 31, or 0 to 63 for green in 565), as a
        // larger one would carry into its neighbour. In 565, blue 1, green 2 and red 3 give (3 *
        // 64 + 2) * 32 + 1 = 0x1841, stored low byte first as 0x41, 0x18.
        const uint32_t word = layout == 565 ? (colour[2] * 64u + colour[1]) * 32u + colour[0]
                                            : (colour[2] * 32u + colour[1]) * 32u + colour[0];
        p[0] = static_cast<uint8_t>(word);
        p[1] = static_cast<uint8_t>(word >> 8);
        break;
    }
    case 24:
        p[0] = colour[0];
        p[1] = colour[1];
        p[2] = colour[2];
        break;
    case 32:
        std::memcpy(p, colour, 4);
        break;
    default:
        break;
    }
    return EndAccess();
}

// The surface still owns this context, and Destroy deletes it, so a caller must neither delete it
// nor keep it beyond that.
DeviceContext ZOvo::GetDC()
{
    if (state != Created) {
        SetError(kGetDCNotCreated, 0);
        return nullptr;
    }
    return memoryDC;
}

int32_t ZOvo::GetPitch()
{
    if (state != Created) {
        SetError(kGetPitchNotCreated, 0);
        return 0;
    }
    return pitch;
}

int32_t ZOvo::GetWidth()
{
    if (state != Created) {
        SetError(kGetWidthNotCreated, 0);
        return 0;
    }
    return width;
}

// Keeps the sign given to Create, so a caller that wants a number of rows must take the magnitude.
// Zero means not created, as Create refuses a height of zero.
int32_t ZOvo::GetHeight()
{
    if (state != Created) {
        SetError(kGetHeightNotCreated, 0);
        return 0;
    }
    return height;
}

int32_t ZOvo::GetBitDepth()
{
    if (state != Created) {
        SetError(kGetBitDepthNotCreated, 0);
        return 0;
    }
    // Drops the layout half of the format: (565 << 16) | 16 gives 16.
    return static_cast<int32_t>(format & 0xFFFF);
}

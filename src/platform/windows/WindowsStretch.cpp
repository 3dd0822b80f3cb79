// The Windows layer's stretching of the output onto the window: smoothed by
// GDI while that is quick enough, else plain, by our own enlargement where it
// gives the very pixels GDI's plain stretch gives, and then, when only parts
// of the frame changed, of just the window pixels that show them.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/windows/WindowsPlatform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/stretch/PlainStretch.h"

namespace {

HDC Dc(DeviceContext handle)
{
    return static_cast<HDC>(handle);
}

}  // namespace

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
        columnPositions_.clear();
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


bool WindowsPlatform::BlitAreas(DeviceContext dest, int x, int y, int width, int height,
                                DeviceContext source, int sourceWidth, int sourceHeight,
                                const Rect* areas, size_t count)
{
    if (width == sourceWidth && height == sourceHeight) {
        return Platform::BlitAreas(dest, x, y, width, height, source, sourceWidth, sourceHeight, areas,
                                   count);
    }
    {
        std::lock_guard lock(stretchMutex_);
        // Only our own plain enlargement, once it has shown a whole frame of
        // this size, says which window pixels show which surface pixels; any
        // other stretch is redone whole.
        const bool own = smoothingOff_ && ownStretch_ == OwnStretch::Same && scaledBitmap_ != nullptr &&
                         scaledWidth_ == width && scaledHeight_ == height &&
                         scaledSourceWidth_ == sourceWidth && scaledSourceHeight_ == sourceHeight;
        if (own) {
            return EnlargeAreas(dest, x, y, source, areas, count);
        }
    }
    return StretchBlt(dest, x, y, width, height, source, 0, 0, sourceWidth, sourceHeight);
}

// Under stretchMutex_, with the kept bitmap made for this size.
bool WindowsPlatform::EnlargeAreas(DeviceContext dest, int x, int y, DeviceContext source,
                                   const Rect* areas, size_t count)
{
    DIBSECTION dib;
    HGDIOBJ bitmap = GetCurrentObject(Dc(source), OBJ_BITMAP);
    if (bitmap == nullptr || GetObjectA(bitmap, sizeof dib, &dib) != sizeof dib ||
        dib.dsBm.bmBits == nullptr || dib.dsBmih.biHeight != scaledSourceHeight_ ||
        dib.dsBmih.biWidth != scaledSourceWidth_ || dib.dsBmih.biBitCount != scaledBytes_ * 8) {
        return false;
    }
    ::GdiFlush();  // the surface's pixels are complete before they are read
    if (columnPositions_.size() != columnMap_.size()) {
        columnPositions_.resize(columnMap_.size());
        for (size_t i = 0; i < columnMap_.size(); ++i) {
            columnPositions_[i] = columnMap_[i] / scaledBytes_;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        const Rect& a = areas[i];
        int left = 0;
        int right = 0;
        int top = 0;
        int bottom = 0;
        PositionsShowing(columnPositions_, a.left, a.right, &left, &right);
        PositionsShowing(rowMap_, a.top, a.bottom, &top, &bottom);
        if (right <= left || bottom <= top) {
            continue;
        }
        EnlargePlainlyArea(static_cast<const uint8_t*>(dib.dsBm.bmBits), dib.dsBm.bmWidthBytes,
                           scaledSourceHeight_, scaledBytes_, columnMap_, rowMap_, left, top, right,
                           bottom, scaledBits_, scaledPitch_);
        if (!::BitBlt(Dc(dest), x + left, y + top, right - left, bottom - top, Dc(scaledDC_), left, top,
                      SRCCOPY)) {
            return false;
        }
    }
    return true;
}


/*
 * Holds the one pointer through which the core reaches its platform layer, and builds the default
 * area copy from that layer's BitBlt and StretchBlt.
 */
#include "platform/Platform.h"

#include <cstdio>
#include <cstdlib>

namespace {
Platform* current = nullptr;
}

Platform& GetPlatform()
{
    if (current == nullptr) {
        std::fputs("quorvel: no platform layer installed\n", stderr);
        std::abort();
    }
    return *current;
}

bool Platform::BlitAreas(DeviceContext dest, int x, int y, int width, int height,
                         DeviceContext source, int sourceWidth, int sourceHeight,
                         const Rect* areas, size_t count)
{
    if (width != sourceWidth || height != sourceHeight) {
        return StretchBlt(dest, x, y, width, height, source, 0, 0, sourceWidth, sourceHeight);
    }
    for (size_t i = 0; i < count; ++i) {
        const Rect& a = areas[i];
        // Empty or inverted areas are passed over and do not count as failures. With x = 10, an
        // area from left 5 to right 8 is drawn at 15, 3 pixels wide.
        if (a.right > a.left && a.bottom > a.top &&
            !BitBlt(dest, x + a.left, y + a.top, a.right - a.left, a.bottom - a.top, source,
                    a.left, a.top)) {
            return false;
        }
    }
    return true;
}

void SetPlatform(Platform* platform)
{
    current = platform;
}

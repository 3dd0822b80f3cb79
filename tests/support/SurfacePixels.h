// A created surface's pixels read back, for the tests that link the surfaces
// (a header only: the support library itself links nothing of src/).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "surfaces/ZOvo.h"

namespace testsupport {

// The stored rows of a 24- or 32-bit surface, row after row, as 0x00RRGGBB.
inline std::vector<uint32_t> SurfacePixels(ZOvo& surface)
{
    std::vector<uint32_t> out;
    const int bytes = surface.GetBitDepth() / 8;
    EXPECT_TRUE(surface.Access());
    const uint8_t* bits = surface.GetPtr();
    for (int r = 0; r < surface.GetHeight(); ++r) {
        for (int c = 0; c < surface.GetWidth(); ++c) {
            const uint8_t* p = bits + r * surface.GetPitch() + c * bytes;
            out.push_back(uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
        }
    }
    surface.EndAccess();
    return out;
}

}  // namespace testsupport

// Work kept per sheet for drawings that come again: a steady scene draws the
// same sprites at the same sizes frame after frame, so what each destination
// pixel becomes is worked out once per set-up and drawn from then on.
//
// The work is keyed on everything it depends on and checked against the
// sheet's bytes and palette before each use, so drawing from it gives exactly
// the bytes a fresh drawing gives. Each thread keeps its own work per sheet,
// without a lock; only the limit on the bytes kept in all is shared.
//
// Internal to the drawing code.
#pragma once

#include <cstdint>

#include "gfx/SpriteKernels.h"

class Image;

namespace sprite {

// True, with the work in kept, when this drawing of the sheet (the clipped
// frame f, the tint, filtered or not) is to be drawn from kept work; false
// when it is to be drawn directly (not seen often enough yet, or not worth
// keeping). The work stays valid until the thread's next call.
bool FindKept(const Image& sheet, const Frame& f, uint8_t tint, bool filtered, KeptSprite& kept);

}  // namespace sprite

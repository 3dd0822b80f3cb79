// Composing the frames of a running world into one output surface, redrawing
// only what changed from one frame to the next.
//
// The output keeps the last frame composed. For the next one the composer
// lists the scene's sprites and matches them with the last frame's by whose
// they are: a sprite drawn the same (view, place, frame, tint) and in the
// same order relative to the other unchanged ones leaves its pixels as they
// were. The boxes of every other sprite, in the last frame and in this one,
// and the overlay's box when it changes or is reached, are merged into a few
// rectangles that do not overlap; each is restored from the background and
// has every sprite that reaches into it drawn again, clipped to it, in the
// usual order, then the overlay over it. So every pixel of the frame gets the
// bytes a full composition gives it. When the rectangles would cover most of
// the frame the whole frame is composed instead.
//
// Full composition (restore everything, draw everything) is kept as the
// reference: Compose with `full` set, or the whole saver with the
// environment switch QUORVEL_FULL_REDRAW=1.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "gfx/Scene.h"
#include "platform/PlatformTypes.h"

class FramePool;
class World;
class ZOvo;
struct SpriteView;

// Whether QUORVEL_FULL_REDRAW=1 asks for full composition of every frame.
bool FullRedrawWanted();

// Merges boxes (stored rows, each already within the frame) into rectangles
// that cover them all and do not overlap one another; boxes that lie close
// are joined, since each rectangle costs a pass over the sprites. The whole
// frame when they would cover more than half of it.
void MergeDamage(std::vector<Rect>& boxes, int32_t width, int32_t height);

class FrameComposer {
public:
    // Drawn over the scene after the sprites: its box (stored rows, within the
    // frame), whether what it shows differs from the last frame's, and a
    // drawing that draws it whole (it may blend, so it is drawn only over a
    // box restored and redrawn first).
    struct Overlay {
        Rect box;
        bool changed = false;
        std::function<void()> draw;
    };

    // Composes the world's next frame into output, which shows the last frame
    // composed by this composer (or anything at all on the first call, or
    // after Reset). background is the picture restored under the sprites;
    // both surfaces are width x height and alike; sizes and the world's
    // settings say how large and how (filtered or not) sprites are drawn. overlay may be null (none
    // drawn, or none any more). Puts into `areas` what changed, in screen rows
    // (row 0 at the top) as presenting wants them: nothing when the frame is
    // the very last one again, the whole frame for a full composition.
    // False when the surfaces refuse access (nothing is then known of the
    // output, and the next call composes in full).
    bool Compose(World& world, ZOvo& output, ZOvo& background, int32_t width, int32_t height,
                 const SpriteSizes& sizes, SpriteView* plantViews, SpriteView* bugViews,
                 FramePool* pool, const Overlay* overlay, bool full, std::vector<Rect>& areas);

    // Forgets the last frame: the next Compose composes in full.
    void Reset() { valid_ = false; }

private:
    bool valid_ = false;
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool hadOverlay_ = false;
    Rect overlayBox_{};
    std::vector<SceneSprite> last_;
    std::vector<SceneSprite> now_;
    // Scratch kept between frames.
    std::vector<std::pair<uint64_t, uint32_t>> lastOwners_;
    std::vector<uint8_t> lastKept_;
    std::vector<Rect> boxes_;
};

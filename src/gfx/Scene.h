// Scene composition: the background restore, the sprite size metrics and the
// drawing of a world's plants and bugs into a surface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/PlatformTypes.h"

struct DrawEntry;
class FramePool;
class World;
class ZOvo;
struct SpriteView;

// Copies area (screen rows, row 0 at the top) of background into output; both
// surfaces have the same size and format. False when either surface refuses an
// access session (nothing is copied then). With a pool of several threads the
// rows are copied in bands on all of them.
bool RestoreBackground(ZOvo& background, ZOvo& output, const Rect& area, int32_t bytesPerPixel,
                       FramePool* pool = nullptr);

// Sprite sizes in output pixels, computed once at start by ComputeSizeMetrics
// from the output's size and the theme's two scales, and handed to every
// Render. A plant is drawn from 1.5 % to 4 % of the output per unit of the
// theme's plant scale, a bug from 1.5 % to 3 %.
struct SpriteSizes {
    double plantMinWidth = 0;
    double plantWidthRange = 0;
    double plantMinHeight = 0;
    double plantHeightRange = 0;
    double bugMinWidth = 0;
    double bugWidthRange = 0;
    double bugMinHeight = 0;
    double bugHeightRange = 0;
};

SpriteSizes ComputeSizeMetrics(int32_t width, int32_t height, float plantScale, float bugScale);

// Draws the world's plants, then its bugs, each list sorted by the foot of
// its sprites, into output (width x height) at the given sizes; fills the
// world's draw lists and each bug's screenRect. plantViews and bugViews hold
// one view per sheet. The world's settings say whether sprites are filtered.
// With a pool of several threads the frame is drawn in horizontal bands of
// the output, shared out among the threads: each band draws, in the same order, every
// sprite that reaches into it, clipped to its rows, so the frame gets the same
// bytes as on one thread (pool null or of one thread), and as the reference
// DrawSceneInOrder. Where the sprites cover more than the whole surface they
// are drawn front to back (a pixel is worked out once the sprites in front
// of it settle it), on one thread too.
void RenderWorld(World& world, ZOvo& output, int width, int height, const SpriteSizes& sizes,
                 SpriteView* plantViews, SpriteView* bugViews, FramePool* pool = nullptr);

// One sprite of a frame, as the scene draws it: the view, where (stored rows),
// which frame and how bright, and whose it is (a plant's identifier, or a
// bug's with kSceneBugOwner added), so that two frames' sprites can be matched.
struct SceneSprite {
    const SpriteView* view;
    Rect rect;
    int32_t frameIndex;
    uint8_t tint;
    uint64_t owner;
};
inline constexpr uint64_t kSceneBugOwner = uint64_t{1} << 32;

// RenderWorld in two halves. ListScene sorts and places the world's sprites as
// RenderWorld does (with the same effects on the world and the views) and
// lists them in drawing order; DrawScene draws them into output (filtered:
// the world's settings' choice): everywhere when clips is null (the whole
// frame, in bands on a pool of several threads), else only within the
// clipCount rectangles (stored rows, not overlapping one another), each
// pixel there getting the bytes the whole drawing gives it.
// With a pool of several threads and a crowded world (some 1,500 objects or
// more) ListScene lists the plants and the bugs on two threads at once, with
// the same result, and rouses the pool's other workers for the drawing that
// follows (FramePool::Rouse); without a pool it is the plain serial listing.
void ListScene(World& world, int width, int height, const SpriteSizes& sizes,
               SpriteView* plantViews, SpriteView* bugViews, std::vector<SceneSprite>& sprites,
               FramePool* pool = nullptr);
void DrawScene(const std::vector<SceneSprite>& sprites, ZOvo& output, bool filtered, FramePool* pool,
               const Rect* clips, size_t clipCount);

// The reference drawing DrawScene (without clips) must match byte for byte:
// every sprite in order, back to front, over the whole surface on the
// calling thread, each pixel worked out as often as sprites cover it.
void DrawSceneInOrder(const std::vector<SceneSprite>& sprites, ZOvo& output, bool filtered);

// A frame composed in full: area of background copied into output, then the
// sprites drawn over the whole of it; the same bytes, and the same answer, as
// RestoreBackground followed (when it succeeds) by DrawScene without clips.
// When area covers the whole surface and the pool has several threads, each
// band copies its own rows of the background just before drawing into them,
// while they are still in its cache, instead of one pass over the frame
// before any drawing.
bool ComposeScene(const std::vector<SceneSprite>& sprites, ZOvo& background, ZOvo& output,
                  const Rect& area, int32_t bytesPerPixel, bool filtered, FramePool* pool);

// ListScene, then ComposeScene of the whole width x height frame: a frame of
// the world composed in full over the background (the pixel size is the
// background's). False when the background cannot be copied.
bool ComposeWorld(World& world, ZOvo& background, ZOvo& output, int width, int height,
                  const SpriteSizes& sizes, SpriteView* plantViews, SpriteView* bugViews,
                  FramePool* pool);

// The order of the draw lists: the first n entries of list, largest key
// first, in exactly the order ExchangeSort gives them. With distinct keys (and
// no NaN) that is the one strictly descending order, which a radix sort finds;
// any tie or NaN leaves the order to the exchange sort itself.
void SortByKey(std::vector<DrawEntry>& list, size_t n);
// The plain exchange sort the order is defined by (quadratic).
void ExchangeSort(DrawEntry* entries, size_t n);

// The value of pi the size and slot formulas use (slightly above the true pi).
inline constexpr double kScenePi = 3.141596;

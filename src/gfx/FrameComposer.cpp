/*
 * Each frame is listed into now_, compared with last_, the list the output already shows, and the
 * differences become rectangles in boxes_ to be restored and drawn again. MergeDamage makes those
 * rectangles disjoint or swaps them for the whole frame, which sends Compose down its full path.
 * last_, the overlay box, the size and valid_ carry over between calls, so they must describe what
 * the output really holds. A failed composition clears valid_, and the next call then starts from
 * nothing.
 */
#include "gfx/FrameComposer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gfx/SpriteView.h"
#include "sim/World.h"
#include "surfaces/ZOvo.h"

namespace {

// Boxes closer than this are joined into one rectangle.
constexpr int32_t kJoinGap = 8;
// More boxes than this and the frame is composed whole.
constexpr size_t kMostBoxes = 1024;

// Edges are half-open: with gap 0, boxes that only touch do not overlap. With gap 8, a box ending
// at 10 joins one starting at 17 (17 < 18) but not one starting at 18.
bool Overlaps(const Rect& a, const Rect& b, int32_t gap)
{
    return a.left < b.right + gap && b.left < a.right + gap && a.top < b.bottom + gap &&
           b.top < a.bottom + gap;
}

Rect Union(const Rect& a, const Rect& b)
{
    return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

bool Empty(const Rect& r)
{
    return r.right <= r.left || r.bottom <= r.top;
}

// r within the frame; empty when it lies outside.
Rect ClipToFrame(const Rect& r, int32_t width, int32_t height)
{
    // A box beyond the edge comes out inverted, not zeroed: 700..720 in a frame 640 wide gives
    // left 700, right 640. Test the result with Empty before using it.
    return Rect{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, width),
                std::min(r.bottom, height)};
}

bool SameRect(const Rect& a, const Rect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool SameDrawing(const SceneSprite& a, const SceneSprite& b)
{
    return a.view == b.view && a.rect.left == b.rect.left && a.rect.top == b.rect.top &&
           a.rect.right == b.rect.right && a.rect.bottom == b.rect.bottom &&
           a.frameIndex == b.frameIndex && a.tint == b.tint;
}

// Stored rows to screen rows (row 0 at the top) of a frame `height` rows high.
Rect ToScreen(const Rect& stored, int32_t height)
{
    // With height 480, stored rows 80..100 become screen rows 380..400. Top and bottom trade
    // places so that top stays the smaller.
    return Rect{stored.left, height - stored.bottom, stored.right, height - stored.top};
}

}  // namespace

bool FullRedrawWanted()
{
    const char* flag = std::getenv("QUORVEL_FULL_REDRAW");
    // Exactly "1" turns it on; unset, empty or "01" leaves it off.
    return flag != nullptr && std::strcmp(flag, "1") == 0;
}

void MergeDamage(std::vector<Rect>& boxes, int32_t width, int32_t height)
{
    const Rect whole{0, 0, width, height};
    if (boxes.size() > kMostBoxes) {
        boxes.assign(1, whole);
        return;
    }
    // Join any two that overlap (or nearly) until none do; each join makes
    // the list shorter, so this ends.
    bool joined = true;
    // One pass is not enough: a box that grew by a join may now reach one it was already compared
    // with.
    while (joined) {
        joined = false;
        for (size_t i = 0; i < boxes.size(); ++i) {
            for (size_t j = i + 1; j < boxes.size();) {
                if (Overlaps(boxes[i], boxes[j], kJoinGap)) {
                    boxes[i] = ClipToFrame(Union(boxes[i], boxes[j]), width, height);
                    // The last box fills the gap and j stays put, so the moved box is tested next.
                    boxes[j] = boxes.back();
                    boxes.pop_back();
                    joined = true;
                } else {
                    ++j;
                }
            }
        }
    }
    int64_t area = 0;
    for (const Rect& r : boxes) {
        area += int64_t{r.right - r.left} * (r.bottom - r.top);
    }
    // The boxes are disjoint by now, so no pixel is counted twice. Exactly half the frame still
    // goes by rectangles.
    if (2 * area > int64_t{width} * height) {
        boxes.assign(1, whole);
    }
}

bool FrameComposer::Compose(World& world, ZOvo& output, ZOvo& background, int32_t width,
                            int32_t height, const SpriteSizes& sizes, SpriteView* plantViews,
                            SpriteView* bugViews, FramePool* pool, const Overlay* overlay,
                            bool full, std::vector<Rect>& areas)
{
    areas.clear();
    ListScene(world, width, height, sizes, plantViews, bugViews, now_, pool);
    const bool filtered = world.settings.filterGraphics != 0;
    // Rounds 15 bits up to 2 bytes; 16, 24 and 32 give 2, 3 and 4.
    const int32_t pixelSize = (background.GetBitDepth() + 1) / 8;
    const Rect whole{0, 0, width, height};
    const bool overlayShown = overlay != nullptr && !Empty(overlay->box);

    full = full || !valid_ || width != width_ || height != height_;
    boxes_.clear();
    if (!full) {
        // Last frame's sprites by whose they are; an owner listed twice
        // matches nothing.
        lastOwners_.clear();
        for (size_t i = 0; i < last_.size(); ++i) {
            lastOwners_.emplace_back(last_[i].owner, static_cast<uint32_t>(i));
        }
        // Sorted by owner, then index, so the search with index 0 lands on an owner's first entry
        // and a duplicate sits right after it.
        std::sort(lastOwners_.begin(), lastOwners_.end());
        lastKept_.assign(last_.size(), 0);
        auto find = [&](uint64_t owner) -> int64_t {
            auto at = std::lower_bound(lastOwners_.begin(), lastOwners_.end(),
                                       std::make_pair(owner, uint32_t{0}));
            if (at == lastOwners_.end() || at->first != owner) {
                return -1;
            }
            if (at + 1 != lastOwners_.end() && (at + 1)->first == owner) {
                return -1;
            }
            return at->second;
        };
        // Kept: drawn the same, and after every kept sprite before it in
        // this frame in the last frame too, so that the kept sprites overlap
        // one another as they did.
        int64_t lastOrder = -1;
        for (const SceneSprite& sprite : now_) {
            const int64_t before = find(sprite.owner);
            // If the last order was A, B, C and this one is B, A, C, then B (1) and C (2) are
            // kept, while A (0) comes after B and is redrawn. An owner not found gives -1, which
            // never passes.
            if (before > lastOrder && SameDrawing(sprite, last_[static_cast<size_t>(before)])) {
                lastOrder = before;
                lastKept_[static_cast<size_t>(before)] = 1;
                continue;
            }
            const Rect box = ClipToFrame(sprite.rect, width, height);
            if (!Empty(box)) {
                boxes_.push_back(box);
            }
        }
        // Sprites that moved, changed or vanished must also be erased from their old places.
        for (size_t i = 0; i < last_.size(); ++i) {
            if (lastKept_[i] == 0) {
                const Rect box = ClipToFrame(last_[i].rect, width, height);
                if (!Empty(box)) {
                    boxes_.push_back(box);
                }
            }
        }
        if (hadOverlay_ && (!overlayShown || overlay->changed || !SameRect(overlay->box, overlayBox_))) {
            boxes_.push_back(overlayBox_);
        }
        bool overlayIn = false;
        if (overlayShown && (overlay->changed || !hadOverlay_)) {
            boxes_.push_back(overlay->box);
            overlayIn = true;
        }
        MergeDamage(boxes_, width, height);
        // The overlay is drawn whole or not at all: a rectangle that reaches
        // into its box takes all of it.
        if (overlayShown && !overlayIn) {
            for (const Rect& r : boxes_) {
                if (Overlaps(r, overlay->box, 0)) {
                    boxes_.push_back(overlay->box);
                    MergeDamage(boxes_, width, height);
                    // The push may have moved the vector's storage, so the loop cannot go on.
                    break;
                }
            }
        }
        full = boxes_.size() == 1 && SameRect(boxes_[0], whole);
    }

    // From here last_ is the frame being drawn, even if drawing fails; valid_ then keeps it from
    // being compared against.
    std::swap(last_, now_);
    hadOverlay_ = overlayShown;
    overlayBox_ = overlayShown ? overlay->box : Rect{};
    width_ = width;
    height_ = height;
    if (full) {
        valid_ = ComposeScene(last_, background, output, whole, pixelSize, filtered, pool);
        if (!valid_) {
            return false;
        }
        if (overlayShown) {
            overlay->draw();
        }
        areas.push_back(whole);
        return true;
    }
    if (boxes_.empty()) {
        return true;
    }
    for (const Rect& box : boxes_) {
        // Restoring takes screen rows, while DrawScene below takes the same boxes in stored rows.
        // A failure here can leave some boxes without their sprites.
        if (!RestoreBackground(background, output, ToScreen(box, height), pixelSize)) {
            valid_ = false;
            return false;
        }
    }
    DrawScene(last_, output, filtered, pool, boxes_.data(), boxes_.size());
    if (overlayShown) {
        for (const Rect& r : boxes_) {
            if (Overlaps(r, overlay->box, 0)) {
                overlay->draw();
                // One call draws the whole overlay, so a second box reaching it must not draw it
                // again.
                break;
            }
        }
    }
    for (const Rect& box : boxes_) {
        areas.push_back(ToScreen(box, height));
    }
    return true;
}

#include "saver/FrameLoop.h"

#include <cmath>
#include <mutex>

#include "gfx/FramePool.h"
#include "gfx/Scene.h"
#include "gfx/SpriteView.h"
#include "gfx/ZOvo.h"
#include "platform/Platform.h"
#include "saver/SaverState.h"
#include "saver/ScreenSaver.h"
#include "settings/Settings.h"
#include "sim/World.h"

namespace {

constexpr uint32_t kStepPeriod = 33;  // ms: steps run at most about 30 times a second

bool IsCreated(const ZOvo* surface)
{
    return surface != nullptr && surface->state == ZOvo::Created;
}

// The background can be restored into the output only when both exist and
// hold the same layout (they are always made alike; a failed one is skipped).
bool CanRestore(const ZOvo* background, const ZOvo* output)
{
    return IsCreated(background) && IsCreated(output) && background->width == output->width &&
           background->height == output->height && background->format == output->format;
}

}  // namespace

int32_t StepInterval(double timeRate)
{
    const double interval = std::trunc(timeRate * 10000.0);
    if (!(interval == interval)) {
        return 0;
    }
    if (interval >= 2147483647.0) {
        return INT32_MAX;
    }
    if (interval <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(interval);
}

uint32_t FrameLoop(SaverState* state)
{
    Platform& platform = GetPlatform();

    const int32_t stepInterval = StepInterval(settings->timeRate);
    int parsedWidth = 0;
    int parsedHeight = 0;
    const int32_t blitFlag = ParseUsableResolution(parsedWidth, parsedHeight) ? 1 : 0;

    SpriteView bugViews[kSheetCount] = {};
    SpriteView plantViews[kSheetCount] = {};
    for (int k = 0; k < kSheetCount; ++k) {
        // A sheet that failed to load gives an empty view, which draws nothing.
        FillSpriteView(bugViews[k], state->bugSheets[k], 15);
        FillSpriteView(plantViews[k], state->plantSheets[k], 1);
    }

    // The threads each frame is composed on, this one included.
    FramePool pool(FrameThreadCount());

    // In this order: WM_DESTROY must never see both clear while this thread
    // is between the two (see FrameThreadFinished).
    state->alive = 1;
    state->starting = 0;

    ZOvo* output = state->output;
    ZOvo* background = state->background;
    World* world = state->world;
    // A surface that could not be created is never drawn into or shown: the
    // saver goes on stepping the world and shows what it has.
    const bool canShow = IsCreated(output) && world != nullptr;
    const bool canRestore = CanRestore(background, output);
    if (canShow) {
        platform.SetStretchMode(output->GetDC(), win::Halftone);
    }
    const int32_t pixelSize = canRestore ? (background->GetBitDepth() + 1) / 8 : 0;
    if (canRestore) {
        std::lock_guard lock(state->frameMutex);
        RestoreBackground(*background, *output, state->rect, pixelSize, &pool);
    }

    uint32_t lastStep = 0;
    uint32_t lastFrame = 0;
    while (state->running) {
        bool step = stepInterval >= static_cast<int32_t>(kStepPeriod);
        if (!step && static_cast<uint32_t>(platform.TimeGetTime() - lastStep) >= kStepPeriod) {
            lastStep = platform.TimeGetTime();
            step = true;
        }
        if (step && world != nullptr) {
            world->Step();
            ++state->steps;
        }

        if (static_cast<uint32_t>(platform.TimeGetTime() - lastFrame) >=
            static_cast<uint32_t>(stepInterval)) {
            lastFrame = platform.TimeGetTime();
            if (canShow) {
                std::lock_guard lock(state->frameMutex);
                RenderWorld(*world, *output, state->rect.right, state->rect.bottom, plantViews, bugViews,
                            &pool);
                output->Update(blitFlag);
                if (canRestore) {
                    RestoreBackground(*background, *output, state->rect, pixelSize, &pool);
                }
                ++state->frames;
            }
        }
    }

    pool.Stop();
    // Nothing shared is touched after this: WM_DESTROY frees the world as soon
    // as it sees the flag drop.
    state->alive = 0;
    return 0;
}

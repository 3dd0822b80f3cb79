#include "saver/FrameLoop.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gfx/FrameComposer.h"
#include "gfx/FramePool.h"
#include "gfx/Scene.h"
#include "gfx/SpriteView.h"
#include "gfx/StatsHistory.h"
#include "gfx/StatsOverlay.h"
#include "surfaces/ZOvo.h"
#include "platform/Platform.h"
#include "saver/SaverState.h"
#include "saver/ScreenSaver.h"
#include "settings/Extras.h"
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

// The statistics panel when the extras file or the host asks for it and its
// font can be used; null otherwise (the saver then runs without it).
std::unique_ptr<StatsOverlay> MakeOverlay(const SaverState& state)
{
    Extras extras;
    extras.Load(ExtrasFilePath(*settings));  // a missing file leaves the defaults
    if (!extras.showStatistics && state.forceStatistics == 0) {
        return nullptr;
    }
    auto overlay = std::make_unique<StatsOverlay>();
    if (!overlay->LoadFont(settings->installDir)) {
        return nullptr;
    }
    return overlay;
}

// Milliseconds from `since` until `period` has passed, 0 when it has.
uint32_t Remaining(uint32_t now, uint32_t since, uint32_t period)
{
    const uint32_t elapsed = now - since;
    return elapsed >= period ? 0 : period - elapsed;
}

// The loop's waits, at the end of each pass; they decide nothing the loop
// decides, they only keep it from polling the clock. After a frame has been
// shown it waits for the display's next refresh; then, when neither a step
// nor a frame is due, it sleeps until the earlier of the two is. No wait runs
// past the moment the next step is due. With an interval of 33 ms or more the
// steps run back to back and nothing waits. framesShown is false when no
// frame can be shown, or none is worth showing before the next step.
void Pace(Platform& platform, int32_t stepInterval, uint32_t lastStep, uint32_t lastFrame,
          bool framesShown, bool frameShown)
{
    if (stepInterval >= static_cast<int32_t>(kStepPeriod)) {
        return;
    }
    if (frameShown) {
        platform.WaitForRefresh(Remaining(platform.TimeGetTime(), lastStep, kStepPeriod));
    }
    const uint32_t now = platform.TimeGetTime();
    uint32_t wait = Remaining(now, lastStep, kStepPeriod);
    // A negative interval compares as a huge one: no frame is ever due. Nor
    // is one when there is nothing to show it in.
    if (framesShown && stepInterval >= 0) {
        wait = std::min(wait, Remaining(now, lastFrame, static_cast<uint32_t>(stepInterval)));
    }
    if (wait > 0) {
        platform.WaitPrecisely(wait);
    }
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

    // Read at start, as the settings are: a running saver does not follow
    // later changes of the file.
    const std::unique_ptr<StatsOverlay> overlay = MakeOverlay(*state);
    // A kept world goes on with the panel's history it was kept with (on
    // this run's clock), or else from its age with an empty history.
    StatsHistory history;
    if (history.Decode(state->panelHistory)) {
        history.ForgetClock();
    } else if (state->world != nullptr) {
        history.age = state->world->age;
    }

    SpriteView bugViews[kThemeSheetCount] = {};
    SpriteView plantViews[kThemeSheetCount] = {};
    for (int k = 0; k < kThemeSheetCount; ++k) {
        // A sheet that failed to load gives an empty view, which draws nothing.
        FillSpriteView(bugViews[k], state->bugSheets[k], kBugFrameCount);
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

    // Frames are composed from the last one, redrawing only what changed,
    // unless QUORVEL_FULL_REDRAW=1 asks for the full composition of each.
    const bool fullRedraw = FullRedrawWanted();
    FrameComposer composer;
    std::vector<Rect> areas;
    std::vector<int64_t> panel;
    std::vector<int64_t> shownPanel;
    uint64_t composedSteps = ~uint64_t{0};
    uint32_t seenRepaints = state->repaints;
    bool wasHidden = true;  // nothing has been presented yet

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
            // Fed with the panel off too when the world is kept, so that
            // the history kept with it is current.
            if (overlay != nullptr || state->keepWorld) {
                history.RecordStep(*world, platform.TimeGetTime());
            }
        }

        if (!platform.IsWindowShown(state->hwnd)) {
            // Nobody sees a hidden window's frames: none are composed, the
            // world goes on stepping, and between two steps the loop rests.
            // The first pass after it is shown again draws at once.
            wasHidden = true;
            if (stepInterval < static_cast<int32_t>(kStepPeriod)) {
                const uint32_t since = platform.TimeGetTime() - lastStep;
                if (since < kStepPeriod) {
                    platform.Sleep(kStepPeriod - since);
                }
            }
            continue;
        }

        bool frameShown = false;
        bool nothingNew = false;
        if (canShow && static_cast<uint32_t>(platform.TimeGetTime() - lastFrame) >=
                           static_cast<uint32_t>(stepInterval)) {
            // A frame is composed only when something in it can have
            // changed: the world has stepped, the panel would read
            // differently, or the window needs it whole again.
            const uint64_t steps = state->steps;
            const uint32_t repaints = state->repaints;
            const bool whole = fullRedraw || repaints != seenRepaints || wasHidden;
            bool wanted = whole || steps != composedSteps;
            if (!wanted && overlay != nullptr) {
                StatsHistory probe = history;
                probe.RecordFrame(platform.TimeGetTime());
                StatsOverlay::Content(probe, panel);
                wanted = panel != shownPanel;
            }
            nothingNew = !wanted;
            if (wanted) {
                lastFrame = platform.TimeGetTime();
                std::lock_guard lock(state->frameMutex);
                FrameComposer::Overlay panelLayer;
                if (overlay != nullptr) {
                    history.RecordFrame(lastFrame);
                    StatsOverlay::Content(history, panel);
                    // The panel is laid out for the drawing area, as it
                    // draws itself; the composer counts stored rows.
                    const int32_t rows = state->rect.bottom;
                    const Rect box = overlay->PanelRect(std::min(output->width, state->rect.right),
                                                        std::min(output->height, rows));
                    panelLayer.box = Rect{box.left, rows - box.bottom, box.right, rows - box.top};
                    panelLayer.changed = panel != shownPanel;
                    panelLayer.draw = [&] { overlay->Draw(*output, state->rect, history); };
                    shownPanel = panel;
                }
                bool shown = false;
                if (canRestore) {
                    composer.Compose(*world, *output, *background, state->rect.right,
                                     state->rect.bottom, state->sizes, plantViews, bugViews, &pool,
                                     overlay != nullptr ? &panelLayer : nullptr, fullRedraw, areas);
                    if (whole) {
                        output->Update(blitFlag);
                        shown = true;
                    } else if (!areas.empty()) {
                        output->UpdateAreas(blitFlag, areas.data(), areas.size());
                        shown = true;
                    }
                } else {
                    // No background to restore from: each frame is drawn
                    // over the last.
                    RenderWorld(*world, *output, state->rect.right, state->rect.bottom, state->sizes,
                                plantViews, bugViews, &pool);
                    if (overlay != nullptr) {
                        overlay->Draw(*output, state->rect, history);
                    }
                    output->Update(blitFlag);
                    shown = true;
                }
                composedSteps = steps;
                seenRepaints = repaints;
                wasHidden = false;
                if (shown) {
                    frameShown = true;
                    ++state->frames;
                }
            }
        }
        Pace(platform, stepInterval, lastStep, lastFrame, canShow && !nothingNew, frameShown);
    }

    pool.Stop();
    state->panelHistory = history.Encode();
    // Nothing shared is touched after this: WM_DESTROY frees the world as soon
    // as it sees the flag drop.
    state->alive = 0;
    return 0;
}

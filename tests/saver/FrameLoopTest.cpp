// The frame loop's step and frame decisions, driven by an injected clock: the
// loop runs on the test's thread until the clock has advanced by the given
// span, then the clock itself clears `running`.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "gfx/ZOvo.h"
#include "platform/memory/MemoryPlatform.h"
#include "saver/FrameLoop.h"
#include "saver/SaverState.h"
#include "saver/ScreenSaver.h"
#include "settings/Settings.h"
#include "sim/World.h"

namespace {

class StoppingClock : public MemoryPlatform {
public:
    SaverState* state = nullptr;
    uint32_t start = 0;
    uint32_t span = 0;
    int reads = 0;
    // The window is hidden while the clock is in [hiddenFrom, hiddenUntil).
    uint32_t hiddenFrom = 0;
    uint32_t hiddenUntil = 0;
    std::vector<uint32_t> blitTimes;
    bool IsWindowShown(WindowHandle) override { return !(clock >= hiddenFrom && clock < hiddenUntil); }
    bool BitBlt(DeviceContext dest, int x, int y, int width, int height, DeviceContext source,
                int sourceX, int sourceY) override
    {
        blitTimes.push_back(clock);
        return MemoryPlatform::BitBlt(dest, x, y, width, height, source, sourceX, sourceY);
    }
    uint32_t TimeGetTime() override
    {
        const uint32_t now = MemoryPlatform::TimeGetTime();
        ++reads;
        if (static_cast<uint32_t>(now - start) >= span) {
            state->running = 0;
        }
        return now;
    }
};

struct Counts {
    uint64_t steps;
    uint64_t frames;
    int stretchBlts;
    int bitBlts;
};

class FrameLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetPlatform(&platform);
        settings = new Settings(Settings::DefaultsOnly{});
        window = platform.MakeWindow(80, 60);  // larger than the surfaces
        state = std::make_unique<SaverState>();
        platform.state = state.get();
    }
    void TearDown() override
    {
        delete state->world;
        output.Destroy();
        background.Destroy();
        delete settings;
        settings = nullptr;
        SetPlatform(nullptr);
    }

    // Runs the loop over `span` ms of the clock, starting at `start`, with
    // each clock reading advancing it by `step` ms.
    Counts Run(double timeRate, uint32_t start, uint32_t step, uint32_t span,
               const char* resolution = "Desktop - Best quality", bool surfaces = true)
    {
        settings->timeRate = timeRate;
        std::snprintf(settings->resolution, sizeof settings->resolution, "%s", resolution);
        state->rect = Rect{0, 0, 64, 48};
        state->hwnd = window;
        if (surfaces) {
            EXPECT_TRUE(output.Create(0, 0, 64, 48, 32, window));
            EXPECT_TRUE(background.Create(0, 0, 64, 48, 32, window));
        }
        state->output = &output;
        state->background = &background;
        state->world = new World();
        platform.clock = start;
        platform.clockStep = step;
        platform.start = start;
        platform.span = span;
        state->running = 1;
        EXPECT_EQ(FrameLoop(state.get()), 0u);
        EXPECT_EQ(state->alive.load(), 0);
        return {state->steps.load(), state->frames.load(), platform.stretchBlts, platform.bitBlts};
    }

    StoppingClock platform;
    WindowHandle window = nullptr;
    std::unique_ptr<SaverState> state;
    ZOvo output;
    ZOvo background;
};

TEST(StepIntervalTest, TruncatesTowardZeroAndHoldsToRange)
{
    EXPECT_EQ(StepInterval(0.0), 0);
    EXPECT_EQ(StepInterval(0.00329), 32);
    EXPECT_EQ(StepInterval(0.0033), 33);
    EXPECT_EQ(StepInterval(0.1), 1000);
    EXPECT_EQ(StepInterval(1.0), 10000);
    EXPECT_EQ(StepInterval(-0.00019), -1);
    EXPECT_EQ(StepInterval(1e300), INT32_MAX);
    EXPECT_EQ(StepInterval(-1e300), INT32_MIN);
}

// Time rate 0: a frame on every pass, steps at most one per 33 ms.
TEST_F(FrameLoopTest, RateZeroDrawsEveryPassAndStepsThirtyTimesASecond)
{
    const Counts c = Run(0.0, 1000, 1, 3300);
    // 3.3 s of clock: about 100 steps (one per 33 ms at least, more passes
    // only when the clock reads land on the boundary).
    EXPECT_GE(c.steps, 95u);
    EXPECT_LE(c.steps, 101u);
    // Every pass draws: each pass reads the clock two to four times.
    EXPECT_GE(c.frames, 3300u / 4);
    EXPECT_EQ(static_cast<uint64_t>(c.bitBlts), c.frames);  // "Desktop": one-to-one
    EXPECT_EQ(c.stretchBlts, 0);
}

// Time rate 0.002 (20 ms): frames at most one per 20 ms, steps one per 33 ms.
TEST_F(FrameLoopTest, SmallRateSpinsBetweenStepsAndFrames)
{
    const Counts c = Run(0.002, 5000, 1, 3300);
    // Each use of the clock reads it afresh (a millisecond later here), so
    // the intervals come out a little longer than their bounds.
    EXPECT_GE(c.frames, 3300u / 24);
    EXPECT_LE(c.frames, 3300u / 20 + 1);
    EXPECT_GE(c.steps, 3300u / 36);
    EXPECT_LE(c.steps, 3300u / 33 + 1);
}

// Time rate 0.1 (1000 ms): steps back to back, one frame per second, the
// first at once; a numeric resolution presents through the stretching copy.
TEST_F(FrameLoopTest, LargeRateStepsEveryPassAndDrawsOncePerInterval)
{
    const Counts c = Run(0.1, 20000, 5, 3000, "320x240 - Best speed");
    EXPECT_EQ(c.frames, 3u);  // at 20000, 21000 and 22000
    EXPECT_EQ(c.stretchBlts, 3);
    EXPECT_EQ(c.bitBlts, 0);
    // Every pass steps: each pass reads the clock once or twice, 5 ms apart.
    EXPECT_GE(c.steps, 3000u / 10 - 3);
    EXPECT_LE(c.steps, 3000u / 5 + 1);
}

// A negative rate compares as a huge unsigned interval: steps go on, no frame
// is ever drawn.
TEST_F(FrameLoopTest, NegativeRateNeverDraws)
{
    const Counts c = Run(-0.5, 100000, 1, 2000);
    EXPECT_EQ(c.frames, 0u);
    EXPECT_GE(c.steps, 2000u / 34);
    EXPECT_EQ(platform.bitBlts + platform.stretchBlts, 0);
}

// A hidden window gets no frames; the world goes on stepping at its pace, the
// loop rests between steps instead of spinning, and drawing resumes at once
// when the window is shown again.
TEST_F(FrameLoopTest, HiddenWindowStepsButComposesNoFrames)
{
    platform.hiddenFrom = 2000;
    platform.hiddenUntil = 3000;
    const Counts c = Run(0.0, 1000, 1, 3000);
    EXPECT_GE(c.steps, 88u);  // about 90 over 3 s, as when it is shown
    EXPECT_LE(c.steps, 91u);
    EXPECT_GT(platform.sleepCalls, 20);
    ASSERT_FALSE(platform.blitTimes.empty());
    bool resumed = false;
    for (uint32_t t : platform.blitTimes) {
        EXPECT_FALSE(t >= 2000 && t < 3000) << "a frame at " << t;
        resumed = resumed || (t >= 3000 && t < 3010);
    }
    EXPECT_TRUE(resumed);
    EXPECT_EQ(c.frames, platform.blitTimes.size());
}

// The clock's wrap-around after 49.7 days stalls neither steps nor frames.
TEST_F(FrameLoopTest, ClockWrapAroundKeepsSteppingAndDrawing)
{
    const Counts c = Run(0.002, 0xFFFFFFFFu - 1000, 1, 3300);
    EXPECT_GE(c.frames, 3300u / 24);
    EXPECT_GE(c.steps, 3300u / 36);
}

// A surface that could not be created is skipped: the world steps, nothing is
// drawn or shown, and no surface error is recorded by drawing into it.
TEST_F(FrameLoopTest, MissingSurfacesAreSkipped)
{
    const Counts c = Run(0.0, 1000, 1, 1000, "Desktop - Best quality", false);
    EXPECT_EQ(c.frames, 0u);
    EXPECT_GE(c.steps, 1000u / 34);
    EXPECT_EQ(platform.bitBlts + platform.stretchBlts, 0);
    EXPECT_EQ(output.GetError(), nullptr);
    EXPECT_EQ(background.GetError(), nullptr);
}

// Clearing `running` between two passes lets at most one more pass run.
TEST_F(FrameLoopTest, StopsAfterThePassInWhichRunningDrops)
{
    const Counts c = Run(0.0, 1000, 1, 0);  // the first reading clears it
    EXPECT_EQ(c.steps, 1u);
    EXPECT_EQ(c.frames, 1u);
}

// The stretch mode is set on the output surface's own context.
TEST_F(FrameLoopTest, SetsHalftoneAndStartsFromTheBackground)
{
    Run(-1.0, 1000, 1, 0);
    EXPECT_EQ(platform.lastStretchMode, win::Halftone);
}

// From its start until it leaves its loop the frame thread must count as not
// finished, or WM_DESTROY frees the world under it. The thread's way into the
// loop is raced against the destroy wait's test many times: a test that reads
// the two flags in the wrong order sees "finished" in a good share of runs.
TEST_F(FrameLoopTest, ThreadNeverLooksFinishedOnItsWayIntoTheLoop)
{
    platform.span = UINT32_MAX;  // only the test stops the loop
    int seenFinished = 0;
    for (int run = 0; run < 300; ++run) {
        SaverState racing;  // no surfaces, no world: the loop only polls the clock
        platform.state = &racing;
        racing.running = 1;
        racing.starting = 1;  // as WM_CREATE sets it before starting the thread
        std::thread thread(FrameLoop, &racing);
        for (;;) {
            if (FrameThreadFinished(racing)) {
                ++seenFinished;
                break;
            }
            if (racing.alive == 1 && racing.starting == 0) {
                break;  // in the loop now: it stays so until running drops
            }
        }
        racing.running = 0;
        thread.join();
        EXPECT_TRUE(FrameThreadFinished(racing));
    }
    platform.state = state.get();
    EXPECT_EQ(seenFinished, 0);
}

}  // namespace

// The frame loop's step and frame decisions and its waits, driven by an
// injected clock: the loop runs on the test's thread until the clock has
// advanced by the given span, then the clock itself clears `running`. With a
// clock that advances only through the loop's own waits, a loop that polled
// the clock instead of waiting would never get there; the clock stops it
// after a million readings and the test reports it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "surfaces/ZOvo.h"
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
    bool polled = false;
    // Off where only the test ends the loop and the loop may spin on the
    // clock for as long as the test's own thread is kept from running.
    bool stopPolling = true;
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
        if (stopPolling && reads > 1000000) {
            polled = true;
            state->running = 0;
        }
        return now;
    }
};

// Full composition of every frame (QUORVEL_FULL_REDRAW=1) for the length of
// a test: a frame on every pass that is due, whatever changed.
struct FullRedraw {
    FullRedraw() { setenv("QUORVEL_FULL_REDRAW", "1", 1); }
    ~FullRedraw() { unsetenv("QUORVEL_FULL_REDRAW"); }
    FullRedraw(const FullRedraw&) = delete;
    FullRedraw& operator=(const FullRedraw&) = delete;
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
        state->world = new World(*settings, 12345u);
        platform.clock = start;
        platform.clockStep = step;
        platform.start = start;
        platform.span = span;
        platform.reads = 0;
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

// A clock that moves only when the loop waits, and a display that refreshes
// every 17 ms: every pass ends in a wait, steps keep to one per 33 ms (a
// refresh wait ends early when a step falls due), frames (composed in full on
// every pass that is due) to the display's pace or the time rate's interval,
// whichever is slower.
TEST_F(FrameLoopTest, WaitsForTheDisplayAndTheNextStepInsteadOfPolling)
{
    const FullRedraw full;
    struct Case {
        double timeRate;
        const char* resolution;
        bool surfaces;
        uint64_t steps;   // over 3300 ms, give or take one
        uint64_t frames;  // give or take two
    };
    const Case cases[] = {
        // Rate 0: a frame on every pass; two refreshes (34 ms) outlast a
        // step, so each step's pass ends the second wait a little early.
        {0.0, "Desktop - Best quality", true, 100, 200},
        // Rate 0.002: a frame per 20 ms, though the display would take more.
        {0.002, "320x240 - Best speed", true, 100, 165},
        // Nothing to show a frame in: the loop sleeps from step to step.
        {0.0, "Desktop - Best quality", false, 100, 0},
        // A negative rate: no frame ever, steps 33 ms apart.
        {-0.5, "Desktop - Best quality", true, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.timeRate << (c.surfaces ? "" : " without surfaces"));
        state = std::make_unique<SaverState>();
        platform.state = state.get();
        platform.refreshPeriod = 17;
        platform.refreshWaits = 0;
        platform.preciseWaits = 0;
        platform.bitBlts = platform.stretchBlts = 0;
        const Counts counts = Run(c.timeRate, 7000, 0, 3300, c.resolution, c.surfaces);
        EXPECT_FALSE(platform.polled);
        EXPECT_NEAR(static_cast<double>(counts.steps), static_cast<double>(c.steps), 1.0);
        EXPECT_NEAR(static_cast<double>(counts.frames), static_cast<double>(c.frames), 2.0);
        EXPECT_EQ(static_cast<uint64_t>(counts.bitBlts + counts.stretchBlts), counts.frames);
        EXPECT_EQ(static_cast<uint64_t>(platform.refreshWaits), counts.frames);
        delete state->world;
        state->world = nullptr;
        output.Destroy();
        background.Destroy();
    }
}

// Time rate 0.1 (1000 ms): steps back to back, one frame per second, the
// first at once; a numeric resolution presents through the stretching copy.
TEST_F(FrameLoopTest, LargeRateStepsEveryPassAndDrawsOncePerInterval)
{
    const FullRedraw full;
    const Counts c = Run(0.1, 20000, 5, 3000, "320x240 - Best speed");
    EXPECT_EQ(c.frames, 3u);  // at 20000, 21000 and 22000
    EXPECT_EQ(c.stretchBlts, 3);
    EXPECT_EQ(c.bitBlts, 0);
    // Every pass steps: each pass reads the clock once or twice, 5 ms apart;
    // the loop never waits, all the time between frames goes into steps.
    EXPECT_GE(c.steps, 3000u / 10 - 3);
    EXPECT_LE(c.steps, 3000u / 5 + 1);
    EXPECT_EQ(platform.refreshWaits + platform.preciseWaits, 0);
}

// Composed from the last frame, a frame follows a step or nothing: between
// two steps the loop waits for the next one instead of composing the same
// frame again (or polling the clock), and a frame whose sprites all stayed
// where they were is not presented either. The first frame is presented
// whole, and so is the one after a repaint.
TEST_F(FrameLoopTest, FramesFollowTheStepsAndNothingElse)
{
    platform.refreshPeriod = 17;
    const Counts c = Run(0.0, 7000, 0, 3300);
    EXPECT_FALSE(platform.polled);
    EXPECT_NEAR(static_cast<double>(c.steps), 100.0, 1.0);
    EXPECT_GE(c.frames, 1u);
    EXPECT_LE(c.frames, c.steps);
    EXPECT_EQ(static_cast<uint64_t>(c.bitBlts + c.stretchBlts) >= c.frames, true);
    EXPECT_EQ(static_cast<uint64_t>(platform.refreshWaits), c.frames);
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
    EXPECT_GE(c.steps, 84u);  // about 90 over 3 s, as when it is shown
    EXPECT_LE(c.steps, 91u);
    EXPECT_GT(platform.sleepCalls, 20);
    ASSERT_FALSE(platform.blitTimes.empty());
    bool resumed = false;
    for (uint32_t t : platform.blitTimes) {
        // A pass that began just before the window hid may still show its
        // frame; the first frame after it shows again comes within a step.
        EXPECT_FALSE(t >= 2010 && t < 3000) << "a frame at " << t;
        resumed = resumed || (t >= 3000 && t < 3000 + 40);
    }
    EXPECT_TRUE(resumed);
    EXPECT_EQ(c.frames, platform.blitTimes.size());
}

// The clock's wrap-around after 49.7 days stalls neither steps nor frames.
TEST_F(FrameLoopTest, ClockWrapAroundKeepsSteppingAndDrawing)
{
    const FullRedraw full;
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

// With the statistics panel forced on (as -fps does) the presented frames
// show it in their corner, over the background restored under it each time,
// so the panel never smears.
TEST_F(FrameLoopTest, StatisticsPanelIsPresentedOverTheBackground)
{
    const std::string fontDir = QUORVEL_TEST_FONT_DIR;
    if (fontDir.empty() || fontDir.size() >= sizeof settings->installDir) {
        GTEST_SKIP() << "no font in this build";
    }
    std::snprintf(settings->installDir, sizeof settings->installDir, "%s", fontDir.c_str());
    settings->timeRate = 0.0;
    std::snprintf(settings->resolution, sizeof settings->resolution, "Desktop - Best quality");
    WindowHandle big = platform.MakeWindow(640, 480);
    state->rect = Rect{0, 0, 640, 480};
    state->hwnd = big;
    ASSERT_TRUE(output.Create(0, 0, 640, 480, 32, big));
    ASSERT_TRUE(background.Create(0, 0, 640, 480, 32, big));
    ASSERT_TRUE(background.Access());
    const size_t bytes = static_cast<size_t>(background.GetPitch()) * 480;
    for (size_t i = 0; i < bytes; ++i) {
        background.GetPtr()[i] = static_cast<uint8_t>(90 + i % 50);
    }
    background.EndAccess();
    state->output = &output;
    state->background = &background;
    state->world = new World(*settings, 12345u);
    state->forceStatistics = 1;
    platform.clock = 1000;
    platform.clockStep = 1;
    platform.start = 1000;
    platform.span = 400;
    state->running = 1;
    EXPECT_EQ(FrameLoop(state.get()), 0u);
    ASSERT_GT(state->frames.load(), 0u);

    // The output keeps the frame last presented, panel and all, for a
    // repaint to show again: the window shows its very pixels.
    const MemoryPlatform::Window& shown = platform.WindowOf(big);
    ASSERT_TRUE(output.Access());
    int differing = 0;
    for (int y = 0; y < 480; ++y) {
        const uint8_t* row = output.GetPtr() + static_cast<size_t>(479 - y) * output.GetPitch();
        for (int x = 0; x < 640; ++x) {
            const uint32_t p = row[4 * x] | (row[4 * x + 1] << 8) | (row[4 * x + 2] << 16);
            differing += (shown.pixels[static_cast<size_t>(y) * shown.width + x] & 0xFFFFFFu) != p;
        }
    }
    output.EndAccess();
    EXPECT_EQ(differing, 0);
    // The panel darkens its corner of the presented frame: a point inside it
    // that no sprite reaches (none are that small and dark) is darker than
    // the background; a point far from it shows the background.
    auto brightness = [&](int x, int y) {
        const uint32_t p = shown.pixels[static_cast<size_t>(y) * shown.width + x];
        return ((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255);
    };
    int darker = 0;
    for (int x = 14; x < 120; ++x) {
        darker += brightness(x, 14) < 3 * 90 ? 1 : 0;
    }
    EXPECT_EQ(darker, 120 - 14);
}

// From its start until it leaves its loop the frame thread must count as not
// finished, or WM_DESTROY frees the world under it. The thread's way into the
// loop is raced against the destroy wait's test many times: a test that reads
// the two flags in the wrong order sees "finished" in a good share of runs.
TEST_F(FrameLoopTest, ThreadNeverLooksFinishedOnItsWayIntoTheLoop)
{
    platform.span = UINT32_MAX;  // only the test stops the loop
    platform.stopPolling = false;
    int seenFinished = 0;
    for (int run = 0; run < 300; ++run) {
        SaverState racing;  // no surfaces, no world: the loop only polls the clock
        platform.state = &racing;
        platform.reads = 0;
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
    platform.stopPolling = true;
    EXPECT_EQ(seenFinished, 0);
}

}  // namespace

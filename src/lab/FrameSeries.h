// The frames of a run, for a time-lapse: after every N ticks the frame of the
// world is written to DIR/frame-000001.png, frame-000002.png and so on.
// Frames are composed from the last one as the saver composes them (only what
// changed is restored and redrawn), or each from scratch (full redraw); the
// two give the same files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lab/LabRender.h"
#include "gfx/FrameComposer.h"

class FramePool;
class StatsOverlay;
class World;

class FrameSeries {
public:
    FrameSeries();
    ~FrameSeries();
    FrameSeries(const FrameSeries&) = delete;
    FrameSeries& operator=(const FrameSeries&) = delete;

    // Prepares the frames of `world` as --render would draw one (size, theme,
    // filter, panel from options, whose history the caller feeds) into the
    // folder `directory`, made if missing. 0, or a process exit status after
    // saying why on stderr.
    int Open(const LabRenderOptions& options, World& world, const std::string& directory,
             uint64_t every, bool fullRedraw);
    // After tick `tick` (from 1) of the run: writes the next frame when the
    // tick is a multiple of the interval. 0, or an exit status after saying
    // why.
    int AfterTick(World& world, uint64_t tick);

    uint64_t FramesWritten() const { return written_; }

private:
    const LabRenderOptions* options_ = nullptr;
    std::unique_ptr<LabFrame> frame_;
    std::unique_ptr<FramePool> pool_;
    std::unique_ptr<StatsOverlay> overlay_;
    FrameComposer composer_;
    std::vector<int64_t> panel_;
    std::vector<int64_t> shownPanel_;
    std::vector<Rect> areas_;
    std::string directory_;
    uint64_t every_ = 1;
    uint64_t written_ = 0;
    bool fullRedraw_ = false;
};

/*
 * Turns a running simulation into numbered PNG files. Open prepares the folder, the frame, its
 * thread pool and the optional statistics panel once; AfterTick then composes each due frame into
 * that same output surface and writes it. The surfaces reach their platform through one
 * process-wide pointer, so opening, drawing and destruction each take LabPlatformLock and put the
 * pointer back to null before releasing it.
 */
#include "lab/FrameSeries.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>

#include "gfx/FramePool.h"
#include "gfx/StatsOverlay.h"
#include "settings/Settings.h"
#include "sim/World.h"

namespace fs = std::filesystem;

namespace {

int Fail(const std::string& message)
{
    std::fprintf(stderr, "quorvel-sim: %s\n", message.c_str());
    return 1;
}

}  // namespace

FrameSeries::FrameSeries() = default;

FrameSeries::~FrameSeries()
{
    if (frame_ != nullptr) {
        // The surfaces are released on the platform they were made on.
        const std::lock_guard<std::mutex> lock(LabPlatformLock());
        SetPlatform(&frame_->platform);
        frame_.reset();
        SetPlatform(nullptr);
    }
}

int FrameSeries::Open(const LabRenderOptions& options, World& world, const std::string& directory,
                      uint64_t every, bool fullRedraw)
{
    // Kept by pointer, not copied: the options must outlive the series, since AfterTick reads
    // their size and history.
    options_ = &options;
    directory_ = directory;
    // An interval of 0 becomes 1, because AfterTick divides by it.
    every_ = every < 1 ? 1 : every;
    fullRedraw_ = fullRedraw;
    std::error_code error;
    fs::create_directories(directory, error);
    if (error || !fs::is_directory(directory, error)) {
        return Fail("cannot make the folder '" + directory + "' for the frames" +
                    (error ? ": " + error.message() : std::string()));
    }
    try {
        frame_ = std::make_unique<LabFrame>();
        pool_ = std::make_unique<FramePool>(FrameThreadCount());
    } catch (const std::bad_alloc&) {
        return Fail("not enough memory");
    }
    // The frame's platform is installed only while a frame is drawn.
    const std::lock_guard<std::mutex> lock(LabPlatformLock());
    const int status = OpenLabFrame(options, world, *frame_);
    SetPlatform(nullptr);
    if (status != 0) {
        frame_.reset();
        return status;
    }
    if (options.overlay) {
        overlay_ = std::make_unique<StatsOverlay>();
        if (!overlay_->LoadFont(frame_->record.installDir)) {
            return Fail("cannot draw the statistics panel: the font '" +
                        JoinPath(frame_->record.installDir, kStatsFontFileName) +
                        "' is missing or not the one this build ships");
        }
    }
    return 0;
}

int FrameSeries::AfterTick(World& world, uint64_t tick)
{
    // With an interval of 10, ticks 10, 20 and 30 go on to draw; without a frame from Open, no
    // tick does.
    if (frame_ == nullptr || tick % every_ != 0) {
        return 0;
    }
    const int width = options_->width;
    const int height = options_->height;
    LabFrame& f = *frame_;
    FrameComposer::Overlay panel;
    if (overlay_ != nullptr) {
        StatsOverlay::Content(options_->history, panel_);
        const Rect box = overlay_->PanelRect(width, height);
        // Flips the panel's box vertically: in a frame 600 high, top 10 and bottom 110 become top
        // 490 and bottom 590.
        panel.box = Rect{box.left, height - box.bottom, box.right, height - box.top};
        // Compared with the content of the last frame composed, not of the last tick.
        panel.changed = panel_ != shownPanel_;
        panel.draw = [&] { overlay_->Draw(f.output, Rect{0, 0, width, height}, options_->history); };
        shownPanel_ = panel_;
    }
    const std::lock_guard<std::mutex> lock(LabPlatformLock());
    SetPlatform(&f.platform);
    int status = 0;
    if (!composer_.Compose(world, f.output, f.background, width, height, f.sizes, f.plantViews,
                           f.bugViews, pool_.get(), overlay_ != nullptr ? &panel : nullptr,
                           fullRedraw_, areas_)) {
        status = Fail("the background cannot be copied into the output surface");
    } else {
        char name[32];
        // The longest 64-bit number has 20 digits, which makes 30 characters and the terminator,
        // so the name fits in 32.
        std::snprintf(name, sizeof name, "frame-%06llu.png",
                      static_cast<unsigned long long>(written_ + 1));
        status = WriteLabFrame((fs::path(directory_) / name).string(), f, width, height);
    }
    SetPlatform(nullptr);
    if (status == 0) {
        // Counted only on success, so a failed frame's number is used again and the names have no
        // gaps.
        ++written_;
    }
    return status;
}

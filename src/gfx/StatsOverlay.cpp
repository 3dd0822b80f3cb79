#include "gfx/StatsOverlay.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "gfx/StatsHistory.h"
#include "surfaces/ZOvo.h"
#include "settings/Settings.h"

namespace {

// Quiet colours that read on any theme: a dark slate panel at three quarters
// opacity, grey-blue labels, near-white values, and the two populations in
// amber (bugs) and green (plants), as in the sparkline.
constexpr Rgb kPanel{14, 18, 24};
constexpr uint32_t kPanelAlpha = 192;
constexpr Rgb kLabel{156, 170, 186};
constexpr Rgb kValue{236, 238, 240};
constexpr Rgb kBugs{244, 186, 98};
constexpr Rgb kPlants{132, 206, 126};
constexpr Rgb kGrid{255, 255, 255};
constexpr uint32_t kGridAlpha = 22;
constexpr uint32_t kPlantFillAlpha = 34;
constexpr Rgb kSparkBack{0, 0, 0};
constexpr uint32_t kSparkBackAlpha = 46;

constexpr const char* kLabels[] = {"Bugs", "Plants", "Births/min", "Deaths/min",
                                   "Frames/s", "Steps/s", "World age"};
constexpr const char* kWidestValue = "000,000";

// The part of the pixel (x, y) of a rectangle's corner square that lies
// inside the rounded corner of radius r, in sixteenths (4 x 4 subsamples).
// (x, y) counts from the corner's outer edge.
uint32_t CornerCoverage(int x, int y, int r)
{
    uint32_t inside = 0;
    const int64_t r8 = int64_t{r} * 8;
    for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
            // Subsample centres in eighths of a pixel, measured from the
            // circle's centre at (r, r).
            const int64_t dx = r8 - (int64_t{x} * 8 + sx * 2 + 1);
            const int64_t dy = r8 - (int64_t{y} * 8 + sy * 2 + 1);
            if (dx <= 0 || dy <= 0 || dx * dx + dy * dy <= r8 * r8) {
                ++inside;
            }
        }
    }
    return inside;
}

void RoundedPanel(BlendTarget& target, const Rect& box, int radius, Rgb colour, uint32_t alpha)
{
    const int w = box.right - box.left;
    const int h = box.bottom - box.top;
    radius = std::min({radius, w / 2, h / 2});
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int cx = x < radius ? x : (x >= w - radius ? w - 1 - x : -1);
            const int cy = y < radius ? y : (y >= h - radius ? h - 1 - y : -1);
            uint32_t a = alpha;
            if (cx >= 0 && cy >= 0) {
                a = alpha * CornerCoverage(cx, cy, radius) / 16;
            }
            target.Blend(box.left + x, box.top + y, colour, a);
        }
    }
}

// One population as a line (and, for plants, a soft fill below it) across
// the sparkline box, each to its own scale: the largest sample of the shown
// span touches the top. Column c shows the last sample of its share of the
// span; the newest sample is at the right edge.
void Series(BlendTarget& target, const Rect& box, const StatsHistory& history, bool bugs,
            int thickness)
{
    const int n = history.SampleCount();
    const int w = box.right - box.left;
    const int h = box.bottom - box.top;
    if (n == 0 || w <= 0 || h <= 1) {
        return;
    }
    auto sample = [&](int i) { return bugs ? history.BugSample(i) : history.PlantSample(i); };
    int64_t largest = 1;
    for (int i = 0; i < n; ++i) {
        largest = std::max<int64_t>(largest, sample(i));
    }
    const int64_t span = StatsHistory::kSampleSeconds;
    const int64_t missing = span - n;  // seconds of the span before the first sample
    int previousY = -1;
    for (int c = 0; c < w; ++c) {
        // The last second that column c covers, as a sample index.
        const int64_t last = (int64_t{c} + 1) * span / w - 1 - missing;
        if (last < 0) {
            continue;
        }
        const int64_t value = std::max<int64_t>(0, sample(static_cast<int>(std::min<int64_t>(last, n - 1))));
        // The largest sample sits a little below the top, clear of the edge.
        const int headroom = std::max(1, h / 8);
        const int64_t range = h - 1 - headroom;
        const int y = box.bottom - 1 - static_cast<int>((value * range + largest / 2) / largest);
        const int x = box.left + c;
        if (!bugs) {
            for (int fy = y; fy < box.bottom; ++fy) {
                target.Blend(x, fy, kPlants, kPlantFillAlpha);
            }
        }
        const int from = previousY < 0 ? y : std::min(y, previousY);
        const int to = previousY < 0 ? y : std::max(y, previousY);
        for (int ly = from; ly <= std::min(to + thickness - 1, box.bottom - 1); ++ly) {
            target.Blend(x, ly, bugs ? kBugs : kPlants, 255);
        }
        previousY = y;
    }
}

}  // namespace

std::string GroupedNumber(uint64_t value)
{
    std::string digits = std::to_string(value);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out += ',';
        }
        out += digits[i];
    }
    return out;
}

std::string TenthsText(uint64_t tenths)
{
    return GroupedNumber(tenths / 10) + "." + std::to_string(tenths % 10);
}

namespace {

// Whether `path` leads to the distribution's own copy of the font, which this
// build was made from (QUORVEL_SYSTEM_FONT; none on Windows).
bool IsSystemFont(const std::string& path)
{
#ifdef QUORVEL_SYSTEM_FONT
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(path, error);
    return !error && real == std::filesystem::path(QUORVEL_SYSTEM_FONT);
#else
    (void)path;
    return false;
#endif
}

}  // namespace

std::string ShortNumber(uint64_t value)
{
    constexpr const char* kUnits[] = {" M", " G", " T", " P", " E"};
    uint64_t unit = 1000000;
    for (const char* suffix : kUnits) {
        // As many decimals as leave three significant figures.
        uint64_t scale = 100;
        for (int decimals = 2; decimals >= 0; --decimals, scale /= 10) {
            const uint64_t step = unit / scale;
            const uint64_t steps = value / step + (value % step >= step / 2 ? 1 : 0);
            if (steps < 1000 || (decimals == 0 && unit == 1000000000000000000ull)) {
                std::string text = std::to_string(steps / scale);
                if (decimals > 0) {
                    const std::string fraction = std::to_string(steps % scale + scale);
                    text += "." + fraction.substr(1);
                }
                return text + suffix;
            }
        }
        if (unit < 1000000000000000000ull) {
            unit *= 1000;
        }
    }
    return GroupedNumber(value);  // not reached: the last unit takes any value
}

bool StatsOverlay::LoadFont(const std::string& directory)
{
    cached_ = false;
    const std::string path = JoinPath(directory, kStatsFontFileName);
    if (font_.Load(path)) {
        return true;
    }
    // A later release of the system's font than the one built with: still
    // the distribution's, so it is trusted, and the panel is drawn with it.
    return IsSystemFont(path) && font_.LoadSystemFont(path);
}

bool StatsOverlay::MakeLayout(int32_t frameWidth, int32_t frameHeight, Layout& layout)
{
    if (!Ready() || frameWidth <= 0 || frameHeight <= 0) {
        return false;
    }
    // Worked out once per frame size: trying sizes changes the font's size,
    // which drops the glyphs it keeps.
    if (cached_ && frameWidth == cachedWidth_ && frameHeight == cachedHeight_) {
        if (cachedFits_) {
            font_.SetPixelHeight(cachedLayout_.px);
            layout = cachedLayout_;
        }
        return cachedFits_;
    }
    cached_ = true;
    cachedWidth_ = frameWidth;
    cachedHeight_ = frameHeight;
    cachedFits_ = false;
    for (int px = std::max(11, frameHeight / 54); px >= 7; --px) {
        font_.SetPixelHeight(px);
        Layout l;
        l.px = px;
        l.pad = std::max(4, px * 3 / 5);
        l.line = (px * 14 + 9) / 10;
        for (const char* label : kLabels) {
            l.labelWidth = std::max(l.labelWidth, font_.TextWidth(label));
        }
        l.columnWidth = l.labelWidth + px / 2 + font_.TextWidth(kWidestValue);
        l.gap = px;
        l.sparkHeight = px * 5 / 2;
        const int margin = px;
        const int width = 2 * l.columnWidth + l.gap + 2 * l.pad;
        const int height = 2 * l.pad + 4 * l.line + px / 2 + l.sparkHeight;
        if (width + 2 * margin <= frameWidth && height + 2 * margin <= frameHeight) {
            l.panel = Rect{margin, margin, margin + width, margin + height};
            layout = l;
            cachedLayout_ = l;
            cachedFits_ = true;
            return true;
        }
    }
    return false;
}

void StatsOverlay::Content(const StatsHistory& history, std::vector<int64_t>& out)
{
    out.clear();
    out.push_back(history.Bugs());
    out.push_back(history.Plants());
    out.push_back(static_cast<int64_t>(history.BirthsLastMinute()));
    out.push_back(static_cast<int64_t>(history.DeathsLastMinute()));
    out.push_back(static_cast<int64_t>(history.FramesPerSecondTenths()));
    out.push_back(static_cast<int64_t>(history.StepsPerSecondTenths()));
    out.push_back(static_cast<int64_t>(history.age));
    out.push_back(history.SampleCount());
    for (int i = 0; i < history.SampleCount(); ++i) {
        out.push_back(history.BugSample(i));
        out.push_back(history.PlantSample(i));
    }
}

Rect StatsOverlay::PanelRect(int32_t frameWidth, int32_t frameHeight)
{
    Layout layout;
    return MakeLayout(frameWidth, frameHeight, layout) ? layout.panel : Rect{};
}

bool StatsOverlay::Draw(BlendTarget& target, const StatsHistory& history)
{
    return DrawPanel(target, target.width, target.height, history);
}

bool StatsOverlay::DrawPanel(BlendTarget& target, int32_t frameWidth, int32_t frameHeight,
                             const StatsHistory& history)
{
    Layout l;
    if (!target.Usable() || !MakeLayout(frameWidth, frameHeight, l)) {
        return false;
    }
    const Rect& p = l.panel;
    target.clipLeft = p.left;
    target.clipTop = p.top;
    target.clipRight = p.right;
    target.clipBottom = p.bottom;
    RoundedPanel(target, p, std::max(2, l.px / 2), kPanel, kPanelAlpha);

    const int left = p.left + l.pad;
    const int right = p.right - l.pad;
    const int second = left + l.columnWidth + l.gap;
    const int ascent = font_.Ascent();
    auto baseline = [&](int row) { return p.top + l.pad + row * l.line + (l.line - l.px) / 2 + ascent; };
    auto cell = [&](int x, int row, const char* label, const std::string& value, Rgb colour) {
        font_.Draw(target, x, baseline(row), label, kLabel);
        font_.Draw(target, x + l.columnWidth - font_.TextWidth(value), baseline(row), value, colour);
    };
    // A column is as wide as its widest label and kWidestValue: a number
    // whose digits do not fit is shortened, so it never runs into its label.
    const int room = font_.TextWidth(kWidestValue);
    auto count = [&](uint64_t value) {
        std::string text = GroupedNumber(value);
        return font_.TextWidth(text) <= room ? text : ShortNumber(value);
    };
    auto rate = [&](uint64_t tenths) {
        std::string text = TenthsText(tenths);
        return font_.TextWidth(text) <= room ? text : count(tenths / 10);
    };
    cell(left, 0, "Bugs", count(static_cast<uint64_t>(std::max(0, history.Bugs()))), kBugs);
    cell(second, 0, "Plants", count(static_cast<uint64_t>(std::max(0, history.Plants()))), kPlants);
    cell(left, 1, "Births/min", count(history.BirthsLastMinute()), kValue);
    cell(second, 1, "Deaths/min", count(history.DeathsLastMinute()), kValue);
    cell(left, 2, "Frames/s", rate(history.FramesPerSecondTenths()), kValue);
    cell(second, 2, "Steps/s", rate(history.StepsPerSecondTenths()), kValue);
    {
        const char* unit = " ticks";
        // The age has the whole line but for its label and unit.
        const int ageRoom = right - left - font_.TextWidth("World age") - l.px / 2 -
                            font_.TextWidth(unit);
        std::string age = GroupedNumber(history.age);
        if (font_.TextWidth(age) > ageRoom) {
            age = ShortNumber(history.age);
        }
        font_.Draw(target, left, baseline(3), "World age", kLabel);
        const int x = right - font_.TextWidth(unit) - font_.TextWidth(age);
        font_.Draw(target, font_.Draw(target, x, baseline(3), age, kValue), baseline(3), unit, kLabel);
    }

    const int sparkTop = p.top + l.pad + 4 * l.line + l.px / 2;
    const Rect spark{left, sparkTop, right, sparkTop + l.sparkHeight};
    target.BlendRect(spark.left, spark.top, spark.right, spark.bottom, kSparkBack, kSparkBackAlpha);
    const int width = spark.right - spark.left;
    for (int minute = 1; minute < StatsHistory::kSampleSeconds / 60; ++minute) {
        const int x = spark.left + minute * 60 * width / StatsHistory::kSampleSeconds;
        target.BlendRect(x, spark.top, x + 1, spark.bottom, kGrid, kGridAlpha);
    }
    const int thickness = std::max(1, l.px / 10);
    Series(target, spark, history, false, thickness);
    Series(target, spark, history, true, thickness);
    return true;
}

bool StatsOverlay::Draw(ZOvo& output, const Rect& area, const StatsHistory& history)
{
    if (!Ready()) {
        return false;
    }
    if (!output.Access()) {
        if (output.state == ZOvo::Created) {
            output.EndAccess();  // a refused session on a created surface was still counted
        }
        return false;
    }
    BlendTarget target;
    target.bits = output.GetPtr();
    target.pitch = output.GetPitch();
    target.width = output.GetWidth();
    const int32_t storedHeight = output.GetHeight();
    target.bottomUp = storedHeight > 0;
    target.height = storedHeight < 0 ? -storedHeight : storedHeight;
    target.bytesPerPixel = (output.GetBitDepth() + 1) / 8;
    // The panel is laid out for the drawing area, which starts at the
    // surface's top left corner and never reaches past it.
    const int32_t frameWidth = std::min(target.width, area.right);
    const int32_t frameHeight = std::min(target.height, area.bottom);
    const bool drawn = area.left == 0 && area.top == 0 &&
                       DrawPanel(target, frameWidth, frameHeight, history);
    output.EndAccess();
    return drawn;
}

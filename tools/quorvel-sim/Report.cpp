/*
 * Condenses a simulation run into a bounded number of buckets and turns them into one
 * self-contained HTML page with inline SVG charts. A ReportSeries is made from the world before
 * the run and then sampled after each tick. ReportPage reads its buckets afterwards, together with
 * the final world. ComparePage does the same for the buckets of several recorded runs, laid on one
 * shared time axis. Both fill ChartSpec values, which Chart turns into markup with axes from
 * MakeAxis, and WriteReport puts the finished string on disk.
 */
#include "Report.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "files/FileAccess.h"
#include "lab/StatsTable.h"
#include "settings/Settings.h"

// --- Series ----------------------------------------------------------------------

ReportSeries::ReportSeries(const World& start, uint64_t ticks, size_t maxPoints)
    : startAge_(start.age), startStats_(start.stats), last_(start.stats)
{
    // Zero points would make the divisions below fail, so such a request gets a single bucket.
    if (maxPoints == 0) {
        maxPoints = 1;
    }
    // Rounded up, so that the whole run fits into maxPoints buckets: 1000 ticks in 300 points give
    // 3 + 1 = 4 ticks per bucket, hence 250 buckets. Adding the remainder test instead of
    // maxPoints - 1 to the dividend keeps huge tick counts from overflowing.
    ticksPerBucket_ = ticks / maxPoints + (ticks % maxPoints != 0 ? 1 : 0);
    // A run of 0 ticks gives 0 here, and Sample divides by this value.
    if (ticksPerBucket_ == 0) {
        ticksPerBucket_ = 1;
    }
    // The minimum is taken in 64 bits; it is no larger than maxPoints, so the cast back to size_t
    // loses nothing.
    buckets_.reserve(static_cast<size_t>(std::min<uint64_t>(ticks, maxPoints)));
}

// Call once after every tick, in order, with the world given to the constructor. The tick's place
// in the run comes from the world's age alone, which has to be past the start age already, or the
// unsigned subtraction below wraps.
void ReportSeries::Sample(const World& world)
{
    const uint64_t tickInRun = world.age - startAge_;  // 1 for the first tick
    // With 4 ticks per bucket, tick 4 gives 3 / 4 = 0 and stays in the first bucket, while tick 5
    // gives 4 / 4 = 1 and opens the second. A call opens at most one bucket, so ages must not be
    // skipped.
    if (buckets_.empty() || (tickInRun - 1) / ticksPerBucket_ >= buckets_.size()) {
        ReportBucket fresh;
        fresh.firstTick = world.age;
        // Least and greatest start from the current count; starting from 0 would hold the least at
        // 0 for good.
        fresh.bugsMin = fresh.bugsMax = world.BugCount();
        fresh.plantsMin = fresh.plantsMax = world.PlantCount();
        buckets_.push_back(fresh);
    }
    ReportBucket& b = buckets_.back();
    b.lastTick = world.age;
    ++b.ticks;
    b.bugsMin = std::min(b.bugsMin, world.BugCount());
    b.bugsMax = std::max(b.bugsMax, world.BugCount());
    b.bugsSum += world.BugCount();
    b.plantsMin = std::min(b.plantsMin, world.PlantCount());
    b.plantsMax = std::max(b.plantsMax, world.PlantCount());
    b.plantsSum += world.PlantCount();
    // The world's counters are running totals, so a bucket gets the difference to the previous
    // sample. last_ begins as the stats at the start, which keeps events from before the run out
    // of the first bucket.
    const WorldStats& now = world.stats;
    b.births += now.births - last_.births;
    b.deathsExhaustion += now.deathsExhaustion - last_.deathsExhaustion;
    b.deathsAge += now.deathsAge - last_.deathsAge;
    b.plantsEaten += now.plantsEaten - last_.plantsEaten;
    b.bugsRefilled += now.bugsRefilled - last_.bugsRefilled;
    b.plantsRefilled += now.plantsRefilled - last_.plantsRefilled;
    // Has to happen before the early return below, or the events of a tick without bugs would be
    // added again by the next sample.
    last_ = now;

    const PopulationMeasure m = MeasurePopulation(world, true);
    // With no bugs there is no mean energy or gene to add. The sums and energyTicks stay
    // untouched, so later averages divide by just the ticks that had bugs.
    if (m.bugs == 0) {
        return;
    }
    // energyTicks, not ticks, marks the first measured tick: a bucket may begin with ticks in
    // which no bug was alive.
    if (b.energyTicks == 0) {
        b.energyMin = b.energyMax = m.energy;
    }
    b.energyMin = std::min(b.energyMin, m.energy);
    b.energyMax = std::max(b.energyMax, m.energy);
    b.energySum += m.energy;
    // These are sums of per-tick figures, which the page divides by energyTicks. Each tick
    // therefore weighs the same, however many bugs lived in it.
    for (int g = 0; g < Genome::kGeneCount; ++g) {
        b.geneSum[g] += m.genes[g];
        b.geneSpreadSum[g] += m.spread[g];
    }
    ++b.energyTicks;
}

// --- Page ------------------------------------------------------------------------

namespace {

// Stands for "no value" in a chart's lists: Chart breaks the line and the band wherever a number
// is not finite.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// `format` must hold exactly one conversion, and that for a double. The result is cut after 63
// characters.
std::string Format(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Enough for element text and for attributes in double quotes. An apostrophe passes unchanged, so
// the result does not belong in a single-quoted attribute. Text that is escaped already must not
// come here again, as its ampersands would be replaced a second time.
std::string Escape(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// 1234567 as "1,234,567".
std::string Grouped(uint64_t value)
{
    std::string digits = std::to_string(value);
    std::string out;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        out += digits[i];
        // A comma follows a digit when the number of digits to its right is a multiple of three.
        // For 1234567 that holds at i = 0 (6 left) and i = 3 (3 left); the second test keeps one
        // from following the last digit.
        if ((n - 1 - i) % 3 == 0 && i + 1 < n) {
            out += ',';
        }
    }
    return out;
}

// The step of 1, 2 or 5 times a power of ten nearest above `raw` (finite and
// positive); `raw` itself where that power is out of a double's reach.
double NiceOf(double raw)
{
    // Written as a negated comparison so that NaN lands here too. Tiny positive numbers become
    // their own step; zero, negatives, NaN and infinity give 1, so that callers get a step they
    // can divide by.
    if (!(raw > 1e-300) || !std::isfinite(raw)) {
        return raw > 0.0 && std::isfinite(raw) ? raw : 1.0;
    }
    // For 37 the power is 10 and f is 3.7, which goes up to 5, so the step is 50.
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / power;
    const double nice = (f <= 1.0 ? 1.0 : f <= 2.0 ? 2.0 : f <= 5.0 ? 5.0 : 10.0) * power;
    // Near the top of the range the rounding up can overflow: 1.5e308 would become 2e308, which is
    // infinite, so raw itself is returned.
    return std::isfinite(nice) && nice > 0.0 ? nice : raw;
}

// A nice step that cuts `span` into about `parts` pieces.
double NiceStep(double span, int parts)
{
    // NiceOf rounds up, so the pieces tend to be fewer than asked for: a span of 1000 in 8 parts
    // gives 125, then 200, which is five pieces.
    return NiceOf(span / parts);
}

// "1.5e291" rather than "1.5e+291", "2e-6" rather than "2e-06".
std::string Scientific(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*e", decimals, value);
    std::string out = text;
    const size_t e = out.find('e');
    // Infinity and NaN print without an exponent and are returned as they are.
    if (e == std::string::npos) {
        return out;
    }
    std::string mantissa = out.substr(0, e);
    std::string exponent = out.substr(e + 1);
    const bool negative = !exponent.empty() && exponent[0] == '-';
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
        exponent.erase(0, 1);
    }
    // One digit is always left, so "00" becomes "0" and the test below can drop the exponent
    // altogether: 1.5e+00 reads "1.5".
    while (exponent.size() > 1 && exponent[0] == '0') {
        exponent.erase(0, 1);
    }
    if (exponent == "0") {
        return mantissa;
    }
    return mantissa + "e" + (negative ? "-" : "") + exponent;
}

}  // namespace

// Picks a nice step and moves both ends outwards to multiples of it. For 3 to 47 from zero in 5
// parts, lo becomes 0, the raw step 9.4 becomes 10, and the axis runs from 0 to 50 with a count of
// 6 lines. Expects lo <= hi, both finite, and parts above zero.
Axis MakeAxis(double lo, double hi, bool fromZero, int parts)
{
    Axis a;
    if (fromZero && lo > 0.0) {
        lo = 0.0;
    }
    if (fromZero && hi < 0.0) {
        hi = 0.0;
    }
    // A constant series gets a little room about its value.
    const double scale = std::max(std::fabs(lo), std::fabs(hi));
    // Measured against the size of the values, so that mere rounding noise about a constant is not
    // blown up to fill the chart. A constant 40 that need not start at zero gets a pad of 2 and
    // runs from 38 to 42 before rounding.
    if (!(hi - lo > scale * 1e-12)) {
        const double pad = scale > 0.0 ? scale * 0.05 : 1.0;
        hi += pad;
        // With fromZero, a range without width can only be all zeros by now, and its lower end
        // stays at 0 while the upper becomes 1.
        if (!fromZero || lo < 0.0) {
            lo -= pad;
        }
    }
    // Halves, so that the span of -1e308 to 1e308 does not overflow.
    const double halfSpan = hi * 0.5 - lo * 0.5;
    // The doubling comes after the division, so the full span is never formed and cannot overflow.
    a.step = NiceOf(halfSpan / parts * 2.0);
    const double down = std::floor(lo / a.step) * a.step;
    const double up = std::ceil(hi / a.step) * a.step;
    // Rounding outwards can pass the largest double. The end then stays at the value itself, off
    // the multiples of the step.
    a.lo = std::isfinite(down) ? down : lo;
    a.hi = std::isfinite(up) ? up : hi;
    // The first multiple of the step at or above the lower end. It equals a.lo unless that end was
    // kept unrounded above.
    a.first = std::ceil(a.lo / a.step) * a.step;
    if (!std::isfinite(a.first)) {
        a.first = a.lo;
    }
    // The 1e-9 makes up for rounding in the quotient: 4.9999999999 still counts as 5, so the top
    // line is not lost.
    const double count = std::floor((a.hi * 0.5 - a.first * 0.5) / (a.step * 0.5) + 1e-9) + 1.0;
    // The count is held down while it is still a double, because converting one too large for an
    // int is undefined.
    a.lines = count >= 1.0 ? static_cast<int>(std::min<double>(count, kMaxAxisLines)) : 1;
    a.magnitude = std::max(std::fabs(a.lo), std::fabs(a.hi));
    return a;
}

// An axis label that reads the same way for every line of the axis: plain
// numbers with as many decimals as the step needs, thousands as "k" in the
// thousands, and powers of ten beyond a million or below a thousandth.
std::string AxisLabel(double value, const Axis& axis)
{
    // Rounding can leave the line at zero a tiny fraction of a step away, which would otherwise
    // print as something like "-0.0" or "1e-17".
    if (std::fabs(value) < axis.step * 1e-9) {
        return "0";
    }
    const double a = axis.magnitude;
    if (a >= 1e6 || a < 1e-3) {
        // As many decimals as there are powers of ten between the largest value and the step, so
        // that neighbouring labels differ. With a magnitude of 3e6 and a step of 5e5 that is 6 - 5
        // = 1, and the line at 2500000 reads "2.5e6".
        const int decimals = static_cast<int>(
            std::clamp(std::floor(std::log10(a)) - std::floor(std::log10(axis.step)), 0.0, 15.0));
        return Scientific(value, decimals);
    }
    if (axis.step >= 1.0) {
        // A step of 5000 on an axis up to 20000 gives 0 decimals and labels such as "5k" and
        // "15k". Below a magnitude of 1e4 the numbers are short enough to be written out.
        if (axis.step >= 1e3 && a >= 1e4) {
            const int decimals = static_cast<int>(std::clamp(3.0 - std::floor(std::log10(axis.step)), 0.0, 3.0));
            return Format(("%." + std::to_string(decimals) + "f").c_str(), value / 1e3) + "k";
        }
        return Format("%.0f", value);
    }
    // A step of 0.05 has -log10 of about 1.3 and gets 2 decimals. The 1e-9 keeps a step of 0.1 at
    // one decimal if its logarithm comes out a hair above 1.
    const int decimals = std::min(12, static_cast<int>(std::ceil(-std::log10(axis.step) - 1e-9)));
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A label of the time axis, a world age: whole numbers, and once the step
// is that large thousands as "k", millions as "M" and thousands of millions
// as "G", with the decimals the step needs.
std::string AgeLabel(uint64_t age, double step)
{
    // `fromStep` is the least step at which the unit is used. For "G" and "M" it is a tenth of the
    // unit, so that labels may carry a decimal; "k" waits for steps of whole thousands.
    struct Unit {
        double size;
        double fromStep;
        const char* suffix;
    };
    static const Unit kUnits[] = {{1e9, 1e8, "G"}, {1e6, 1e5, "M"}, {1e3, 1e3, "k"}};
    // Largest unit first, and both the step and the age have to be big enough. At a step of
    // 500000, age 1500000 becomes "1.5M", 2000000 becomes "2M" and 500000 falls through to "500k".
    for (const Unit& unit : kUnits) {
        if (step >= unit.fromStep && static_cast<double>(age) >= unit.size) {
            const int decimals =
                static_cast<int>(std::clamp(std::log10(unit.size) - std::floor(std::log10(step)), 0.0, 3.0));
            std::string text =
                Format(("%." + std::to_string(decimals) + "f").c_str(), static_cast<double>(age) / unit.size);
            // Zeros are cut only behind a decimal point; without this test "20" would shrink to
            // "2".
            if (text.find('.') != std::string::npos) {
                while (text.back() == '0') {
                    text.pop_back();
                }
                if (text.back() == '.') {
                    text.pop_back();
                }
            }
            return text + unit.suffix;
        }
    }
    return std::to_string(age);
}

namespace {

// The values below are built with positional braces that list all eight members, so a member that
// is added or moved changes what those braces mean.
struct Series {
    std::string name;
    std::string colour;
    std::vector<double> y;   // one per point; NaN where there is no value
    std::vector<double> lo;  // optional band, same length
    std::vector<double> hi;
    // Points that have no value (no bugs alive), as opposed to a value that
    // is not a finite number; empty when every point has one.
    std::vector<bool> missing;
    // The series' own points on the time axis (ticks after the axis start)
    // and their world ages, where it does not use the chart's.
    std::vector<double> x;
    // Goes with `x`: Chart takes the ages from here as soon as `x` is not empty, so the two must
    // be filled together.
    std::vector<uint64_t> age;
};

// A thin vertical line at a point, with its own title (a refill).
struct Mark {
    // In ticks after the axis start, on the same scale as the points' own places.
    double x = 0.0;
    std::string colour;
    std::string title;
};

// Everything Chart needs to draw one chart. Titles, units and names are escaped there, but colours
// go into the markup as they stand and have to be valid attribute text.
struct ChartSpec {
    std::string title;
    std::string unit;    // beside the title
    std::string yTitle;  // along the value axis
    int width = 900;
    int height = 240;
    bool small = false;      // a small multiple: fewer labels, no legend
    bool fromZero = true;    // the value axis starts at 0
    // The time axis: each point's place as ticks after `startAge` (so that
    // the positions stay exact however old the world), and its world age.
    uint64_t startAge = 0;
    // Chart divides by this to place points and uses 1 instead if it is not above zero.
    double span = 1.0;       // ticks from the start to the end of the axis
    std::vector<double> x;
    std::vector<uint64_t> age;
    std::vector<Series> series;
    std::vector<Mark> marks;
};

class Svg {
public:
    void Add(const std::string& text) { out_ += text; }
    std::string& Text() { return out_; }

private:
    std::string out_;
};

// A line chart as one <svg> element: grid, axes with titles, optional bands,
// one path per series (broken where a value is missing), marks, and a note
// when values that are not finite numbers were left out.
std::string Chart(const ChartSpec& c)
{
    // The margins hold the value labels on the left, the title and legend on top, and the ages
    // with their axis title below. A full chart of 900 by 240 is left with a plot of 808 by 166
    // pixels.
    const double left = c.small ? 50 : 76;
    const double right = c.small ? 10 : 16;
    const double top = c.small ? 22 : 34;
    const double bottom = c.small ? 30 : 40;
    const double plotW = c.width - left - right;
    const double plotH = c.height - top - bottom;

    // An inverted range: the first finite value sets both ends, and lo <= hi afterwards tells
    // whether there was one at all.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    size_t notFinite = 0;
    size_t points = 0;
    uint64_t firstNotFinite = 0;
    for (const Series& s : c.series) {
        // The ages have to come from the same place as the points, or the note about left-out
        // values would name a wrong age.
        const std::vector<uint64_t>& ages = s.x.empty() ? c.age : s.age;
        for (size_t k = 0; k < s.y.size(); ++k) {
            // A point marked missing counts neither as a point nor as a bad number, so a stretch
            // without bugs causes no note below the chart.
            const bool missing = k < s.missing.size() && s.missing[k];
            if (missing) {
                continue;
            }
            ++points;
            if (!std::isfinite(s.y[k])) {
                const uint64_t at = k < ages.size() ? ages[k] : 0;
                // The least age is searched for rather than taken from the first hit, since series
                // with points of their own may begin at different ages.
                if (notFinite == 0 || at < firstNotFinite) {
                    firstNotFinite = at;
                }
                ++notFinite;
            }
        }
        // The band's edges widen the scale as well, otherwise the shading could leave the frame.
        for (const std::vector<double>* values : {&s.y, &s.lo, &s.hi}) {
            for (const double v : *values) {
                if (std::isfinite(v)) {
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
            }
        }
    }
    const bool any = lo <= hi;
    // With nothing finite to show, a range of 0 to 1 still gives axes that can be drawn beneath
    // the "no values" text.
    if (!any) {
        lo = 0.0;
        hi = 1.0;
    }
    const Axis yAxis = MakeAxis(lo, hi, c.fromZero, c.small ? 3 : 5);
    const double span = c.span > 0.0 ? c.span : 1.0;

    auto X = [&](double x) { return left + x / span * plotW; };
    // In halves, for ranges as wide as a double allows.
    auto Y = [&](double y) {
        // SVG counts y downwards, so the scale is flipped: yAxis.hi lands on `top` and yAxis.lo on
        // `top + plotH`.
        return top + (yAxis.hi * 0.5 - y * 0.5) / (yAxis.hi * 0.5 - yAxis.lo * 0.5) * plotH;
    };
    // A tenth of a pixel is fine enough for the eye and keeps the many coordinates short.
    auto P = [](double v) { return Format("%.1f", v); };

    Svg svg;
    svg.Add("<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart" +
            std::string(c.small ? " small" : "") + "\" width=\"" + std::to_string(c.width) +
            "\" height=\"" + std::to_string(c.height) + "\" viewBox=\"0 0 " +
            std::to_string(c.width) + " " + std::to_string(c.height) + "\" role=\"img\">");
    svg.Add("<title>" + Escape(c.title) + "</title>");
    svg.Add("<text class=\"title\" x=\"" + P(c.small ? 4 : left) + "\" y=\"" + P(c.small ? 14 : 20) + "\">" +
            Escape(c.title) + (c.unit.empty() ? "" : " <tspan class=\"unit\">" + Escape(c.unit) + "</tspan>") +
            "</text>");

    // Value grid and labels.
    for (int i = 0; i < yAxis.lines; ++i) {
        const double v = yAxis.Value(i);
        const double y = Y(v);
        svg.Add("<line class=\"grid\" x1=\"" + P(left) + "\" x2=\"" + P(left + plotW) + "\" y1=\"" +
                P(y) + "\" y2=\"" + P(y) + "\"/>");
        // SVG places text by its baseline; four pixels down put the middle of the digits about
        // level with the grid line.
        svg.Add("<text class=\"ylabel\" x=\"" + P(left - 5) + "\" y=\"" + P(y + 4) + "\">" +
                AxisLabel(v, yAxis) + "</text>");
    }
    if (!c.yTitle.empty()) {
        const double x = c.small ? 9 : 14;
        const double y = top + plotH / 2;
        // The transforms apply from right to left: the text is turned about its own origin first
        // and then moved into place.
        svg.Add("<text class=\"axis ytitle\" transform=\"translate(" + P(x) + " " + P(y) +
                ") rotate(-90)\">" + Escape(c.yTitle) + "</text>");
    }

    // Time axis: ticks of the world's age, counted from the start of the
    // axis. Ages far beyond the run's length are shown as ticks after the
    // start, which the axis title names.
    const double xStep = std::max(1.0, NiceStep(span, c.small ? 4 : 8));
    // Applies when the start age is at least 1e9 and more than 10000 times the span, where full
    // ages would be long and differ only near their end. A start of 5000000000 with a span of
    // 100000 gives steps of 20000 and labels such as "+20k".
    const bool relative = c.startAge > 0 && static_cast<double>(c.startAge) > span * 1e4 &&
                          static_cast<double>(c.startAge) >= 1e9;
    const int xLines = static_cast<int>(std::min<double>(std::floor(span / xStep + 1e-9) + 1.0, kMaxAxisLines));
    for (int i = 0; i < xLines; ++i) {
        const double v = xStep * i;
        const double x = X(v);
        // The step is a whole number, so the cast drops no fraction.
        const uint64_t offset = static_cast<uint64_t>(v);
        svg.Add("<line class=\"tick\" x1=\"" + P(x) + "\" x2=\"" + P(x) + "\" y1=\"" +
                P(top + plotH) + "\" y2=\"" + P(top + plotH + 4) + "\"/>");
        svg.Add("<text class=\"xlabel\" x=\"" + P(x) + "\" y=\"" + P(top + plotH + 15) + "\">" +
                (relative ? "+" + AgeLabel(offset, xStep) : AgeLabel(c.startAge + offset, xStep)) + "</text>");
    }
    svg.Add("<rect class=\"frame\" x=\"" + P(left) + "\" y=\"" + P(top) + "\" width=\"" + P(plotW) +
            "\" height=\"" + P(plotH) + "\"/>");
    const std::string xTitle = relative ? "ticks after world age " + Grouped(c.startAge) : "world age (ticks)";
    svg.Add("<text class=\"axis\" x=\"" + P(left + plotW) + "\" y=\"" + P(c.height - 4) +
            "\" text-anchor=\"end\">" + Escape(xTitle) + "</text>");

    for (const Series& s : c.series) {
        // A series with points of its own overrides the chart's shared ones; the comparison page
        // relies on this.
        const std::vector<double>& xs = s.x.empty() ? c.x : s.x;
        const size_t n = xs.size();
        // The band: the upper edge left to right, the lower right to left,
        // one polygon per unbroken stretch.
        if (s.lo.size() == n && s.hi.size() == n) {
            size_t i = 0;
            while (i < n) {
                while (i < n && !(std::isfinite(s.lo[i]) && std::isfinite(s.hi[i]))) {
                    ++i;
                }
                size_t j = i;
                while (j < n && std::isfinite(s.lo[j]) && std::isfinite(s.hi[j])) {
                    ++j;
                }
                if (j > i) {
                    std::string points;
                    for (size_t k = i; k < j; ++k) {
                        points += P(X(xs[k])) + "," + P(Y(s.hi[k])) + " ";
                    }
                    // The test looks at k before it is decremented, so the loop runs from j - 1
                    // down to i and ends properly even when i is 0.
                    for (size_t k = j; k-- > i;) {
                        points += P(X(xs[k])) + "," + P(Y(s.lo[k])) + " ";
                    }
                    svg.Add("<polygon class=\"band\" fill=\"" + s.colour + "\" points=\"" + points +
                            "\"/>");
                }
                // j stands at the end or at a point without a finite band, which the skipping loop
                // above passes over, so the outer loop always moves on.
                i = j;
            }
        }
        // Later elements are painted over earlier ones, so the line is written after its band to
        // stay visible on top of it.
        std::string d;
        bool pen = false;
        size_t drawn = 0;
        for (size_t k = 0; k < n && k < s.y.size(); ++k) {
            // Lifting the pen makes the next finite point start with "M" instead of "L", which
            // leaves a gap rather than a line across the missing stretch.
            if (!std::isfinite(s.y[k])) {
                pen = false;
                continue;
            }
            d += pen ? 'L' : 'M';
            d += P(X(xs[k]));
            d += ' ';
            d += P(Y(s.y[k]));
            pen = true;
            ++drawn;
        }
        // A single point still shows as a dot: a zero-length round-capped line.
        if (drawn == 1) {
            d += "h0.01";
        }
        svg.Add("<path class=\"line\" stroke=\"" + s.colour + "\" d=\"" + d + "\"><title>" +
                Escape(s.name) + "</title></path>");
    }
    for (const Mark& m : c.marks) {
        const double x = X(m.x);
        svg.Add("<line class=\"mark\" stroke=\"" + m.colour + "\" x1=\"" + P(x) + "\" x2=\"" + P(x) +
                "\" y1=\"" + P(top) + "\" y2=\"" + P(top + plotH) + "\"><title>" + Escape(m.title) +
                "</title></line>");
    }
    if (!any) {
        svg.Add("<text class=\"empty\" x=\"" + P(left + plotW / 2) + "\" y=\"" +
                P(top + plotH / 2) + "\">no values</text>");
    }
    // A lone series without marks needs no legend, as the chart's title already says what it
    // shows.
    if (!c.small && (c.series.size() > 1 || !c.marks.empty())) {
        double x = left + plotW;
        auto Legend = [&](const std::string& name, const std::string& colour, bool dashed) {
            // The text width is only estimated: 26 pixels for the key and gaps, plus 7 per byte of
            // the name, so "bugs" takes 54.
            const double w = 26 + 7.0 * static_cast<double>(name.size());
            x -= w;
            svg.Add((dashed ? "<rect class=\"markkey\" x=\"" + P(x + 6) + "\" y=\"" + P(top - 20) +
                                  "\" width=\"2\" height=\"12\" fill=\"" + colour + "\"/>"
                            : "<rect x=\"" + P(x) + "\" y=\"" + P(top - 16) +
                                  "\" width=\"14\" height=\"4\" fill=\"" + colour + "\"/>") +
                    "<text class=\"legend\" x=\"" + P(x + 18) + "\" y=\"" + P(top - 11) + "\">" +
                    Escape(name) + "</text>");
        };
        // Entries are placed from the right edge leftwards. The refill key comes first and so ends
        // up rightmost, and the series run backwards below so that they read in their own order
        // from left to right.
        if (!c.marks.empty()) {
            Legend("refill", "#555c63", true);
        }
        for (size_t k = c.series.size(); k-- > 0;) {
            Legend(c.series[k].name, c.series[k].colour, false);
        }
    }
    svg.Add("</svg>");
    std::string out = svg.Text();
    // The note is an HTML paragraph after the closing svg tag, so the result may be two elements
    // and belongs inside a container.
    if (notFinite > 0) {
        out += c.small ? "<p class=\"note\">" + Grouped(notFinite) + " of " + Grouped(points) +
                             " points not finite (from age " + Grouped(firstNotFinite) + "), left out</p>"
                       : "<p class=\"note\">" + Grouped(notFinite) + " of " + Grouped(points) +
                             " points were not finite numbers (the first at world age " +
                             Grouped(firstNotFinite) + "); they are left out of the chart and its scale.</p>";
    }
    return out;
}

// Shared by both pages. The class names are the ones written into the markup by Chart and the page
// functions, so a rename has to be made in both places.
const char* const kStyle = R"(
body { font: 14px/1.4 sans-serif; color: #1d232b; background: #f6f7f4; margin: 24px auto; max-width: 960px; padding: 0 16px; }
h1 { font-size: 22px; margin: 0 0 4px; }
h2 { font-size: 17px; margin: 28px 0 8px; }
p.lead { color: #56606b; margin: 0 0 16px; }
table.facts { border-collapse: collapse; }
table.facts th { text-align: left; font-weight: normal; color: #56606b; padding: 2px 16px 2px 0; vertical-align: top; }
table.facts td { padding: 2px 12px 2px 0; font-variant-numeric: tabular-nums; }
table.facts td.provenance { font: 12px monospace; word-break: break-all; }
table.runs td:not(.provenance) { white-space: nowrap; }
.panel { background: #fff; border: 1px solid #dde1da; border-radius: 6px; padding: 8px; margin: 8px 0; }
svg.chart { display: block; max-width: 100%; height: auto; font: 11px sans-serif; }
svg.chart .title { font-size: 13px; font-weight: bold; fill: #1d232b; }
svg.chart.small .title { font-size: 10.5px; }
svg.chart .unit { font-weight: normal; fill: #56606b; }
svg.chart .grid { stroke: #e6e8e3; stroke-width: 1; }
svg.chart .tick { stroke: #8a929a; }
svg.chart .frame { fill: none; stroke: #b9bfb6; }
svg.chart .ylabel { fill: #56606b; text-anchor: end; }
svg.chart .xlabel { fill: #56606b; text-anchor: middle; }
svg.chart .axis, svg.chart .legend { fill: #56606b; }
svg.chart .ytitle { text-anchor: middle; }
svg.chart.small .axis { font-size: 9px; }
svg.chart .empty { fill: #8a929a; text-anchor: middle; }
svg.chart .line { fill: none; stroke-width: 1.6; stroke-linejoin: round; stroke-linecap: round; }
svg.chart.small .line { stroke-width: 1.3; }
svg.chart .band { opacity: 0.22; stroke: none; }
svg.chart .mark { stroke-width: 1; stroke-dasharray: 3 2; opacity: 0.8; }
p.note { color: #9a3b1f; font-size: 12px; margin: 2px 0 0; }
span.swatch { display: inline-block; width: 14px; height: 4px; vertical-align: middle; margin-right: 6px; }
.genes { display: grid; grid-template-columns: repeat(auto-fill, minmax(220px, 1fr)); gap: 6px; }
.events { display: grid; grid-template-columns: repeat(auto-fill, minmax(300px, 1fr)); gap: 6px; }
.genes .panel, .events .panel { margin: 0; padding: 4px; }
img.frame { display: block; max-width: 100%; height: auto; image-rendering: auto; border-radius: 4px; }
footer { color: #56606b; font-size: 12px; margin: 32px 0 8px; }
)";

// The name is escaped but the value goes in as it stands, so a caller has to escape any free text
// it passes as a value.
void Row(std::string& out, const std::string& name, const std::string& value)
{
    out += "<tr><th>" + Escape(name) + "</th><td>" + value + "</td></tr>\n";
}

// Six significant digits without trailing zeros, so 0.05 reads "0.05" and not "0.050000".
std::string Number(double value)
{
    return Format("%.6g", value);
}

// Leaves the body open; a page is complete only once kFooter has been added. The large reserve
// saves repeated copying while the charts are appended.
std::string PageStart(const std::string& title)
{
    std::string page;
    page.reserve(1 << 20);
    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    page += "<title>" + Escape(title) + "</title>\n<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n";
    page += "<h1>" + Escape(title) + "</h1>\n";
    return page;
}

// Closes the body and html elements that PageStart opened, so it has to be the last thing added,
// on early returns too.
const char* const kFooter =
    "<footer>Written by quorvel-sim. The charts are SVG drawn by the tool itself; the page "
    "has no scripts and loads nothing from elsewhere.</footer>\n</body>\n</html>\n";

// A small chart of one gene: its mean, and its spread shaded.
ChartSpec GeneChart(const ChartSpec& base, int gene)
{
    // Copying the base carries over the time axis, so all genes share it. The caller adds the
    // series. The value axis need not start at zero, which lets small shifts in a gene fill the
    // height.
    ChartSpec chart = base;
    chart.title = Genome::kGeneNames[gene];
    chart.yTitle = "gene value";
    chart.small = true;
    chart.width = 220;
    chart.height = 130;
    chart.fromZero = false;
    return chart;
}

}  // namespace

// Each three bytes become four digits of six bits, and "=" fills up the last group: the two bytes
// of "Ma" give "TWE=".
std::string Base64(const std::vector<uint8_t>& bytes)
{
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The exact final length: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Adding to i rather than subtracting from the size keeps the test right for fewer than two
    // bytes, where an unsigned subtraction would wrap.
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += kDigits[v & 63];
    }
    // One byte left fills two digits and two left fill three; with none left neither branch runs
    // and no padding is added.
    if (i + 1 == bytes.size()) {
        const uint32_t v = uint32_t{bytes[i]} << 16;
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8;
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// `series` must have been sampled over the run that ended in `world`, since the totals are the
// world's final stats less those at the start. run.settings is dereferenced and must not be null.
// With an empty framePng the page shows frameNote in place of the picture.
std::string ReportPage(const ReportRun& run, const ReportSeries& series, const World& world,
                       const std::vector<uint8_t>& framePng, const std::string& frameNote)
{
    const std::vector<ReportBucket>& buckets = series.Buckets();
    const uint64_t per = series.TicksPerBucket();

    ChartSpec base;
    base.startAge = series.StartAge();
    base.span = world.age > base.startAge ? static_cast<double>(world.age - base.startAge) : 1.0;
    // The start age is subtracted as an integer before the conversion to double, which keeps
    // places exact in very old worlds. A bucket over ticks 5 to 8 is drawn at 6.5.
    for (const ReportBucket& b : buckets) {
        // Each bucket is drawn at its middle tick, counted from the start.
        base.x.push_back((static_cast<double>(b.firstTick - base.startAge) +
                          static_cast<double>(b.lastTick - base.startAge)) * 0.5);
        base.age.push_back(b.firstTick);
    }
    // The bucket's mean, least and greatest value.
    auto Spread = [&](Series& s, auto mean, auto least, auto most) {
        // All three lists get one entry per bucket, as Chart draws a band only if both edges are
        // as long as the list of points.
        for (const ReportBucket& b : buckets) {
            s.y.push_back(mean(b));
            s.lo.push_back(least(b));
            s.hi.push_back(most(b));
        }
    };
    const std::string perText = per == 1 ? "one point per tick"
                                         : "one point per " + Grouped(per) + " ticks: mean, with least and greatest shaded";

    ChartSpec population = base;
    population.title = "Population";
    population.unit = "(" + perText + ")";
    population.yTitle = "bugs and plants";
    Series bugs{"bugs", "#c8553d", {}, {}, {}, {}, {}, {}};
    // Sample counts the tick that opens a bucket, so b.ticks is at least 1 in each of them.
    Spread(bugs, [](const ReportBucket& b) { return b.bugsSum / b.ticks; },
           [](const ReportBucket& b) { return double(b.bugsMin); },
           [](const ReportBucket& b) { return double(b.bugsMax); });
    Series plants{"plants", "#3f8f4f", {}, {}, {}, {}, {}, {}};
    Spread(plants, [](const ReportBucket& b) { return b.plantsSum / b.ticks; },
           [](const ReportBucket& b) { return double(b.plantsMin); },
           [](const ReportBucket& b) { return double(b.plantsMax); });
    // The series are copied here, so they have to be filled by this point. Their order is also the
    // order of painting and of the legend.
    population.series = {bugs, plants};
    // A bucket keeps only how many were refilled, not when, so the mark stands at the bucket's
    // middle and its title names the range of ages.
    for (size_t k = 0; k < buckets.size(); ++k) {
        const ReportBucket& b = buckets[k];
        if (b.bugsRefilled > 0) {
            population.marks.push_back({base.x[k], "#c8553d",
                                        Grouped(b.bugsRefilled) + " bugs refilled at world age " +
                                            Grouped(b.firstTick) + (b.ticks > 1 ? " to " + Grouped(b.lastTick) : "")});
        }
        if (b.plantsRefilled > 0) {
            population.marks.push_back({base.x[k], "#3f8f4f",
                                        Grouped(b.plantsRefilled) + " plants refilled at world age " +
                                            Grouped(b.firstTick) + (b.ticks > 1 ? " to " + Grouped(b.lastTick) : "")});
        }
    }

    // The events, each in a chart of its own scale.
    auto Rate = [&](const std::string& title, const std::string& colour, uint64_t ReportBucket::*field) {
        ChartSpec chart = base;
        chart.title = title;
        chart.unit = "per 1,000 ticks";
        chart.yTitle = "per 1,000 ticks";
        chart.small = true;
        chart.width = 440;
        chart.height = 150;
        Series s{title, colour, {}, {}, {}, {}, {}, {}};
        for (const ReportBucket& b : buckets) {
            // Dividing by the bucket's own ticks keeps the last point comparable even if its
            // bucket is not full: 3 births in 4 ticks read as 750.
            s.y.push_back(static_cast<double>(b.*field) * 1000.0 / b.ticks);
        }
        chart.series = {s};
        return chart;
    };
    // The page shows these charts in the order given here.
    const ChartSpec events[] = {Rate("Births", "#2f6db5", &ReportBucket::births),
                                Rate("Deaths of exhaustion", "#c8553d", &ReportBucket::deathsExhaustion),
                                Rate("Deaths of old age", "#8c6bb1", &ReportBucket::deathsAge),
                                Rate("Plants eaten", "#3f8f4f", &ReportBucket::plantsEaten),
                                Rate("Bugs refilled", "#b5762f", &ReportBucket::bugsRefilled),
                                Rate("Plants refilled", "#5f8f2f", &ReportBucket::plantsRefilled)};

    ChartSpec energy = base;
    energy.title = "Mean energy of the bugs";
    energy.unit = "(" + perText + ")";
    energy.yTitle = "energy";
    Series e{"mean energy", "#d08c1f", {}, {}, {}, {}, {}, {}};
    // The divisor is the number of ticks with bugs, which can be 0 for a whole bucket; NaN then
    // leaves a gap.
    Spread(e, [](const ReportBucket& b) { return b.energyTicks > 0 ? b.energySum / b.energyTicks : kNaN; },
           [](const ReportBucket& b) { return b.energyTicks > 0 ? b.energyMin : kNaN; },
           [](const ReportBucket& b) { return b.energyTicks > 0 ? b.energyMax : kNaN; });
    for (const ReportBucket& b : buckets) {
        // Tells Chart that the NaN of such a bucket means "no bugs" and not a calculation gone out
        // of range, so it is not reported in the note.
        e.missing.push_back(b.energyTicks == 0);
    }
    energy.series = {e};
    energy.fromZero = false;

    const Settings& s = *run.settings;
    std::string page = PageStart("Quorvel lab report");
    page += "<p class=\"lead\">";
    page += run.fromWorldFile ? "The world of " + Escape(run.worldFile) + ", taken up at age " +
                                    Grouped(series.StartAge())
                              : "A fresh world from seed " + std::to_string(run.seed);
    page += ", run for " + Grouped(run.ticks) + " ticks.</p>\n";

    page += "<h2>The run</h2>\n<div class=\"panel\"><table class=\"facts\">\n";
    if (run.fromWorldFile) {
        Row(page, "World file", Escape(run.worldFile));
        Row(page, "Age when loaded", Grouped(series.StartAge()) + " ticks");
    } else {
        Row(page, "Seed", std::to_string(run.seed));
    }
    Row(page, "Ticks run", Grouped(run.ticks));
    Row(page, "World age at the end", Grouped(world.age) + " ticks");
    auto Maximum = [](int32_t configured) {
        // The configured value is signed and may be negative, which Grouped cannot show, so it is
        // printed plainly. The value in force is added only where it differs.
        std::string text = std::to_string(configured);
        if (EffectiveMaximum(configured) != configured) {
            text += " (held to " + Grouped(static_cast<uint64_t>(EffectiveMaximum(configured))) + ")";
        }
        return text;
    };
    Row(page, "Maximum bugs", Maximum(s.maxBugs));
    Row(page, "Maximum plants", Maximum(s.maxPlants));
    Row(page, "Mutation rate", Number(s.mutationRate));
    Row(page, "Time rate", Number(s.timeRate));
    Row(page, "Refill", run.refill ? "on: a population that runs out is topped up"
                                   : "off: a population that runs out stays out");
    Row(page, "Bugs and plants at the end",
        std::to_string(world.BugCount()) + " bugs, " + std::to_string(world.PlantCount()) + " plants");
    // The world's totals may include a life before this run, so each figure below is the end total
    // less the one at the start.
    const WorldStats& from = series.StartStats();
    const WorldStats& to = world.stats;
    Row(page, "Births during the run", Grouped(to.births - from.births));
    Row(page, "Deaths during the run",
        Grouped(to.deathsExhaustion - from.deathsExhaustion) + " exhausted, " +
            Grouped(to.deathsAge - from.deathsAge) + " of old age");
    Row(page, "Plants eaten during the run", Grouped(to.plantsEaten - from.plantsEaten));
    Row(page, "Refills during the run",
        Grouped(to.bugsRefilled - from.bugsRefilled) + " bugs, " +
            Grouped(to.plantsRefilled - from.plantsRefilled) + " plants");
    Row(page, "Points per chart", std::to_string(buckets.size()) + " (" + perText + ")");
    // Written out instead of going through Row because its cell needs the provenance class, which
    // lets long text break anywhere.
    if (!run.provenance.empty()) {
        page += "<tr><th>Provenance</th><td class=\"provenance\">" + Escape(run.provenance) + "</td></tr>\n";
    }
    page += "</table></div>\n";

    // Without ticks there are no points to draw, but the facts above and the final world below are
    // still shown.
    if (buckets.empty()) {
        page += "<p>No ticks were run, so there is nothing to chart.</p>\n";
    } else {
        page += "<h2>Populations</h2>\n<div class=\"panel\">" + Chart(population) + "</div>\n";
        if (!population.marks.empty()) {
            page += "<p>The dashed lines mark the points where the world refilled a population that "
                    "had run out (bugs in red, plants in green).</p>\n";
        }
        page += "<h2>Births and deaths</h2>\n<p>Each kind of event in a chart of its own scale, "
                "counted per 1,000 ticks over each point's ticks.</p>\n<div class=\"events\">\n";
        for (const ChartSpec& chart : events) {
            page += "<div class=\"panel\">" + Chart(chart) + "</div>\n";
        }
        page += "</div>\n";
        page += "<h2>Energy</h2>\n<div class=\"panel\">" + Chart(energy) + "</div>\n";
        page += "<h2>Genes</h2>\n<p>The population mean of every gene (over the bugs alive at each "
                "tick, averaged over each point's ticks), with one standard deviation either side "
                "shaded. Each chart has its own scale.</p>\n<div class=\"genes\">\n";
        for (int g = 0; g < Genome::kGeneCount; ++g) {
            ChartSpec gene = GeneChart(base, g);
            Series m{Genome::kGeneNames[g], "#2f6db5", {}, {}, {}, {}, {}, {}};
            for (const ReportBucket& b : buckets) {
                const bool have = b.energyTicks > 0;
                // A mean of the per-tick means. The deviation below is averaged the same way, so
                // the band shows the typical spread within a tick and not how far the mean
                // wandered during the bucket.
                const double mean = have ? b.geneSum[g] / b.energyTicks : kNaN;
                const double sd = have ? b.geneSpreadSum[g] / b.energyTicks : kNaN;
                m.y.push_back(mean);
                // With no bugs both edges become NaN along with the mean, so the band breaks at
                // the same place as the line.
                m.lo.push_back(mean - sd);
                m.hi.push_back(mean + sd);
                m.missing.push_back(!have);
            }
            gene.series = {m};
            page += "<div class=\"panel\">" + Chart(gene) + "</div>\n";
        }
        page += "</div>\n";
    }

    page += "<h2>The final world</h2>\n<div class=\"panel\">";
    // The picture is embedded as a data URI, so the page remains a single file with nothing to
    // load.
    if (!framePng.empty()) {
        page += "<img class=\"frame\" alt=\"the world after " + Grouped(world.age) + " ticks\" width=\"" +
                std::to_string(run.frameWidth) + "\" height=\"" + std::to_string(run.frameHeight) +
                "\" src=\"data:image/png;base64," + Base64(framePng) + "\">";
        page += "<p>" + std::to_string(run.frameWidth) + "x" + std::to_string(run.frameHeight) +
                ", theme " + Escape(run.themeText) + (run.filter ? ", filtered" : "") + ".</p>";
    } else {
        page += "<p>No frame: " + Escape(frameNote) + "</p>";
    }
    page += "</div>\n" + std::string(kFooter);
    return page;
}

// --- Comparison ----------------------------------------------------------------------

namespace {

// One colour per run: eight that tell apart well, then hues around the wheel.
std::string RunColour(size_t index)
{
    static const char* const kColours[] = {"#c8553d", "#2f6db5", "#3f8f4f", "#8c6bb1",
                                           "#d08c1f", "#1b9e9e", "#a8326e", "#5a5f66"};
    if (index < 8) {
        return kColours[index];
    }
    // Steps of 137 degrees keep neighbouring runs far apart: index 8 gives 1096 % 360 = 16 and
    // index 9 gives 153. As 137 and 360 share no factor, a hue comes back only after 360 runs.
    const int hue = static_cast<int>((index * 137) % 360);
    return "hsl(" + std::to_string(hue) + ",55%,45%)";
}

}  // namespace

// Each run's buckets must be in order of age, because the first and last of them are taken as the
// run's limits. Runs may start at different ages and have buckets of different sizes.
std::string ComparePage(const std::vector<CompareRun>& runs)
{
    // One time axis for all: from the earliest to the latest age of any run.
    uint64_t first = UINT64_MAX;
    // The limits start inverted, so that runs without buckets leave no trace in them.
    uint64_t last = 0;
    for (const CompareRun& run : runs) {
        if (!run.buckets.empty()) {
            first = std::min(first, run.buckets.front().firstTick);
            last = std::max(last, run.buckets.back().lastTick);
        }
    }
    // Still inverted means that no run has a bucket; zeros then give a valid, empty axis.
    if (first > last) {
        first = last = 0;
    }
    ChartSpec base;
    base.startAge = first;
    base.span = last > first ? static_cast<double>(last - first) : 1.0;

    // Each run's series on its own points.
    auto RunSeries = [&](size_t r, const std::string& name, auto value, auto band) {
        // Fills the series' own `x` and `age`, since the shared base has no points here. `value`
        // gives a bucket's number, or NaN for none, and `band` may set the two edges.
        Series s{name, RunColour(r), {}, {}, {}, {}, {}, {}};
        for (const CompareBucket& b : runs[r].buckets) {
            const double v = value(b);
            // The edges stay NaN unless `band` sets them. The lists are then as long as the points
            // but hold nothing finite, so no shading is drawn.
            double lo = kNaN;
            double hi = kNaN;
            band(b, v, lo, hi);
            s.y.push_back(v);
            s.lo.push_back(lo);
            s.hi.push_back(hi);
            // Only a NaN in a bucket without gene rows counts as missing. A finite bug or plant
            // count in such a bucket stays in, and a NaN despite gene rows is reported as not
            // finite.
            s.missing.push_back(b.geneRows == 0 && std::isnan(v));
            s.x.push_back((static_cast<double>(b.firstTick - first) + static_cast<double>(b.lastTick - first)) * 0.5);
            s.age.push_back(b.firstTick);
        }
        return s;
    };
    auto NoBand = [](const CompareBucket&, double, double&, double&) {};
    bool anyRows = false;
    for (const CompareRun& run : runs) {
        anyRows = anyRows || !run.buckets.empty();
    }

    ChartSpec bugs = base;
    bugs.title = "Bugs";
    bugs.unit = "(mean over each point's rows)";
    bugs.yTitle = "bugs";
    ChartSpec plants = base;
    plants.title = "Plants";
    plants.unit = "(mean over each point's rows)";
    plants.yTitle = "plants";
    for (size_t r = 0; r < runs.size(); ++r) {
        const std::string name = "run " + std::to_string(r + 1);
        // Takes b.rows as the divisor, so a bucket needs at least one row.
        bugs.series.push_back(RunSeries(r, name, [](const CompareBucket& b) { return b.bugsSum / b.rows; }, NoBand));
        plants.series.push_back(
            RunSeries(r, name, [](const CompareBucket& b) { return b.plantsSum / b.rows; }, NoBand));
    }
    std::string page = PageStart("Quorvel lab comparison");
    page += "<p class=\"lead\">" + std::to_string(runs.size()) + (runs.size() == 1 ? " run" : " runs") +
            " side by side, from their statistics files.</p>\n";
    page += "<h2>The runs</h2>\n<div class=\"panel\"><table class=\"facts runs\">\n"
            "<tr><th>Run</th><th>File</th><th>Rows</th><th>World ages</th><th>Provenance</th></tr>\n";
    for (size_t r = 0; r < runs.size(); ++r) {
        const CompareRun& run = runs[r];
        const std::string ages = run.buckets.empty() ? "none"
                                                      : Grouped(run.buckets.front().firstTick) + " to " +
                                                            Grouped(run.buckets.back().lastTick);
        // The swatch uses the same index as the chart series, which ties a row of the table to its
        // lines.
        page += "<tr><td><span class=\"swatch\" style=\"background:" + RunColour(r) + "\"></span>run " +
                std::to_string(r + 1) + "</td><td>" + Escape(run.path) + "</td><td>" + Grouped(run.rows) +
                "</td><td>" + ages + "</td><td class=\"provenance\">" +
                (run.provenance.empty() ? "(none in the file)" : Escape(run.provenance)) + "</td></tr>\n";
    }
    page += "</table></div>\n";
    if (!anyRows) {
        page += "<p>The files hold no rows, so there is nothing to chart.</p>\n" + std::string(kFooter);
        return page;
    }
    page += "<h2>Populations</h2>\n<div class=\"panel\">" + Chart(bugs) + "</div>\n";
    page += "<div class=\"panel\">" + Chart(plants) + "</div>\n";
    // This only chooses the wording of the introduction; whether a band is drawn is decided run by
    // run below.
    bool anySpread = false;
    for (const CompareRun& run : runs) {
        anySpread = anySpread || run.haveSpread;
    }
    page += "<h2>Genes</h2>\n<p>The population mean of every gene, one line per run";
    page += anySpread ? ", with one standard deviation either side shaded for the runs whose files have "
                        "the spread (--spread)"
                      : " (files written with --spread also show the spread)";
    page += ". Each chart has its own scale.</p>\n<div class=\"genes\">\n";
    for (int g = 0; g < Genome::kGeneCount; ++g) {
        ChartSpec gene = GeneChart(base, g);
        for (size_t r = 0; r < runs.size(); ++r) {
            // Taken per run, so a chart can mix lines with shading and lines without.
            const bool spread = runs[r].haveSpread;
            gene.series.push_back(RunSeries(
                r, "run " + std::to_string(r + 1),
                [g](const CompareBucket& b) { return b.geneRows > 0 ? b.meanSum[g] / b.geneRows : kNaN; },
                [g, spread](const CompareBucket& b, double mean, double& lo, double& hi) {
                    // Runs without the spread, and buckets without gene rows, leave both edges as
                    // NaN and show no band.
                    if (spread && b.geneRows > 0) {
                        const double sd = b.spreadSum[g] / b.geneRows;
                        lo = mean - sd;
                        hi = mean + sd;
                    }
                }));
        }
        page += "<div class=\"panel\">" + Chart(gene) + "</div>\n";
    }
    page += "</div>\n" + std::string(kFooter);
    return page;
}

// On failure `error` names the path and the reason and the result is false; on success `error` is
// left as it was.
bool WriteReport(const std::string& path, const std::string& page, std::string& error)
{
    std::string why;
    if (!WriteWholeFile(path, page.data(), page.size(), WriteOptions(), why)) {
        error = "cannot write the report '" + path + "': " + why;
        return false;
    }
    return true;
}

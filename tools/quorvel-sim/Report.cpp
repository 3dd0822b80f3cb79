#include "Report.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "files/FileAccess.h"
#include "settings/Settings.h"

// --- Series ----------------------------------------------------------------------

ReportSeries::ReportSeries(const World& start, uint64_t ticks, size_t maxPoints)
    : startAge_(start.age), startStats_(start.stats), last_(start.stats)
{
    if (maxPoints == 0) {
        maxPoints = 1;
    }
    ticksPerBucket_ = ticks / maxPoints + (ticks % maxPoints != 0 ? 1 : 0);
    if (ticksPerBucket_ == 0) {
        ticksPerBucket_ = 1;
    }
    buckets_.reserve(static_cast<size_t>(std::min<uint64_t>(ticks, maxPoints)));
}

void ReportSeries::Sample(const World& world)
{
    const uint64_t tickInRun = world.age - startAge_;  // 1 for the first tick
    if (buckets_.empty() || (tickInRun - 1) / ticksPerBucket_ >= buckets_.size()) {
        ReportBucket fresh;
        fresh.firstTick = world.age;
        fresh.bugsMin = fresh.bugsMax = world.bugCount;
        fresh.plantsMin = fresh.plantsMax = world.plantCount;
        buckets_.push_back(fresh);
    }
    ReportBucket& b = buckets_.back();
    b.lastTick = world.age;
    ++b.ticks;
    b.bugsMin = std::min(b.bugsMin, world.bugCount);
    b.bugsMax = std::max(b.bugsMax, world.bugCount);
    b.bugsSum += world.bugCount;
    b.plantsMin = std::min(b.plantsMin, world.plantCount);
    b.plantsMax = std::max(b.plantsMax, world.plantCount);
    b.plantsSum += world.plantCount;
    const WorldStats& now = world.stats;
    b.births += now.births - last_.births;
    b.deathsExhaustion += now.deathsExhaustion - last_.deathsExhaustion;
    b.deathsAge += now.deathsAge - last_.deathsAge;
    b.plantsEaten += now.plantsEaten - last_.plantsEaten;
    last_ = now;

    if (world.bugHead == nullptr) {
        return;
    }
    double energy = 0.0;
    double sums[Genome::kGeneCount] = {};
    double genes[Genome::kGeneCount];
    int bugs = 0;
    for (const Bug* bug = world.bugHead; bug != nullptr; bug = bug->next) {
        energy += bug->energy;
        bug->genome.ToArray(genes);
        for (int g = 0; g < Genome::kGeneCount; ++g) {
            sums[g] += genes[g];
        }
        ++bugs;
    }
    const double mean = energy / bugs;
    if (b.energyTicks == 0) {
        b.energyMin = b.energyMax = mean;
    }
    b.energyMin = std::min(b.energyMin, mean);
    b.energyMax = std::max(b.energyMax, mean);
    b.energySum += mean;
    for (int g = 0; g < Genome::kGeneCount; ++g) {
        b.geneSum[g] += sums[g] / bugs;
    }
    ++b.energyTicks;
}

// --- Page ------------------------------------------------------------------------

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string Format(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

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
        if ((n - 1 - i) % 3 == 0 && i + 1 < n) {
            out += ',';
        }
    }
    return out;
}

// A step of 1, 2 or 5 times a power of ten that cuts `span` into about
// `parts` pieces.
double NiceStep(double span, int parts)
{
    if (!(span > 0.0) || !std::isfinite(span)) {
        return 1.0;
    }
    const double raw = span / parts;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / power;
    const double nice = f <= 1.0 ? 1.0 : f <= 2.0 ? 2.0 : f <= 5.0 ? 5.0 : 10.0;
    return nice * power;
}

// An axis label: whole numbers in steps of thousands compactly (250k, 1.2M),
// fractions with as many decimals as the step needs.
std::string AxisLabel(double value, double step)
{
    if (std::fabs(value) < step * 1e-9) {
        value = 0.0;
    }
    if (step >= 1.0) {
        const double a = std::fabs(value);
        // Compact only when every label of the axis is, so that they read alike.
        if (step >= 1e5 && a >= 1e6) {
            return Format("%.10g", value / 1e6) + "M";
        }
        if (step >= 1e3 && a >= 1e3) {
            return Format("%.10g", value / 1e3) + "k";
        }
        return Format("%.0f", value);
    }
    const int decimals = std::min(12, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

struct Series {
    std::string name;
    std::string colour;
    std::vector<double> y;   // one per bucket; NaN where there is no value
    std::vector<double> lo;  // optional band, same length
    std::vector<double> hi;
};

struct ChartSpec {
    std::string title;
    std::string unit;  // under the title
    int width = 900;
    int height = 240;
    bool small = false;      // a small multiple: fewer labels, no legend
    bool fromZero = true;    // the value axis starts at 0
    std::vector<double> x;   // one per bucket (world age)
    double x0 = 0.0;
    double x1 = 1.0;
    std::vector<Series> series;
};

class Svg {
public:
    void Add(const std::string& text) { out_ += text; }
    std::string& Text() { return out_; }

private:
    std::string out_;
};

// A line chart as one <svg> element: grid, axes, optional min-max bands,
// one polyline path per series (broken where a value is missing).
std::string Chart(const ChartSpec& c)
{
    const double left = c.small ? 44 : 64;
    const double right = c.small ? 8 : 16;
    const double top = c.small ? 22 : 34;
    const double bottom = c.small ? 20 : 34;
    const double plotW = c.width - left - right;
    const double plotH = c.height - top - bottom;

    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (const Series& s : c.series) {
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
    if (!any) {
        lo = 0.0;
        hi = 1.0;
    }
    if (c.fromZero && lo > 0.0) {
        lo = 0.0;
    }
    if (hi - lo < 1e-12 * std::max(1.0, std::fabs(hi))) {
        const double pad = std::max(std::fabs(hi) * 0.05, c.fromZero ? 1.0 : 1e-6);
        hi += pad;
        if (!c.fromZero) {
            lo -= pad;
        }
    }
    const double yStep = NiceStep(hi - lo, c.small ? 3 : 5);
    lo = std::floor(lo / yStep) * yStep;
    hi = std::ceil(hi / yStep) * yStep;
    const double xSpan = c.x1 > c.x0 ? c.x1 - c.x0 : 1.0;

    auto X = [&](double x) { return left + (x - c.x0) / xSpan * plotW; };
    auto Y = [&](double y) { return top + (hi - y) / (hi - lo) * plotH; };
    auto P = [](double v) { return Format("%.1f", v); };

    Svg svg;
    svg.Add("<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart" +
            std::string(c.small ? " small" : "") + "\" width=\"" + std::to_string(c.width) +
            "\" height=\"" + std::to_string(c.height) + "\" viewBox=\"0 0 " +
            std::to_string(c.width) + " " + std::to_string(c.height) + "\" role=\"img\">");
    svg.Add("<title>" + Escape(c.title) + "</title>");
    svg.Add("<text class=\"title\" x=\"" + P(c.small ? 4 : left) + "\" y=\"" + P(c.small ? 14 : 20) + "\">" +
            Escape(c.title) + (c.unit.empty() || c.small ? "" : " <tspan class=\"unit\">" + Escape(c.unit) + "</tspan>") +
            "</text>");

    // Value grid and labels.
    const int yLines = static_cast<int>(std::llround((hi - lo) / yStep));
    for (int i = 0; i <= yLines; ++i) {
        const double v = lo + i * yStep;
        const double y = Y(v);
        svg.Add("<line class=\"grid\" x1=\"" + P(left) + "\" x2=\"" + P(left + plotW) + "\" y1=\"" +
                P(y) + "\" y2=\"" + P(y) + "\"/>");
        svg.Add("<text class=\"ylabel\" x=\"" + P(left - 5) + "\" y=\"" + P(y + 4) + "\">" +
                AxisLabel(v, yStep) + "</text>");
    }
    // Time axis: ticks of the world's age.
    const double xStep = NiceStep(xSpan, c.small ? 2 : 8);
    const double xStart = std::ceil(c.x0 / xStep) * xStep;
    for (double v = xStart; v <= c.x1 + xStep * 1e-9; v += xStep) {
        const double x = X(v);
        svg.Add("<line class=\"tick\" x1=\"" + P(x) + "\" x2=\"" + P(x) + "\" y1=\"" +
                P(top + plotH) + "\" y2=\"" + P(top + plotH + 4) + "\"/>");
        svg.Add("<text class=\"xlabel\" x=\"" + P(x) + "\" y=\"" + P(top + plotH + 16) + "\">" +
                AxisLabel(v, std::max(1.0, xStep)) + "</text>");
    }
    svg.Add("<rect class=\"frame\" x=\"" + P(left) + "\" y=\"" + P(top) + "\" width=\"" + P(plotW) +
            "\" height=\"" + P(plotH) + "\"/>");
    if (!c.small) {
        svg.Add("<text class=\"axis\" x=\"" + P(left + plotW) + "\" y=\"" + P(c.height - 4) +
                "\" text-anchor=\"end\">world age (ticks)</text>");
    }

    const size_t n = c.x.size();
    for (const Series& s : c.series) {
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
                        points += P(X(c.x[k])) + "," + P(Y(s.hi[k])) + " ";
                    }
                    for (size_t k = j; k-- > i;) {
                        points += P(X(c.x[k])) + "," + P(Y(s.lo[k])) + " ";
                    }
                    svg.Add("<polygon class=\"band\" fill=\"" + s.colour + "\" points=\"" + points +
                            "\"/>");
                }
                i = j;
            }
        }
        std::string d;
        bool pen = false;
        for (size_t k = 0; k < n && k < s.y.size(); ++k) {
            if (!std::isfinite(s.y[k])) {
                pen = false;
                continue;
            }
            d += pen ? 'L' : 'M';
            d += P(X(c.x[k]));
            d += ' ';
            d += P(Y(s.y[k]));
            pen = true;
        }
        // A single point still shows as a dot: a zero-length round-capped line.
        if (n == 1 && !d.empty()) {
            d += "h0.01";
        }
        svg.Add("<path class=\"line\" stroke=\"" + s.colour + "\" d=\"" + d + "\"><title>" +
                Escape(s.name) + "</title></path>");
    }
    if (!any) {
        svg.Add("<text class=\"empty\" x=\"" + P(left + plotW / 2) + "\" y=\"" +
                P(top + plotH / 2) + "\">no values</text>");
    }
    if (!c.small && c.series.size() > 1) {
        double x = left + plotW;
        for (size_t k = c.series.size(); k-- > 0;) {
            const Series& s = c.series[k];
            const double w = 26 + 7.0 * static_cast<double>(s.name.size());
            x -= w;
            svg.Add("<rect x=\"" + P(x) + "\" y=\"" + P(top - 16) + "\" width=\"14\" height=\"4\" fill=\"" +
                    s.colour + "\"/><text class=\"legend\" x=\"" + P(x + 18) + "\" y=\"" + P(top - 11) +
                    "\">" + Escape(s.name) + "</text>");
        }
    }
    svg.Add("</svg>");
    return svg.Text();
}

const char* const kStyle = R"(
body { font: 14px/1.4 sans-serif; color: #1d232b; background: #f6f7f4; margin: 24px auto; max-width: 960px; padding: 0 16px; }
h1 { font-size: 22px; margin: 0 0 4px; }
h2 { font-size: 17px; margin: 28px 0 8px; }
p.lead { color: #56606b; margin: 0 0 16px; }
table.facts { border-collapse: collapse; }
table.facts th { text-align: left; font-weight: normal; color: #56606b; padding: 2px 16px 2px 0; }
table.facts td { padding: 2px 0; font-variant-numeric: tabular-nums; }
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
svg.chart .empty { fill: #8a929a; text-anchor: middle; }
svg.chart .line { fill: none; stroke-width: 1.6; stroke-linejoin: round; stroke-linecap: round; }
svg.chart.small .line { stroke-width: 1.3; }
svg.chart .band { opacity: 0.22; stroke: none; }
.genes { display: grid; grid-template-columns: repeat(auto-fill, minmax(220px, 1fr)); gap: 6px; }
.genes .panel { margin: 0; padding: 4px; }
img.frame { display: block; max-width: 100%; height: auto; image-rendering: auto; border-radius: 4px; }
footer { color: #56606b; font-size: 12px; margin: 32px 0 8px; }
)";

void Row(std::string& out, const std::string& name, const std::string& value)
{
    out += "<tr><th>" + Escape(name) + "</th><td>" + value + "</td></tr>\n";
}

std::string Number(double value)
{
    return Format("%.6g", value);
}

}  // namespace

std::string Base64(const std::vector<uint8_t>& bytes)
{
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += kDigits[v & 63];
    }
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

std::string ReportPage(const ReportRun& run, const ReportSeries& series, const World& world,
                       const std::vector<uint8_t>& framePng, const std::string& frameNote)
{
    const std::vector<ReportBucket>& buckets = series.Buckets();
    const uint64_t per = series.TicksPerBucket();

    ChartSpec base;
    base.x0 = static_cast<double>(series.StartAge());
    base.x1 = static_cast<double>(world.age);
    if (base.x1 <= base.x0) {
        base.x1 = base.x0 + 1.0;
    }
    for (const ReportBucket& b : buckets) {
        // Each bucket is drawn at its middle tick.
        base.x.push_back((static_cast<double>(b.firstTick) + static_cast<double>(b.lastTick)) * 0.5);
    }
    // The bucket's mean, least and greatest value.
    auto Spread = [&](Series& s, auto mean, auto least, auto most) {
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
    Series bugs{"bugs", "#c8553d", {}, {}, {}};
    Spread(bugs, [](const ReportBucket& b) { return b.bugsSum / b.ticks; },
           [](const ReportBucket& b) { return double(b.bugsMin); },
           [](const ReportBucket& b) { return double(b.bugsMax); });
    Series plants{"plants", "#3f8f4f", {}, {}, {}};
    Spread(plants, [](const ReportBucket& b) { return b.plantsSum / b.ticks; },
           [](const ReportBucket& b) { return double(b.plantsMin); },
           [](const ReportBucket& b) { return double(b.plantsMax); });
    population.series = {bugs, plants};

    ChartSpec events = base;
    events.title = "Births and deaths";
    events.unit = "(per 1,000 ticks)";
    auto Rate = [&](const std::string& name, const std::string& colour, uint64_t ReportBucket::*field) {
        Series s{name, colour, {}, {}, {}};
        for (const ReportBucket& b : buckets) {
            s.y.push_back(static_cast<double>(b.*field) * 1000.0 / b.ticks);
        }
        return s;
    };
    events.series = {Rate("births", "#2f6db5", &ReportBucket::births),
                     Rate("deaths, exhausted", "#c8553d", &ReportBucket::deathsExhaustion),
                     Rate("deaths, old age", "#8c6bb1", &ReportBucket::deathsAge),
                     Rate("plants eaten", "#3f8f4f", &ReportBucket::plantsEaten)};

    ChartSpec energy = base;
    energy.title = "Mean energy of the bugs";
    energy.unit = "(" + perText + ")";
    Series e{"mean energy", "#d08c1f", {}, {}, {}};
    Spread(e, [](const ReportBucket& b) { return b.energyTicks > 0 ? b.energySum / b.energyTicks : kNaN; },
           [](const ReportBucket& b) { return b.energyTicks > 0 ? b.energyMin : kNaN; },
           [](const ReportBucket& b) { return b.energyTicks > 0 ? b.energyMax : kNaN; });
    energy.series = {e};
    energy.fromZero = false;

    const Settings& s = *run.settings;
    std::string page;
    page.reserve(1 << 20);
    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    page += "<title>Quorvel lab report</title>\n<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n";
    page += "<h1>Quorvel lab report</h1>\n<p class=\"lead\">";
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
    Row(page, "Bugs and plants at the end",
        std::to_string(world.bugCount) + " bugs, " + std::to_string(world.plantCount) + " plants");
    const WorldStats& from = series.StartStats();
    const WorldStats& to = world.stats;
    Row(page, "Births during the run", Grouped(to.births - from.births));
    Row(page, "Deaths during the run",
        Grouped(to.deathsExhaustion - from.deathsExhaustion) + " exhausted, " +
            Grouped(to.deathsAge - from.deathsAge) + " of old age");
    Row(page, "Plants eaten during the run", Grouped(to.plantsEaten - from.plantsEaten));
    Row(page, "Points per chart", std::to_string(buckets.size()) + " (" + perText + ")");
    page += "</table></div>\n";

    if (buckets.empty()) {
        page += "<p>No ticks were run, so there is nothing to chart.</p>\n";
    } else {
        page += "<h2>Populations</h2>\n<div class=\"panel\">" + Chart(population) + "</div>\n";
        page += "<h2>Births and deaths</h2>\n<div class=\"panel\">" + Chart(events) + "</div>\n";
        page += "<h2>Energy</h2>\n<div class=\"panel\">" + Chart(energy) + "</div>\n";
        page += "<h2>Genes</h2>\n<p>The population mean of every gene (over the bugs alive at each "
                "tick, averaged over each point's ticks).</p>\n<div class=\"genes\">\n";
        for (int g = 0; g < Genome::kGeneCount; ++g) {
            ChartSpec gene = base;
            gene.title = Genome::kGeneNames[g];
            gene.small = true;
            gene.width = 220;
            gene.height = 110;
            gene.fromZero = false;
            Series m{Genome::kGeneNames[g], "#2f6db5", {}, {}, {}};
            for (const ReportBucket& b : buckets) {
                m.y.push_back(b.energyTicks > 0 ? b.geneSum[g] / b.energyTicks : kNaN);
            }
            gene.series = {m};
            page += "<div class=\"panel\">" + Chart(gene) + "</div>\n";
        }
        page += "</div>\n";
    }

    page += "<h2>The final world</h2>\n<div class=\"panel\">";
    if (!framePng.empty()) {
        page += "<img class=\"frame\" alt=\"the world after " + Grouped(world.age) + " ticks\" width=\"" +
                std::to_string(run.frameWidth) + "\" height=\"" + std::to_string(run.frameHeight) +
                "\" src=\"data:image/png;base64," + Base64(framePng) + "\">";
        page += "<p>" + std::to_string(run.frameWidth) + "x" + std::to_string(run.frameHeight) +
                ", theme " + Escape(run.themeText) + (run.filter ? ", filtered" : "") + ".</p>";
    } else {
        page += "<p>No frame: " + Escape(frameNote) + "</p>";
    }
    page += "</div>\n";
    page += "<footer>Written by quorvel-sim. The charts are SVG drawn by the tool itself; the page "
            "has no scripts and loads nothing from elsewhere.</footer>\n</body>\n</html>\n";
    return page;
}

bool WriteReport(const std::string& path, const std::string& page, std::string& error)
{
    std::string why;
    if (!WriteWholeFile(path, page.data(), page.size(), WriteOptions(), why)) {
        error = "cannot write the report '" + path + "': " + why;
        return false;
    }
    return true;
}

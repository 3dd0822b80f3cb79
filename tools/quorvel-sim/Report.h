// The lab tool's report: one self-contained HTML page about a run, with the
// run's settings, charts of its populations, births and deaths, mean energy
// and gene means over time, and a frame of the final world.
//
// The charts are inline SVG written here; the page has no scripts and loads
// nothing, so it opens anywhere without a network. However long the run, the
// series are cut into at most kReportPoints buckets of equal length, each
// keeping its mean and (for the populations and energy) its least and
// greatest value, so a page for a million ticks stays small and quick.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/Genome.h"
#include "sim/World.h"

struct Settings;

inline constexpr size_t kReportPoints = 800;
// However wide the range, an axis has no more lines than this.
inline constexpr int kMaxAxisLines = 24;

// A value axis: from lo to hi (both finite), lines every `step`. The first
// line's value and the number of lines are fixed here, by count, so that no
// loop over the axis depends on adding steps to large numbers.
struct Axis {
    double lo = 0.0;
    double hi = 1.0;
    double step = 1.0;
    double first = 0.0;  // multiple of step
    int lines = 0;
    double magnitude = 1.0;  // the largest absolute value on the axis
    // In halves near the top of a double's range, where the sum would overflow.
    double Value(int i) const
    {
        const double huge = 4.4e307;  // a quarter of the largest double
        return std::fabs(first) < huge && std::fabs(step) * i < huge
                   ? first + step * i
                   : (first * 0.5 + step * 0.5 * i) * 2.0;
    }
};

// The value axis for values from lo to hi (finite, lo <= hi), in about
// `parts` steps; from 0 when `fromZero` and the values are all on one side.
Axis MakeAxis(double lo, double hi, bool fromZero, int parts);
// A value axis's label of one of its lines.
std::string AxisLabel(double value, const Axis& axis);
// A label of the time axis: a world age, in units the step calls for.
std::string AgeLabel(uint64_t age, double step);

// One stretch of consecutive ticks, summarised.
struct ReportBucket {
    uint64_t firstTick = 0;  // world ages after the first and the last tick
    uint64_t lastTick = 0;
    uint32_t ticks = 0;
    int32_t bugsMin = 0;
    int32_t bugsMax = 0;
    double bugsSum = 0.0;
    int32_t plantsMin = 0;
    int32_t plantsMax = 0;
    double plantsSum = 0.0;
    uint64_t births = 0;
    uint64_t deathsExhaustion = 0;
    uint64_t deathsAge = 0;
    uint64_t plantsEaten = 0;
    uint64_t bugsRefilled = 0;
    uint64_t plantsRefilled = 0;
    // Over the ticks that ended with bugs alive (energyTicks of them).
    uint32_t energyTicks = 0;
    double energyMin = 0.0;
    double energyMax = 0.0;
    double energySum = 0.0;
    double geneSum[Genome::kGeneCount] = {};
    // The mean over the ticks of each gene's standard deviation over the bugs.
    double geneSpreadSum[Genome::kGeneCount] = {};
};

// Collects the series of a run, one Sample after every tick.
class ReportSeries {
public:
    // `start` is the world before the first tick; `ticks` how many will run.
    ReportSeries(const World& start, uint64_t ticks, size_t maxPoints = kReportPoints);
    void Sample(const World& world);

    const std::vector<ReportBucket>& Buckets() const { return buckets_; }
    uint64_t TicksPerBucket() const { return ticksPerBucket_; }
    uint64_t StartAge() const { return startAge_; }
    const WorldStats& StartStats() const { return startStats_; }

private:
    uint64_t startAge_;
    uint64_t ticksPerBucket_;
    WorldStats startStats_;
    WorldStats last_;
    std::vector<ReportBucket> buckets_;
};

// What the page says about how the run was made.
struct ReportRun {
    bool fromWorldFile = false;
    uint32_t seed = 0;
    std::string worldFile;  // when fromWorldFile
    uint64_t ticks = 0;
    const Settings* settings = nullptr;
    bool refill = true;
    std::string provenance;  // "key=value; ..." as the statistics file's first line has it
    std::string themeText;  // the frame's theme, as given or the default
    int frameWidth = 0;
    int frameHeight = 0;
    bool filter = false;
};

// The page as text. `framePng` is the final frame (empty when it could not be
// drawn, in which case `frameNote` says why).
std::string ReportPage(const ReportRun& run, const ReportSeries& series, const World& world,
                       const std::vector<uint8_t>& framePng, const std::string& frameNote);

// One run of a comparison, as read from its statistics file: its rows cut
// into at most kReportPoints buckets of equal numbers of rows, each keeping
// the means of what the page draws.
struct CompareBucket {
    uint64_t firstTick = 0;
    uint64_t lastTick = 0;
    uint64_t rows = 0;
    double bugsSum = 0.0;
    double plantsSum = 0.0;
    uint64_t geneRows = 0;  // rows with bugs alive, which have gene figures
    double meanSum[Genome::kGeneCount] = {};
    double spreadSum[Genome::kGeneCount] = {};
};

struct CompareRun {
    std::string path;
    std::string provenance;  // the first comment line, without "# "
    bool haveSpread = false;
    uint64_t rows = 0;
    std::vector<CompareBucket> buckets;
};

// The page overlaying several runs: populations and gene means (with their
// spread as a band where the files have it), one colour per run, and a table
// of the runs' provenance.
std::string ComparePage(const std::vector<CompareRun>& runs);

// Writes the page to `path`; false with the reason in `error`.
bool WriteReport(const std::string& path, const std::string& page, std::string& error);

// Standard base64 with padding.
std::string Base64(const std::vector<uint8_t>& bytes);

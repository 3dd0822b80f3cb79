// The lab tool's report: chart axes that read well for any finite range and
// stop after a bounded number of lines, time labels, and statistics files
// read back into at most the page's points.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "Report.h"
#include "StatsFile.h"

namespace {

TEST(LabReportAxis, EveryFiniteRangeGetsAFewDistinctWellFormedLabels)
{
    struct Case {
        double lo;
        double hi;
        bool fromZero;
    };
    // The extremes each strain something different. From -DBL_MAX to DBL_MAX the difference hi -
    // lo overflows to infinity. At 2^58, 288230376151711744, neighbouring doubles lie 64 apart, so
    // the upper end is stored as 2^58 + 128 and the range holds just three values. Equal ends give
    // a range of no width, which still needs two lines or more.
    const Case cases[] = {
        {0, 1, true},           {0, 250, true},          {1e-6, 2e-6, false},     {1e-6, 1e-6, false},
        {1e300, 1e300, false},  {-3e291, 1e291, false},  {-1e308, 1e308, false},  {-DBL_MAX, DBL_MAX, false},
        {5, 5, true},           {-5, -5, true},          {0, 0, true},            {0, 0, false},
        {123456789, 123456790, false}, {-0.004, 0.003, false}, {288230376151711744.0, 288230376151711844.0, false},
        {DBL_MIN, 2 * DBL_MIN, false}, {-1e-300, 1e-300, false}, {0.1, 0.9, false},
    };
    for (const Case& c : cases) {
        const Axis axis = MakeAxis(c.lo, c.hi, c.fromZero, 5);
        const std::string what = std::to_string(c.lo) + " to " + std::to_string(c.hi);
        EXPECT_GE(axis.lines, 2) << what;
        EXPECT_LE(axis.lines, kMaxAxisLines) << what;
        EXPECT_LE(axis.lo, c.lo) << what;
        EXPECT_GE(axis.hi, c.hi) << what;
        std::set<std::string> labels;
        // Below every finite value, so the first line passes; after that, a step too small to
        // change the sum fails the strict comparison.
        double last = -INFINITY;
        for (int i = 0; i < axis.lines; ++i) {
            const double v = axis.Value(i);
            EXPECT_TRUE(std::isfinite(v)) << what << " line " << i << " of " << axis.lines << " from " << axis.first << " by " << axis.step;
            EXPECT_GT(v, last) << what;
            last = v;
            const std::string label = AxisLabel(v, axis);
            EXPECT_FALSE(label.empty()) << what;
            EXPECT_EQ(label.find("e+"), std::string::npos) << what << ": " << label;
            // Any one of these letters betrays an infinity or a not-a-number that was printed as
            // text.
            EXPECT_EQ(label.find_first_of("inI"), std::string::npos) << what << ": " << label;
            EXPECT_LE(label.size(), 14u) << what << ": " << label;
            labels.insert(label);
        }
        // The set drops repeats, so the sizes match only if no two lines share a label.
        EXPECT_EQ(labels.size(), static_cast<size_t>(axis.lines)) << what << ": labels repeat";
    }
    // Labels as a reader expects them.
    const Axis big = MakeAxis(-3e291, 1e291, false, 5);
    // Position 2 leaves room for the minus sign and a single digit, as in -3e291.
    EXPECT_EQ(AxisLabel(big.Value(0), big).find("e291"), 2u) << AxisLabel(big.Value(0), big);
    const Axis counts = MakeAxis(0, 250, true, 5);
    EXPECT_EQ(AxisLabel(counts.Value(1), counts), "50");
    const Axis thousands = MakeAxis(0, 40000, true, 5);
    EXPECT_EQ(AxisLabel(thousands.Value(1), thousands), "10k");
}

TEST(LabReportAxis, AgesInTheUnitsTheStepCallsFor)
{
    // The step decides the unit, not the age alone: 8000 stays in full because steps of 500 would
    // need decimals in thousands, while 45000 by 5000 shortens to 45k.
    EXPECT_EQ(AgeLabel(8000, 500), "8000");
    EXPECT_EQ(AgeLabel(45000, 5000), "45k");
    EXPECT_EQ(AgeLabel(1200000, 200000), "1.2M");
    EXPECT_EQ(AgeLabel(3000000000ull, 500000000), "3G");
    EXPECT_EQ(AgeLabel(0, 1e6), "0");
}

// A long file is cut into at most the page's points, every row counted once
// and in order; short and damaged files are told apart.
TEST(LabReportStats, AFileOfManyRowsBecomesAtMostThePagesPoints)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "quorvel-lab-report-test";
    // A directory left from an earlier run is accepted, and opening with "wb" empties an old file.
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "rows.csv").string();
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fprintf(file, "# quorvel-sim test; seed=1\ntick,bugs,plants,mean_energy\n");
        for (int t = 0; t <= 2500; ++t) {
            // Bugs alternate between 10 on even ticks and 20 on odd ones, so a lost or doubled row
            // changes the sum. Tick 3 has no mean energy, and its row must still be read and
            // counted.
            std::fprintf(file, "%d,%d,7,%s\n", t, t % 2 == 0 ? 10 : 20, t == 3 ? "" : "1.5");
        }
        // Closing flushes the buffered rows, which ReadStatsFile needs because it opens the path
        // itself.
        std::fclose(file);
    }
    CompareRun run;
    std::string error;
    ASSERT_TRUE(ReadStatsFile(path, run, error)) << error;
    EXPECT_EQ(run.provenance, "quorvel-sim test; seed=1");
    EXPECT_EQ(run.rows, 2501u);
    ASSERT_LE(run.buckets.size(), kReportPoints);
    ASSERT_GE(run.buckets.size(), kReportPoints / 2);
    uint64_t rows = 0;
    uint64_t next = 0;
    double bugs = 0;
    for (const CompareBucket& b : run.buckets) {
        // With one row per tick, every bucket has to start just after the last tick of the one
        // before, so a gap, an overlap or a swap fails here.
        EXPECT_EQ(b.firstTick, next);
        next = b.lastTick + 1;
        rows += b.rows;
        bugs += b.bugsSum;
    }
    EXPECT_EQ(rows, 2501u);
    EXPECT_EQ(next, 2501u);
    // Ticks 0 to 2500 hold 1251 even and 1250 odd numbers, giving 12510 + 25000 = 37510. Whole
    // numbers this small add exactly in a double, so plain equality works.
    EXPECT_EQ(bugs, 1251 * 10.0 + 1250 * 20.0);

    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fprintf(file, "tick,bugs,plants\n0,1,2\n1,x,2\n");
    std::fclose(file);
    EXPECT_FALSE(ReadStatsFile(path, run, error));
    EXPECT_NE(error.find("line 3 has 'x' in the column bugs"), std::string::npos) << error;
    file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // A header without the expected columns is refused as a whole, with a different message from
    // that for a bad cell.
    std::fprintf(file, "a,b\n1,2\n");
    std::fclose(file);
    EXPECT_FALSE(ReadStatsFile(path, run, error));
    EXPECT_NE(error.find("not a statistics file"), std::string::npos) << error;
    std::filesystem::remove_all(dir);
}

}  // namespace

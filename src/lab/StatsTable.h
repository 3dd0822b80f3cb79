// The per-tick figures of a run, as a table: the columns of the lab tool's
// statistics file and of the Python module's records. One place defines the
// columns and computes a row, so that the two always agree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/World.h"

// The living bugs' mean energy and gene means and, when asked, each gene's
// spread (the population's standard deviation, divided by the number of
// bugs, taken about the mean in a second walk); sums in list order. All zero
// when there are no bugs.
struct PopulationMeasure {
    int bugs = 0;
    double energy = 0.0;
    double genes[Genome::kGeneCount] = {};
    double spread[Genome::kGeneCount] = {};
};
PopulationMeasure MeasurePopulation(const World& world, bool spread);

class StatsTable {
public:
    struct Column {
        std::string name;  // as in the CSV header ("mean_foodChoice_byEnergyWeight")
        bool whole;        // a count (written as an integer), else a real
    };
    // One value; `empty` where the figure does not exist (means with no bugs).
    struct Cell {
        uint64_t whole = 0;
        double real = 0.0;
        bool empty = false;
    };

    // With `spread`, each gene's mean is followed by its standard deviation
    // over the bugs alive ("sd_<gene>").
    explicit StatsTable(bool spread = false);

    const std::vector<Column>& Columns() const { return columns_; }

    // A gene's column: the prefix ("mean_", "sd_") and the gene's name with
    // its dots as underscores ("mean_foodChoice_byEnergyWeight").
    static std::string GeneColumn(const char* prefix, const char* gene);

    // The totals the first row counts on from: those of a loaded world.
    void CountFrom(const WorldStats& start) { last_ = start; }

    // The row after a tick: the populations, what happened since the last
    // row (births, deaths by cause, plants eaten, bugs and plants the
    // world's refill added), the population means and, when asked for, the
    // genes' spread. Fills one cell per column.
    void Row(uint64_t tick, const World& world, std::vector<Cell>& cells);

    // The CSV header line and a CSV row, each ending in a newline; reals with
    // 17 significant digits, so that they read back exactly.
    std::string CsvHeader() const;
    std::string CsvRow(const std::vector<Cell>& cells) const;

private:
    std::vector<Column> columns_;
    bool spread_ = false;
    WorldStats last_;
};

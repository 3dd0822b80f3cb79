/*
 * Turns a world into rows of figures. The constructor fixes the column order, Row fills the cells
 * in that same order with a running index, and the CSV methods write both out. The event counters
 * in a world are running totals, so Row keeps the totals it last saw and reports the differences;
 * each call therefore moves the base for the next one. A change to the columns has to be made in
 * the constructor and in Row together.
 */
#include "lab/StatsTable.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

std::string StatsTable::GeneColumn(const char* prefix, const char* gene)
{
    std::string column = prefix;
    column += gene;
    for (char& c : column) {
        if (c == '.') {
            c = '_';
        }
    }
    return column;
}

PopulationMeasure MeasurePopulation(const World& world, bool spread)
{
    PopulationMeasure m;
    double energy = 0.0;
    double sums[Genome::kGeneCount] = {};
    double genes[Genome::kGeneCount];
    for (const Bug* bug = world.BugHead(); bug != nullptr; bug = bug->next) {
        energy += bug->energy;
        bug->genome.ToArray(genes);
        for (int g = 0; g < Genome::kGeneCount; ++g) {
            sums[g] += genes[g];
        }
        ++m.bugs;
    }
    // Leaves before the divisions, which would be 0.0 / 0 and put NaN in the means.
    if (m.bugs == 0) {
        return m;
    }
    m.energy = energy / m.bugs;
    for (int g = 0; g < Genome::kGeneCount; ++g) {
        m.genes[g] = sums[g] / m.bugs;
    }
    // The deviations need the finished means, hence the second walk. For two bugs with gene values
    // 1 and 3 the mean is 2, the squares add up to 2 and the spread is sqrt(2 / 2) = 1.
    if (spread) {
        double squares[Genome::kGeneCount] = {};
        for (const Bug* bug = world.BugHead(); bug != nullptr; bug = bug->next) {
            bug->genome.ToArray(genes);
            for (int g = 0; g < Genome::kGeneCount; ++g) {
                const double d = genes[g] - m.genes[g];
                squares[g] += d * d;
            }
        }
        for (int g = 0; g < Genome::kGeneCount; ++g) {
            m.spread[g] = std::sqrt(squares[g] / m.bugs);
        }
    }
    return m;
}

StatsTable::StatsTable(bool spread) : spread_(spread)
{
    columns_ = {{"tick", true},          {"bugs", true},
                {"plants", true},        {"births", true},
                {"deaths_exhaustion", true}, {"deaths_age", true},
                {"plants_eaten", true},  {"bugs_refilled", true},
                {"plants_refilled", true}, {"mean_energy", false}};
    for (const char* gene : Genome::kGeneNames) {
        columns_.push_back({GeneColumn("mean_", gene), false});
        if (spread_) {
            columns_.push_back({GeneColumn("sd_", gene), false});
        }
    }
}

void StatsTable::Row(uint64_t tick, const World& world, std::vector<Cell>& cells)
{
    // Resets every cell, so that a vector reused from an earlier row keeps no empty flag from it.
    cells.assign(columns_.size(), Cell{});
    const WorldStats& now = world.stats;
    size_t c = 0;
    cells[c++].whole = tick;
    cells[c++].whole = static_cast<uint64_t>(world.BugCount());
    cells[c++].whole = static_cast<uint64_t>(world.PlantCount());
    // With 12 births at the last row and 15 now, this cell gets 3.
    cells[c++].whole = now.births - last_.births;
    cells[c++].whole = now.deathsExhaustion - last_.deathsExhaustion;
    cells[c++].whole = now.deathsAge - last_.deathsAge;
    cells[c++].whole = now.plantsEaten - last_.plantsEaten;
    cells[c++].whole = now.bugsRefilled - last_.bugsRefilled;
    cells[c++].whole = now.plantsRefilled - last_.plantsRefilled;
    // Done before the early return below, so that a row without bugs moves the base too; otherwise
    // the next row would count the same events again.
    last_ = now;

    const PopulationMeasure m = MeasurePopulation(world, spread_);
    if (m.bugs == 0) {
        // c is 9 here, the mean_energy column, so the counts before it stay filled.
        for (; c < cells.size(); ++c) {
            cells[c].empty = true;
        }
        return;
    }
    cells[c++].real = m.energy;
    for (int g = 0; g < Genome::kGeneCount; ++g) {
        cells[c++].real = m.genes[g];
        if (spread_) {
            cells[c++].real = m.spread[g];
        }
    }
}

std::string StatsTable::CsvHeader() const
{
    std::string line;
    for (const Column& column : columns_) {
        if (!line.empty()) {
            line += ',';
        }
        line += column.name;
    }
    line += '\n';
    return line;
}

std::string StatsTable::CsvRow(const std::vector<Cell>& cells) const
{
    std::string line;
    char text[40];
    for (size_t c = 0; c < cells.size() && c < columns_.size(); ++c) {
        if (c != 0) {
            line += ',';
        }
        // The comma is already written, so an empty cell leaves an empty field and later values
        // stay under their headings.
        if (cells[c].empty) {
            continue;
        }
        if (columns_[c].whole) {
            std::snprintf(text, sizeof text, "%" PRIu64, cells[c].whole);
        } else {
            std::snprintf(text, sizeof text, "%.17g", cells[c].real);
        }
        line += text;
    }
    line += '\n';
    return line;
}

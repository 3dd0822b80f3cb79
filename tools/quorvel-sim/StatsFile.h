// The statistics file of a run: the lab's table (lab/StatsTable.h) as CSV,
// after a first line "# " with the run's provenance, plain or gzip-compressed
// by the name's ending; and the reading of such files back for --compare.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "files/FileAccess.h"
#include "lab/StatsTable.h"
#include "Report.h"

// Whether a name asks for gzip ("runs/a.csv.gz"), and whether this build
// writes it (zlib).
bool IsGzipName(const std::string& path);
bool CanWriteGzip();

class StatsFile {
public:
    explicit StatsFile(bool spread);
    ~StatsFile();
    StatsFile(const StatsFile&) = delete;
    StatsFile& operator=(const StatsFile&) = delete;

    bool Open(const std::string& path, std::string& error);
    // The comment line that comes first: "# " and the text.
    void Comment(const std::string& text);
    // The totals the first row counts on from: those of the world at the start.
    void CountFrom(const WorldStats& start) { table_.CountFrom(start); }
    // A row of the world as it is, at world age `tick`; the header comes
    // before the first row.
    void Row(uint64_t tick, const World& world);
    // Finishes the file; false with the reason when anything failed to be
    // written, in which case the file is removed.
    bool Close(std::string& error);

private:
    struct Gzip;
    void Put(const std::string& text);
    void Deflate(const char* data, size_t size, bool finish);

    StatsTable table_;
    std::vector<StatsTable::Cell> cells_;
    std::string path_;
    OutputFile out_;
    std::unique_ptr<Gzip> gzip_;  // the compressor of a .gz file
    bool headerWritten_ = false;
    bool failed_ = false;
};

// Reads a statistics file (gzip or not, by its contents) into `run`, cut
// down to at most kReportPoints buckets. False with the reason in `error`.
bool ReadStatsFile(const std::string& path, CompareRun& run, std::string& error);

/*
 * Writes a run's figures as CSV text, plain or gzip, and reads such a file back into a CompareRun
 * small enough to draw. When writing, Open has to succeed before Comment and Row, whose text goes
 * through Put either straight to out_ or through Deflate. A failed write is remembered in failed_
 * and only reported by Close, which also commits the output. When reading, ReadStatsFile pulls
 * lines from LineReader, finds its columns by name in the header and folds the rows into buckets,
 * merged in pairs as the file grows, so the result stays bounded however many rows there are.
 */
#include "StatsFile.h"

#include <cerrno>
#include <memory>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#if QUORVEL_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

}  // namespace

// Case matters, and a bare ".gz" does not count: "a.gz" is a gzip name, "a.GZ" is not.
bool IsGzipName(const std::string& path)
{
    return path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
}

bool CanWriteGzip()
{
#if QUORVEL_HAVE_ZLIB
    return true;
#else
    return false;
#endif
}

// --- Writing -------------------------------------------------------------------------

// The file is written as every output of the tool is (files/FileAccess.h):
// through a temporary file put in place at the end, a device or FIFO in
// place. A gzip file is compressed here and its bytes written the same way.
struct StatsFile::Gzip {
#if QUORVEL_HAVE_ZLIB
    // Zeroed because deflateInit2 reads the allocator fields, where null selects zlib's own.
    // zlib's state also points back at this struct, so it must stay at one address while in use.
    z_stream stream{};
#endif
};

StatsFile::StatsFile(bool spread) : table_(spread) {}

StatsFile::~StatsFile()
{
#if QUORVEL_HAVE_ZLIB
    // gzip_ is set only while its stream is initialised, since Open resets it when deflateInit2
    // fails. deflateEnd frees zlib's internal state, which deleting the struct alone would leak.
    if (gzip_ != nullptr) {
        deflateEnd(&gzip_->stream);
    }
#endif
}

bool StatsFile::Open(const std::string& path, std::string& error)
{
    path_ = path;
    // The compressor is set up before the output is opened, so a failure here returns with out_
    // untouched.
    if (IsGzipName(path)) {
#if QUORVEL_HAVE_ZLIB
        gzip_ = std::make_unique<Gzip>();
        // 15 bits of window, plus 16: a gzip header and trailer.
        if (deflateInit2(&gzip_->stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8,
                         Z_DEFAULT_STRATEGY) != Z_OK) {
            gzip_.reset();
            error = "cannot write the statistics file " + Quoted(path) + ": not enough memory";
            return false;
        }
#else
        error = "this build cannot write gzip files (" + Quoted(path) + ")";
        return false;
#endif
    }
    std::string why;
    if (!out_.Open(path, WriteOptions(), why)) {
        error = "cannot write the statistics file " + Quoted(path) + ": " + why;
        return false;
    }
    return true;
}

void StatsFile::Put(const std::string& text)
{
    // After a failure nothing more is written, so later rows cannot follow a gap. Comment and Row
    // return nothing; the caller learns of it from Close.
    if (failed_ || text.empty()) {
        return;
    }
    if (gzip_ == nullptr) {
        failed_ = !out_.Write(text.data(), text.size());
        return;
    }
    Deflate(text.data(), text.size(), false);
}

// Compresses `size` bytes and writes whatever output zlib releases, which may be none until later
// calls. With `finish` it also drains what zlib still holds and ends the stream with the gzip
// trailer, after which no more data may be added.
void StatsFile::Deflate(const char* data, size_t size, bool finish)
{
#if QUORVEL_HAVE_ZLIB
    z_stream& z = gzip_->stream;
    // zlib declares next_in without const by default, but deflate does not write to its input.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(size);
    unsigned char chunk[1 << 14];
    int status = Z_OK;
    do {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        status = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
        // Z_BUF_ERROR is not a failure: when the output ends exactly at the 16384th byte of the
        // chunk, the loop calls deflate once more, which makes nothing and returns that code.
        if (status == Z_STREAM_ERROR) {
            failed_ = true;
            return;
        }
        const size_t made = sizeof chunk - z.avail_out;
        if (made != 0 && !out_.Write(chunk, made)) {
            failed_ = true;
            return;
        }
    } while (z.avail_out == 0 || (finish && status != Z_STREAM_END));
#else
    (void)data;
    (void)size;
    (void)finish;
#endif
}

void StatsFile::Comment(const std::string& text)
{
    Put("# " + text + "\n");
}

void StatsFile::Row(uint64_t tick, const World& world)
{
    // The header waits for the first row, so comments put before that row stand above it, where
    // ReadStatsFile looks for the provenance.
    if (!headerWritten_) {
        Put(table_.CsvHeader());
        headerWritten_ = true;
    }
    table_.Row(tick, world, cells_);
    Put(table_.CsvRow(cells_));
}

bool StatsFile::Close(std::string& error)
{
    // The stream must be finished before Commit, or the file would lack its last data and trailer.
    // This can itself set failed_, so the check comes after it.
    if (gzip_ != nullptr && !failed_) {
        Deflate(nullptr, 0, true);
    }
    std::string why;
    if (failed_) {
        // The first failed write's reason, which Commit reports.
        out_.Commit(why);
        error = "writing the statistics file " + Quoted(path_) + " failed" + (why.empty() ? "" : ": " + why);
        return false;
    }
    if (!out_.Commit(why)) {
        error = "writing the statistics file " + Quoted(path_) + " failed: " + why;
        return false;
    }
    return true;
}

// --- Reading -------------------------------------------------------------------------

namespace {

// Lines of a file, gzip or not.
class LineReader {
public:
    ~LineReader()
    {
#if QUORVEL_HAVE_ZLIB
        if (file_ != nullptr) {
            gzclose(file_);
        }
#else
        if (file_ != nullptr) {
            std::fclose(file_);
        }
#endif
    }

    // Only a regular file: a FIFO or a device would make the read wait.
    bool Open(const std::string& path, std::string& why)
    {
#if QUORVEL_HAVE_ZLIB
        // gzopen would take a FIFO as well, so OpenForReading first checks the path and supplies
        // the reason for a refusal; its handle is not needed further.
        std::FILE* check = OpenForReading(path, &why);
        if (check == nullptr) {
            return false;
        }
        std::fclose(check);
        file_ = gzopen(path.c_str(), "rb");  // reads a plain file as it is
        if (file_ == nullptr) {
            // gzopen can also fail for lack of memory without setting errno, so a zero errno is
            // reported as that.
            why = std::strerror(errno != 0 ? errno : ENOMEM);
        }
#else
        file_ = OpenForReading(path, &why);
#endif
        return file_ != nullptr;
    }

    // The next line without its line break; false at the end or when a
    // line is longer than any the tool writes (`tooLong` then set).
    bool Next(std::string& line, bool& tooLong)
    {
        line.clear();
        tooLong = false;
        for (;;) {
#if QUORVEL_HAVE_ZLIB
            const char* got = gzgets(file_, buffer_, sizeof buffer_);
#else
            const char* got = std::fgets(buffer_, sizeof buffer_, file_);
#endif
            if (got == nullptr) {
                // A last line without a line break still counts; the call after it finds nothing
                // and returns false. An empty line inside the file returns true with `line` empty.
                return !line.empty();
            }
            // One read gives at most 8191 characters, so a longer line arrives in pieces: one of
            // 20000 characters takes three rounds.
            line += buffer_;
            if (!line.empty() && line.back() == '\n') {
                line.pop_back();
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                return true;
            }
            // Tested only after a piece without a line break, so a line may pass the limit by less
            // than one buffer; the point is to bound memory on a file with no line breaks.
            if (line.size() > kMaxLine) {
                tooLong = true;
                return false;
            }
        }
    }

    // Tells a read error, such as a cut or damaged gzip stream, from the plain end of the file, as
    // Next returns false for both.
    bool Failed()
    {
#if QUORVEL_HAVE_ZLIB
        int code = Z_OK;
        gzerror(file_, &code);
        return code != Z_OK && code != Z_STREAM_END;
#else
        return std::ferror(file_) != 0;
#endif
    }

private:
    static constexpr size_t kMaxLine = 1 << 20;
#if QUORVEL_HAVE_ZLIB
    gzFile file_ = nullptr;
#else
    std::FILE* file_ = nullptr;
#endif
    char buffer_[8192];
};

// Keeps empty fields: "5,,7" gives three, and an empty line gives one empty field. Quotes have no
// special meaning.
std::vector<std::string> Split(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = line.find(',', start);
        fields.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) {
            return fields;
        }
        start = comma + 1;
    }
}

// A field as a number; NaN for an empty one. False for anything else.
bool Number(const std::string& field, double& out)
{
    if (field.empty()) {
        out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    char* end = nullptr;
    out = std::strtod(field.c_str(), &end);
    // The whole field must be consumed, so "12x" is refused even though strtod reads 12 from it.
    return end != field.c_str() && *end == '\0';
}

// `from` must directly follow `into` in the file: firstTick stays as it is and lastTick is taken
// over.
void Merge(CompareBucket& into, const CompareBucket& from)
{
    into.lastTick = from.lastTick;
    into.rows += from.rows;
    into.bugsSum += from.bugsSum;
    into.plantsSum += from.plantsSum;
    into.geneRows += from.geneRows;
    for (int g = 0; g < Genome::kGeneCount; ++g) {
        into.meanSum[g] += from.meanSum[g];
        into.spreadSum[g] += from.spreadSum[g];
    }
}

}  // namespace

// `run` is reset once the file is open and filled as rows are read, so after a later failure it
// holds partial data and must not be used.
bool ReadStatsFile(const std::string& path, CompareRun& run, std::string& error)
{
    const std::string named = "the statistics file " + Quoted(path);
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = "cannot read " + named + ": it is a folder";
        return false;
    }
    LineReader reader;
    std::string why;
    if (!reader.Open(path, why)) {
        error = "cannot open " + named + ": " + why;
        return false;
    }
    run = CompareRun{};
    run.path = path;

    std::string line;
    bool tooLong = false;
    uint64_t lineNumber = 0;
    std::vector<std::string> header;
    while (reader.Next(line, tooLong)) {
        ++lineNumber;
        if (!line.empty() && line[0] == '#') {
            // "# a=1" and "#a=1" both give "a=1". A bare "#" leaves the provenance empty, so the
            // next comment line is tried.
            if (run.provenance.empty()) {
                run.provenance = line.substr(line.size() > 1 && line[1] == ' ' ? 2 : 1);
            }
            continue;
        }
        header = Split(line);
        break;
    }
    auto Find = [&](const std::string& name) -> int {
        for (size_t i = 0; i < header.size(); ++i) {
            if (header[i] == name) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    const int tickColumn = Find("tick");
    const int bugsColumn = Find("bugs");
    const int plantsColumn = Find("plants");
    // An empty file ends up here too, since no header was read and every search gives -1.
    if (tooLong || tickColumn < 0 || bugsColumn < 0 || plantsColumn < 0) {
        error = named + " is not a statistics file of quorvel-sim (no header with tick, bugs and plants)";
        return false;
    }
    int meanColumns[Genome::kGeneCount];
    int spreadColumns[Genome::kGeneCount];
    run.haveSpread = true;
    for (int g = 0; g < Genome::kGeneCount; ++g) {
        meanColumns[g] = Find(StatsTable::GeneColumn("mean_", Genome::kGeneNames[g]));
        spreadColumns[g] = Find(StatsTable::GeneColumn("sd_", Genome::kGeneNames[g]));
        // One missing sd_ column turns the spread off for all genes.
        run.haveSpread = run.haveSpread && spreadColumns[g] >= 0;
    }

    uint64_t perBucket = 1;
    std::vector<double> values;
    while (reader.Next(line, tooLong)) {
        ++lineNumber;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::vector<std::string> fields = Split(line);
        // With equal counts, the column indexes found in the header are valid for this row without
        // further checks.
        if (fields.size() != header.size()) {
            error = named + " is damaged: line " + std::to_string(lineNumber) + " has " +
                    std::to_string(fields.size()) + " fields, and its header " + std::to_string(header.size());
            return false;
        }
        values.resize(fields.size());
        for (size_t i = 0; i < fields.size(); ++i) {
            if (!Number(fields[i], values[i])) {
                error = named + " is damaged: line " + std::to_string(lineNumber) + " has " +
                        Quoted(fields[i]) + " in the column " + header[i];
                return false;
            }
        }
        const double tick = values[static_cast<size_t>(tickColumn)];
        // Written as a negated range so that NaN, from an empty field, fails as well. The upper
        // bound is 2^64, from which the conversion to uint64_t would be undefined.
        if (!(tick >= 0.0 && tick < 1.8446744073709552e19)) {
            error = named + " is damaged: line " + std::to_string(lineNumber) + " has no tick";
            return false;
        }
        CompareBucket row;
        row.firstTick = row.lastTick = static_cast<uint64_t>(tick);
        row.rows = 1;
        row.bugsSum = values[static_cast<size_t>(bugsColumn)];
        row.plantsSum = values[static_cast<size_t>(plantsColumn)];
        bool genes = true;
        for (int g = 0; g < Genome::kGeneCount && genes; ++g) {
            // Gene figures count only if every mean is present. A row with any of them empty keeps
            // its populations but adds nothing to geneRows, so it does not pull the gene means
            // down.
            genes = meanColumns[g] >= 0 && !std::isnan(values[static_cast<size_t>(meanColumns[g])]);
        }
        if (genes) {
            row.geneRows = 1;
            for (int g = 0; g < Genome::kGeneCount; ++g) {
                row.meanSum[g] = values[static_cast<size_t>(meanColumns[g])];
                row.spreadSum[g] = run.haveSpread ? values[static_cast<size_t>(spreadColumns[g])] : 0.0;
            }
        }
        ++run.rows;
        // Whenever the buckets are all used, neighbours are merged and each
        // bucket takes twice the rows from then on.
        if (!run.buckets.empty() && run.buckets.back().rows < perBucket) {
            Merge(run.buckets.back(), row);
            continue;
        }
        // Reached only when the last bucket is full. With 800 buckets of one row, row 801 first
        // turns them into 400 of two, then opens bucket 401, which row 802 fills. The next merge
        // comes at row 1601, into 400 buckets of four.
        if (run.buckets.size() == kReportPoints) {
            std::vector<CompareBucket> merged;
            merged.reserve(kReportPoints);
            for (size_t i = 0; i < run.buckets.size(); i += 2) {
                CompareBucket pair = run.buckets[i];
                if (i + 1 < run.buckets.size()) {
                    Merge(pair, run.buckets[i + 1]);
                }
                merged.push_back(pair);
            }
            run.buckets = std::move(merged);
            perBucket *= 2;
            // True only if kReportPoints is odd: the last bucket then has no partner and is half
            // full, so the row belongs in it.
            if (run.buckets.back().rows < perBucket) {
                Merge(run.buckets.back(), row);
                continue;
            }
        }
        run.buckets.push_back(row);
    }
    // The loop ends alike at the end of the file, at an overlong line and on a read error, so the
    // rows read so far are accepted only after this check.
    if (tooLong || reader.Failed()) {
        error = "cannot read " + named + (tooLong ? ": a line is too long for a statistics file" : "");
        return false;
    }
    return true;
}

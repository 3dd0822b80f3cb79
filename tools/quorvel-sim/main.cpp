// quorvel-sim: runs the ecosystem headless, for people who study it and for
// cross-checking the simulation between builds.
//
//   quorvel-sim (--seed N | --load-world FILE) --ticks T [--max-bugs N] [--max-plants N]
//               [--mutation-rate X] [--settings FILE] [--dump] [--stats FILE.csv]
//               [--save-world FILE] [--report OUT.html] [--literal-queries]
//               [--render OUT.bmp --size WxH [--theme FILE.QVL] [--filter] [--overlay]
//                [--frames N]] [--frames-dir DIR --frame-every N [--full-redraw]]
//
// Exit status: 0 done, 2 bad input, 1 a world file that cannot be read or
// written, otherwise that of the render.

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "lab/FrameSeries.h"
#include "lab/LabRender.h"
#include "lab/StatsTable.h"
#include "lab/WorldDump.h"
#include "platform/PlatformTypes.h"
#include "Report.h"
#include "settings/Settings.h"
#include "sim/Random.h"
#include "sim/World.h"
#include "sim/WorldFile.h"
#include "files/FileAccess.h"

namespace {

constexpr int kBadInput = 2;
constexpr uint64_t kMaxTicks = 1000000000000000000ull;  // 10^18
constexpr int kMaxImageSide = bitmap::kMaxSide;  // the largest surface side
constexpr uint64_t kMaxFrames = 1000000;

const char* const kUsage =
    "usage: quorvel-sim (--seed N | --load-world FILE) --ticks T [--max-bugs N] [--max-plants N]\n"
    "                   [--mutation-rate X] [--settings FILE] [--dump] [--stats FILE.csv]\n"
    "                   [--save-world FILE] [--report OUT.html]\n"
    "                   [--render OUT --size WxH [--theme FILE.QVL] [--filter] [--overlay]\n"
    "                    [--frames N]] [--frames-dir DIR --frame-every N [--full-redraw]]\n"
    "\n"
    "Seeds the random source with N, builds a world and runs T ticks of it.\n"
    "  --seed N            random seed, 0 to 4294967295 (required unless --load-world)\n"
    "  --load-world FILE   go on from the world saved in FILE instead (its settings\n"
    "                      apply unless --settings or the options below override them)\n"
    "  --ticks T           number of ticks to run, 0 or more (required)\n"
    "  --max-bugs N        maximum number of bugs (overrides the settings)\n"
    "  --max-plants N      maximum number of plants (overrides the settings)\n"
    "  --mutation-rate X   mutation rate (overrides the settings)\n"
    "  --settings FILE     read the settings from a raw settings record of 808 bytes\n"
    "                      (default: the built-in defaults)\n"
    "  --dump              print the final world on stdout\n"
    "  --stats FILE.csv    write one row of population figures per tick\n"
    "  --literal-queries   answer the bugs' queries by walking the lists instead of\n"
    "                      by the indexes (the same world, only slower)\n"
    "  --save-world FILE   after the ticks, save the world to FILE\n"
    "  --report OUT.html   after the ticks, write a page of charts about the run\n"
    "  --render OUT        after the ticks, draw the world into the picture OUT\n"
    "  --size WxH          the picture's size in pixels, e.g. 640x480 (needed by --render;\n"
    "                      the report's frame is 640x480 unless given)\n"
    "  --theme FILE.QVL    the theme to draw with (--render and --report)\n"
    "  --filter            draw sprites with the filtered method\n"
    "  --frames N          compose the frame N times, as the saver does, and write the\n"
    "                      last one (1 to 1000000, default 1; the picture is the same)\n"
    "  --overlay           draw the statistics panel into the picture (each tick counts\n"
    "                      as 33 ms with one frame, as the saver at its fastest)\n"
    "  --frames-dir DIR    write the frame after every N ticks of the run into DIR\n"
    "                      (frame-000001.png, frame-000002.png, ...; made if missing),\n"
    "                      at --size, with --theme, --filter and --overlay as --render;\n"
    "                      each frame is composed from the last as the saver does\n"
    "  --frame-every N     the ticks between two frames of --frames-dir (1 or more)\n"
    "  --full-redraw       compose each frame of --frames-dir from scratch instead (the\n"
    "                      same files)\n"
    "  --help              show this text\n"
    "  --version           show the version\n";

int BadInput(const char* format, const std::string& a = std::string(),
             const std::string& b = std::string())
{
    std::fputs("quorvel-sim: ", stderr);
    std::fprintf(stderr, format, a.c_str(), b.c_str());
    std::fputs("\n(quorvel-sim --help shows the usage)\n", stderr);
    return kBadInput;
}

bool AllDigits(const char* text)
{
    if (*text == '\0') {
        return false;
    }
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') {
            return false;
        }
    }
    return true;
}

// A decimal number without sign, at most `limit`.
bool ParseUnsigned(const char* text, uint64_t limit, uint64_t& out)
{
    if (!AllDigits(text)) {
        return false;
    }
    uint64_t value = 0;
    for (; *text != '\0'; ++text) {
        const uint64_t digit = static_cast<uint64_t>(*text - '0');
        if (value > (limit - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

// A decimal number with an optional sign, within the range of int32.
bool ParseInt32(const char* text, int32_t& out)
{
    bool negative = false;
    if (*text == '-' || *text == '+') {
        negative = *text == '-';
        ++text;
    }
    uint64_t magnitude = 0;
    if (!ParseUnsigned(text, negative ? 2147483648ull : 2147483647ull, magnitude)) {
        return false;
    }
    const int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    out = static_cast<int32_t>(value);
    return true;
}

bool ParseFiniteDouble(const char* text, double& out)
{
    if (*text == '\0' || *text == ' ' || *text == '\t') {
        return false;
    }
    // An overflow comes back infinite and is refused below; an underflow
    // (1e-320, 1e-400) is a finite rate that strtod merely rounded, so its
    // ERANGE is no reason to refuse it.
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value)) {
        return false;
    }
    out = value;
    return true;
}

// "WxH": two positive integers of at most 32768 joined by a lower-case x.
bool ParseSize(const char* text, int& width, int& height)
{
    const char* cross = std::strchr(text, 'x');
    if (cross == nullptr) {
        return false;
    }
    const std::string left(text, cross);
    uint64_t w = 0;
    uint64_t h = 0;
    if (!ParseUnsigned(left.c_str(), kMaxImageSide, w) || !ParseUnsigned(cross + 1, kMaxImageSide, h) ||
        w == 0 || h == 0) {
        return false;
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

struct Options {
    bool haveSeed = false;
    uint32_t seed = 0;
    bool haveTicks = false;
    uint64_t ticks = 0;
    bool haveMaxBugs = false;
    int32_t maxBugs = 0;
    bool haveMaxPlants = false;
    int32_t maxPlants = 0;
    bool haveMutationRate = false;
    double mutationRate = 0.0;
    std::string settingsPath;
    bool dump = false;
    bool literalQueries = false;
    std::string statsPath;
    bool render = false;
    bool haveSize = false;
    bool haveTheme = false;
    bool haveFrames = false;
    LabRenderOptions renderOptions;
    std::string framesDir;
    uint64_t frameEvery = 0;
    bool fullRedraw = false;
    bool help = false;
    std::string loadWorldPath;
    std::string saveWorldPath;
    std::string reportPath;
    bool version = false;
};

// Parses the command line; returns 0, or kBadInput after saying why.
int ParseOptions(int argc, char** argv, Options& options)
{
    options.renderOptions.programPath = argc > 0 && argv[0] != nullptr ? argv[0] : "quorvel-sim";
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        auto value = [&](const char*& out) {
            if (i + 1 >= argc) {
                return false;
            }
            out = argv[++i];
            return true;
        };
        const char* text = nullptr;
        const bool takesValue = name == "--seed" || name == "--ticks" || name == "--max-bugs" ||
                                name == "--max-plants" || name == "--mutation-rate" ||
                                name == "--settings" || name == "--stats" || name == "--render" ||
                                name == "--size" || name == "--theme" || name == "--load-world" ||
                                name == "--save-world" || name == "--report" || name == "--frames" ||
                                name == "--frames-dir" || name == "--frame-every";
        if (takesValue && !value(text)) {
            return BadInput("%s needs a value", name);
        }
        const bool takesFile = name == "--settings" || name == "--stats" || name == "--render" ||
                               name == "--theme" || name == "--load-world" ||
                               name == "--save-world" || name == "--report";
        if (takesFile && text[0] == '\0') {
            return BadInput("%s needs a file name", name);
        }
        if (name == "--seed") {
            uint64_t seed = 0;
            if (!ParseUnsigned(text, UINT32_MAX, seed)) {
                return BadInput("--seed needs a whole number from 0 to 4294967295, not '%s'", text);
            }
            options.seed = static_cast<uint32_t>(seed);
            options.haveSeed = true;
        } else if (name == "--ticks") {
            if (text[0] == '-' && AllDigits(text + 1)) {
                return BadInput("--ticks must not be negative (got '%s')", text);
            }
            if (!ParseUnsigned(text, kMaxTicks, options.ticks)) {
                return BadInput("--ticks needs a whole number from 0 to 10^18, not '%s'", text);
            }
            options.haveTicks = true;
        } else if (name == "--max-bugs" || name == "--max-plants") {
            int32_t maximum = 0;
            if (!ParseInt32(text, maximum)) {
                return BadInput("%s needs a whole number within 32 bits, not '%s'", name, text);
            }
            if (name == "--max-bugs") {
                options.maxBugs = maximum;
                options.haveMaxBugs = true;
            } else {
                options.maxPlants = maximum;
                options.haveMaxPlants = true;
            }
        } else if (name == "--mutation-rate") {
            if (!ParseFiniteDouble(text, options.mutationRate)) {
                return BadInput("--mutation-rate needs a finite number, not '%s'", text);
            }
            options.haveMutationRate = true;
        } else if (name == "--settings") {
            options.settingsPath = text;
        } else if (name == "--stats") {
            options.statsPath = text;
        } else if (name == "--dump") {
            options.dump = true;
        } else if (name == "--literal-queries") {
            options.literalQueries = true;
        } else if (name == "--render") {
            options.render = true;
            options.renderOptions.outPath = text;
        } else if (name == "--size") {
            if (!ParseSize(text, options.renderOptions.width, options.renderOptions.height)) {
                return BadInput("--size needs WIDTHxHEIGHT, two whole numbers from 1 to 32768 "
                                "joined by a lower-case x, not '%s'",
                                text);
            }
            options.haveSize = true;
        } else if (name == "--theme") {
            options.renderOptions.themePath = text;
            options.haveTheme = true;
        } else if (name == "--frames") {
            uint64_t frames = 0;
            if (!ParseUnsigned(text, kMaxFrames, frames) || frames < 1) {
                return BadInput("--frames needs a whole number from 1 to 1000000, not '%s'", text);
            }
            options.renderOptions.frames = static_cast<int>(frames);
            options.haveFrames = true;
        } else if (name == "--frames-dir") {
            if (text[0] == '\0') {
                return BadInput("--frames-dir needs a folder name");
            }
            options.framesDir = text;
        } else if (name == "--frame-every") {
            if (!ParseUnsigned(text, kMaxTicks, options.frameEvery) || options.frameEvery < 1) {
                return BadInput("--frame-every needs a whole number from 1 to 10^18, not '%s'", text);
            }
        } else if (name == "--full-redraw") {
            options.fullRedraw = true;
        } else if (name == "--filter") {
            options.renderOptions.filter = true;
        } else if (name == "--overlay") {
            options.renderOptions.overlay = true;
        } else if (name == "--load-world" || name == "--save-world" || name == "--report") {
            if (name == "--load-world") {
                options.loadWorldPath = text;
            } else if (name == "--save-world") {
                options.saveWorldPath = text;
            } else {
                options.reportPath = text;
            }
        } else if (name == "--help" || name == "-h") {
            options.help = true;
            return 0;
        } else if (name == "--version") {
            options.version = true;
            return 0;
        } else {
            return BadInput("unknown option '%s'", name);
        }
    }
    const bool loading = !options.loadWorldPath.empty();
    if (!options.haveSeed && !loading) {
        return BadInput("--seed is missing");
    }
    if (options.haveSeed && loading) {
        return BadInput("--seed does not apply with --load-world: the world file holds the random "
                        "source's state");
    }
    if (!options.haveTicks) {
        return BadInput("--ticks is missing");
    }
    if (options.render && options.renderOptions.outPath.empty()) {
        return BadInput("--render needs a file name");
    }
    if (options.render && !options.haveSize) {
        return BadInput("--render needs --size WIDTHxHEIGHT");
    }
    const bool series = !options.framesDir.empty();
    if (series != (options.frameEvery > 0) || (options.fullRedraw && !series)) {
        return BadInput("--frames-dir and --frame-every go together; --full-redraw needs them");
    }
    if (series && !options.haveSize) {
        return BadInput("--frames-dir needs --size WIDTHxHEIGHT");
    }
    if (!options.render && !series && options.reportPath.empty() &&
        (options.haveSize || options.haveTheme || options.renderOptions.filter)) {
        return BadInput("--size, --theme and --filter only apply with --render, --report or "
                        "--frames-dir");
    }
    if (!options.render && ((options.renderOptions.overlay && !series) || options.haveFrames)) {
        return BadInput("--overlay and --frames only apply with --render (--overlay also with --frames-dir)");
    }
    return 0;
}

// An input file is read only when it is a regular file: a FIFO or a device
// would make the tool wait for a writer. 0, or kBadInput after saying why.
int RefuseIrregularInput(const char* what, const std::string& path)
{
    const PathTarget target = ResolvePath(path);
    if (target.linkLoop || (target.kind != PathKind::Regular && target.kind != PathKind::Missing &&
                            target.kind != PathKind::Unknown)) {
        return BadInput(("cannot read " + std::string(what) + " '%s': %s").c_str(), path,
                        NotRegularReason(target));
    }
    return 0;
}

// The raw record of a settings file: its first 808 bytes, made safe to use.
int ReadSettingsFile(const std::string& path, Settings& record)
{
    std::string why;
    std::FILE* file = OpenForReading(path, &why);
    if (file == nullptr) {
        return BadInput("cannot open the settings file '%s': %s", path, why);
    }
    unsigned char bytes[sizeof(Settings)];
    const size_t got = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    if (got < sizeof bytes) {
        return BadInput("the settings file '%s' is too short for a settings record (%s of 808 bytes)",
                        path, std::to_string(got));
    }
    std::memcpy(static_cast<void*>(&record), bytes, sizeof bytes);
    record.Sanitise();
    return 0;
}

// --- Statistics ---------------------------------------------------------------

// The statistics file: the lab's table of per-tick figures as CSV.
class StatsWriter {
public:
    // Written through a temporary file that Close puts in place (a device or
    // a FIFO in place), so that a run that fails leaves the old file.
    bool Open(const std::string& path, std::string& why)
    {
        if (!out_.Open(path, WriteOptions(), why)) {
            return false;
        }
        const std::string header = table_.CsvHeader();
        out_.Write(header.data(), header.size());
        return true;
    }

    // The totals the first row counts on from: those of a loaded world.
    void CountFrom(const WorldStats& start) { table_.CountFrom(start); }

    void Row(uint64_t tick, const World& world)
    {
        table_.Row(tick, world, cells_);
        const std::string row = table_.CsvRow(cells_);
        out_.Write(row.data(), row.size());
    }

    bool Close(std::string& why) { return out_.Commit(why); }

private:
    OutputFile out_;
    StatsTable table_;
    std::vector<StatsTable::Cell> cells_;
};

// --- Report -------------------------------------------------------------------

// The page about the run, with a frame of the final world drawn as --render
// would draw it (640x480 unless --size says otherwise). A frame that cannot be
// drawn leaves a note on the page and makes the status 1; the page is written
// all the same.
int WriteLabReport(const Options& options, const ReportSeries& series, World& world)
{
    LabRenderOptions frame = options.renderOptions;
    if (!options.haveSize) {
        frame.width = 640;
        frame.height = 480;
    }
    std::vector<uint8_t> png;
    frame.pngOut = &png;
    const int rendered = RenderLabFrame(frame, world);
    ReportRun run;
    run.fromWorldFile = !options.loadWorldPath.empty();
    run.seed = options.seed;
    run.worldFile = options.loadWorldPath;
    run.ticks = options.ticks;
    run.settings = &world.settings;
    run.themeText = options.haveTheme ? options.renderOptions.themePath : "Traditional Theme 1.QVL";
    run.frameWidth = frame.width;
    run.frameHeight = frame.height;
    run.filter = frame.filter;
    const std::string note =
        rendered == 0 ? std::string() : "it could not be drawn (the lab tool said why on its error output)";
    std::string error;
    if (!WriteReport(options.reportPath, ReportPage(run, series, world, png, note), error)) {
        std::fprintf(stderr, "quorvel-sim: %s\n", error.c_str());
        return 1;
    }
    return rendered;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (const int status = ParseOptions(argc, argv, options); status != 0) {
        return status;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("quorvel-sim %s\n", QUORVEL_VERSION);
        return 0;
    }

    if (options.haveTheme) {
        if (const int status = RefuseIrregularInput("the theme file", options.renderOptions.themePath);
            status != 0) {
            return status;
        }
    }

    // The settings: the defaults, or those a loaded world was made with; then
    // a --settings record in place of either; then the options.
    std::unique_ptr<Settings> record(new Settings(Settings::DefaultsOnly{}));
    LoadedWorld loaded;
    if (!options.loadWorldPath.empty()) {
        std::string error;
        if (!LoadWorld(options.loadWorldPath, loaded, error)) {
            std::fprintf(stderr, "quorvel-sim: %s\n", error.c_str());
            return 1;
        }
        loaded.settings.ApplyTo(*record);
    }
    if (!options.settingsPath.empty()) {
        if (const int status = ReadSettingsFile(options.settingsPath, *record); status != 0) {
            return status;
        }
    }
    if (options.haveMaxBugs) {
        record->maxBugs = options.maxBugs;
    }
    if (options.haveMaxPlants) {
        record->maxPlants = options.maxPlants;
    }
    if (options.haveMutationRate) {
        record->mutationRate = options.mutationRate;
    }

    StatsWriter stats;
    std::string statsWhy;
    if (!options.statsPath.empty() && !stats.Open(options.statsPath, statsWhy)) {
        return BadInput("cannot write the statistics file '%s': %s", options.statsPath, statsWhy);
    }

    std::unique_ptr<World> world;
    if (loaded.world != nullptr) {
        world = loaded.TakeUp(*record);
    } else {
        world = std::make_unique<World>(*record, options.seed);
    }
    stats.CountFrom(world->stats);
    std::unique_ptr<ReportSeries> report;
    if (!options.reportPath.empty()) {
        report = std::make_unique<ReportSeries>(*world, options.ticks);
    }
    if (options.literalQueries) {
        world->queryMode = QueryMode::Literal;
    }

    // A progress line every two seconds or so, once a run takes that long.
    using Clock = std::chrono::steady_clock;
    Clock::time_point nextReport = Clock::now() + std::chrono::seconds(2);
    bool reported = false;
    FrameSeries frames;
    if (!options.framesDir.empty()) {
        if (const int status = frames.Open(options.renderOptions, *world, options.framesDir, options.frameEvery,
                                           options.fullRedraw);
            status != 0) {
            return status;
        }
    }
    for (uint64_t tick = 1; tick <= options.ticks; ++tick) {
        world->Step();
        if (options.renderOptions.overlay) {
            RecordLabTick(options.renderOptions.history, *world, tick);
        }
        if (const int status = frames.AfterTick(*world, tick); status != 0) {
            return status;
        }
        if (!options.statsPath.empty()) {
            stats.Row(world->age, *world);
        }
        if (report != nullptr) {
            report->Sample(*world);
        }
        if ((tick & 1023u) == 0 && Clock::now() >= nextReport) {
            std::fprintf(stderr, "quorvel-sim: tick %" PRIu64 " of %" PRIu64 " (%.1f%%), %d bugs, %d plants\n",
                         tick, options.ticks, 100.0 * static_cast<double>(tick) / static_cast<double>(options.ticks),
                         world->bugCount, world->plantCount);
            nextReport = Clock::now() + std::chrono::seconds(2);
            reported = true;
        }
    }
    if (reported) {
        std::fprintf(stderr, "quorvel-sim: done, %" PRIu64 " ticks\n", options.ticks);
    }

    if (!options.statsPath.empty() && !stats.Close(statsWhy)) {
        std::fprintf(stderr, "quorvel-sim: writing the statistics file '%s' failed: %s\n",
                     options.statsPath.c_str(), statsWhy.c_str());
        return 1;
    }
    // The world is saved first: a dump into a pipe that closes early ends
    // the program, and the world file is the output that took the run to make.
    if (!options.saveWorldPath.empty()) {
        std::string error;
        if (!SaveWorld(*world, options.saveWorldPath, error)) {
            std::fprintf(stderr, "quorvel-sim: %s\n", error.c_str());
            return 1;
        }
    }
    if (options.dump) {
        std::fputs(DumpWorld(*world).c_str(), stdout);
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fputs("quorvel-sim: writing the dump failed\n", stderr);
            return 1;
        }
    }
    int status = 0;
    if (report != nullptr) {
        status = WriteLabReport(options, *report, *world);
    }
    if (options.render) {
        const int rendered = RenderLabFrame(options.renderOptions, *world);
        status = status != 0 ? status : rendered;
    }
    return status;
}

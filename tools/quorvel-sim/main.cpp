// quorvel-sim: runs the ecosystem headless, for people who study it and for
// cross-checking the simulation between builds. The usage text below and the
// man page (packaging/linux/man/quorvel-sim.1) say what every option does.
//
// Exit status: 0 done, 2 a bad command line (nothing was run or written),
// 1 the run failed (a file could not be read or written, a frame could not be
// drawn). Every output is checked before the first tick, so that a long run
// does not fail at its end for a name it could have refused at once.

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "files/FileAccess.h"
#include "lab/FrameSeries.h"
#include "gfx/StatsHistory.h"
#include "lab/LabRender.h"
#include "lab/SettingsRecord.h"
#include "lab/StatsTable.h"
#include "lab/WorldDump.h"
#include "platform/PlatformTypes.h"
#include "Report.h"
#include "settings/Settings.h"
#include "sim/Random.h"
#include "sim/World.h"
#include "sim/WorldFile.h"
#include "StatsFile.h"

namespace fs = std::filesystem;

namespace {

// main passes these statuses on unchanged: kBadUsage comes only from ParseOptions, through
// BadUsage, while kRunFailed stands for trouble with files or drawing after the command line was
// accepted.
constexpr int kBadUsage = 2;
constexpr int kRunFailed = 1;
// Well under the 64-bit maximum of about 1.8 * 10^19, so the tick loop in main can step one past
// the limit without wrapping. The intervals of --every and --frame-every share this limit.
constexpr uint64_t kMaxTicks = 1000000000000000000ull;  // 10^18
// The usage text and the --size message spell this limit out as 32768, so they have to change
// together with it.
constexpr int kMaxImageSide = bitmap::kMaxSide;  // the largest surface side
// Small enough for an int, which ParseOptions relies on when it narrows the parsed --frames value.
constexpr uint64_t kMaxFrames = 1000000;
// The frame in the report takes this size when --size is absent; --render and --frames-dir refuse
// to run without a size, so they do not use it.
constexpr int kDefaultFrameWidth = 640;
constexpr int kDefaultFrameHeight = 480;

// Printed to stdout by --help. The limits, defaults and the exit statuses are written out here as
// plain text, not taken from the constants, so a changed limit or option has to be changed here
// too.
const char* const kUsage =
    "usage: quorvel-sim (--seed N | --load-world FILE) --ticks T [--max-bugs N] [--max-plants N]\n"
    "                   [--mutation-rate X] [--settings FILE] [--no-refill] [--literal-queries]\n"
    "                   [--dump] [--stats FILE.csv[.gz] [--every N] [--spread]]\n"
    "                   [--save-world FILE] [--report OUT.html] [--quiet]\n"
    "                   [--render OUT.bmp|OUT.png --size WxH [--frames N] [--overlay]]\n"
    "                   [--frames-dir DIR --frame-every N [--full-redraw]]\n"
    "                   [--theme FILE.QVL] [--filter]\n"
    "       quorvel-sim --compare A.csv B.csv ... --report OUT.html [--quiet]\n"
    "       quorvel-sim --help | --version\n"
    "\n"
    "Seeds the random source with N, builds a world and runs T ticks of it; the\n"
    "same seed gives the same world on every build.\n"
    "\n"
    "The world\n"
    "  --seed N            random seed, 0 to 4294967295 (required unless --load-world)\n"
    "  --load-world FILE   go on from the world saved in FILE instead; its settings and\n"
    "                      its refill switch apply unless the options below override them\n"
    "  --ticks T           number of ticks to run, 0 to 10^18 (required)\n"
    "  --max-bugs N        maximum number of bugs, at most 1000000 (default 250); a\n"
    "                      population may reach its maximum plus one, so 0 still admits\n"
    "                      one bug, and a negative maximum admits none (nor refills any)\n"
    "  --max-plants N      maximum number of plants, at most 1000000 (default 40), as above\n"
    "  --mutation-rate X   size of the noise an offspring's genes get, a finite number\n"
    "                      of 0 or more (default 0.1); above 1 is accepted, and genes may\n"
    "                      then grow without bound\n"
    "  --settings FILE     the settings record to start from: a raw record of exactly\n"
    "                      808 bytes, as the saver writes it (default: the built-in\n"
    "                      defaults); the options above override its fields\n"
    "  --no-refill         do not top up a population that has run out (the saver always\n"
    "                      does): a world whose bugs die out stays without bugs. Stored in\n"
    "                      a saved world\n"
    "  --literal-queries   answer the bugs' queries by walking the lists instead of\n"
    "                      by the indexes (the same world, only slower)\n"
    "\n"
    "What the run writes (each checked before the first tick)\n"
    "  --dump              print the final world on stdout\n"
    "  --stats FILE.csv    write a row of figures for the start and after every tick: a\n"
    "                      first line '# ...' with the run's provenance, then a header;\n"
    "                      a name ending in .gz is written compressed with gzip\n"
    "  --every N           write a row only every N ticks of the world's age (and for the\n"
    "                      start and the last tick); the counts add up since the last row\n"
    "                      (1 to 10^18, default 1)\n"
    "  --spread            add the standard deviation of every gene beside its mean\n"
    "  --save-world FILE   after the ticks, save the world to FILE (with the statistics\n"
    "                      panel's history)\n"
    "  --report OUT.html   after the ticks, write a page of charts about the run\n"
    "  --render OUT        after the ticks, draw the world into the picture OUT, a .bmp\n"
    "                      (24-bit) or .png file\n"
    "  --size WxH          the picture's size in pixels, e.g. 640x480, each side 1 to 32768\n"
    "                      and at most 256 MiB of pixels (needed by --render; the\n"
    "                      report's frame is 640x480 unless given)\n"
    "  --theme FILE.QVL    the theme to draw with (--render and --report; default the\n"
    "                      installed Traditional Theme 1.QVL)\n"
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
    "  --quiet             no progress on stderr (errors are still shown); otherwise a\n"
    "                      long run shows a progress bar on a terminal, and a line every\n"
    "                      few seconds elsewhere\n"
    "\n"
    "Across runs\n"
    "  --compare A.csv B.csv ...\n"
    "                      read the statistics files of several runs (written by --stats,\n"
    "                      .gz or not) and write --report OUT.html overlaying their\n"
    "                      populations and gene means, with their provenance\n"
    "\n"
    "  --help              show this text\n"
    "  --version           show the version\n"
    "\n"
    "Genes (the --dump order; the statistics columns mean_<gene>, sd_<gene>, with _ for .):\n"
    "  foodWeight mateWeight restWeight      how the bug divides its time; divided by their\n"
    "                                        sum (at least 0.0001), so they sum to 1\n"
    "  foodQuit mateQuit restQuit            chance a tick of giving up, 0 to 1\n"
    "  foodChoice.* mateChoice.*             how a plant (a mate) is picked: byEnergyWeight,\n"
    "                                        byDistanceWeight, byColourWeight (summing to 1\n"
    "                                        as above), energyFraction, distanceFraction and\n"
    "                                        colourTarget, 0 to 1\n"
    "  restChoice.*                          populationWeight, timedWeight (summing to 1),\n"
    "                                        populationFraction, lengthFactor, 0 to 1\n"
    "  acceptance.*                          whom the bug accepts: byEnergyWeight,\n"
    "                                        byColourWeight, anyWeight (summing to 1),\n"
    "                                        energyCentre, energyWidth, colourCentre,\n"
    "                                        colourWidth, 0 to 1\n"
    "  speed                                 distance a tick, 0.003 to 0.007\n"
    "  colour                                0 to 1\n"
    "\n"
    "Exit status: 0 done; 1 the run failed (a file could not be read or written, a\n"
    "frame could not be drawn); 2 a bad command line, before anything was run.\n";

// --- Messages and exit status --------------------------------------------------------

void Say(const std::string& message)
{
    // The message is passed as an argument and not as the format, so a percent sign in a file name
    // is printed as it is.
    std::fprintf(stderr, "quorvel-sim: %s\n", message.c_str());
}

// Prints the reason and hands back the status, so that a caller can report and leave in one return
// statement.
int BadUsage(const std::string& message)
{
    Say(message);
    std::fputs("(quorvel-sim --help shows the usage)\n", stderr);
    return kBadUsage;
}

// The counterpart for failures after parsing. It gives no hint at --help, because the command line
// itself was accepted.
int RunFailed(const std::string& message)
{
    Say(message);
    return kRunFailed;
}

// For file names in messages: the quotes show where a name with spaces begins and ends.
std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

// --- Values --------------------------------------------------------------------------

bool AllDigits(const char* text)
{
    // An empty text has no digits and is refused, so a lone "-" given to --ticks is not taken for
    // a negative number and gets the general message instead.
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
    // With signs, blanks and the empty text ruled out here, the loop below can turn each character
    // into a digit without further checks.
    if (!AllDigits(text)) {
        return false;
    }
    uint64_t value = 0;
    for (; *text != '\0'; ++text) {
        const uint64_t digit = static_cast<uint64_t>(*text - '0');
        // Tests before multiplying, so value never exceeds the limit and cannot wrap. With limit
        // 4294967295 and value 429496729, a next digit 5 gives (4294967295 - 5) / 10 = 429496729
        // and passes, while 6 gives 429496728 and is refused. The limit must be at least 9, or the
        // subtraction would wrap.
        if (value > (limit - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    // Written only on success; after a refusal the caller's variable keeps its old value.
    out = value;
    return true;
}

// A decimal number with an optional sign, within the range of int32.
bool ParseInt32(const char* text, int32_t& out)
{
    bool negative = false;
    // At most one sign is skipped. The rest must be digits alone, so "+-5" is refused by
    // ParseUnsigned.
    if (*text == '-' || *text == '+') {
        negative = *text == '-';
        ++text;
    }
    uint64_t magnitude = 0;
    // The negative side reaches one further than the positive: -2147483648 is accepted and
    // 2147483648 is not.
    if (!ParseUnsigned(text, negative ? 2147483648ull : 2147483647ull, magnitude)) {
        return false;
    }
    // Negated in 64 bits, because 2147483648 does not fit an int32 before the sign is applied.
    const int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    out = static_cast<int32_t>(value);
    return true;
}

// Accepts what strtod reads, exponents included, as long as the number takes up the whole text and
// is finite. Negative numbers pass; a caller that cannot use them checks for itself, as
// --mutation-rate does.
bool ParseFiniteDouble(const char* text, double& out)
{
    // strtod would skip a leading blank and read the number after it, so a text beginning with a
    // space or a tab is refused before it gets there.
    if (*text == '\0' || *text == ' ' || *text == '\t') {
        return false;
    }
    // An overflow comes back infinite and is refused below; an underflow
    // (1e-320, 1e-400) is a finite rate that strtod merely rounded, so its
    // ERANGE is no reason to refuse it.
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // end stays at text when nothing was read and stops at the first character left over, so
    // "0.1x" is refused. The finite test also catches "inf" and "nan", which strtod accepts as
    // numbers.
    if (end == text || *end != '\0' || !std::isfinite(value)) {
        return false;
    }
    out = value;
    return true;
}

// "WxH": two positive integers of at most 32768 joined by a lower-case x.
bool ParseSize(const char* text, int& width, int& height)
{
    // Splits at the first x. In "640x480x2" the right part is then "480x2", which is not all
    // digits, so the whole text is refused.
    const char* cross = std::strchr(text, 'x');
    if (cross == nullptr) {
        return false;
    }
    // ParseUnsigned reads up to a terminating zero, so the left part needs a copy of its own; the
    // right part already ends where the argument ends.
    const std::string left(text, cross);
    uint64_t w = 0;
    uint64_t h = 0;
    if (!ParseUnsigned(left.c_str(), kMaxImageSide, w) || !ParseUnsigned(cross + 1, kMaxImageSide, h) ||
        w == 0 || h == 0) {
        return false;
    }
    // Both sides are set together and only after both have passed, and the limit makes the
    // narrowing to int lossless.
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

// The pixels of a 24-bit frame of that size fit a surface.
bool FrameFits(int width, int height)
{
    // The bytes of a row are rounded up to a multiple of four: 641 pixels take 1923 bytes, and
    // (1923 + 3) with the two low bits cleared is 1924. The arithmetic is in 64 bits because 32768
    // by 32768 pixels come to 3221225472 bytes, more than an int holds.
    const uint64_t pitch = (static_cast<uint64_t>(width) * 3u + 3u) & ~uint64_t{3};
    return pitch * static_cast<uint64_t>(height) <= bitmap::kMaxPixelBytes;
}

// The extension with its dot, so "Out.PNG" gives ".png" and a name without one gives an empty
// string. Only the letters A to Z are lowered, which keeps the result independent of the locale.
std::string LowerExtension(const std::string& path)
{
    std::string extension = fs::path(path).extension().string();
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return extension;
}

// --- Options -------------------------------------------------------------------------

struct Options {
    // The have flags tell an option that was given from a default, since 0 is a valid seed, tick
    // count and population maximum.
    bool haveSeed = false;
    uint32_t seed = 0;
    bool haveTicks = false;
    uint64_t ticks = 0;
    // Without the flag, the maximum of the settings record or of the loaded world stands; main
    // copies maxBugs, maxPlants and mutationRate over it only when they were given.
    bool haveMaxBugs = false;
    int32_t maxBugs = 0;
    bool haveMaxPlants = false;
    int32_t maxPlants = 0;
    bool haveMutationRate = false;
    double mutationRate = 0.0;
    // Here and in the other paths, empty means that the option was not given. ParseOptions refuses
    // empty names to keep that meaning.
    std::string settingsPath;
    bool noRefill = false;
    bool dump = false;
    bool literalQueries = false;
    std::string statsPath;
    bool haveEvery = false;
    // Also written into the provenance text, so a run without --every is recorded there as
    // every=1.
    uint64_t every = 1;
    bool spread = false;
    bool quiet = false;
    bool render = false;
    bool haveSize = false;
    bool haveTheme = false;
    bool haveFrames = false;
    // Shared by --render, --frames-dir and the report's frame. It also holds the statistics
    // panel's history, which main feeds during the run.
    LabRenderOptions renderOptions;
    std::string framesDir;
    // 0 means not given; the parser refuses 0 as a value, so the two cannot be mixed up.
    uint64_t frameEvery = 0;
    bool fullRedraw = false;
    bool help = false;
    std::string loadWorldPath;
    std::string saveWorldPath;
    std::string reportPath;
    // Kept in the order of the command line, which is also the order in which the runs reach the
    // comparison page.
    std::vector<std::string> comparePaths;
    bool compare = false;
    bool version = false;
};

// Decides whether ParseOptions takes the next argument as a value. An option whose branch reads
// `text` must be listed here, or it would be handed a null pointer. --compare is absent because it
// collects a varying number of names itself.
bool TakesValue(const std::string& name)
{
    static const char* const kValued[] = {"--seed",       "--ticks",      "--max-bugs",  "--max-plants",
                                          "--mutation-rate", "--settings", "--stats",    "--every",
                                          "--render",     "--size",       "--theme",     "--load-world",
                                          "--save-world", "--report",     "--frames",
                                          "--frames-dir", "--frame-every"};
    for (const char* valued : kValued) {
        if (name == valued) {
            return true;
        }
    }
    return false;
}

// Parses the command line; returns 0, or kBadUsage after saying why.
int ParseOptions(int argc, char** argv, Options& options)
{
    // A program can be started with no arguments at all, not even its own name, hence the
    // fallback.
    options.renderOptions.programPath = argc > 0 && argv[0] != nullptr ? argv[0] : "quorvel-sim";
    std::vector<std::string> seen;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Returns at once, so later arguments are not looked at and the checks for required
        // options are skipped. An error in an earlier argument still wins: "--ticks x --help" is a
        // bad command line.
        if (name == "--help" || name == "-h") {
            options.help = true;
            return 0;
        }
        if (name == "--version") {
            options.version = true;
            return 0;
        }
        // Only option names are kept in `seen`, not their values, so the same file name may appear
        // for two options. The list is used once more below to find options that do not go with
        // --compare.
        for (const std::string& earlier : seen) {
            if (earlier == name) {
                return BadUsage(name + " is given twice");
            }
        }
        seen.push_back(name);
        const char* text = nullptr;
        if (TakesValue(name)) {
            if (i + 1 >= argc) {
                return BadUsage(name + " needs a value");
            }
            // The next argument is taken whatever it looks like. This is what lets "--max-bugs -1"
            // through, and it also means that "--stats --dump" writes to a file named "--dump".
            text = argv[++i];
        }
        if (name == "--seed") {
            uint64_t seed = 0;
            // The limit ensures that the narrowing to 32 bits below loses nothing.
            if (!ParseUnsigned(text, UINT32_MAX, seed)) {
                return BadUsage("--seed needs a whole number from 0 to 4294967295, not '" +
                                std::string(text) + "'");
            }
            options.seed = static_cast<uint32_t>(seed);
            options.haveSeed = true;
        } else if (name == "--ticks") {
            // ParseUnsigned would refuse "-5" as well, but as something that is not a number; this
            // gives the plainer reason.
            if (text[0] == '-' && AllDigits(text + 1)) {
                return BadUsage("--ticks must not be negative (got '" + std::string(text) + "')");
            }
            if (!ParseUnsigned(text, kMaxTicks, options.ticks)) {
                return BadUsage("--ticks needs a whole number from 0 to 10^18, not '" + std::string(text) + "'");
            }
            options.haveTicks = true;
        } else if (name == "--max-bugs" || name == "--max-plants") {
            int32_t maximum = 0;
            // Only the upper side is limited here; a negative maximum is meaningful and passes on
            // to the world's settings.
            if (!ParseInt32(text, maximum) || maximum > kPopulationLimit) {
                return BadUsage(name + " needs a whole number of at most 1000000, not '" +
                                std::string(text) + "'");
            }
            if (name == "--max-bugs") {
                options.maxBugs = maximum;
                options.haveMaxBugs = true;
            } else {
                options.maxPlants = maximum;
                options.haveMaxPlants = true;
            }
        } else if (name == "--mutation-rate") {
            if (!ParseFiniteDouble(text, options.mutationRate) || options.mutationRate < 0.0) {
                return BadUsage("--mutation-rate needs a finite number of 0 or more, not '" +
                                std::string(text) + "'");
            }
            options.haveMutationRate = true;
        } else if (name == "--every") {
            // ParseUnsigned has no lower limit, so 0 is refused separately. main divides the
            // world's age by this number, which must therefore not be 0.
            if (!ParseUnsigned(text, kMaxTicks, options.every) || options.every == 0) {
                return BadUsage("--every needs a whole number from 1 to 10^18, not '" + std::string(text) + "'");
            }
            options.haveEvery = true;
        } else if (name == "--size") {
            if (!ParseSize(text, options.renderOptions.width, options.renderOptions.height)) {
                return BadUsage("--size needs WIDTHxHEIGHT, two whole numbers from 1 to 32768 "
                                "joined by a lower-case x, not '" +
                                std::string(text) + "'");
            }
            // Each side may be within its limit and the picture still too large, so the product is
            // checked as well.
            if (!FrameFits(options.renderOptions.width, options.renderOptions.height)) {
                // Shifting by 20 turns bytes into MiB: 268435456 bytes would be shown as 256.
                return BadUsage("--size " + std::string(text) + " is too large: a frame holds at most " +
                                std::to_string(bitmap::kMaxPixelBytes >> 20) + " MiB of pixels");
            }
            options.haveSize = true;
        } else if (name == "--frames") {
            uint64_t frames = 0;
            if (!ParseUnsigned(text, kMaxFrames, frames) || frames < 1) {
                return BadUsage("--frames needs a whole number from 1 to 1000000, not '" + std::string(text) + "'");
            }
            options.renderOptions.frames = static_cast<int>(frames);
            options.haveFrames = true;
        } else if (name == "--settings" || name == "--stats" || name == "--render" || name == "--theme" ||
                   name == "--load-world" || name == "--save-world" || name == "--report") {
            // An empty path stands for an option that was not given, so accepting one here would
            // silently drop the output or input that was asked for.
            if (text[0] == '\0') {
                return BadUsage(name + " needs a file name");
            }
            if (name == "--settings") {
                options.settingsPath = text;
            } else if (name == "--stats") {
                options.statsPath = text;
            } else if (name == "--render") {
                options.render = true;
                options.renderOptions.outPath = text;
            } else if (name == "--theme") {
                options.renderOptions.themePath = text;
                options.haveTheme = true;
            } else if (name == "--load-world") {
                options.loadWorldPath = text;
            } else if (name == "--save-world") {
                options.saveWorldPath = text;
            } else {
                // Reached for --report by elimination. A name added to the condition above needs a
                // branch of its own, or its value would end up as the report's path.
                options.reportPath = text;
            }
        } else if (name == "--compare") {
            options.compare = true;
            // Takes names up to the next argument that begins with two dashes, so in "--compare
            // a.csv b.csv --report o.html" it collects two files and leaves --report to the outer
            // loop. A name with a single dash at its front counts as a file.
            while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) {
                if (argv[++i][0] == '\0') {
                    return BadUsage("--compare needs file names, and '' is none");
                }
                options.comparePaths.push_back(argv[i]);
            }
            if (options.comparePaths.empty()) {
                return BadUsage("--compare needs the statistics files of one run or more");
            }
        } else if (name == "--dump") {
            options.dump = true;
        } else if (name == "--literal-queries") {
            options.literalQueries = true;
        } else if (name == "--no-refill") {
            options.noRefill = true;
        } else if (name == "--spread") {
            options.spread = true;
        } else if (name == "--quiet") {
            options.quiet = true;
        } else if (name == "--frames-dir") {
            if (text[0] == '\0') {
                return BadUsage("--frames-dir needs a folder name");
            }
            options.framesDir = text;
        } else if (name == "--frame-every") {
            if (!ParseUnsigned(text, kMaxTicks, options.frameEvery) || options.frameEvery < 1) {
                return BadUsage("--frame-every needs a whole number from 1 to 10^18, not '" +
                                std::string(text) + "'");
            }
        } else if (name == "--full-redraw") {
            options.fullRedraw = true;
        } else if (name == "--filter") {
            options.renderOptions.filter = true;
        } else if (name == "--overlay") {
            options.renderOptions.overlay = true;
        } else {
            return BadUsage("unknown option '" + name + "'");
        }
    }

    // Comparing runs no world, so this mode has its own rules and leaves before the checks for a
    // seed and a tick count.
    if (options.compare) {
        if (options.reportPath.empty()) {
            return BadUsage("--compare needs --report OUT.html");
        }
        // Works on the names as they were given, so an option added later is refused with
        // --compare unless it is listed here.
        for (const std::string& other : seen) {
            if (other != "--compare" && other != "--report" && other != "--quiet") {
                return BadUsage(other + " does not apply with --compare, which only reads statistics files");
            }
        }
        return 0;
    }
    // A world comes either from a seed or from a file, and exactly one of the two must be given.
    const bool loading = !options.loadWorldPath.empty();
    if (!options.haveSeed && !loading) {
        return BadUsage("--seed is missing");
    }
    if (options.haveSeed && loading) {
        return BadUsage("--seed does not apply with --load-world: the world file holds the random "
                        "source's state");
    }
    if (!options.haveTicks) {
        return BadUsage("--ticks is missing");
    }
    if (options.render && !options.haveSize) {
        return BadUsage("--render needs --size WIDTHxHEIGHT");
    }
    if (options.render) {
        // The name says the format. A device or a pipe that is there already
        // (/dev/stdout) needs no extension and gets a BMP.
        const std::string extension = LowerExtension(options.renderOptions.outPath);
        std::error_code ec;
        // The overload with an error code does not throw. A path that does not exist yet simply
        // counts as not existing, and then its extension has to be right.
        const fs::file_status status = fs::status(options.renderOptions.outPath, ec);
        // Folders are left out, so an existing folder without a picture's extension is refused
        // here as a bad name.
        const bool special = fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status);
        if (extension != ".bmp" && extension != ".png" && !special) {
            return BadUsage("--render writes a .bmp or a .png picture, and " +
                            Quoted(options.renderOptions.outPath) + " is neither");
        }
#if !QUORVEL_HAVE_STB_WRITE
        if (extension == ".png") {
            return BadUsage("this build cannot write PNG pictures; use a .bmp name for --render");
        }
#endif
    }
    const bool series = !options.framesDir.empty();
    // True when just one of the two options was given: a folder without an interval compares true
    // with false. --full-redraw changes only how a series is composed, so it is refused without
    // one.
    if (series != (options.frameEvery > 0) || (options.fullRedraw && !series)) {
        return BadUsage("--frames-dir and --frame-every go together; --full-redraw needs them");
    }
    if (series && !options.haveSize) {
        return BadUsage("--frames-dir needs --size WIDTHxHEIGHT");
    }
    // The report draws a frame too, so these options are accepted with --report alone; --filter
    // and --theme then affect that frame.
    if (!options.render && !series && options.reportPath.empty() &&
        (options.haveSize || options.haveTheme || options.renderOptions.filter)) {
        return BadUsage("--size, --theme and --filter only apply with --render, --report or "
                        "--frames-dir");
    }
    // --frames repeats the composing of the single --render picture and means nothing to a series,
    // while the panel can be drawn into either.
    if (!options.render && ((options.renderOptions.overlay && !series) || options.haveFrames)) {
        return BadUsage("--overlay and --frames only apply with --render (--overlay also with "
                        "--frames-dir)");
    }
    // --every is checked by its flag and not by its value, so even "--every 1" is refused without
    // --stats.
    if (options.statsPath.empty() && (options.haveEvery || options.spread)) {
        return BadUsage("--every and --spread only apply with --stats");
    }
    // Refused while still parsing, so that the answer is a bad command line and no file has been
    // touched.
    if (IsGzipName(options.statsPath) && !CanWriteGzip()) {
        return BadUsage("this build cannot write gzip files; leave .gz off the --stats name");
    }
    return 0;
}

// --- Files before the run -----------------------------------------------------------

// The raw record of a settings file, made safe to use: exactly 808 bytes.
int ReadSettingsFile(const std::string& path, Settings& record)
{
    std::string error;
    // A record that cannot be read gives status 1 and not 2: the command line was well formed, and
    // it is the file that failed.
    if (!ReadSettingsRecord(path, record, error)) {
        return RunFailed(error);
    }
    return 0;
}

// Whether `path` can take an output: its folder exists, it is not a folder
// itself, and a file can be written there. Nothing that was there is
// changed; a file made to find out is removed again. A path that holds
// something other than a file (a device, a pipe) is left to the writer.
bool CheckOutput(const std::string& given, const std::string& what, bool replacedWhole, std::string& error)
{
    // Links lead to the file that is written, and its folder is the one
    // that takes the temporary file.
    const PathTarget target = ResolvePath(given);
    if (target.linkLoop || target.kind == PathKind::Folder || target.kind == PathKind::Other ||
        target.readOnly) {
        error = "cannot write " + what + " " + Quoted(given) + ": " + NotRegularReason(target);
        return false;
    }
    // The checks below look at the file a link leads to, while the messages keep the name the user
    // typed.
    const std::string& path = target.path.empty() ? given : target.path;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    const bool exists = fs::exists(status);
    fs::path folder = fs::path(path).parent_path();
    // A bare name such as "a.csv" has no parent part and lands in the current folder.
    if (folder.empty()) {
        folder = ".";
    }
    // With an error code this returns false for a missing folder instead of throwing. The message
    // then asks again whether something exists there, to tell a missing folder from a file in its
    // place.
    if (!fs::is_directory(folder, ec)) {
        error = "cannot write " + what + " " + Quoted(given) + ": the folder " + Quoted(folder.string()) +
                (fs::exists(folder, ec) ? " is not a folder" : " does not exist");
        return false;
    }
    // Not opened for a trial, because opening a pipe for writing can block until somebody reads
    // from it.
    if (exists && !fs::is_regular_file(status)) {
        return true;
    }
    // A world file replaces the old one through a new file beside it, so it
    // is the folder that must take a file; other outputs are written in place.
    const std::string probe = replacedWhole || !exists ? path + ".quorvel-sim-check.tmp" : path;
    // Append mode creates a missing file but leaves the contents of an existing one alone; "wb"
    // would empty it.
    std::FILE* file = std::fopen(probe.c_str(), "ab");
    if (file == nullptr) {
        error = "cannot write " + what + " " + Quoted(given) + ": " + std::strerror(errno);
        return false;
    }
    std::fclose(file);
    // Only the extra file is removed. When the output itself was tried, it existed before and has
    // to stay.
    if (probe != path) {
        std::remove(probe.c_str());
    }
    return true;
}

// Every output of the run, before the first tick.
int CheckOutputs(const Options& options)
{
    // The path is a reference into `options`, which outlives this table, so nothing is copied.
    struct Output {
        const std::string& path;
        const char* what;
        bool replacedWhole;
    };
    // Outputs that were not asked for have an empty path and are passed over in the loop. The
    // folder of --frames-dir is not in the table; main opens that series separately, also before
    // the first tick.
    const Output outputs[] = {{options.statsPath, "the statistics file", false},
                              {options.saveWorldPath, "the world file", true},
                              {options.reportPath, "the report", false},
                              {options.renderOptions.outPath, "the picture", false}};
    for (const Output& output : outputs) {
        std::string error;
        if (!output.path.empty() && !CheckOutput(output.path, output.what, output.replacedWhole, error)) {
            return RunFailed(error);
        }
    }
    // A picture needs its theme; the report goes without its frame instead.
    std::string error;
    // The theme is a file to be read, but it is checked along with the outputs so that a missing
    // one is found before a long run and not after it.
    if (options.render && !CheckLabTheme(options.renderOptions, error)) {
        return RunFailed(error);
    }
    return 0;
}

// --- Progress ------------------------------------------------------------------------

bool IsTerminal(std::FILE* stream)
{
#if defined(_WIN32)
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

// What a long run shows on stderr: on a terminal a bar redrawn in place a
// few times a second, elsewhere a line every few seconds; nothing for a run
// that ends within the first two seconds, or with --quiet.
class Progress {
public:
    // With --quiet the terminal is not even asked. The first output is due two seconds after
    // construction, so main creates this just before its loop.
    Progress(bool quiet, uint64_t ticks)
        : quiet_(quiet), terminal_(!quiet && IsTerminal(stderr)), ticks_(ticks),
          next_(Clock::now() + std::chrono::seconds(2))
    {
    }

    void After(uint64_t tick, const World& world)
    {
        // The clock is read only every 1024 ticks, at 1024, 2048 and so on, to keep the cost per
        // tick down. A run of fewer than 1024 ticks therefore shows nothing, however long it
        // takes.
        if (quiet_ || (tick & 1023u) != 0) {
            return;
        }
        const Clock::time_point now = Clock::now();
        if (now < next_) {
            return;
        }
        shown_ = true;
        // ticks_ is not 0 here, since main calls this only from inside its loop, with tick between
        // 1 and ticks_.
        const double share = static_cast<double>(tick) / static_cast<double>(ticks_);
        if (terminal_) {
            constexpr int kWidth = 30;
            // Rounded down: half of the run fills 15 of the 30 places, and the bar is full only at
            // the last tick.
            const int filled = static_cast<int>(share * kWidth);
            char bar[kWidth + 1];
            for (int i = 0; i < kWidth; ++i) {
                bar[i] = i < filled ? '#' : '-';
            }
            bar[kWidth] = '\0';
            // The carriage return goes back to the start of the line to overwrite the previous
            // bar, and the escape sequence at the end erases what a longer line left behind.
            std::fprintf(stderr, "\rquorvel-sim: [%s] %5.1f%%  tick %" PRIu64 " of %" PRIu64 ", %d bugs, %d plants \x1b[K",
                         bar, 100.0 * share, tick, ticks_, world.BugCount(), world.PlantCount());
            // There is no line break, so the text is flushed explicitly to appear at once.
            std::fflush(stderr);
            next_ = now + std::chrono::milliseconds(200);
        } else {
            std::fprintf(stderr, "quorvel-sim: tick %" PRIu64 " of %" PRIu64 " (%.1f%%), %d bugs, %d plants\n",
                         tick, ticks_, 100.0 * share, world.BugCount(), world.PlantCount());
            next_ = now + std::chrono::seconds(2);
        }
    }

    // Called after the last tick. It stays silent when After showed nothing, so short and quiet
    // runs print no closing line; on a terminal it erases the bar first.
    void Done()
    {
        if (!shown_) {
            return;
        }
        if (terminal_) {
            std::fputs("\r\x1b[K", stderr);
        }
        std::fprintf(stderr, "quorvel-sim: done, %" PRIu64 " ticks\n", ticks_);
    }

private:
    using Clock = std::chrono::steady_clock;
    bool quiet_;
    bool terminal_;
    uint64_t ticks_;
    Clock::time_point next_;
    bool shown_ = false;
};

// --- Provenance ----------------------------------------------------------------------

// The shortest text that reads back as the same double.
std::string RoundTrip(double value)
{
    char text[64];
    // Seventeen significant digits identify any finite double, so the loop finds a match by its
    // last turn at the latest. For 0.25, one digit reads back as a different number and two give
    // "0.25", where it stops.
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) {
            break;
        }
    }
    return text;
}

// How the run was made, as "key=value" pairs: the first line of the
// statistics file (after "# ") and the report's table.
std::string ProvenanceText(const Options& options, const Settings& record, const World& start)
{
    // QUORVEL_VERSION is a string literal joined to this one. The result reads like "quorvel-sim
    // ...; seed=7; ticks=1000; every=1; ...".
    std::string text = "quorvel-sim " QUORVEL_VERSION;
    if (options.loadWorldPath.empty()) {
        text += "; seed=" + std::to_string(options.seed);
    } else {
        // The age is that of the world as passed in, so the text has to be made before the first
        // step. main builds it once and uses it for both the statistics file and the report.
        text += "; world=" + options.loadWorldPath + "; start_age=" + std::to_string(start.age);
    }
    text += "; ticks=" + std::to_string(options.ticks);
    text += "; every=" + std::to_string(options.every);
    // Taken from the record after the options were applied to it, so these are the values the run
    // uses and not merely those typed.
    text += "; max_bugs=" + std::to_string(record.maxBugs);
    text += "; max_plants=" + std::to_string(record.maxPlants);
    text += "; mutation_rate=" + RoundTrip(record.mutationRate);
    text += "; time_rate=" + RoundTrip(record.timeRate);
    // Read from the world and not from the options, because a loaded world may have been saved
    // with refilling switched off.
    text += std::string("; refill=") + (start.refill ? "on" : "off");
    if (!options.settingsPath.empty()) {
        text += "; settings=" + options.settingsPath;
    }
    // A name with a line break in it must not end the comment line.
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

// --- Report --------------------------------------------------------------------------

// The page about the run, with a frame of the final world drawn as --render
// would draw it (640x480 unless --size says otherwise). A frame that cannot be
// drawn leaves a note on the page and makes the status 1; the page is written
// all the same.
int WriteLabReport(const Options& options, const ReportSeries& series, World& world,
                   const std::string& provenance)
{
    // A copy, so that the size, the overlay and the picture's destination set here do not carry
    // over to the --render picture, which main draws afterwards from the original options.
    LabRenderOptions frame = options.renderOptions;
    if (!options.haveSize) {
        frame.width = kDefaultFrameWidth;
        frame.height = kDefaultFrameHeight;
    }
    frame.overlay = false;
    std::vector<uint8_t> png;
    // The picture comes back as PNG bytes in this local vector, which goes into the page; it must
    // live until ReportPage has used it.
    frame.pngOut = &png;
    // Drawn before the page is put together, because the page needs both the bytes and the result:
    // 0 means drawn, anything else puts the note on the page.
    const int rendered = RenderLabFrame(frame, world);
    ReportRun run;
    run.fromWorldFile = !options.loadWorldPath.empty();
    run.seed = options.seed;
    run.worldFile = options.loadWorldPath;
    run.ticks = options.ticks;
    // Points into the world, so `run` must not outlive it; it is used only within this function.
    run.settings = &world.settings;
    run.refill = world.refill;
    run.provenance = provenance;
    run.themeText = options.haveTheme ? options.renderOptions.themePath : "Traditional Theme 1.QVL";
    run.frameWidth = frame.width;
    run.frameHeight = frame.height;
    run.filter = frame.filter;
    const std::string note =
        rendered == 0 ? std::string() : "it could not be drawn (the lab tool said why on its error output)";
    std::string error;
    if (!WriteReport(options.reportPath, ReportPage(run, series, world, png, note), error)) {
        return RunFailed(error);
    }
    // The page has been written by now. A failed frame still reaches the exit status through this
    // value.
    return rendered;
}

// --compare: the statistics files of several runs on one page.
int CompareRuns(const Options& options)
{
    std::vector<CompareRun> runs;
    // All inputs are read before the report is touched, so an unreadable statistics file leaves an
    // existing report as it was.
    for (const std::string& path : options.comparePaths) {
        CompareRun run;
        std::string error;
        if (!ReadStatsFile(path, run, error)) {
            return RunFailed(error);
        }
        runs.push_back(std::move(run));
    }
    std::string error;
    // main leaves for this function before it gets to CheckOutputs, so the report's path is
    // checked here instead.
    if (!CheckOutput(options.reportPath, "the report", false, error)) {
        return RunFailed(error);
    }
    if (!WriteReport(options.reportPath, ComparePage(runs), error)) {
        return RunFailed(error);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    // A status of 0 also covers --help and --version, where the required options may be missing.
    // These flags have to be looked at before anything else in `options` is used.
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
    if (options.compare) {
        return CompareRuns(options);
    }

    // The settings: the defaults, or those a loaded world was made with; then
    // a --settings record in place of either; then the options.
    std::unique_ptr<Settings> record(new Settings(Settings::DefaultsOnly{}));
    // Its world pointer stays null unless a file is loaded, and that is how the code further down
    // chooses between taking up a world and making a new one.
    LoadedWorld loaded;
    if (!options.loadWorldPath.empty()) {
        std::string error;
        if (!LoadWorld(options.loadWorldPath, loaded, error)) {
            return RunFailed(error);
        }
        // Writes the saved world's settings over the defaults. It comes before the --settings
        // record and the single options, because whatever is applied later wins.
        loaded.settings.ApplyTo(*record);
    }
    if (!options.settingsPath.empty()) {
        if (const int status = ReadSettingsFile(options.settingsPath, *record); status != 0) {
            return status;
        }
    }
    // From here on the single options go over whatever the record holds. Each is applied only if
    // given, so that a saved maximum is not replaced by the 0 in Options.
    if (options.haveMaxBugs) {
        record->maxBugs = options.maxBugs;
    }
    if (options.haveMaxPlants) {
        record->maxPlants = options.maxPlants;
    }
    if (options.haveMutationRate) {
        record->mutationRate = options.mutationRate;
    }

    // Done before the statistics file is opened, so that a report or world file that cannot be
    // written stops the run before that output is started.
    if (const int status = CheckOutputs(options); status != 0) {
        return status;
    }
    // Constructed in every run, but the calls on it below are made only when --stats was given.
    StatsFile stats(options.spread);
    if (!options.statsPath.empty()) {
        std::string error;
        if (!stats.Open(options.statsPath, error)) {
            return RunFailed(error);
        }
    }

    std::unique_ptr<World> world;
    // The statistics panel's history goes on from the file's, so that the
    // panel of a world taken up is that of the unbroken run.
    StatsHistory& history = options.renderOptions.history;
    bool historyTakenUp = false;
    if (loaded.world != nullptr) {
        // A history that cannot be decoded is no failure: the run goes on with a message, which
        // appears even with --quiet.
        historyTakenUp = !loaded.panelHistory.empty() && history.Decode(loaded.panelHistory);
        if (!loaded.panelHistory.empty() && !historyTakenUp) {
            Say("the statistics panel's history in " + Quoted(options.loadWorldPath) +
                " is not one this program reads; the panel starts afresh");
        }
        // Takes the record with all overrides applied, not the settings as loaded, so options such
        // as --max-bugs also act on a world from a file.
        world = loaded.TakeUp(*record);
    } else {
        world = std::make_unique<World>(*record, options.seed);
    }
    // A fresh history starts at the world's present age, which is not 0 for a loaded world without
    // a usable history. A decoded one brings its own age along.
    if (!historyTakenUp) {
        history.age = world->age;
    }
    // Can only switch refilling off. A loaded world that was saved without it stays without it,
    // since no option turns it on again.
    if (options.noRefill) {
        world->refill = false;
    }
    if (options.literalQueries) {
        world->queryMode = QueryMode::Literal;
    }
    // Has to come after the refill switch is settled and before the first step, since it records
    // both the switch and the starting age.
    const std::string provenance = ProvenanceText(options, *record, *world);

    if (!options.statsPath.empty()) {
        // The order matters: the comment must be the first line of the file, the totals to count
        // from must be set before a row uses them, and the starting row must be taken before the
        // first step. For a loaded world this keeps what happened before the save out of the
        // counts.
        stats.Comment(provenance);
        stats.CountFrom(world->stats);
        stats.Row(world->age, *world);
    }
    std::unique_ptr<ReportSeries> report;
    if (!options.reportPath.empty()) {
        // Created before the first step, so it sees the world as it starts, along with the number
        // of ticks to expect.
        report = std::make_unique<ReportSeries>(*world, options.ticks);
    }

    // The panel is fed when it is drawn or kept with a saved world.
    const bool feedHistory = options.renderOptions.overlay || !options.saveWorldPath.empty();
    FrameSeries frames;
    if (!options.framesDir.empty()) {
        if (const int status = frames.Open(options.renderOptions, *world, options.framesDir,
                                           options.frameEvery, options.fullRedraw);
            status != 0) {
            return status;
        }
    }
    Progress progress(options.quiet, options.ticks);
    // `tick` counts the ticks of this run from 1, while world->age goes on from a loaded world's
    // age. With --ticks 0 the body is skipped and the outputs show the starting world.
    for (uint64_t tick = 1; tick <= options.ticks; ++tick) {
        world->Step();
        if (feedHistory) {
            // Recorded before the frame of the same tick is composed, so that the panel in the
            // frame already includes this tick.
            RecordLabTick(history, *world, world->age);
        }
        // Called even when no folder was given, so AfterTick on a series that was not opened has
        // to return 0, or the run would end at its first tick.
        if (const int status = frames.AfterTick(*world, tick); status != 0) {
            return status;
        }
        // Goes by the world's age, so rows of continued runs fall on the same ages. With --every
        // 100, a world taken up at age 250 for 120 ticks gets rows at 250, 300 and 370. A last
        // tick that is also a multiple gets one row, not two.
        if (!options.statsPath.empty() && (world->age % options.every == 0 || tick == options.ticks)) {
            stats.Row(world->age, *world);
        }
        if (report != nullptr) {
            report->Sample(*world);
        }
        progress.After(tick, *world);
    }
    // Clears the progress bar before the files are finished, so that an error message from here on
    // starts on a line of its own.
    progress.Done();

    if (!options.statsPath.empty()) {
        std::string error;
        // Row and Comment return nothing, so this is where a write that failed at any time during
        // the run comes to light.
        if (!stats.Close(error)) {
            return RunFailed(error);
        }
    }
    // The world is saved first: a dump into a pipe that closes early ends
    // the program, and the world file is the output that took the run to make.
    if (!options.saveWorldPath.empty()) {
        std::string error;
        if (!SaveWorld(*world, options.saveWorldPath, error, {}, history.Encode())) {
            return RunFailed(error);
        }
    }
    if (options.dump) {
        std::fputs(DumpWorld(*world).c_str(), stdout);
        // The text may still sit in the stream's buffer after fputs; flushing it makes a full disk
        // or a failed device show now, while the status can still say so.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            return RunFailed("writing the dump failed");
        }
    }
    int status = 0;
    if (report != nullptr) {
        // A failure is remembered but does not end the program, so the --render picture is still
        // drawn.
        status = WriteLabReport(options, *report, *world, provenance);
    }
    if (options.render) {
        const int rendered = RenderLabFrame(options.renderOptions, *world);
        // Keeps the first failure: a picture that succeeds does not hide a report that failed.
        status = status != 0 ? status : rendered;
    }
    return status;
}

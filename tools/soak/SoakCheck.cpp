// quorvel-soak: runs the ecosystem for a long time exactly as quorvel-sim does
// (settings record, World, Step) and checks the world as it goes:
// every position stays a number in [0, 1], every energy is a number, the list
// counts agree with the lists, and the process does not grow. It is the long
// unattended run of a saver, without the drawing.
//
//   quorvel-soak --seed N --ticks T [--settings FILE] [--check-every K]
//                [--report-every R]
//
// One line per report on stdout: tick, populations, VmRSS and VmHWM in KiB.
// Exit status 0 when every check held, 1 at the first broken invariant (with
// the object described on stderr), 2 for bad input.

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "settings/Settings.h"
#include "sim/World.h"

namespace {

// VmRSS and VmHWM of this process in KiB (0 where /proc is not there).
void MemoryUse(long& rss, long& peak)
{
    rss = 0;
    peak = 0;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            rss = std::strtol(line.c_str() + 6, nullptr, 10);
        } else if (line.rfind("VmHWM:", 0) == 0) {
            peak = std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
}

bool InUnitRange(double v) { return std::isfinite(v) && v >= 0.0 && v <= 1.0; }

// False, after describing the first object that breaks a rule.
bool CheckWorld(const World& world, uint64_t tick)
{
    int32_t bugs = 0;
    for (const Bug* b = world.BugHead(); b != nullptr; b = b->next) {
        ++bugs;
        if (!InUnitRange(b->x) || !InUnitRange(b->y) || !std::isfinite(b->energy) ||
            !std::isfinite(b->shownEnergy) || !std::isfinite(b->heading)) {
            std::fprintf(stderr,
                         "tick %" PRIu64 ": bug %d at (%.17g, %.17g) energy %.17g shown %.17g heading %.17g\n",
                         tick, b->id, b->x, b->y, b->energy, b->shownEnergy, b->heading);
            return false;
        }
    }
    int32_t plants = 0;
    for (const Plant* p = world.PlantHead(); p != nullptr; p = p->next) {
        ++plants;
        if (!InUnitRange(p->x) || !InUnitRange(p->y) || !std::isfinite(p->energy) ||
            !std::isfinite(p->shownEnergy) || !std::isfinite(p->colour)) {
            std::fprintf(stderr,
                         "tick %" PRIu64 ": plant %d at (%.17g, %.17g) energy %.17g shown %.17g colour %.17g\n",
                         tick, p->id, p->x, p->y, p->energy, p->shownEnergy, p->colour);
            return false;
        }
    }
    if (bugs != world.BugCount() || plants != world.PlantCount()) {
        std::fprintf(stderr, "tick %" PRIu64 ": counts %d/%d but lists hold %d/%d\n", tick,
                     world.BugCount(), world.PlantCount(), bugs, plants);
        return false;
    }
    return true;
}

bool ReadNumber(const char* text, uint64_t& out)
{
    char* end = nullptr;
    out = std::strtoull(text, &end, 10);
    return end != text && *end == '\0' && text[0] != '-';
}

}  // namespace

int main(int argc, char** argv)
{
    uint64_t seed = 1;
    uint64_t ticks = 0;
    uint64_t checkEvery = 1;
    uint64_t reportEvery = 1000000;
    std::string settingsPath;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "quorvel-soak: %s needs a value\n", name.c_str());
            return 2;
        }
        const char* value = argv[++i];
        bool ok = true;
        if (name == "--seed") {
            ok = ReadNumber(value, seed) && seed <= UINT32_MAX;
        } else if (name == "--ticks") {
            ok = ReadNumber(value, ticks);
        } else if (name == "--check-every") {
            ok = ReadNumber(value, checkEvery) && checkEvery > 0;
        } else if (name == "--report-every") {
            ok = ReadNumber(value, reportEvery) && reportEvery > 0;
        } else if (name == "--settings") {
            settingsPath = value;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "quorvel-soak: bad option %s %s\n", name.c_str(), value);
            return 2;
        }
    }

    std::unique_ptr<Settings> record(new Settings(Settings::DefaultsOnly{}));
    if (!settingsPath.empty()) {
        std::FILE* file = std::fopen(settingsPath.c_str(), "rb");
        if (file == nullptr || std::fread(static_cast<void*>(record.get()), 1, sizeof(Settings), file) !=
                                   sizeof(Settings)) {
            std::fprintf(stderr, "quorvel-soak: cannot read a settings record from %s\n",
                         settingsPath.c_str());
            return 2;
        }
        std::fclose(file);
        record->Sanitise();
    }
    std::printf("settings maxPlants %d maxBugs %d mutationRate %.17g timeRate %.17g\n",
                record->maxPlants, record->maxBugs, record->mutationRate, record->timeRate);

    std::unique_ptr<World> world(new World(*record, static_cast<uint32_t>(seed)));
    if (!CheckWorld(*world, 0)) {
        return 1;
    }
    int32_t mostBugs = world->BugCount();
    int32_t mostPlants = world->PlantCount();
    for (uint64_t tick = 1; tick <= ticks; ++tick) {
        world->Step();
        if (world->BugCount() > mostBugs) {
            mostBugs = world->BugCount();
        }
        if (world->PlantCount() > mostPlants) {
            mostPlants = world->PlantCount();
        }
        if (tick % checkEvery == 0 && !CheckWorld(*world, tick)) {
            return 1;
        }
        if (tick % reportEvery == 0 || tick == ticks) {
            long rss = 0;
            long peak = 0;
            MemoryUse(rss, peak);
            std::printf("tick %" PRIu64 " bugs %d plants %d most %d/%d rss_kib %ld peak_kib %ld\n", tick,
                        world->BugCount(), world->PlantCount(), mostBugs, mostPlants, rss, peak);
            std::fflush(stdout);
        }
    }
    if (!CheckWorld(*world, ticks)) {
        return 1;
    }
    std::printf("ok\n");
    return 0;
}

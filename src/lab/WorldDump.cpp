/*
 * Writes a world as text: a line of totals, then one line for each bug and each plant, in list
 * order. Reals get 17 significant digits, enough for two different finite doubles never to print
 * alike, so comparing dumps as text also shows the smallest numeric change in a printed field.
 */
#include "lab/WorldDump.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "sim/World.h"

namespace {

// Appends printf-formatted text.
void Append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

void Append(std::string& out, const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // A negative length is a formatting error; nothing is appended.
    if (length < 0) {
        return;
    }
    // The length leaves out the terminating zero, so 511 characters still fit the buffer and 512
    // take the path below.
    if (static_cast<size_t>(length) < sizeof buffer) {
        out.append(buffer, static_cast<size_t>(length));
        return;
    }
    std::string big(static_cast<size_t>(length) + 1, '\0');
    // The first vsnprintf used up the argument list, so it has to be started again.
    va_start(args, format);
    std::vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    out.append(big.data(), static_cast<size_t>(length));
}

}  // namespace

std::string DumpWorld(const World& world)
{
    std::string out;
    Append(out, "tick %" PRIu64 " bugs %d plants %d\n", world.age, world.BugCount(), world.PlantCount());
    double genes[Genome::kGeneCount];
    for (const Bug* b = world.BugHead(); b != nullptr; b = b->next) {
        Append(out, "bug %d %.17g %.17g %.17g %.17g %.17g %d %d %d %d %d %d %d", b->id, b->x, b->y,
               b->energy, b->shownEnergy, b->heading, b->age, b->animFrame, static_cast<int32_t>(b->state), static_cast<int32_t>(b->restKind),
               b->targetPlantId, b->targetBugId, b->restStartAge);
        // The genes end the bug's line, which is why its newline comes only after the loop.
        b->genome.ToArray(genes);
        for (double gene : genes) {
            Append(out, " %.17g", gene);
        }
        out += '\n';
    }
    for (const Plant* p = world.PlantHead(); p != nullptr; p = p->next) {
        Append(out, "plant %d %.17g %.17g %.17g %.17g %d %.17g\n", p->id, p->x, p->y, p->energy,
               p->shownEnergy, p->seedClock, p->colour);
    }
    return out;
}

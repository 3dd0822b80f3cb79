// The world file reader on hostile bytes, and a world it accepts put to use.
//
// Each input is decoded twice: as it stands, and with its checksum made right
// (when it is long enough to have one), so that the fuzzer gets past the
// checksum into the counts and the fields. Whatever the reader accepts must
// encode back to the very same bytes, and must step without fault: the world
// is taken up under the settings it stored (maximums held to 20,000, as the
// settings target holds them) and run for 1 to 8 ticks, its lists and
// indexes validated after it is taken up and after every tick.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "settings/Settings.h"
#include "sim/WorldFile.h"

namespace {

constexpr int32_t kFuzzMaxPopulation = 20000;

// Stops, saying what is wrong, unless the world's lists and indexes hold
// together.
void ExpectValid(const World& world)
{
    const std::string fault = world.Validate();
    if (!fault.empty()) {
        std::fprintf(stderr, "world not valid: %s\n", fault.c_str());
        std::abort();
    }
}

void Check(const uint8_t* data, size_t size)
{
    LoadedWorld loaded;
    std::string error;
    if (!DecodeWorld(data, size, loaded, error)) {
        if (error.empty() || loaded.world != nullptr) {
            std::abort();
        }
        return;
    }
    const std::vector<uint8_t> again = EncodeWorld(*loaded.world, loaded.panelHistory);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) {
        std::abort();
    }

    std::unique_ptr<Settings> record(new Settings(Settings::DefaultsOnly{}));
    loaded.settings.ApplyTo(*record);
    for (int32_t* maximum : {&record->maxPlants, &record->maxBugs}) {
        if (*maximum > kFuzzMaxPopulation) {
            *maximum = kFuzzMaxPopulation;
        }
    }
    {
        std::unique_ptr<World> world = loaded.TakeUp(*record);
        ExpectValid(*world);
        const int ticks = 1 + static_cast<int>(world->age % 8);
        for (int t = 0; t < ticks; ++t) {
            world->Step();
            ExpectValid(*world);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Check(data, size);
    if (size >= kWorldHeaderBytes + kWorldChecksumBytes) {
        std::vector<uint8_t> sealed(data, data + size);
        const size_t body = size - kWorldChecksumBytes;
        const uint32_t sum = WorldFileChecksum(sealed.data(), body);
        for (int i = 0; i < 4; ++i) {
            sealed[body + i] = static_cast<uint8_t>(sum >> (8 * i));
        }
        Check(sealed.data(), sealed.size());
    }
    return 0;
}

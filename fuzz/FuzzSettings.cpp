// Settings loading on hostile record bytes, and then the record put to use.
//
// The bytes become the settings file in a scratch install directory (the
// in-memory platform names it as the registry's install directory). The
// loaded record is used the way the saver uses it at start: ParseResolution,
// the theme path, and a World built and stepped for a few ticks, so that a
// damaged record's maximums and rates go through the simulation. The byte
// after the record (when there is one) picks the number of ticks, 1 to 16.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "platform/memory/MemoryPlatform.h"
#include "settings/Settings.h"
#include "sim/World.h"
#include "theme/ThemeLoader.h"

namespace {

constexpr int32_t kFuzzMaxPopulation = 20000;

struct Fixture {
    MemoryPlatform platform;
    std::string dir;
    std::string file;

    Fixture()
    {
        SetPlatform(&platform);
        dir = fuzzsupport::ScratchDir("settings");
        platform.hasInstallDir = true;
        platform.installDir = dir;
        platform.windowsDirectory = dir;
        file = JoinPath(dir, kSettingsFileName);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture* f = new Fixture();
    if (!fuzzsupport::WriteFile(f->file, data, size)) {
        return 0;
    }
    std::unique_ptr<Settings> record(new Settings());
    settings = record.get();

    // What Load promises: terminated text fields and finite rates.
    for (const char* field : {record->themeFile, record->installDir, record->resolution}) {
        if (std::memchr(field, '\0', kPathBufferSize) == nullptr) {
            std::abort();
        }
    }
    if (!std::isfinite(record->mutationRate) || !std::isfinite(record->timeRate)) {
        std::abort();
    }
    // A short file gives the defaults and the registry's directory.
    if (size < sizeof(Settings) &&
        (record->maxPlants != 40 || record->maxBugs != 250 || f->dir != record->installDir)) {
        std::abort();
    }

    int width = 0;
    int height = 0;
    volatile bool parsed = ParseResolution(width, height);
    (void)parsed;
    volatile size_t lengths = JoinPath(record->installDir, record->themeFile).size() +
                              ThemePath(*record).size() + record->FilePath().size();
    (void)lengths;

    const int ticks = size > sizeof(Settings) ? 1 + data[sizeof(Settings)] % 16 : 4;
    // A maximum in the millions with a large mutation rate fills memory within
    // one tick: every plant's drawn-out energy asks for that many offspring
    // (fuzz/regression/settings/oom-* and tests/faults/HostileRecordTest.cpp
    // keep that case). Held here to 20,000, the largest the soak runs, so
    // that the fuzzer keeps exploring instead of meeting it again and again.
    for (int32_t* maximum : {&record->maxPlants, &record->maxBugs}) {
        if (*maximum > kFuzzMaxPopulation) {
            *maximum = kFuzzMaxPopulation;
        }
    }
    {
        World world(*record, size > 0 ? data[0] : 1u);
        for (int t = 0; t < ticks; ++t) {
            world.Step();
        }
    }
    settings = nullptr;
    return 0;
}

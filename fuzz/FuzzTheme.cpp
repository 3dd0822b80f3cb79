// The theme reader and theme loading on hostile theme text.
//
// The bytes become "Fuzz.QVL" in a scratch install directory that also holds
// a tiny valid sprite sheet ("sheet.bmp") and background ("bg.tga"), so that
// the fuzzer can reach the picture loading through the theme's values. Every
// lookup the saver makes is made: the two scales, the 48 sheets (whose
// failures show "Could not open graphics" through the in-memory platform) and
// the background fitted into a small surface; then ProfileReader directly
// with keys that stress its prefix matching and circular search.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "surfaces/ZOvo.h"
#include "platform/memory/MemoryPlatform.h"
#include "settings/Settings.h"
#include "pictures/Image.h"
#include "theme/ProfileReader.h"
#include "theme/ThemeLoader.h"

namespace {

struct Fixture {
    MemoryPlatform platform;
    Settings record{Settings::DefaultsOnly{}};
    std::string dir;
    std::string themePath;
    ZOvo* background = nullptr;  // lives for the process, as the saver's does

    Fixture()
    {
        SetPlatform(&platform);
        dir = fuzzsupport::ScratchDir("theme");
        themePath = dir + "/Fuzz.QVL";
        const auto sheet = fuzzsupport::TinySheetBmp();
        const auto tga = fuzzsupport::TinyBackgroundTga();
        fuzzsupport::WriteFile(dir + "/sheet.bmp", sheet.data(), sheet.size());
        fuzzsupport::WriteFile(dir + "/bg.tga", tga.data(), tga.size());
        std::strncpy(record.installDir, dir.c_str(), sizeof record.installDir - 1);
        std::strncpy(record.themeFile, "Fuzz.QVL", sizeof record.themeFile - 1);
        settings = &record;
        WindowHandle window = platform.MakeWindow(8, 6);
        background = new ZOvo();
        if (!background->Create(0, 0, 8, 6, 24, window)) {
            std::abort();
        }
    }
};

Fixture& TheFixture()
{
    static Fixture* fixture = new Fixture();
    return *fixture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fixture& f = TheFixture();
    if (!fuzzsupport::WriteFile(f.themePath, data, size)) {
        return 0;
    }
    f.platform.messageBoxes.clear();

    volatile float scale = ReadBugScale(f.record) + ReadPlantScale(f.record);
    (void)scale;
    {
        std::unique_ptr<Image[]> bugs(new Image[kThemeSheetCount]);
        std::unique_ptr<Image[]> plants(new Image[kThemeSheetCount]);
        const bool bugsLoaded = LoadBugSheets(f.record, bugs.get());
        const bool plantsLoaded = LoadPlantSheets(f.record, plants.get());
        // A sheet that failed must have said so, naming its path.
        const size_t expected = (bugsLoaded ? 0 : 1) + (plantsLoaded ? 0 : 1);
        if (f.platform.messageBoxes.size() != expected) {
            std::abort();
        }
        for (const auto& box : f.platform.messageBoxes) {
            if (box.caption != kCouldNotOpenGraphics || box.text.rfind(f.dir, 0) != 0) {
                std::abort();
            }
        }
        for (int k = 0; k < kThemeSheetCount; ++k) {
            volatile uint32_t pixel = bugs[k].GetPixel(1, 0) ^ plants[k].GetPixel(0, 1);
            (void)pixel;
        }
    }
    LoadBackground(f.record, *f.background);

    ProfileReader reader;
    if (reader.Open(f.themePath.c_str())) {
        static const std::string longKey(600, 'B');
        const char* const keys[] = {"BugScale", "PlantScale", "BugFile15", "BugFile150",
                                    "Bug", "", "=", ";", "[Theme]", "BackgroundFile",
                                    longKey.c_str(), "PlantFile345", "BugScale"};
        char value[ProfileReader::kLineSize];
        float number = 0.0f;
        reader.FindSection("Theme");
        for (const char* key : keys) {
            std::memset(value, 0x5A, sizeof value);
            if (reader.GetString(key, value) && std::memchr(value, '\0', 510) == nullptr) {
                std::abort();  // a value always ends within 510 bytes
            }
            reader.GetNumber(key, &number);
        }
        // A section that is not there leaves the reader at the end; lookups
        // after it fail without reading anything they should not.
        reader.FindSection("[Nowhere]");
        reader.GetString("BugScale", value);
        reader.FindSection("[");
        reader.GetNumber("PlantScale", &number);
        reader.Close();
    }
    return 0;
}

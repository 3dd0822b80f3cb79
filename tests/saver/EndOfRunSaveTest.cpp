// What the end of a saver run writes into the settings file: the record as
// the run loaded it, unless another process (the dialog, another saver) has
// written the file since, and never the values a command line gave the run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "SaverFixture.h"
#include "surfaces/ZOvo.h"
#include "platform/memory/MemoryPlatform.h"
#include "saver/SaverState.h"
#include "saver/ScreenSaver.h"
#include "settings/Settings.h"
#include "settings/SettingsOverrides.h"

namespace {

using namespace savertest;

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Bytes(const Settings& record)
{
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

class EndOfRunSaveTest : public SaverTest<> {
protected:
    void SetUp() override
    {
        SaverTest::SetUp();
        WriteTheme(dir);
    }
    // One saver run; `during` runs while it draws.
    void Run(const std::function<void()>& during)
    {
        window = platform.MakeWindow(320, 240);
        platform.activeWindow = window;
        ScreenSaverProc(window, win::WmCreate, 0, 0);
        ASSERT_NE(settings, nullptr);
        during();
        ScreenSaverProc(window, win::WmDestroy, 0, 0);
        EXPECT_EQ(settings, nullptr);
    }
    Settings Record(int32_t maxPlants) const
    {
        Settings record(Settings::DefaultsOnly{});
        std::snprintf(record.installDir, sizeof record.installDir, "%s", dir.string().c_str());
        record.maxPlants = maxPlants;
        return record;
    }
    fs::path File() const { return dir / kSettingsFileName; }
};

TEST_F(EndOfRunSaveTest, AFileChangedDuringTheRunKeepsTheChangeAnUnchangedOneIsRewritten)
{
    const std::string loaded = Bytes(Record(60));
    const std::string saved = Bytes(Record(77));  // as the dialog would write it
    struct Case {
        const char* name;
        std::optional<std::string> atStart;  // nothing: no file
        std::function<void()> during;
        std::string expected;
    };
    const Settings defaults = Record(40);
    const Case cases[] = {
        {"unchanged record", loaded, [] {}, loaded},
        {"record saved by another process", loaded, [&] { WriteAll(File(), saved); }, saved},
        {"record removed", loaded, [&] { fs::remove(File()); }, loaded},
        {"no file at the start", std::nullopt, [] {}, Bytes(defaults)},
        {"no file at the start, then one saved", std::nullopt, [&] { WriteAll(File(), saved); },
         saved},
        {"short file left as it was", std::string(500, 'x'), [] {}, Bytes(defaults)},
        {"short file replaced by another", std::string(500, 'x'),
         [&] { WriteAll(File(), std::string(500, 'y')); }, std::string(500, 'y')},
        {"longer file whose tail changed", loaded + "tail",
         [&] { WriteAll(File(), loaded + "TAIL"); }, loaded + "TAIL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(File());
        if (c.atStart) {
            WriteAll(File(), *c.atStart);
        }
        Run(c.during);
        EXPECT_EQ(ReadAll(File()), c.expected);
    }
}

// The end of a run writes the file even when its content stays the same
// (a missing or damaged file is thereby repaired); it really replaces it.
TEST_F(EndOfRunSaveTest, AnUnchangedFileIsWrittenAgain)
{
    WriteAll(File(), Bytes(Record(60)));
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    Run([&] { fs::last_write_time(File(), old); });
    EXPECT_GT(fs::last_write_time(File()), old + std::chrono::hours(1));
}

// A run with command-line values draws with them and saves the record as it
// was loaded: the overrides never reach the file.
TEST_F(EndOfRunSaveTest, OverridesAreUsedForTheRunAndNeverSaved)
{
    const std::string loaded = Bytes(Record(60));
    WriteAll(File(), loaded);
    SettingsOverrides overrides;
    overrides.maxPlants = 3;
    overrides.maxBugs = 7;
    overrides.themeFile = "Traditional Theme 1.QVL";
    overrides.filterGraphics = true;
    SetSettingsOverrides(overrides);
    Run([&] {
        EXPECT_EQ(settings->maxPlants, 3);
        EXPECT_EQ(settings->maxBugs, 7);
        EXPECT_EQ(settings->filterGraphics, 1);
        EXPECT_STREQ(settings->themeFile, "Traditional Theme 1.QVL");
        EXPECT_TRUE(platform.messageBoxes.empty());
    });
    EXPECT_EQ(ReadAll(File()), loaded);

    // With no file at all, the run writes the defaults, not its overrides.
    fs::remove(File());
    Run([&] { EXPECT_EQ(settings->maxBugs, 7); });
    EXPECT_EQ(ReadAll(File()), Bytes(Record(40)));
}

}  // namespace

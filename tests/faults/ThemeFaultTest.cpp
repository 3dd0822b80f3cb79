// A saver started with a damaged theme: a picture that is missing, cut short,
// far too large or not a picture of its format at all. The saver says what it
// could not open, shows its out-of-memory box, and then runs: frames come,
// repaints work, and it ends by saving its settings as usual.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "SaverFixture.h"
#include "surfaces/ZOvo.h"
#include "platform/memory/MemoryPlatform.h"
#include "saver/SaverState.h"
#include "saver/ScreenSaver.h"
#include "settings/Settings.h"

namespace {

namespace fs = std::filesystem;
using savertest::Bmp;
using testsupport::Put32;

bool WaitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

enum class Damage { Missing, Truncated, Oversized, HugeButShort, WrongFormat, Empty, RleTga };

const char* Name(Damage d)
{
    switch (d) {
    case Damage::Missing: return "Missing";
    case Damage::Truncated: return "Truncated";
    case Damage::Oversized: return "Oversized";
    case Damage::HugeButShort: return "HugeButShort";
    case Damage::WrongFormat: return "WrongFormat";
    case Damage::Empty: return "Empty";
    case Damage::RleTga: return "RleTga";
    }
    return "?";
}

// The damaged bytes that take the place of a picture of `bits` bits.
std::vector<uint8_t> Damaged(Damage damage, int bits)
{
    std::vector<uint8_t> good = Bmp(8, 6, bits);
    switch (damage) {
    case Damage::Missing:
        return {};
    case Damage::Truncated:
        good.resize(good.size() / 2);
        return good;
    case Damage::Oversized: {
        // A width past 32768 and a height that would ask for gigabytes.
        std::vector<uint8_t> out(good.begin(), good.begin() + 18);
        Put32(out, 40000);
        Put32(out, 40000);
        out.insert(out.end(), good.begin() + 26, good.end());
        return out;
    }
    case Damage::HugeButShort: {
        // Within every limit (16384 x 4096 x 3 = 192 MiB) but the file ends
        // after a few rows.
        std::vector<uint8_t> out(good.begin(), good.begin() + 18);
        Put32(out, 16384);
        Put32(out, 4096);
        out.insert(out.end(), good.begin() + 26, good.end());
        return out;
    }
    case Damage::WrongFormat:
        // A PNG signature and header where a BMP is expected.
        return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                0, 0, 0, 8, 0, 0, 0, 6, 8, 6, 0, 0, 0};
    case Damage::Empty:
        return {};
    case Damage::RleTga:
        return testsupport::Tga(8, 6, 24, 0, std::vector<uint8_t>(8 * 6 * 3, 0x40), 10);
    }
    return good;
}

struct Case {
    const char* picture;  // the file of the theme that is damaged
    Damage damage;
    bool sheet;           // a sprite sheet (named in a box) or the background
};

class ThemeFaultTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        SetPlatform(&platform);
        dir = savertest::FreshDirectory("theme-fault");
        platform.hasInstallDir = true;
        platform.installDir = dir.string();
        platform.windowsDirectory = dir.string();
        platform.clockStep = 1;
    }
    void TearDown() override
    {
        SaverState& state = GetSaverState();
        if (state.running || state.alive || state.starting) {
            ScreenSaverProc(window, win::WmDestroy, 0, 0);
        }
        for (ZOvo* surface : {state.output, state.background}) {
            if (surface != nullptr && surface->state == ZOvo::Created) {
                surface->Destroy();
            }
        }
        SetPlatform(nullptr);
        fs::remove_all(dir);
    }

    MemoryPlatform platform;
    WindowHandle window = nullptr;
    fs::path dir;
};

TEST_P(ThemeFaultTest, SaysWhatFailedAndKeepsRunning)
{
    const Case c = GetParam();
    savertest::WriteTheme(dir);
    const fs::path picture = dir / c.picture;
    const int bits = std::string(c.picture) == "back.bmp" ? 24 : 8;
    if (c.damage == Damage::Missing) {
        fs::remove(picture);
    } else {
        savertest::WriteFile(picture, Damaged(c.damage, bits));
    }

    window = platform.MakeWindow(320, 240);
    platform.activeWindow = window;
    SaverState& state = GetSaverState();
    const uint64_t frames = state.frames;
    ScreenSaverProc(window, win::WmCreate, 0, 0);

    std::vector<MemoryPlatform::MessageBoxRecord> boxes = platform.messageBoxes;
    if (c.sheet) {
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_STREQ(boxes[0].caption.c_str(), "Could not open graphics");
        EXPECT_EQ(boxes[0].text, JoinPath(dir.string(), c.picture));
        boxes.erase(boxes.begin());
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, kOutOfMemoryCaption);
    EXPECT_EQ(boxes[0].text, kOutOfMemoryText);
    EXPECT_EQ(boxes[0].owner, window);

    // It runs: frames come and repaints are answered while they do.
    EXPECT_EQ(state.running.load(), 1);
    ASSERT_TRUE(WaitFor([&] { return state.frames >= frames + 3; }));
    for (int i = 0; i < 5; ++i) {
        ScreenSaverProc(window, win::WmPaint, 0, 0);
    }
    ASSERT_TRUE(WaitFor([&] { return state.frames >= frames + 6; }));
    ScreenSaverProc(window, win::WmDestroy, 0, 0);
    EXPECT_EQ(state.alive.load(), 0);
    EXPECT_EQ(fs::file_size(dir / kSettingsFileName), sizeof(Settings));
}

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    for (Damage d : {Damage::Missing, Damage::Truncated, Damage::Oversized, Damage::HugeButShort,
                     Damage::WrongFormat, Damage::Empty}) {
        cases.push_back({"bug.bmp", d, true});
        cases.push_back({"plant.bmp", d, true});
        cases.push_back({"back.bmp", d, false});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Pictures, ThemeFaultTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.picture;
                             name = name.substr(0, name.find('.'));
                             return name + "_" + Name(info.param.damage);
                         });

// A TGA whose type the reader refuses, named where the theme expects one.
TEST(ThemeFaultTga, RefusedTypeIsNamedAndTheSaverRuns)
{
    MemoryPlatform platform;
    SetPlatform(&platform);
    const fs::path dir = savertest::FreshDirectory("theme-fault-tga");
    platform.hasInstallDir = true;
    platform.installDir = dir.string();
    platform.clockStep = 1;
    savertest::WriteTheme(dir);
    {
        // Every plant sheet points at an RLE TGA.
        std::string theme;
        std::ifstream in(dir / "Traditional Theme 1.QVL");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("PlantFile", 0) == 0) {
                line = line.substr(0, line.find('=')) + "=plant.tga";
            }
            theme += line + "\n";
        }
        in.close();
        std::ofstream(dir / "Traditional Theme 1.QVL", std::ios::trunc) << theme;
    }
    savertest::WriteFile(dir / "plant.tga", Damaged(Damage::RleTga, 24));
    WindowHandle window = platform.MakeWindow(200, 100);
    platform.activeWindow = window;
    SaverState& state = GetSaverState();
    const uint64_t frames = state.frames;
    ScreenSaverProc(window, win::WmCreate, 0, 0);
    ASSERT_EQ(platform.messageBoxes.size(), 2u);
    EXPECT_EQ(platform.messageBoxes[0].caption, "Could not open graphics");
    EXPECT_EQ(platform.messageBoxes[0].text, JoinPath(dir.string(), "plant.tga"));
    EXPECT_EQ(platform.messageBoxes[1].text, kOutOfMemoryText);
    EXPECT_TRUE(WaitFor([&] { return state.frames >= frames + 3; }));
    ScreenSaverProc(window, win::WmDestroy, 0, 0);
    for (ZOvo* surface : {state.output, state.background}) {
        if (surface != nullptr && surface->state == ZOvo::Created) {
            surface->Destroy();
        }
    }
    SetPlatform(nullptr);
    fs::remove_all(dir);
}

}  // namespace

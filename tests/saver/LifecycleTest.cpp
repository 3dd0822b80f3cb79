// The saver window's life through ScreenSaverProc on the in-memory platform:
// what creation builds and in which order it reports failures, the frame
// thread it starts, the repaint, and the destruction that waits for the thread
// and saves the settings.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "SaverFixture.h"
#include "gfx/Scene.h"
#include "surfaces/ZOvo.h"
#include "platform/memory/MemoryPlatform.h"
#include "gfx/StatsHistory.h"
#include "saver/KeptWorld.h"
#include "saver/SaverState.h"
#include "saver/ScreenSaver.h"
#include "settings/Extras.h"
#include "settings/Settings.h"
#include "sim/World.h"
#include "sim/WorldFile.h"

namespace {

using namespace savertest;

class RecordingPlatform : public MemoryPlatform {
public:
    std::vector<uint32_t> sleeps;  // window thread only
    void Sleep(uint32_t milliseconds) override
    {
        sleeps.push_back(milliseconds);
        MemoryPlatform::Sleep(milliseconds);
    }
};

struct Call {
    WindowHandle window;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};
std::vector<Call> calls;

intptr_t RecordingDefaultProc(WindowHandle window, uint32_t message, uintptr_t wParam,
                              intptr_t lParam)
{
    calls.push_back({window, message, wParam, lParam});
    return 42;
}

bool WaitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class LifecycleTest : public SaverTest<RecordingPlatform> {
protected:
    void SetUp() override
    {
        SaverTest::SetUp();
        SetDefScreenSaverProc(RecordingDefaultProc);
        calls.clear();
    }

    void Create(int width, int height)
    {
        window = platform.MakeWindow(width, height);
        platform.activeWindow = window;
        EXPECT_EQ(ScreenSaverProc(window, win::WmCreate, 0, 0), 42);
    }
    void Destroy() { EXPECT_EQ(ScreenSaverProc(window, win::WmDestroy, 0, 0), 42); }

    std::filesystem::path SettingsFile() const { return dir / kSettingsFileName; }

    void ExpectOutOfMemoryBox(const MemoryPlatform::MessageBoxRecord& box) const
    {
        EXPECT_EQ(box.owner, window);
        EXPECT_EQ(box.caption, "Error");
        EXPECT_EQ(box.text,
                  "You do not have enough memory to run the Quorvel! Screen Saver.  Please down "
                  "some applications and try again.");
        EXPECT_EQ(box.flags, win::MbOk | win::MbIconError);
    }
};

TEST_F(LifecycleTest, CreateRunsTheWorldAndDestroySavesTheSettings)
{
    WriteTheme(dir);
    SaverState& state = GetSaverState();
    EXPECT_EQ(ScreenSaverProc(nullptr, win::WmPaint, 0, 0), 42);  // before any create: harmless

    Create(800, 600);
    EXPECT_TRUE(platform.messageBoxes.empty());
    EXPECT_EQ(state.hwnd, window);
    EXPECT_EQ(state.rect.right, 640);  // the default "640x480 - Good quality"
    EXPECT_EQ(state.rect.bottom, 480);
    ASSERT_NE(state.output, nullptr);
    ASSERT_NE(state.background, nullptr);
    EXPECT_EQ(state.output->GetWidth(), 640);
    EXPECT_EQ(state.output->GetBitDepth(), 32);
    EXPECT_TRUE(state.bugSheets[23].HoldsPicture());
    EXPECT_TRUE(state.plantSheets[23].HoldsPicture());
    EXPECT_NE(state.world, nullptr);
    EXPECT_EQ(state.running.load(), 1);
    EXPECT_TRUE(platform.cursorHidden);
    // Loading created the missing file empty; it is written only at the end.
    ASSERT_TRUE(std::filesystem::exists(SettingsFile()));
    EXPECT_EQ(std::filesystem::file_size(SettingsFile()), 0u);

    const uint64_t steps = state.steps;
    const uint64_t frames = state.frames;
    ASSERT_TRUE(WaitFor([&] { return state.frames >= frames + 3 && state.steps >= steps + 1; }));
    ScreenSaverProc(window, 0x0100, 7, -9);  // any other message is handed on
    Destroy();

    EXPECT_EQ(state.running.load(), 0);
    EXPECT_EQ(state.alive.load(), 0);
    EXPECT_EQ(state.world, nullptr);
    EXPECT_EQ(settings, nullptr);
    ASSERT_FALSE(platform.sleeps.empty());  // the thread was looping: at least one wait
    for (uint32_t ms : platform.sleeps) {
        EXPECT_EQ(ms, 500u);
    }
    EXPECT_EQ(std::filesystem::file_size(SettingsFile()), 808u);
    EXPECT_EQ(platform.liveWindowDCs, 2);  // the saver's own released; the surfaces keep theirs

    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].message, win::WmPaint);
    EXPECT_EQ(calls[1].message, win::WmCreate);
    EXPECT_EQ(calls[2].message, 0x0100u);
    EXPECT_EQ(calls[2].wParam, 7u);
    EXPECT_EQ(calls[2].lParam, -9);
    EXPECT_EQ(calls[3].message, win::WmDestroy);
    EXPECT_EQ(calls[3].window, window);
}

TEST_F(LifecycleTest, FailedSurfacesShowTheBoxAndTheSaverGoesOn)
{
    WriteTheme(dir);
    platform.failCreateDibSection = true;
    SaverState& state = GetSaverState();
    const uint64_t steps = state.steps;
    const uint64_t frames = state.frames;
    Create(800, 600);
    // Creating the output and the background surface fails: one box for each
    // (then the background fitting's own result decides about a third).
    ASSERT_GE(platform.messageBoxes.size(), 2u);
    for (const auto& box : platform.messageBoxes) {
        ExpectOutOfMemoryBox(box);
    }
    EXPECT_TRUE(state.bugSheets[0].HoldsPicture());
    EXPECT_TRUE(state.plantSheets[23].HoldsPicture());
    EXPECT_NE(state.world, nullptr);
    ASSERT_TRUE(WaitFor([&] { return state.steps >= steps + 2; }));
    EXPECT_EQ(state.frames.load(), frames);  // nothing to draw into
    ScreenSaverProc(window, win::WmPaint, 0, 0);
    Destroy();
    EXPECT_EQ(platform.bitBlts + platform.stretchBlts, 0);
    EXPECT_EQ(std::filesystem::file_size(SettingsFile()), 808u);
}

TEST_F(LifecycleTest, MissingThemeGivesThreeBoxes)
{
    Create(800, 600);
    ASSERT_EQ(platform.messageBoxes.size(), 3u);  // background, bug and plant sheets
    for (const auto& box : platform.messageBoxes) {
        ExpectOutOfMemoryBox(box);
    }
    EXPECT_EQ(GetSaverState().sizes.bugMinWidth, 0.0);  // both scales are 0 without a theme
    EXPECT_EQ(GetSaverState().sizes.plantMinWidth, 0.0);
    EXPECT_EQ(GetSaverState().running.load(), 1);
    Destroy();
}

TEST_F(LifecycleTest, MissingPictureNamesItThenShowsTheBox)
{
    WriteTheme(dir);
    std::filesystem::remove(dir / "plant.bmp");
    Create(800, 600);
    ASSERT_EQ(platform.messageBoxes.size(), 2u);
    EXPECT_EQ(platform.messageBoxes[0].caption, "Could not open graphics");
    ExpectOutOfMemoryBox(platform.messageBoxes[1]);
    EXPECT_TRUE(GetSaverState().bugSheets[23].HoldsPicture());
    EXPECT_FALSE(GetSaverState().plantSheets[0].HoldsPicture());
    Destroy();
}

// A box's message loop can deliver the saver window's destroy while creation
// is still running (the full-screen saver loses activation when a box without
// an owner closes, and the library closes it). Creation must neither read
// what a destroy would free nor show a saver for a window that is gone: it
// shows no further box, starts no thread, and ends the run itself, saving the
// settings.
class DestroyingBoxPlatform : public RecordingPlatform {
public:
    size_t destroyAtBox = 0;  // 1-based; 0: never
    WindowHandle saverWindow = nullptr;
    void ShowMessageBox(WindowHandle owner, const char* text, const char* caption,
                        uint32_t flags) override
    {
        RecordingPlatform::ShowMessageBox(owner, text, caption, flags);
        if (messageBoxes.size() == destroyAtBox) {
            ScreenSaverProc(saverWindow, win::WmDestroy, 0, 0);
        }
    }
};

TEST(LifecycleDestroyInBoxTest, DestroyFromInsideABoxEndsTheRunAfterCreation)
{
    struct Case {
        const char* removed;  // the theme's file that is missing
        size_t destroyAtBox;
        size_t boxesShown;
    };
    const Case cases[] = {
        {"plant.bmp", 1, 1},  // from "Could not open graphics": no out-of-memory box after it
        {"plant.bmp", 2, 2},  // from the last box of creation
        {"bug.bmp", 1, 1},    // before the plant sheets are loaded: they are not tried
        {"Traditional Theme 1.QVL", 1, 1},  // three boxes would follow without the destroy
        {"Traditional Theme 1.QVL", 3, 3},
    };
    DestroyingBoxPlatform platform;
    SetPlatform(&platform);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.removed) + " / box " + std::to_string(c.destroyAtBox));
        calls.clear();
        SetDefScreenSaverProc(RecordingDefaultProc);
        const auto dir = FreshDirectory("inbox");
        platform.hasInstallDir = true;
        platform.installDir = dir.string();
        platform.windowsDirectory = dir.string();
        platform.clockStep = 1;
        platform.messageBoxes.clear();
        platform.cursorHidden = false;
        platform.destroyAtBox = c.destroyAtBox;
        WriteTheme(dir);
        std::filesystem::remove(dir / c.removed);
        platform.saverWindow = platform.MakeWindow(800, 600);

        EXPECT_EQ(ScreenSaverProc(platform.saverWindow, win::WmCreate, 0, 0), 42);
        SaverState& state = GetSaverState();
        EXPECT_EQ(platform.messageBoxes.size(), c.boxesShown);
        EXPECT_EQ(state.running.load(), 0);
        EXPECT_EQ(state.starting.load(), 0);
        EXPECT_EQ(state.alive.load(), 0);
        EXPECT_EQ(state.world, nullptr);
        EXPECT_EQ(settings, nullptr);
        EXPECT_EQ(state.hdc, nullptr);
        EXPECT_FALSE(platform.cursorHidden);
        ASSERT_TRUE(std::filesystem::exists(dir / kSettingsFileName));
        EXPECT_EQ(std::filesystem::file_size(dir / kSettingsFileName), 808u);
        // The destroy went on to the default procedure once, inside the create.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].message, win::WmDestroy);
        EXPECT_EQ(calls[1].message, win::WmCreate);

        // The process can still run a saver afterwards (a new create works).
        platform.destroyAtBox = 0;
        EXPECT_EQ(ScreenSaverProc(platform.saverWindow, win::WmCreate, 0, 0), 42);
        EXPECT_EQ(state.running.load(), 1);
        ScreenSaverProc(platform.saverWindow, win::WmDestroy, 0, 0);
        EXPECT_EQ(state.world, nullptr);
        for (ZOvo* surface : {state.output, state.background}) {
            if (surface != nullptr && surface->state == ZOvo::Created) {
                EXPECT_TRUE(surface->Destroy());
            }
        }
        std::filesystem::remove_all(dir);
    }
    SetDefScreenSaverProc(nullptr);
}

struct SizeCase {
    int clientWidth;
    int clientHeight;
    const char* resolution;
    int bitsPerPixel;
    int width;
    int height;
    int depth;
};

TEST_F(LifecycleTest, DrawingAreaAndDepthFollowWindowResolutionAndDisplay)
{
    WriteTheme(dir, "2");
    const SizeCase cases[] = {
        {800, 600, "640x480 - Good quality", 32, 640, 480, 32},
        {1024, 768, "800x600 - Better quality", 32, 800, 600, 32},
        {800, 600, "Desktop - Best quality", 32, 800, 600, 32},
        {200, 150, "640x480 - Good quality", 32, 200, 150, 32},  // a preview keeps its size
        {201, 150, "320x240 - Best speed", 32, 320, 240, 32},
        {800, 600, "1024x768", 32, 1024, 768, 32},
        {800, 600, "640x480 - Good quality", 24, 640, 480, 24},
        {800, 600, "640x480 - Good quality", 16, 640, 480, 24},
        {800, 600, "640X480", 32, 800, 600, 32},
        // Sizes no surface could have count as not parsed.
        {800, 600, "0x480", 32, 800, 600, 32},
        {800, 600, "-640x480", 32, 800, 600, 32},
        {800, 600, "640x-480", 32, 800, 600, 32},
        {800, 600, "40000x300", 32, 800, 600, 32},
        {800, 600, "99999999999999x99999999999", 32, 800, 600, 32},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.resolution);
        WriteSettings(dir, c.resolution, -1.0);  // no frames: only the sizes matter
        platform.bitsPerPixel = c.bitsPerPixel;
        platform.messageBoxes.clear();
        Create(c.clientWidth, c.clientHeight);
        const SaverState& state = GetSaverState();
        EXPECT_TRUE(platform.messageBoxes.empty());
        EXPECT_EQ(state.rect.left, 0);
        EXPECT_EQ(state.rect.top, 0);
        EXPECT_EQ(state.rect.right, c.width);
        EXPECT_EQ(state.rect.bottom, c.height);
        EXPECT_EQ(state.output->GetWidth(), c.width);
        EXPECT_EQ(state.background->GetHeight(), c.height);
        EXPECT_EQ(state.output->GetBitDepth(), c.depth);
        EXPECT_DOUBLE_EQ(state.sizes.bugMinWidth, c.width * 2.0f * 0.015);  // BugScale 2
        EXPECT_DOUBLE_EQ(state.sizes.plantMinHeight, c.height * 1.0f * 0.015);
        Destroy();
    }
}

// WM_DESTROY right after WM_CREATE, before the thread may have reached its
// loop: it must still wait for the thread, in 500 ms steps, and free the
// world only after the thread has left.
TEST_F(LifecycleTest, DestroyWaitsForAThreadThatHasNotStartedLooping)
{
    WriteTheme(dir);
    SaverState& state = GetSaverState();
    for (int i = 0; i < 30; ++i) {
        Create(320, 240);
        Destroy();
        ASSERT_EQ(state.alive.load(), 0);
        ASSERT_EQ(state.starting.load(), 0);
        ASSERT_EQ(state.world, nullptr);
    }
    for (uint32_t ms : platform.sleeps) {
        EXPECT_EQ(ms, 500u);
    }
}

// The repaint shows the output surface with the plain copy whatever the
// resolution mode.
TEST_F(LifecycleTest, PaintShowsTheOutputWithThePlainCopy)
{
    WriteTheme(dir);
    WriteSettings(dir, "320x240 - Best speed", 1.0);  // one frame at once, then one per 10 s
    platform.clock = 100000;
    platform.clockStep = 0;
    SaverState& state = GetSaverState();
    const uint64_t frames = state.frames;
    Create(800, 600);
    ASSERT_TRUE(WaitFor([&] { return state.frames >= frames + 1; }));
    EXPECT_EQ(platform.stretchBlts, 1);  // the frame: stretched
    const int copies = platform.bitBlts;
    ScreenSaverProc(window, win::WmPaint, 0, 0);
    EXPECT_EQ(platform.bitBlts, copies + 1);
    Destroy();
}

// --- Keep the world between runs -------------------------------------------

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class KeptWorldTest : public LifecycleTest {
protected:
    void SetUp() override
    {
        LifecycleTest::SetUp();
        WriteTheme(dir);
    }
    void Keep(bool on)
    {
        Extras extras;
        extras.keepWorld = on;
        ASSERT_TRUE(extras.Save((dir / kExtrasFileName).string()));
    }
    std::filesystem::path WorldFile() const { return dir / kKeptWorldFileName; }
    // One run that has stepped its world a few times.
    void Run(int width = 320, int height = 240)
    {
        SaverState& state = GetSaverState();
        const uint64_t steps = state.steps;
        Create(width, height);
        ASSERT_TRUE(WaitFor([&] { return state.steps >= steps + 3; }));
        Destroy();
    }
    uint64_t AgeOf(const std::filesystem::path& path)
    {
        LoadedWorld loaded;
        std::string error;
        EXPECT_TRUE(LoadWorld(path.string(), loaded, error)) << error;
        return loaded.world != nullptr ? loaded.world->age : 0;
    }
    // The files of the directory whose names start with the kept world's
    // stem, the world file itself included.
    std::vector<std::string> WorldFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("Quorvel! Screen Saver World", 0) == 0) {
                names.push_back(name);
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Off, as by default: no world file is read, set aside or written, whatever
// lies there.
TEST_F(KeptWorldTest, OffLeavesEveryWorldFileAlone)
{
    Run();
    EXPECT_TRUE(WorldFiles().empty());
    EXPECT_TRUE(GetSaverState().worldStartNote.empty());
    EXPECT_TRUE(GetSaverState().worldEndNote.empty());

    WriteFile(WorldFile(), {1, 2, 3});  // damaged, but not this run's business
    Keep(false);
    Run();
    EXPECT_EQ(ReadBytes(WorldFile()), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(WorldFiles(), std::vector<std::string>{kKeptWorldFileName});
}

// On: the end writes the world, the next start takes it up where it stopped,
// random source and id counters included: stepping the saved world in the
// test by as many ticks as the second run took gives its file byte for byte.
TEST_F(KeptWorldTest, TheNextRunGoesOnExactlyFromTheKeptWorld)
{
    Keep(true);
    Run();
    ASSERT_TRUE(std::filesystem::exists(WorldFile()));
    const std::vector<uint8_t> first = ReadBytes(WorldFile());
    const uint64_t firstAge = AgeOf(WorldFile());
    EXPECT_GE(firstAge, 3u);
    EXPECT_EQ(GetSaverState().worldStartNote, "started a fresh world: no world kept yet");
    EXPECT_EQ(GetSaverState().worldEndNote, "kept a world of " + std::to_string(firstAge) +
                                                " ticks in " + WorldFile().string());

    Run(800, 600);  // another window size: the world is in unit coordinates
    EXPECT_EQ(GetSaverState().worldStartNote, "resumed a world of " + std::to_string(firstAge) +
                                                  " ticks from " + WorldFile().string());
    const uint64_t secondAge = AgeOf(WorldFile());
    ASSERT_GT(secondAge, firstAge);
    EXPECT_EQ(WorldFiles(), std::vector<std::string>{kKeptWorldFileName});

    Settings record;  // as the runs had it
    const std::string scratch = (dir / "replayed.qvw").string();
    LoadedWorld loaded;
    std::string error;
    ASSERT_TRUE(DecodeWorld(first.data(), first.size(), loaded, error)) << error;
    std::unique_ptr<World> world = loaded.TakeUp(record);
    while (world->age < secondAge) {
        world->Step();
    }
    // The panel's history is kept with the world and went on from the first
    // run's: it has counted every step of both.
    const std::vector<uint8_t> second = ReadBytes(WorldFile());
    LoadedWorld kept;
    ASSERT_TRUE(DecodeWorld(second.data(), second.size(), kept, error)) << error;
    StatsHistory history;
    ASSERT_TRUE(history.Decode(kept.panelHistory));
    EXPECT_EQ(history.age, secondAge);
    const std::vector<uint8_t> replayed = EncodeWorld(*world, kept.panelHistory);
    EXPECT_EQ(replayed, second);
}

// A world the lab saved without refill runs in the saver with its refill,
// and is kept so.
TEST_F(KeptWorldTest, TheSaverAlwaysRefills)
{
    Settings record;
    World lab(record, 5);
    lab.refill = false;
    WriteFile(WorldFile(), EncodeWorld(lab));
    Keep(true);
    Run();
    EXPECT_EQ(GetSaverState().worldStartNote.rfind("resumed a world", 0), 0u) << GetSaverState().worldStartNote;
    const std::vector<uint8_t> kept = ReadBytes(WorldFile());
    LoadedWorld loaded;
    std::string error;
    ASSERT_TRUE(DecodeWorld(kept.data(), kept.size(), loaded, error)) << error;
    EXPECT_TRUE(loaded.world->refill);
}

// A file that cannot be read is renamed, never overwritten, and a fresh world
// starts; a second damaged file gets a name of its own beside the first.
TEST_F(KeptWorldTest, DamagedFilesAreSetAsideAndAFreshWorldStarts)
{
    Keep(true);
    Run();
    std::vector<uint8_t> flipped = ReadBytes(WorldFile());
    flipped[flipped.size() / 2] ^= 0x10;
    const std::vector<uint8_t> truncated(flipped.begin(), flipped.begin() + 50);
    const std::string damaged = kKeptWorldFileName + std::string(kDamagedSuffix);

    WriteFile(WorldFile(), flipped);
    Run();
    EXPECT_EQ(ReadBytes(dir / damaged), flipped);
    EXPECT_NE(GetSaverState().worldStartNote.find("is damaged"), std::string::npos)
        << GetSaverState().worldStartNote;
    EXPECT_NE(GetSaverState().worldStartNote.find("kept as " + (dir / damaged).string()),
              std::string::npos);
    EXPECT_LT(AgeOf(WorldFile()), 100u);  // a fresh world's few steps, kept in place

    WriteFile(WorldFile(), truncated);
    Run();
    EXPECT_EQ(ReadBytes(dir / damaged), flipped);
    EXPECT_EQ(ReadBytes(dir / (damaged + "-2")), truncated);
    EXPECT_EQ(WorldFiles(), (std::vector<std::string>{kKeptWorldFileName, damaged, damaged + "-2"}));
}

// A FIFO or a folder at the kept world's path is no world file: the start
// never opens it (which would wait for a writer), never moves it, and starts
// a fresh world; the end leaves it as it is. A link is followed both ways.
TEST_F(KeptWorldTest, AFifoFolderOrLinkAtThePathIsNeverReplaced)
{
    Keep(true);
    ASSERT_EQ(::mkfifo(WorldFile().c_str(), 0600), 0);
    Run();
    EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(WorldFile())));
    EXPECT_NE(GetSaverState().worldStartNote.find("it is a FIFO"), std::string::npos)
        << GetSaverState().worldStartNote;
    EXPECT_NE(GetSaverState().worldEndNote.find("could not keep the world"), std::string::npos)
        << GetSaverState().worldEndNote;
    EXPECT_EQ(WorldFiles(), std::vector<std::string>{kKeptWorldFileName});

    std::filesystem::remove(WorldFile());
    std::filesystem::create_directory(WorldFile());
    Run();
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(WorldFile())));
    EXPECT_EQ(WorldFiles(), std::vector<std::string>{kKeptWorldFileName});

    std::filesystem::remove(WorldFile());
    std::filesystem::create_symlink("elsewhere.qvw", WorldFile());
    Run();  // dangling: the end writes the target
    EXPECT_TRUE(std::filesystem::is_symlink(WorldFile()));
    const uint64_t firstAge = AgeOf(dir / "elsewhere.qvw");
    Run();  // resumed through the link
    EXPECT_TRUE(std::filesystem::is_symlink(WorldFile()));
    EXPECT_GT(AgeOf(dir / "elsewhere.qvw"), firstAge);
}

// A sound world made with other maximums is not damaged, but it cannot go on
// under these: it is kept under a name that says its maximums (still a world
// file the lab tool loads), and a fresh world starts.
TEST_F(KeptWorldTest, AWorldOfOtherMaximumsIsKeptUnderItsOwnName)
{
    Keep(true);
    Settings other(Settings::DefaultsOnly{});
    other.maxPlants = 40;
    other.maxBugs = 100;
    other.mutationRate = 0.0;
    other.timeRate = 0.0;
    const World empty(EmptyWorld, other);
    const std::vector<uint8_t> bytes = EncodeWorld(empty);
    const std::string aside = "Quorvel! Screen Saver World (40 plants, 100 bugs).qvw";
    WriteFile(WorldFile(), bytes);
    Run();
    EXPECT_EQ(ReadBytes(dir / aside), bytes);
    EXPECT_EQ(GetSaverState().worldStartNote,
              "started a fresh world: the kept world was made with other maximums (40 plants, "
              "100 bugs); it was kept as " + (dir / aside).string());
    LoadedWorld kept;
    std::string error;
    ASSERT_TRUE(LoadWorld(WorldFile().string(), kept, error)) << error;
    EXPECT_EQ(kept.settings.maxBugs, 250);  // this run's world, under this run's maximums

    WriteFile(WorldFile(), bytes);
    Run();
    EXPECT_EQ(ReadBytes(dir / "Quorvel! Screen Saver World (40 plants, 100 bugs) 2.qvw"), bytes);
    EXPECT_EQ(ReadBytes(dir / aside), bytes);
}

// When a damaged file cannot be set aside (here: every name it could take is
// taken), the run says so and does not write over it at the end.
TEST_F(KeptWorldTest, AFileThatCannotBeSetAsideIsNotOverwritten)
{
    Keep(true);
    const std::string damaged = WorldFile().string() + kDamagedSuffix;
    WriteFile(damaged, {});
    for (int n = 2; n <= 1000; ++n) {
        WriteFile(damaged + "-" + std::to_string(n), {});
    }
    WriteFile(WorldFile(), {9, 9, 9});
    Run();
    EXPECT_EQ(ReadBytes(WorldFile()), (std::vector<uint8_t>{9, 9, 9}));
    EXPECT_NE(GetSaverState().worldStartNote.find("could not be set aside"), std::string::npos);
    EXPECT_TRUE(GetSaverState().worldEndNote.empty());
}

}  // namespace

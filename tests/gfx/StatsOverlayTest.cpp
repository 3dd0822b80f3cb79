// The statistics panel: its history's figures, the font it will and will not
// read, and the pixels it draws.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "WorldCounts.h"
#include "gfx/Sha256.h"
#include "gfx/StatsFont.h"
#include "gfx/StatsHistory.h"
#include "gfx/StatsOverlay.h"
#include "surfaces/ZOvo.h"
#include "platform/memory/MemoryPlatform.h"
#include "settings/Settings.h"
#include "sim/Random.h"
#include "sim/World.h"

namespace fs = std::filesystem;

namespace {

const std::string kFontDir = QUORVEL_TEST_FONT_DIR;
const std::string kFontPath = kFontDir + "/" + kStatsFontFileName;
// The font the golden picture below was drawn with (Debian's fonts-dejavu-core 2.37).
constexpr const char* kGoldenFontDigest =
    "abdc775b21b1bc470d50c97e790d276f2054b7504e56e5bd3e64f48d68582322";

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

uint64_t Fnv1a(const std::vector<uint8_t>& bytes)
{
    uint64_t hash = 1469598103934665603ull;
    for (uint8_t b : bytes) {
        hash = (hash ^ b) * 1099511628211ull;
    }
    return hash;
}

// A world whose figures the tests set by hand.
class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        world = std::make_unique<World>(record, 1u);
        world->stats = WorldStats{};
    }
    void TearDown() override
    {
        world.reset();
    }
    StatsHistory& history() { return history_; }
    Settings record{Settings::DefaultsOnly{}};
    std::unique_ptr<World> world;
    StatsHistory history_;
};

TEST(Sha256, KnownDigests)
{
    EXPECT_EQ(Sha256Hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(Sha256Hex(abc, 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::vector<uint8_t> many(1000, 'a');  // whole blocks and a tail needing a second block
    EXPECT_EQ(Sha256Hex(many.data(), many.size()),
              "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

TEST_F(HistoryTest, BirthsAndDeathsCountOverTheLastMinute)
{
    uint32_t now = 5000;
    // One birth and two deaths (one of each kind) every second for 90 s.
    for (int s = 0; s < 90; ++s) {
        world->stats.births += 1;
        world->stats.deathsAge += 1;
        world->stats.deathsExhaustion += 1;
        history().RecordStep(*world, now);
        now += 1000;
    }
    // The first step only sets the counters' origin.
    EXPECT_EQ(history().BirthsLastMinute(), 60u);
    EXPECT_EQ(history().DeathsLastMinute(), 120u);
    EXPECT_EQ(history().age, 90u);
    // A quiet minute later nothing is left.
    history().RecordStep(*world, now + 60000);
    EXPECT_EQ(history().BirthsLastMinute(), 0u);
    EXPECT_EQ(history().DeathsLastMinute(), 0u);
    // Counters that go down (another world) add nothing, and counting goes
    // on from the new values.
    world->stats = WorldStats{};
    history().RecordStep(*world, now + 60100);
    world->stats.births = 3;
    history().RecordStep(*world, now + 60200);
    EXPECT_EQ(history().BirthsLastMinute(), 3u);
}

TEST_F(HistoryTest, RatesSamplesAndAClockThatWraps)
{
    // Starting just before the millisecond clock wraps: 10 s of steps every
    // 33 ms and frames every 16 ms.
    const uint32_t start = 0xFFFFFFFFu - 4000;
    for (uint32_t t = 0; t < 10000; ++t) {
        WorldTestAccess::SetCounts(*world, static_cast<int32_t>(t / 1000), world->PlantCount());
        if (t % 33 == 0) {
            history().RecordStep(*world, start + t);
        }
        if (t % 16 == 0) {
            history().RecordFrame(start + t);
        }
    }
    // The last five closed seconds: 151 or 152 steps and 312 or 313 frames.
    EXPECT_NEAR(static_cast<double>(history().StepsPerSecondTenths()), 303, 2);
    EXPECT_NEAR(static_cast<double>(history().FramesPerSecondTenths()), 625, 2);
    ASSERT_EQ(history().SampleCount(), 9);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(history().BugSample(i), i) << i;  // the count at the end of each second
    }
    // Ten minutes and more keep the last 600 samples; a clock read that goes
    // back counts as no time passing.
    for (int s = 0; s < 700; ++s) {
        WorldTestAccess::SetCounts(*world, 1000 + s, world->PlantCount());
        history().RecordStep(*world, start + 10000 + static_cast<uint32_t>(s) * 1000);
    }
    history().RecordStep(*world, start);
    ASSERT_EQ(history().SampleCount(), StatsHistory::kSampleSeconds);
    EXPECT_EQ(history().BugSample(StatsHistory::kSampleSeconds - 1), 1698);
    EXPECT_EQ(history().BugSample(0), 1099);
    // A day's pause closes the kept seconds only, and the rates fall to 0.
    history().RecordStep(*world, start + 90000000u);
    EXPECT_EQ(history().SampleCount(), StatsHistory::kSampleSeconds);
    EXPECT_EQ(history().StepsPerSecondTenths(), 0u);
}

// A history written out and read back goes on exactly as the one that was
// never interrupted: every figure the panel shows, after any further feed.
TEST_F(HistoryTest, AKeptHistoryGoesOnAsTheUnbrokenOne)
{
    StatsHistory& unbroken = history();
    StatsHistory resumed;
    auto Feed = [&](StatsHistory& h, uint32_t from, uint32_t to) {
        for (uint32_t t = from; t < to; t += 33) {
            WorldTestAccess::SetCounts(*world, static_cast<int32_t>(t / 700 % 50), world->PlantCount());
            world->stats.births = t / 90;
            world->stats.deathsAge = t / 130;
            h.RecordStep(*world, t);
            h.RecordFrame(t);
        }
    };
    auto Same = [](const StatsHistory& a, const StatsHistory& b) {
        EXPECT_EQ(a.age, b.age);
        EXPECT_EQ(a.BirthsLastMinute(), b.BirthsLastMinute());
        EXPECT_EQ(a.DeathsLastMinute(), b.DeathsLastMinute());
        EXPECT_EQ(a.StepsPerSecondTenths(), b.StepsPerSecondTenths());
        EXPECT_EQ(a.FramesPerSecondTenths(), b.FramesPerSecondTenths());
        ASSERT_EQ(a.SampleCount(), b.SampleCount());
        for (int i = 0; i < a.SampleCount(); ++i) {
            EXPECT_EQ(a.BugSample(i), b.BugSample(i)) << i;
        }
    };
    const uint32_t split = 700000 + 17;  // mid-second, past the ten minutes kept
    Feed(unbroken, 0, split);
    const std::vector<uint8_t> kept = unbroken.Encode();
    ASSERT_TRUE(resumed.Decode(kept));
    EXPECT_EQ(resumed.Encode(), kept);
    Same(resumed, unbroken);
    Feed(unbroken, split, split + 90000);
    Feed(resumed, split, split + 90000);
    Same(resumed, unbroken);

    // Bytes it did not write are refused and leave the history as it was.
    std::vector<uint8_t> bad[5] = {{}, kept, kept, kept, kept};
    bad[1].pop_back();                        // cut short
    bad[2].push_back(0);                      // longer
    bad[3][0] = 9;                            // another layout
    bad[4][bad[4].size() - 5] = 0x7F;         // a sample slot outside the ring
    for (const std::vector<uint8_t>& bytes : bad) {
        StatsHistory h;
        h.age = 42;
        EXPECT_FALSE(h.Decode(bytes));
        EXPECT_EQ(h.age, 42u);
    }
}

TEST(StatsFont, ReadsOnlyTheShippedFile)
{
    const std::vector<uint8_t> font = ReadAll(kFontPath);
    if (font.empty() || std::strlen(ShippedFontDigest()) == 0) {
        GTEST_SKIP() << "no font in this build";
    }
    StatsFont good;
    ASSERT_TRUE(good.Load(kFontPath));
    EXPECT_GT(good.TextWidth("Bugs 123"), good.TextWidth("Bugs"));

    const fs::path dir = fs::temp_directory_path() /
                         ("quorvel-font-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                          "-" + std::to_string(reinterpret_cast<uintptr_t>(&good)));
    fs::create_directories(dir);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> flipped = font;
    flipped[flipped.size() / 3] ^= 0x10;  // inside the glyph outlines
    std::vector<uint8_t> tableFlipped = font;
    tableFlipped[20] ^= 0xFF;  // a table offset of the directory
    const Case cases[] = {
        {"empty", {}},
        {"truncated", std::vector<uint8_t>(font.begin(), font.begin() + font.size() / 2)},
        {"one bit flipped", flipped},
        {"table offset damaged", tableFlipped},
        {"longer", [&] { auto b = font; b.push_back(0); return b; }()},
        {"not a font", std::vector<uint8_t>(4096, 0xFF)},
    };
    for (const Case& c : cases) {
        const fs::path path = dir / kStatsFontFileName;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        StatsFont font2;
        EXPECT_FALSE(font2.Load(path.string())) << c.name;
        EXPECT_FALSE(font2.Loaded()) << c.name;
        EXPECT_EQ(font2.TextWidth("x"), 0) << c.name;
    }
    StatsFont other;
    EXPECT_FALSE(other.Load((dir / "missing.ttf").string()));
    EXPECT_FALSE(other.Load(dir.string()));  // a folder
    EXPECT_FALSE(other.Load(kFontPath, ""));  // a build that shipped no font
    EXPECT_FALSE(other.Load(kFontPath, std::string(64, '0')));
    fs::remove_all(dir);
}

// A frame of plain memory: `bytes` bytes a pixel, every pixel a pattern.
struct Frame {
    int width;
    int height;
    int bytesPerPixel;
    std::vector<uint8_t> bits;
    Frame(int w, int h, int bpp) : width(w), height(h), bytesPerPixel(bpp)
    {
        bits.resize(static_cast<size_t>(Pitch()) * h);
        for (size_t i = 0; i < bits.size(); ++i) {
            bits[i] = static_cast<uint8_t>(60 + (i * 7) % 131);
        }
    }
    int Pitch() const { return (width * bytesPerPixel + 3) / 4 * 4; }
    BlendTarget Target()
    {
        BlendTarget t;
        t.bits = bits.data();
        t.pitch = Pitch();
        t.width = width;
        t.height = height;
        t.bytesPerPixel = bytesPerPixel;
        t.bottomUp = true;
        return t;
    }
    // Red, green, blue of screen pixel (x, y).
    uint32_t Rgb(int x, int y) const
    {
        const uint8_t* p = bits.data() + static_cast<size_t>(height - 1 - y) * Pitch() + x * bytesPerPixel;
        return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    }
};

class PanelTest : public HistoryTest {
protected:
    void SetUp() override
    {
        HistoryTest::SetUp();
        if (ReadAll(kFontPath).empty() || std::strlen(ShippedFontDigest()) == 0) {
            GTEST_SKIP() << "no font in this build";
        }
        ASSERT_TRUE(overlay.LoadFont(kFontDir));
        // Four minutes of a changing world.
        for (uint32_t t = 0; t < 240000; t += 33) {
            WorldTestAccess::SetCounts(*world, static_cast<int32_t>(100 + (t / 1000) % 37),
                                       static_cast<int32_t>(30 + (t / 3000) % 11));
            world->stats.births = t / 900;
            world->stats.deathsAge = t / 1500;
            history().RecordStep(*world, t);
            history().RecordFrame(t);
        }
    }
    StatsOverlay overlay;
};

}  // namespace

// The same history gives the same pixels: the digest is the one the Linux
// and the 32-bit Windows builds both draw (the cross build's frame is
// compared with the native one by tests/e2e/windows-wine.sh).
TEST_F(PanelTest, DrawsTheSameBytesForTheSameHistory)
{
    Frame frame(640, 480, 3);
    BlendTarget target = frame.Target();
    ASSERT_TRUE(overlay.Draw(target, history()));
    if (std::string(ShippedFontDigest()) != kGoldenFontDigest) {
        GTEST_SKIP() << "another font than the one the digest was made with";
    }
    EXPECT_EQ(Fnv1a(frame.bits), 5997547029409912658ull);
}

TEST_F(PanelTest, StaysInsideItsCornerInEveryPixelSize)
{
    for (const auto& [w, h] : {std::pair{640, 480}, {1920, 1080}, {330, 200}}) {
        Frame frame24(w, h, 3);
        Frame frame32(w, h, 4);
        const Frame before = frame24;
        BlendTarget t24 = frame24.Target();
        BlendTarget t32 = frame32.Target();
        ASSERT_TRUE(overlay.Draw(t24, history())) << w;
        ASSERT_TRUE(overlay.Draw(t32, history())) << w;
        const Rect panel = overlay.PanelRect(w, h);
        ASSERT_GT(panel.right, panel.left);
        EXPECT_LE(panel.right, w / 2 + w / 4) << w;
        int changed = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const bool inside = x >= panel.left && x < panel.right && y >= panel.top && y < panel.bottom;
                const uint32_t was = before.Rgb(x, y);
                if (!inside) {
                    ASSERT_EQ(frame24.Rgb(x, y), was) << w << " at " << x << "," << y;
                } else if (frame24.Rgb(x, y) != was) {
                    ++changed;
                }
            }
        }
        // The panel covers its box (but for the rounded corners).
        const int area = (panel.right - panel.left) * (panel.bottom - panel.top);
        EXPECT_GT(changed, area * 95 / 100) << w;
        // The fourth byte of a 32-bit pixel is left as it was.
        Frame plain32(w, h, 4);
        for (size_t i = 3; i < frame32.bits.size(); i += 4) {
            ASSERT_EQ(frame32.bits[i], plain32.bits[i]);
        }
    }
}

TEST_F(PanelTest, SmallFramesAndUnusableTargetsShowNothing)
{
    for (const auto& [w, h] : {std::pair{152, 112}, {64, 48}, {1, 1}, {4000, 20}}) {
        Frame frame(w, h, 3);
        const std::vector<uint8_t> before = frame.bits;
        BlendTarget target = frame.Target();
        EXPECT_FALSE(overlay.Draw(target, history())) << w << "x" << h;
        EXPECT_EQ(frame.bits, before) << w << "x" << h;
    }
    Frame frame(640, 480, 2);
    BlendTarget target = frame.Target();
    target.bytesPerPixel = 2;
    EXPECT_FALSE(overlay.Draw(target, history()));
    target = Frame(640, 480, 3).Target();
    target.bits = nullptr;
    EXPECT_FALSE(overlay.Draw(target, history()));
    StatsOverlay noFont;
    EXPECT_FALSE(noFont.LoadFont(kFontDir + "/no such folder"));
    Frame plain(640, 480, 3);
    BlendTarget t = plain.Target();
    EXPECT_FALSE(noFont.Draw(t, history()));
}

TEST_F(PanelTest, DrawsIntoASurfaceForItsDrawingArea)
{
    MemoryPlatform platform;
    SetPlatform(&platform);
    {
        WindowHandle window = platform.MakeWindow(640, 480);
        ZOvo surface;
        ASSERT_TRUE(surface.Create(0, 0, 640, 480, 24, window));
        ASSERT_TRUE(surface.Access());
        std::memset(surface.GetPtr(), 0x80, static_cast<size_t>(surface.GetPitch()) * 480);
        surface.EndAccess();
        EXPECT_TRUE(overlay.Draw(surface, Rect{0, 0, 640, 480}, history()));
        EXPECT_FALSE(overlay.Draw(surface, Rect{10, 0, 640, 480}, history()));
        EXPECT_EQ(surface.accessCount, 0);
        ZOvo never;
        EXPECT_FALSE(overlay.Draw(never, Rect{0, 0, 640, 480}, history()));
        surface.Destroy();
    }
    SetPlatform(nullptr);
}

TEST(StatsText, NumbersWithGroupsAndTenths)
{
    EXPECT_EQ(GroupedNumber(0), "0");
    EXPECT_EQ(GroupedNumber(999), "999");
    EXPECT_EQ(GroupedNumber(1000), "1,000");
    EXPECT_EQ(GroupedNumber(18446744073709551615ull), "18,446,744,073,709,551,615");
    EXPECT_EQ(TenthsText(0), "0.0");
    EXPECT_EQ(TenthsText(303), "30.3");
    EXPECT_EQ(TenthsText(12345), "1,234.5");
}

TEST(StatsText, LargeNumbersShortenedToThreeFigures)
{
    const std::pair<uint64_t, const char*> cases[] = {
        {1000000, "1.00 M"},       {1017328, "1.02 M"},          {1004999, "1.00 M"},
        {1005000, "1.01 M"},       {12345678, "12.3 M"},         {99950000, "100 M"},
        {123456789, "123 M"},      {999499999, "999 M"},         {999500000, "1.00 G"},
        {4200000000ull, "4.20 G"}, {18446744073709551615ull, "18.4 E"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(ShortNumber(value), text) << value;
    }
}

// Deaths per minute by the million: the value keeps to the room the column
// has for six digits ("Deaths/min1,017,328" ran into its label), and every
// other pixel of the panel is as before.
TEST_F(PanelTest, ANumberTooWideForItsColumnIsShortened)
{
    auto panel = [this](uint64_t deaths) {
        StatsHistory h;
        world->stats = WorldStats{};
        WorldTestAccess::SetCounts(*world, 100, 30);
        h.RecordStep(*world, 1000);
        world->stats.deathsAge = deaths;
        h.RecordStep(*world, 2000);
        Frame frame(640, 480, 3);
        BlendTarget target = frame.Target();
        EXPECT_TRUE(overlay.Draw(target, h));
        return frame;
    };
    // The leftmost column where two panels differ.
    auto leftmostChange = [](const Frame& a, const Frame& b) {
        int leftmost = a.width;
        for (int y = 0; y < a.height; ++y) {
            for (int x = 0; x < leftmost; ++x) {
                if (a.Rgb(x, y) != b.Rgb(x, y)) {
                    leftmost = x;
                }
            }
        }
        return leftmost;
    };
    const Frame none = panel(0);
    const int widest = leftmostChange(none, panel(999999));
    for (uint64_t deaths : {1017328ull, 123456789ull, 18446744073709551615ull}) {
        const Frame big = panel(deaths);
        EXPECT_GE(leftmostChange(none, big), widest) << deaths;
    }
    EXPECT_LT(widest, 640);
}

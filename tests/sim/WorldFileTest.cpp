// World files: a loaded world goes on exactly as the saved one would have,
// the bytes are the documented layout, and any damage is refused cleanly.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "SimTestSupport.h"
#include "sim/WorldFile.h"

namespace fs = std::filesystem;

namespace {

// Puts the lowest byte first whatever the host's byte order: 04 03 02 01 reads as 0x01020304. Each
// byte is widened before its shift, since a plain byte would be promoted to int, where a high byte
// shifted by 24 runs into the sign. `at + 3` must lie inside `b`.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}

// The reverse of Get32. Callers also pass negative numbers, which wrap to their two's complement:
// -1 is written as four FF bytes.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v)
{
    Put32(b, at, static_cast<uint32_t>(v));
    Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

void PutDouble(std::vector<uint8_t>& b, size_t at, double v)
{
    // Copies the bit pattern instead of converting the number, so NaN and infinity can be planted
    // in a file as well.
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    Put64(b, at, bits);
}

// Makes the checksum right again after a deliberate change.
void Reseal(std::vector<uint8_t>& b)
{
    // The checksum is the last field and covers every byte before it, so this has to run after the
    // last change, including one that alters the length.
    const size_t body = b.size() - kWorldChecksumBytes;
    Put32(b, body, WorldFileChecksum(b.data(), body));
}

// The header has a fixed size and the bugs follow it directly, so the offset needs nothing from
// the file.
size_t BugAt(size_t index)
{
    return kWorldHeaderBytes + index * kWorldBugBytes;
}

// Takes the bug count from the bytes themselves, at offset 12, so that count must still be right
// when this is called. With `index` equal to the plant count it gives the end of the plants, where
// the sections begin.
size_t PlantAt(const std::vector<uint8_t>& b, size_t index)
{
    return kWorldHeaderBytes + Get32(b, 12) * kWorldBugBytes + index * kWorldPlantBytes;
}

}  // namespace

class WorldFileTest : public SimTest {
protected:
    // A world of `ticks` ticks from `seed`, and its file's bytes.
    std::unique_ptr<World> Run(uint32_t seed, uint64_t ticks)
    {
        // The world copies `record` as it is now, so a test has to change the settings before it
        // calls this.
        auto world = std::make_unique<World>(record, seed);
        for (uint64_t t = 0; t < ticks; ++t) {
            world->Step();
        }
        return world;
    }
    std::vector<uint8_t> Encode(const World& world)
    {
        return EncodeWorld(world);
    }

    // The process id and the test's name keep tests that run at the same time out of each other's
    // folders. Each folder is noted in dirs_ so that TearDown can remove it.
    fs::path Scratch()
    {
        const fs::path dir =
            fs::temp_directory_path() /
            ("quorvel-worldfile-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        dirs_.push_back(dir);
        return dir;
    }
    void TearDown() override
    {
        for (const fs::path& dir : dirs_) {
            // With an error code, remove_all reports a failure instead of throwing, so a folder
            // that can't be removed doesn't fail the test.
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
        SimTest::TearDown();
    }
    std::vector<fs::path> dirs_;
};

// The heart of it: save after A ticks, load, run B more, and the world (with
// the random source and the id counters, which the file also holds) is the
// one that ran A + B ticks without stopping.
TEST_F(WorldFileTest, ALoadedWorldGoesOnExactlyAsIfItHadNeverStopped)
{
    struct Case {
        uint32_t seed;
        int32_t maxBugs;
        int32_t maxPlants;
        double mutationRate;
        uint64_t before;
        uint64_t after;
    };
    // The cases include a save before the first tick, a single tick before or after the save, full
    // mutation and none, and a world limited to two bugs and one plant.
    for (const Case c : {Case{1, 250, 40, 0.1, 0, 400}, Case{42, 250, 40, 0.1, 1, 300},
                         Case{7, 250, 40, 0.1, 777, 777}, Case{3, 60, 300, 1.0, 500, 1},
                         Case{9, 2, 1, 0.0, 1500, 200}}) {
        record.maxBugs = c.maxBugs;
        record.maxPlants = c.maxPlants;
        record.mutationRate = c.mutationRate;
        auto world = Run(c.seed, c.before);
        // Taken before the world runs on, so `saved` holds the state at c.before ticks and
        // `straight` below the state at c.before + c.after.
        const std::vector<uint8_t> saved = Encode(*world);
        for (uint64_t t = 0; t < c.after; ++t) {
            world->Step();
        }
        const std::vector<uint8_t> straight = Encode(*world);
        // The original is gone before anything is decoded, so the loaded world can't lean on it.
        world.reset();

        LoadedWorld loaded;
        std::string error;
        ASSERT_TRUE(DecodeWorld(saved.data(), saved.size(), loaded, error)) << error;
        EXPECT_EQ(loaded.world->age, c.before);
        EXPECT_EQ(loaded.settings.maxBugs, c.maxBugs);
        EXPECT_EQ(loaded.settings.mutationRate, c.mutationRate);
        // The checks on `loaded` come first; from here on the world that TakeUp returns is the one
        // that is encoded and stepped.
        auto resumed = loaded.TakeUp();
        EXPECT_EQ(Encode(*resumed), saved) << "decoding and encoding again changes the bytes";
        for (uint64_t t = 0; t < c.after; ++t) {
            resumed->Step();
        }
        // Comparing the encoded bytes covers every value that the file holds at once, the random
        // state and id counters among them, and bit for bit, so even a NaN has to match.
        EXPECT_EQ(Encode(*resumed), straight) << "seed " << c.seed << ", " << c.before << " + " << c.after;
        EXPECT_EQ(resumed->age, c.before + c.after);
    }
}

TEST_F(WorldFileTest, TheBytesAreTheDocumentedLittleEndianLayout)
{
    auto world = EmptyWorld();
    Bug* bug = AddBugAt(*world, 0.25, 0.75, 1.5);
    // Four different bytes, so that any mix-up of their order shows: the file must begin this
    // field with 0x04. The age below does the same for eight bytes.
    bug->id = 0x01020304;
    bug->age = 17;
    bug->genome.colour.value = 0.125;
    Plant* plant = AddPlantAt(*world, 0.5, 0.0625, 0.75, 0.5);
    plant->id = 77;
    plant->seedClock = -3;
    world->age = 0x0102030405060708ull;
    world->stats.births = 5;
    world->settings.maxPlants = 40;
    world->settings.maxBugs = -2;
    world->settings.timeRate = 2.5;
    // Comes after the bug and the plant are made, because making a random bug draws from the
    // random source and takes an id, which would move these values on.
    WorldProcessState{0xA1B2C3D4u, 11, 12}.ApplyTo(*world);
    const std::vector<uint8_t> b = EncodeWorld(*world);

    // A file without sections has nothing between the plants and the checksum, not even a length
    // of zero.
    ASSERT_EQ(b.size(), kWorldHeaderBytes + kWorldBugBytes + kWorldPlantBytes + kWorldChecksumBytes);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 7), "QVWORLD");
    EXPECT_EQ(b[7], 0x1A);
    // Doubles are compared as bit patterns, which is how they lie in the file.
    auto bits = [](double v) {
        uint64_t u;
        std::memcpy(&u, &v, sizeof u);
        return u;
    };
    auto get64 = [&](size_t at) { return uint64_t{Get32(b, at)} | uint64_t{Get32(b, at + 4)} << 32; };
    EXPECT_EQ(Get32(b, 8), kWorldFilePlainVersion) << "a world with no sections is a version 1 file";
    EXPECT_EQ(Get32(b, 12), 1u);
    EXPECT_EQ(Get32(b, 16), 1u);
    EXPECT_EQ(Get32(b, 20), 40u);
    // Negative settings are stored in two's complement, so -2 is 0xFFFFFFFE; the plant's seed
    // clock of -3 below is 0xFFFFFFFD in the same way.
    EXPECT_EQ(Get32(b, 24), 0xFFFFFFFEu);
    EXPECT_EQ(Get32(b, 28), 0xA1B2C3D4u);
    EXPECT_EQ(get64(32), bits(0.1));
    EXPECT_EQ(get64(40), bits(2.5));
    EXPECT_EQ(b[48], 0x08);
    EXPECT_EQ(b[55], 0x01);
    EXPECT_EQ(Get32(b, 56), 11u);
    EXPECT_EQ(Get32(b, 60), 12u);
    EXPECT_EQ(get64(64), 5u);
    // Within a bug's record the id is at 0, the age at 4, x at 36, y at 44 and the genes from 76
    // on, eight bytes each. The colour is gene 30, so it lies at 76 + 240 = 316.
    const size_t at = BugAt(0);
    EXPECT_EQ(b[at], 0x04);
    EXPECT_EQ(Get32(b, at + 4), 17u);
    EXPECT_EQ(get64(at + 36), bits(0.25));
    EXPECT_EQ(get64(at + 44), bits(0.75));
    EXPECT_EQ(get64(at + 76 + 30 * 8), bits(0.125)) << "colour is the last gene";
    const size_t p = PlantAt(b, 0);
    EXPECT_EQ(Get32(b, p), 77u);
    EXPECT_EQ(Get32(b, p + 4), 0xFFFFFFFDu);
    EXPECT_EQ(get64(p + 16), bits(0.0625));
    EXPECT_EQ(get64(p + 40), bits(0.5));
    EXPECT_EQ(Get32(b, b.size() - 4), WorldFileChecksum(b.data(), b.size() - 4));
}

// Whatever is wrong, the answer is a refusal that says what, and the output
// is untouched.
TEST_F(WorldFileTest, DamagedFilesAreRefusedWithTheReason)
{
    record.maxPlants = 60;
    auto world = Run(5, 600);
    // The edits below change bug 1 and plant 0. In a world without them, those offsets would fall
    // on other records or past the end.
    ASSERT_GE(world->BugCount(), 2);
    ASSERT_GE(world->PlantCount(), 1);
    const std::vector<uint8_t> good = Encode(*world);
    const size_t bug1 = BugAt(1);

    using Edit = std::function<void(std::vector<uint8_t>&)>;
    struct Case {
        const char* what;
        Edit edit;
        const char* message;
    };
    // Edits to the length, mark, version or counts are left unsealed: those are judged before the
    // checksum, so their own message must appear. Edits to a field call Reseal, or the checksum
    // would be reported instead of the bad value. A bug count one too small makes the expected
    // file one record shorter than the real one, which turns the rest into garbage after the end.
    const Case cases[] = {
        {"empty", [](auto& b) { b.clear(); }, "is empty"},
        {"magic only", [](auto& b) { b.resize(8); }, "is truncated"},
        {"half a mark", [](auto& b) { b.resize(3); }, "is truncated"},
        {"header cut", [](auto& b) { b.resize(kWorldHeaderBytes - 1); }, "is truncated"},
        {"last byte cut", [](auto& b) { b.pop_back(); }, "is truncated"},
        {"half a bug cut", [](auto& b) { b.resize(BugAt(1) + 100); }, "is truncated"},
        {"wrong magic", [](auto& b) { b[0] = 'X'; }, "is not a Quorvel world file"},
        {"text file", [](auto& b) { b.assign({'h', 'e', 'l', 'l', 'o'}); }, "is not a Quorvel world file"},
        {"newer version", [](auto& b) { Put32(b, 8, 3); }, "newer Quorvel (format version 3"},
        {"version 0", [](auto& b) { Put32(b, 8, 0); }, "format version 0"},
        {"bug count too large for the file", [](auto& b) { Put32(b, 12, Get32(b, 12) + 1); }, "is truncated"},
        {"plant count absurd", [](auto& b) { Put32(b, 16, 0xFFFFFFFFu); }, "more than a world holds"},
        {"bug count smaller", [](auto& b) { Put32(b, 12, Get32(b, 12) - 1); }, "garbage after the end"},
        {"garbage appended", [](auto& b) { b.push_back(0); }, "1 bytes of garbage after the end"},
        {"flipped bit", [](auto& b) { b[b.size() / 2] ^= 0x10; }, "checksum does not match"},
        {"checksum damaged", [](auto& b) { b.back() ^= 1; }, "checksum does not match"},
        {"animation frame", [&](auto& b) { Put32(b, bug1 + 8, 99); Reseal(b); }, "bug 1 (id "},
        {"age 0", [&](auto& b) { Put32(b, bug1 + 4, 0); Reseal(b); }, "has age 0, outside 1 to 2000"},
        {"age past the limit", [&](auto& b) { Put32(b, bug1 + 4, 0x7FFFFFFF); Reseal(b); }, "has age"},
        {"state", [&](auto& b) { Put32(b, bug1 + 12, 7); Reseal(b); }, "has state 7"},
        {"rest kind", [&](auto& b) { Put32(b, bug1 + 16, -1); Reseal(b); }, "has rest kind -1"},
        {"rest start after age", [&](auto& b) { Put32(b, bug1 + 28, 0x7FFFFFFF); Reseal(b); }, "rest start age"},
        {"rest population", [&](auto& b) { Put32(b, bug1 + 32, 0x80000000u); Reseal(b); }, "rest start population"},
        {"plant colour NaN", [&](auto& b) { PutDouble(b, PlantAt(b, 0) + 40, std::nan("")); Reseal(b); }, "plant 0 (id"},
        {"plant colour high", [&](auto& b) { PutDouble(b, PlantAt(b, 0) + 40, 1.5); Reseal(b); }, "has colour 1.5"},
        {"mutation rate", [](auto& b) { PutDouble(b, 32, INFINITY); Reseal(b); }, "not a finite number"},
    };
    for (const Case& c : cases) {
        // Every case starts from the undamaged bytes, so the edits don't add up.
        std::vector<uint8_t> bytes = good;
        c.edit(bytes);
        LoadedWorld out;
        std::string error;
        EXPECT_FALSE(DecodeWorld(bytes.data(), bytes.size(), out, error)) << c.what;
        // Looks for a part of the message only, since ids and the like depend on how the world
        // ran.
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(out.world, nullptr) << c.what;
    }
}

TEST_F(WorldFileTest, EverySingleFlippedBitIsCaught)
{
    auto world = Run(11, 300);
    const std::vector<uint8_t> good = Encode(*world);
    size_t refused = 0;
    // Decodes the file once for every bit, so the time grows with the square of its size; hence
    // the short run. The bits of the checksum itself are flipped too, and nothing is resealed.
    for (size_t i = 0; i < good.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            std::vector<uint8_t> bytes = good;
            bytes[i] ^= static_cast<uint8_t>(1u << bit);
            LoadedWorld out;
            std::string error;
            if (!DecodeWorld(bytes.data(), bytes.size(), out, error)) {
                ++refused;
            } else {
                // Carries on after a miss, so that one run names every bit that slips through.
                ADD_FAILURE() << "bit " << bit << " of byte " << i << " went unnoticed";
            }
        }
    }
    EXPECT_EQ(refused, good.size() * 8);
}

TEST_F(WorldFileTest, ExtremeButRealValuesLoadAsTheyAre)
{
    // What a world under hostile settings can hold: NaN and infinite
    // energies and genes, wrapped ids and clocks, the limits of each field.
    auto world = EmptyWorld();
    Bug* bug = AddBugAt(*world, std::nan(""), -INFINITY, INFINITY);
    // The highest age that loads. The rest start below equals it, which is allowed, as only a
    // start later than the age is refused.
    bug->age = kBugAgeLimit;
    // Frames count from 0, so this is the last valid one.
    bug->animFrame = kBugFrameCount - 1;
    bug->state = BugState::Rest;
    bug->restKind = RestKind::TimedRest;
    bug->restStartAge = kBugAgeLimit;
    bug->id = std::numeric_limits<int32_t>::min();
    bug->genome.speed = -0.0;
    Plant* plant = AddPlantAt(*world, 2.0, -1.0, std::nan(""), 1.0);
    plant->seedClock = std::numeric_limits<int32_t>::min();
    const std::vector<uint8_t> bytes = Encode(*world);
    LoadedWorld out;
    std::string error;
    ASSERT_TRUE(DecodeWorld(bytes.data(), bytes.size(), out, error)) << error;
    // Compared as bytes because the world holds NaN, which would be unequal to itself in a
    // comparison of fields.
    EXPECT_EQ(EncodeWorld(*out.world), bytes);
    EXPECT_EQ(out.world->PlantHead()->spriteIndex, 23) << "derived from the colour on loading";
    EXPECT_EQ(out.world->PlantHead()->tint, 255);
    // -0.0 equals 0.0, so only the sign bit shows that the value came through unchanged.
    EXPECT_TRUE(std::signbit(out.world->BugHead()->genome.speed));
    auto resumed = out.TakeUp();
    // Nothing is compared afterwards: the point is that a world with such values can be stepped at
    // all.
    for (int t = 0; t < 5; ++t) {
        resumed->Step();
    }
}

TEST_F(WorldFileTest, FilesAreWrittenInOneStepAndMessagesNameThem)
{
    const fs::path dir = Scratch();
    const std::string path = (dir / "my world.qvw").string();
    auto world = Run(2, 100);
    std::string error;
    ASSERT_TRUE(SaveWorld(*world, path, error)) << error;
    // Saving again replaces the file, and no temporary is left beside it.
    world->Step();
    ASSERT_TRUE(SaveWorld(*world, path, error)) << error;
    // The folder holds one entry, the world file, so the second save has cleared away whatever it
    // wrote on the way.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    LoadedWorld loaded;
    ASSERT_TRUE(LoadWorld(path, loaded, error)) << error;
    EXPECT_EQ(loaded.world->age, 101u);

    // A replacement that fails leaves the old file whole.
    const auto before = fs::file_size(path);
    world->Step();
    WriteOptions failing;
    // Takes the place of the step that puts the finished file over the old one. It deletes the new
    // file and reports failure, so only the old one should be left in the folder.
    failing.replace = [](const std::string& from, const std::string&) {
        std::remove(from.c_str());
        return false;
    };
    EXPECT_FALSE(SaveWorld(*world, path, error, failing));
    EXPECT_EQ(fs::file_size(path), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    ASSERT_TRUE(LoadWorld(path, loaded, error)) << error;
    // The world in memory is at 102 ticks by now, so 101 proves that the file still holds the
    // earlier save; the size alone could not show that.
    EXPECT_EQ(loaded.world->age, 101u);

    // The folder "no" doesn't exist, so the file can't be created, and the message has to quote
    // the full path.
    EXPECT_FALSE(SaveWorld(*world, (dir / "no" / "w").string(), error));
    EXPECT_NE(error.find("cannot write the world file '" + (dir / "no" / "w").string() + "'"),
              std::string::npos)
        << error;

    struct Case {
        std::string path;
        const char* message;
    };
    {
        // Nine bytes are the whole mark and the first byte of the version. Both streams are
        // temporaries that close at the end of their statement, so the files are complete before
        // they are loaded.
        std::ofstream(dir / "cut.qvw", std::ios::binary).write("QVWORLD\x1a\x01", 9);
        std::ofstream(dir / "empty.qvw", std::ios::binary);
    }
    for (const Case& c : {Case{(dir / "missing").string(), "cannot open"},
                          Case{dir.string(), "it is a folder"},
                          Case{(dir / "cut.qvw").string(), "is truncated"},
                          Case{(dir / "empty.qvw").string(), "is empty"}}) {
        LoadedWorld out;
        EXPECT_FALSE(LoadWorld(c.path, out, error));
        EXPECT_NE(error.find("the world file '" + c.path + "'"), std::string::npos) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// The optional sections of version 2: a world without refill, with refills
// counted and with a panel history keeps them all and goes on exactly; the
// sections follow the plants as the layout says; a damaged section is refused.
TEST_F(WorldFileTest, SectionsKeepTheRefillSwitchTheRefillsAndThePanelHistory)
{
    record.maxPlants = 1;  // the plants run out and are refilled now and then
    auto world = Run(4, 2000);
    // A section for the refills is only valid if it counts some, so the expected lengths below
    // need at least one refill.
    ASSERT_GT(world->stats.plantsRefilled, 0u);
    world->refill = false;
    const std::vector<uint8_t> panel = {1, 2, 3, 4, 5};
    const std::vector<uint8_t> b = EncodeWorld(*world, panel);
    EXPECT_EQ(Get32(b, 8), 2u);
    const size_t plantsEnd = PlantAt(b, Get32(b, 16));
    // Each section has a head of eight bytes, its tag and its length, before its data: 4 bytes of
    // switches, 16 for two refill counts and the 5 panel bytes make 12 + 24 + 13 = 49.
    EXPECT_EQ(Get32(b, plantsEnd), (8u + 4) + (8 + 16) + (8 + 5)) << "the sections' length";
    EXPECT_EQ(std::string(b.begin() + plantsEnd + 4, b.begin() + plantsEnd + 8), "WOPT");
    // Past the sections' length (4) and the first section's head (8).
    EXPECT_EQ(Get32(b, plantsEnd + 12), 1u) << "refill off";
    EXPECT_EQ(b.size(), plantsEnd + 4 + Get32(b, plantsEnd) + kWorldChecksumBytes);

    LoadedWorld loaded;
    std::string error;
    ASSERT_TRUE(DecodeWorld(b.data(), b.size(), loaded, error)) << error;
    EXPECT_FALSE(loaded.world->refill);
    EXPECT_EQ(loaded.world->stats.plantsRefilled, world->stats.plantsRefilled);
    EXPECT_EQ(loaded.world->stats.bugsRefilled, world->stats.bugsRefilled);
    EXPECT_EQ(loaded.panelHistory, panel);
    auto resumed = loaded.TakeUp();
    // The panel history is not part of the world, so it has to be handed in again to get the same
    // bytes.
    EXPECT_EQ(EncodeWorld(*resumed, panel), b);
    // Without refill the plants stay out once eaten.
    for (int t = 0; t < 2000; ++t) {
        resumed->Step();
    }
    // `world` has not been stepped since the save, so an equal count means that the loaded world
    // refilled nothing in 2000 ticks.
    EXPECT_EQ(resumed->stats.plantsRefilled, world->stats.plantsRefilled);

    using Edit = std::function<void(std::vector<uint8_t>&)>;
    struct Case {
        const char* what;
        Edit edit;
        const char* message;
    };
    const size_t first = plantsEnd + 4;  // the switches section
    // Offsets from `first`: the switches' length is at 4 and their value at 8, the refills' tag at
    // 12, their length at 16 and their two counts at 20 and 28. All but the first and last edits
    // are resealed, so that the section's own check is the one that answers. The flipped bit lies
    // in the panel bytes, before the four of the checksum, and is left for the checksum to catch.
    const Case cases[] = {
        {"cut", [](auto& b) { b.pop_back(); }, "is truncated"},
        {"longer", [](auto& b) { b.insert(b.end() - 4, 0); Reseal(b); }, "1 bytes of garbage"},
        {"sections' length absurd", [&](auto& b) { Put32(b, plantsEnd, 0xFFFFFFF0u); Reseal(b); }, "bytes of sections"},
        {"section past the end", [&](auto& b) { Put32(b, first + 4, 999); Reseal(b); }, "more than are left"},
        {"unknown switch", [&](auto& b) { Put32(b, first + 8, 3); Reseal(b); }, "switches are 3"},
        {"switches that say nothing", [&](auto& b) { Put32(b, first + 8, 0); Reseal(b); }, "switches are 0"},
        {"twice", [&](auto& b) { std::memcpy(&b[first + 12], "WOPT", 4); Reseal(b); }, "twice or out of order"},
        {"unknown tag", [&](auto& b) { std::memcpy(&b[first], "NEXT", 4); Reseal(b); }, "that no Quorvel writes"},
        {"no refills counted", [&](auto& b) { Put64(b, first + 20, 0); Put64(b, first + 28, 0); Reseal(b); }, "counts none"},
        {"no sections", [&](auto& b) { b.erase(b.begin() + first, b.end() - 4); Put32(b, plantsEnd, 0); Reseal(b); }, "no sections"},
        {"refills of another size", [&](auto& b) { Put32(b, first + 16, 15); Reseal(b); }, "instead of 16"},
        {"a flipped bit", [](auto& b) { b[b.size() - 6] ^= 4; }, "checksum does not match"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = b;
        c.edit(bytes);
        LoadedWorld out;
        EXPECT_FALSE(DecodeWorld(bytes.data(), bytes.size(), out, error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

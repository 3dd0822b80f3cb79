/*
 * Checks how a world's plants and bugs are listed, sorted and drawn, and how a background is
 * restored beneath them, on one thread and on pools of several. Objects are placed by hand in an
 * emptied world and rendered to an in-memory surface; the tests then read back blue bytes, draw
 * lists, bug rectangles and view fields, which rendering writes as it goes. The larger tests
 * compare against a reference rather than fixed numbers: the quadratic exchange sort for order,
 * the listing without a pool, and sprites drawn in order on one surface. Those results stay in the
 * world, views and surfaces, so tests that compare renders reset them in between.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "GfxFixture.h"
#include "gfx/FramePool.h"
#include "gfx/Scene.h"
#include "settings/Settings.h"
#include "sim/World.h"

namespace {

// Used for headings only. The tests that compute expected sort keys divide by kScenePi instead,
// the constant from the scene code, because a tie survives only if both sides get exactly the same
// double.
constexpr double kTruePi = 3.14159265358979323846;

// Right and bottom are exclusive, so right - left is the width. The starting values make an empty
// box: the first match replaces all four edges, and with no match count stays 0 and left stays
// greater than right.
struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1, count = 0;
};

// Where the surface's blue byte equals value.
Box Find(const ZOvo& z, uint8_t value)
{
    Box b;
    // The low 16 bits of format hold the bits per pixel, so this is 3 for a 24-bit surface and 4
    // for a 32-bit one. Rows are counted as stored, from the start of bits, and the loop needs a
    // positive height: a negative one would find nothing.
    const int bpp = (z.format & 0xFFFF) / 8;
    for (int row = 0; row < z.height; ++row) {
        for (int x = 0; x < z.width; ++x) {
            if (z.bits[row * z.pitch + x * bpp] == value) {
                b.left = std::min(b.left, x);
                b.top = std::min(b.top, row);
                b.right = std::max(b.right, x + 1);
                b.bottom = std::max(b.bottom, row + 1);
                ++b.count;
            }
        }
    }
    return b;
}

// A world of hand-placed objects over sheets whose every pixel is one colour:
// plant sheet k shows blue 1 + k, bug sheet k blue 100 + k (15 frames).
class SceneTest : public GfxTest {
protected:
    Settings config{Settings::DefaultsOnly{}};
    SpriteSizes sizes;
    std::unique_ptr<World> world;
    Image plantSheets[24];
    Image bugSheets[24];
    SpriteView plantViews[24];
    SpriteView bugViews[24];
    ZOvo output;

    void SetUp() override
    {
        GfxTest::SetUp();
        // Set before the World is built from this config. The most crowded test adds 3500 bugs and
        // 3000 plants, far below these values.
        config.maxPlants = 100000;
        config.maxBugs = 100000;
        world = std::make_unique<World>(config, 12345u);
        // The tests count pixels and index draw lists, so nothing but their own objects may be in
        // the world, whatever its constructor put there.
        EmptyTheWorld();
        // The palette gives entry i the blue value i, so one blue byte on the output names both
        // the kind and the sheet: 1 to 24 for plants, 100 to 123 for bugs. The output's fill of
        // 0xEE (238) lies outside both ranges and marks pixels nothing was drawn on.
        for (int k = 0; k < 24; ++k) {
            MakeSheet(plantSheets[k], 4, 4, [k](int, int) { return static_cast<uint8_t>(1 + k); });
            MakeSheet(bugSheets[k], 30, 2, [k](int, int) { return static_cast<uint8_t>(100 + k); });
            ASSERT_TRUE(FillSpriteView(plantViews[k], plantSheets[k], 1));
            ASSERT_TRUE(FillSpriteView(bugViews[k], bugSheets[k], 15));
        }
        sizes = ComputeSizeMetrics(800, 600, 1.0f, 1.0f);
        MakeSurface(output, 800, 600, 32, 0xEE);
    }
    void TearDown() override
    {
        world.reset();
    }

    Plant* AddPlant(double x, double y, double energy, int sprite = 0)
    {
        // The tests never delete a plant added here: it belongs to the world, which takes it out
        // again through RemovePlant. Only a plant linked in by hand, as the listing test does, has
        // to be deleted by the test.
        Plant* plant = new Plant(*world);
        plant->x = x;
        plant->y = y;
        plant->shownEnergy = energy;
        plant->spriteIndex = sprite;
        plant->tint = 0;
        // The world gets a copy of the pointer, so whatever the call does to its argument, the
        // pointer returned still names the new plant.
        Plant* added = plant;
        world->AddPlant(added);
        return plant;
    }

    Bug* AddBug(double x, double y, double energy, double heading = 0, int frame = 0,
                double colour = 0)
    {
        Bug* bug = new Bug(*world);
        bug->x = x;
        bug->y = y;
        bug->shownEnergy = energy;
        bug->heading = heading;
        bug->animFrame = frame;
        // The colour gene is what a bug's tint is made from when filtering is on; a plant carries
        // its tint directly.
        bug->genome.colour.value = colour;
        Bug* added = bug;
        world->AddBug(added);
        return bug;
    }

    void Render() { RenderWorld(*world, output, 800, 600, sizes, plantViews, bugViews); }

    // No bugs and no plants.
    void EmptyTheWorld()
    {
        // The head is read afresh on each round, since the object it named has just been removed.
        // The loop ends only because RemoveBug moves the head on.
        while (world->BugHead() != nullptr) {
            Bug* bug = world->BugHead();
            world->RemoveBug(bug);
        }
        while (world->PlantHead() != nullptr) {
            Plant* plant = world->PlantHead();
            world->RemovePlant(plant);
        }
    }
};

TEST_F(SceneTest, SizeMetrics)
{
    // With scales of 1 the minimum is 0.015 of the window's side and the range reaches up to 0.03
    // of it for bugs and 0.04 for plants: 800 * 0.015 = 12, and 800 * 0.04 - 12 = 20 for the
    // plants' width.
    EXPECT_DOUBLE_EQ(sizes.bugMinWidth, 12);
    EXPECT_DOUBLE_EQ(sizes.bugWidthRange, 12);
    EXPECT_DOUBLE_EQ(sizes.bugMinHeight, 9);
    EXPECT_DOUBLE_EQ(sizes.bugHeightRange, 9);
    EXPECT_DOUBLE_EQ(sizes.plantMinWidth, 12);
    EXPECT_DOUBLE_EQ(sizes.plantWidthRange, 20);
    EXPECT_DOUBLE_EQ(sizes.plantMinHeight, 9);
    EXPECT_DOUBLE_EQ(sizes.plantHeightRange, 15);
    // The third argument scales widths and the fourth heights. Different values, 0.5 and 2, make a
    // mix-up of the two show.
    sizes = ComputeSizeMetrics(1920, 1080, 0.5f, 2.0f);
    EXPECT_DOUBLE_EQ(sizes.plantMinWidth, 1920 * 0.5 * 0.015);
    EXPECT_DOUBLE_EQ(sizes.bugHeightRange, 1080 * 2.0 * 0.03 - 1080 * 2.0 * 0.015);
}

TEST_F(SceneTest, BugRectangleAndSortKey)
{
    Bug* bug = AddBug(0.5, 0.25, 1.0);
    Render();
    // A side is 2 * sqrt(energy / pi) * range + minimum, cut to a whole number. Energy 1 gives
    // 1.128 * 12 + 12 = 25.5, so 25 wide, and 1.128 * 9 + 9 = 19.2, so 19 high. The centre is
    // (400, 150), and halves are cut too: left is 400 - 12 = 388 and top 150 - 9 = 141.
    EXPECT_EQ(bug->screenRect.left, 388);
    EXPECT_EQ(bug->screenRect.top, 141);
    EXPECT_EQ(bug->screenRect.right, 413);
    EXPECT_EQ(bug->screenRect.bottom, 160);
    ASSERT_GE(world->bugDrawList.size(), 1u);
    EXPECT_EQ(world->bugDrawList[0].bug, bug);
    // The key takes the height before it is cut to a whole number: 150 - 19.155 / 2 = 140.42. With
    // the cut height of 19 it would be 140.5, which this tolerance rejects.
    EXPECT_NEAR(world->bugDrawList[0].sortKey, 140.42, 0.005);
    const Box b = Find(output, 100 + 12);  // heading 0: slot 12
    EXPECT_EQ(b.left, 388);
    EXPECT_EQ(b.top, 141);
    EXPECT_EQ(b.right, 413);
    EXPECT_EQ(b.bottom, 160);
    EXPECT_EQ(b.count, 25 * 19);
}

TEST_F(SceneTest, PlantSizesFollowTheirEnergy)
{
    // Sizes follow the square root of the energy, so the area grows roughly with it. For 0.5 the
    // factor is 2 * sqrt(0.5 / pi) = 0.798: 0.798 * 20 + 12 = 27.96 gives 27, and 0.798 * 15 + 9 =
    // 20.97 gives 20. Energy 0 still shows the minimum size of 12 x 9.
    struct Case {
        double energy;
        int w, h;
    };
    int sprite = 0;
    for (const Case& c : {Case{0.0, 12, 9}, Case{0.5, 27, 20}, Case{1.0, 34, 25}}) {
        // Centres 0.3 of the width apart, 240 pixels, keep the plants from overlapping, and a
        // sheet for each tells them apart on the output, so count can be compared with the full w
        // * h.
        AddPlant(0.2 + 0.3 * sprite, 0.5, c.energy, sprite);
        ++sprite;
    }
    Render();
    sprite = 0;
    for (const Case& c : {Case{0.0, 12, 9}, Case{0.5, 27, 20}, Case{1.0, 34, 25}}) {
        const Box b = Find(output, static_cast<uint8_t>(1 + sprite));
        const int cx = static_cast<int>(800 * (0.2 + 0.3 * sprite));
        EXPECT_EQ(b.right - b.left, c.w) << c.energy;
        EXPECT_EQ(b.bottom - b.top, c.h) << c.energy;
        EXPECT_EQ(b.count, c.w * c.h);
        EXPECT_EQ(b.left, cx - c.w / 2);
        EXPECT_EQ(b.top, 300 - c.h / 2);
        ++sprite;
    }
}

TEST_F(SceneTest, HeadingChoosesTheSlotAndAnimFrameTheFrame)
{
    struct Case {
        double heading;
        int slot;
    };
    // The 24 bug sheets span one turn from -pi to pi, with heading 0 at slot 12. A quarter turn
    // down gives 6, but a quarter turn up gives 17, not 18, because the slot is cut to a whole
    // number just below the boundary. Headings beyond the turn end at slot 0 or 23, and NaN takes
    // slot 0.
    const Case cases[] = {{0, 12},           {-kTruePi / 2, 6}, {kTruePi / 2, 17},
                          {kTruePi, 23},     {-kTruePi, 0},     {std::nan(""), 0},
                          {1e300, 23},       {-1e300, 0}};
    for (const Case& c : cases) {
        // Cleared for each heading, or the bug drawn for an earlier one could still be found.
        std::memset(output.bits, 0xEE, output.pitch * 600);
        Bug* bug = AddBug(0.5, 0.5, 0.3, c.heading, 9);
        Render();
        const Box b = Find(output, static_cast<uint8_t>(100 + c.slot));
        EXPECT_GT(b.count, 0) << c.heading;
        // All 15 frames of a sheet have the same colour here, so the pixels cannot tell which
        // frame was drawn; the view's frameIndex can.
        EXPECT_EQ(bugViews[c.slot].frameIndex, 9);
        world->RemoveBug(bug);
    }
}

TEST_F(SceneTest, SortIsTheExchangeSortsOrder)
{
    // Keys 1, 1, 2 in list order end third, second, first.
    const double e = 0.2;
    // Half the plant's height before rounding. Adding it to the wanted key and dividing by 600
    // undoes the key's formula, 600 * y - half, so the first two plants get the same key of about
    // 1 and the third about 2.
    const double half = (2 * std::sqrt(e / kScenePi) * sizes.plantHeightRange + sizes.plantMinHeight) * 0.5;
    Plant* first = AddPlant(0.1, (1 + half) / 600, e);
    Plant* second = AddPlant(0.2, (1 + half) / 600, e);
    Plant* third = AddPlant(0.3, (2 + half) / 600, e);
    Render();
    // The list is sorted from the largest key down. The exchange sort swaps the first entry with
    // the third in one step, which carries the first past the second; a stable sort would give
    // third, first, second.
    EXPECT_EQ(world->plantDrawList[0].plant, third);
    EXPECT_EQ(world->plantDrawList[1].plant, second);
    EXPECT_EQ(world->plantDrawList[2].plant, first);
}

TEST_F(SceneTest, LargeListsKeepTheExchangeSortsOrderWithTiesAndNaN)
{
    uint32_t seed = 99;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        // Values from 0 to 32767, so dividing by 32768.0 stays below 1. The fixed seed gives the
        // same plants on each run.
        return (seed >> 16) & 0x7FFF;
    };
    // Distinct keys; many ties; ties with NaN and negative energies.
    for (int variant = 0; variant < 3; ++variant) {
        while (world->PlantHead() != nullptr) {
            Plant* plant = world->PlantHead();
            world->RemovePlant(plant);
        }
        for (int i = 0; i < 700; ++i) {
            // Variant 0 spreads the keys. The others allow 20 values of y and one energy, so 700
            // plants share about 20 keys and the order within a tie is what gets tested.
            const double y = variant == 0 ? next() / 32768.0 : (next() % 20) / 20.0;
            double energy = variant == 0 ? next() / 32768.0 : 0.25;
            // Seven plants (i = 0, 100 to 600) get a NaN energy and seven (i = 50, 150 to 650) get
            // -1, whose square root is NaN as well, so 14 keys are NaN.
            if (variant == 2 && i % 50 == 0) {
                energy = i % 100 == 0 ? std::nan("") : -1.0;
            }
            AddPlant(next() / 32768.0, y, energy);
        }
        std::vector<DrawEntry> expected;
        for (Plant* p = world->PlantHead(); p != nullptr; p = p->next) {
            DrawEntry entry;
            // Must match the scene's own calculation to the last bit: a rounding difference could
            // split a tie or make one, and the expected order would change.
            entry.sortKey =
                600 * p->y -
                (2 * std::sqrt(p->shownEnergy / kScenePi) * sizes.plantHeightRange + sizes.plantMinHeight) *
                    0.5;
            entry.plant = p;
            expected.push_back(entry);
        }
        // The reference sort. It swaps whenever a later key is strictly larger, which fixes where
        // ties end up. A comparison with NaN is false, so a NaN is never swapped while it is one
        // of the pair, and the entries around it need not come out in descending order.
        for (size_t i = 0; i + 1 < expected.size(); ++i) {
            for (size_t j = i + 1; j < expected.size(); ++j) {
                if (expected[i].sortKey < expected[j].sortKey) {
                    std::swap(expected[i], expected[j]);
                }
            }
        }
        Render();
        // The draw list may be longer than the population, as entries left from an earlier frame
        // are not removed. Only the first expected.size() entries belong to this one.
        ASSERT_GE(world->plantDrawList.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(world->plantDrawList[i].plant, expected[i].plant)
                << "variant " << variant << " entry " << i;
        }
    }
}

// The radix sort's order against the exchange sort's on tables of keys: the
// same entries in the same order, and the entries past n untouched.
TEST(SortByKeyTest, OrderIsTheExchangeSortsOnTablesOfKeys)
{
    uint64_t seed = 7;
    auto next = [&] {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        // Leaves 53 bits, dropping the low ones, which have short periods in a generator of this
        // kind.
        return seed >> 11;
    };
    // Distinct keys of either sign, from denormals to infinities (+0.0 only).
    auto distinct = [&](size_t n, bool negativeOnly) {
        std::vector<double> keys;
        while (keys.size() < n) {
            // Two draws are combined to fill all 64 bits. Used as a double's bit pattern they
            // spread the keys over the whole range of exponents, where random numbers in an
            // interval would nearly all share a few.
            const uint64_t bits = (next() << 11) ^ next();
            double key;
            std::memcpy(&key, &bits, sizeof key);
            // Comparing with 0 rejects both zeros, since -0.0 == 0.0. Zeros are put in by hand
            // where a case wants them, because the two compare equal and so form a tie.
            if (std::isnan(key) || key == 0 || (negativeOnly && key > 0)) {
                continue;
            }
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
                keys.push_back(key);
            }
        }
        return keys;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double tiny = std::numeric_limits<double>::denorm_min();
    std::vector<double> edges = distinct(400, false);
    for (double key : {inf, -inf, 0.0, tiny, -tiny, 3 * tiny, std::numeric_limits<double>::max(),
                       -std::numeric_limits<double>::max(), std::numeric_limits<double>::min()}) {
        edges[next() % edges.size()] = key;  // distinct from the random keys: none is this small or large
    }
    std::vector<double> negatives = distinct(300, true);
    negatives[5] = -inf;
    negatives[9] = -tiny;
    std::vector<double> feet;  // a crowded frame's range, long enough for the wider digits
    for (int i = 0; i < 3000; ++i) {
        // Thousandths from -40 to 1079.999. Draws can repeat, so the sort and unique below leave
        // distinct keys, and the shuffle then takes away the order.
        feet.push_back(static_cast<double>(next() % 1120000) / 1000 - 40);
    }
    std::sort(feet.begin(), feet.end());
    feet.erase(std::unique(feet.begin(), feet.end()), feet.end());
    // The arrangement std::shuffle makes of a given engine may differ between standard libraries.
    // That does no harm, as the expected order is worked out from the same shuffled list.
    std::shuffle(feet.begin(), feet.end(), std::mt19937(3));
    std::vector<double> close;  // every rank's high digits alike
    for (int i = 0; i < 300; ++i) {
        // 37 and 300 share no factor, so (i * 37) % 300 takes each value from 0 to 299 once and
        // the keys are distinct. They differ by less than 2^-31, and doubles near 1000 are 2^-43
        // apart, so each sum is exact.
        close.push_back(1000 + std::ldexp((i * 37) % 300, -40));
    }
    // Takes the table by value and returns the changed copy, so the base tables stay as they are
    // for the other cases. The position must lie within the table.
    auto with = [](std::vector<double> keys, size_t at, double key) {
        keys[at] = key;
        return keys;
    };
    std::vector<double> ties;
    for (int i = 0; i < 400; ++i) {
        ties.push_back(static_cast<double>(next() % 20));
    }
    // Keys a float cannot tell apart. Each of a long list's keys with the
    // doubles on either side of it.
    std::vector<double> neighbours;
    for (size_t i = 0; i < 700; ++i) {
        for (double key : {std::nextafter(feet[i], inf), feet[i], std::nextafter(feet[i], -inf)}) {
            neighbours.push_back(key);
        }
    }
    std::shuffle(neighbours.begin(), neighbours.end(), std::mt19937(4));
    // Forty runs of thirty keys within one float each, the runs interleaved.
    std::vector<double> runs;
    for (int i = 0; i < 1200; ++i) {
        // Key i belongs to run i % 40. Floats near 1000 are 2^-14 apart or more, and the added
        // part is at most 30 * 2^-30, so a run's keys all round to one float. The tie case below
        // sets key 1100 to key 60: both are in run 20, at 1020.5 plus 28 and 2 steps of 2^-30.
        runs.push_back(1000.5 + i % 40 + std::ldexp(i / 40 + 1, -30));
    }
    // Keys past a float's range both ways, which all round to infinities, with
    // the infinities themselves and the largest float with the doubles just
    // past it that round back to it.
    const double floatMax = std::numeric_limits<float>::max();
    std::vector<double> huge;
    for (int i = 0; i < 300; ++i) {
        // Exponents run from 128 to 1017 without repeating, as 37 and 890 share no factor, and the
        // mantissa stays between 1 and 2. So the keys are distinct, finite as doubles and too
        // large for a float, with signs alternating.
        huge.push_back((i % 2 == 0 ? 1 : -1) * std::ldexp(1 + (i + 1) / 512.0, 128 + (i * 37) % 890));
    }
    for (double key : {inf, -inf, floatMax, -floatMax, std::nextafter(floatMax, inf), std::ldexp(1.0, 128),
                       std::nextafter(std::ldexp(1.0, 128), 0.0), -std::ldexp(1.0, 128)}) {
        huge[next() % huge.size()] = key;  // none of the others is below 2^128 or has so few bits
    }
    // Keys that round to a float's zero, -0.0 among them, and keys about a
    // float's smallest, in a list of others.
    std::vector<double> nearZero = std::vector<double>(feet.begin(), feet.begin() + 101);
    const double floatTiny = std::numeric_limits<float>::denorm_min();
    const double smallest[] = {-0.0,
                               tiny,
                               -tiny,
                               2 * tiny,
                               -2 * tiny,
                               std::numeric_limits<double>::min(),
                               -std::numeric_limits<double>::min(),
                               floatTiny / 3,
                               -floatTiny / 3,
                               floatTiny,
                               floatTiny * 1.5,
                               -floatTiny * 0.5};
    for (size_t i = 0; i < std::size(smallest); ++i) {
        // Twelve values at positions 0, 8 up to 88. Position 100 is still one of the ordinary
        // keys, which is where the last case puts its +0.0.
        nearZero[i * 8] = smallest[i];  // feet holds no key this small, -0.0 nor +0.0
    }
    const struct {
        const char* name;
        std::vector<double> keys;
    } cases[] = {
        {"distinct, edges", edges},
        {"distinct, negative", negatives},
        {"distinct, long", feet},
        {"distinct, close", close},
        {"close, one far", with(close, 100, close[50] / 2)},  // only its exponent differs from one
        {"-0.0 and +0.0", with(with(negatives, 0, -0.0), 1, 0.0)},  // the exchange sort keeps -0.0 first
        {"one tie in a long list", with(feet, 2000, feet[17])},
        {"many ties", ties},
        {"all equal", std::vector<double>(100, 7.0)},
        {"NaN", with(edges, 200, std::nan(""))},
        {"NaN first", with(feet, 0, -std::nan(""))},
        {"NaN last of an odd count", with(std::vector<double>(edges.begin(), edges.begin() + 65), 64, std::nan(""))},
        {"63 keys", std::vector<double>(edges.begin(), edges.begin() + 63)},
        {"64 keys", std::vector<double>(edges.begin(), edges.begin() + 64)},
        {"65 keys", std::vector<double>(edges.begin(), edges.begin() + 65)},
        {"neighbouring doubles, long", neighbours},
        {"neighbouring doubles, short", std::vector<double>(neighbours.begin(), neighbours.begin() + 301)},
        {"one tie among neighbouring doubles", with(neighbours, 1000, neighbours[7])},
        {"long runs of one float", runs},
        {"one tie in a long run", with(runs, 1100, runs[60])},
        {"beyond a float's range", huge},
        {"beyond a float's range, one tie", with(huge, 3, huge[250])},
        {"below a float's range, -0.0", nearZero},
        {"below a float's range, -0.0 and +0.0", with(nearZero, 100, 0.0)},
    };
    // A deque can grow at its end without moving what it holds, so earlier plants keep their
    // addresses and the type need not be movable.
    std::deque<Plant> plants;
    for (const auto& c : cases) {
        const size_t n = c.keys.size();
        while (plants.size() < n + 3) {
            plants.emplace_back(Blank);
        }
        std::vector<DrawEntry> list(n + 3);
        for (size_t i = 0; i < n + 3; ++i) {
            // Three extra entries follow the n to be sorted. They have keys and plants of their
            // own, so a sort that reads or writes too far can show up in the comparison.
            list[i].sortKey = i < n ? c.keys[i] : -1.0 - static_cast<double>(i);
            // A different plant for each entry gives it an identity apart from its key. Without
            // that, two tied entries in the wrong order would look the same as in the right one.
            list[i].plant = &plants[i];
        }
        std::vector<DrawEntry> expected = list;
        ExchangeSort(expected.data(), n);
        SortByKey(list, n);
        for (size_t i = 0; i < n + 3; ++i) {
            ASSERT_EQ(list[i].plant, expected[i].plant) << c.name << ", entry " << i;
            // Compares bits rather than values: == would take -0.0 for +0.0 and would fail on a
            // NaN that is in its right place.
            ASSERT_EQ(std::memcmp(&list[i].sortKey, &expected[i].sortKey, sizeof(double)), 0);
        }
    }
}

// The listing on pools of several threads against the serial one, over
// random worlds (crowded ones, ties, NaN, keys of -0.0 and +0.0, objects not
// drawn, missing views, a population's count that is not its list's length):
// the same sprites, draw lists, bug rectangles and views.
TEST_F(SceneTest, ListingOnAPoolMatchesTheSerialListing)
{
    uint32_t seed = 5;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    auto unit = [&] { return static_cast<double>(next() % 100000) / 100000; };
    struct Listing {
        std::vector<SceneSprite> sprites;
        std::vector<DrawEntry> plants, bugs;
        std::vector<Rect> rects;
        std::vector<std::pair<uint8_t, int32_t>> views;
    };
    auto list = [&](FramePool* pool, bool noPlantViews, bool noBugViews) {
        // Marks the views and, below, the bug rectangles with values to recognise. A field the
        // listing leaves alone keeps its mark, so a pooled listing that writes too much or too
        // little differs from the serial one, and nothing carries over from the listing before.
        for (auto* views : {plantViews, bugViews}) {
            for (int k = 0; k < 24; ++k) {
                views[k].tint = 0xAB;
                views[k].frameIndex = 3;
            }
        }
        for (Bug* b = world->BugHead(); b != nullptr; b = b->next) {
            b->screenRect = Rect{-7, -7, -7, -7};
        }
        Listing l;
        ListScene(*world, 800, 600, sizes, noPlantViews ? nullptr : plantViews, noBugViews ? nullptr : bugViews,
                  l.sprites, pool);
        // Counted along the links rather than taken from the world, because in the CountsOff world
        // the two differ. Only that many entries are copied, as a draw list may hold older ones
        // behind them.
        size_t plants = 0;
        size_t bugs = 0;
        for (Plant* p = world->PlantHead(); p != nullptr; p = p->next) {
            ++plants;
        }
        for (Bug* b = world->BugHead(); b != nullptr; b = b->next) {
            ++bugs;
            l.rects.push_back(b->screenRect);
        }
        l.plants.assign(world->plantDrawList.begin(), world->plantDrawList.begin() + plants);
        l.bugs.assign(world->bugDrawList.begin(), world->bugDrawList.begin() + bugs);
        for (auto* views : {plantViews, bugViews}) {
            for (int k = 0; k < 24; ++k) {
                l.views.emplace_back(views[k].tint, views[k].frameIndex);
            }
        }
        return l;
    };
    auto sameEntries = [](const std::vector<DrawEntry>& a, const std::vector<DrawEntry>& b) {
        if (a.size() != b.size()) {
            return false;
        }
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i].plant != b[i].plant || std::memcmp(&a[i].sortKey, &b[i].sortKey, sizeof(double)) != 0) {
                return false;
            }
        }
        return true;
    };
    // Built in place, without a copy or move. The same three pools serve all the worlds below, so
    // their workers go through many listings of different sizes.
    FramePool pools[] = {FramePool(2), FramePool(3), FramePool(8)};
    enum Kind { Crowded, Ties, Faults, Zeros, Small, NoViews, OnlyBugs, CountsOff };
    for (Kind kind : {Crowded, Ties, Faults, Zeros, Small, NoViews, OnlyBugs, CountsOff}) {
        EmptyTheWorld();
        sizes = ComputeSizeMetrics(800, 600, 1.0f, 1.0f);
        // With no minimum height, energy 0 gives height 0 and the key is 600 * y - 0. That keeps
        // the sign of y, so y = -0.0 gives a key of -0.0 and y = 0.0 one of +0.0: equal when
        // compared, but different bits.
        if (kind == Zeros) {
            sizes.plantMinHeight = 0;
            sizes.bugMinHeight = 0;
        }
        // All but the small world have enough objects to be listed on the pool.
        const int plants = kind == Crowded ? 3000 : kind == Small ? 100 : kind == OnlyBugs ? 0 : 900;
        const int bugs = kind == Crowded ? 3500 : kind == Small ? 60 : kind == OnlyBugs ? 1800 : 1000;
        for (int i = 0; i < plants + bugs; ++i) {
            double x = unit() * 1.2 - 0.1;
            double y = kind == Ties ? static_cast<double>(next() % 20) / 20 : unit() * 1.2 - 0.1;
            double energy = kind == Ties ? 0.25 : unit() * 2;
            // The conditional picks which variable is set to NaN: for i = 0 it is the energy, for
            // 23 the y, as 23 % 3 is 2, and for 46 the x.
            if (kind == Faults && i % 23 == 0) {
                (i % 3 == 0 ? energy : i % 3 == 1 ? x : y) = std::nan("");
            }
            if (kind == Faults && i % 31 == 0) {
                energy = -1;
            }
            if (kind == Zeros && i % 9 == 0) {
                energy = 0;
                y = i % 2 == 0 ? 0.0 : -0.0;
            }
            if (i < plants) {
                // Faulty plants get sprite 24, 25 or 26, which have no sheet.
                const int sprite = kind == Faults && i % 17 == 0 ? 24 + i % 3 : static_cast<int>(next() % 24);
                // Tints from -20 to 279 go past both ends of the view's one-byte tint, so both
                // listings must narrow them alike.
                AddPlant(x, y, energy, sprite)->tint = static_cast<int32_t>(next() % 300) - 20;
            } else {
                AddBug(x, y, energy, unit() * 6.3 - 3.15, static_cast<int>(next() % 15), unit());
            }
        }
        // One plant linked past the world's count, or one bug left out of the
        // list it counts.
        Plant* extra = nullptr;
        Bug* skipped = nullptr;
        if (kind == CountsOff) {
            // Linked in by hand behind the head, without AddPlant, so the world's count is one
            // short of the list. The bug skipped below is the reverse: unlinked by hand and still
            // counted.
            extra = new Plant(*world);
            extra->x = 0.5;
            extra->y = 0.5;
            extra->shownEnergy = 0.5;
            extra->spriteIndex = 1;
            extra->next = world->PlantHead()->next;
            world->PlantHead()->next = extra;
            skipped = world->BugHead()->next;
            world->BugHead()->next = skipped->next;
        }
        for (uint8_t filter : {uint8_t{0}, uint8_t{1}}) {
            world->settings.filterGraphics = filter;
            // The NoViews world covers both absences in turn: no plant views with filter 0, no bug
            // views with filter 1.
            const bool noPlantViews = kind == NoViews && filter == 0;
            const bool noBugViews = kind == NoViews && filter == 1;
            const Listing serial = list(nullptr, noPlantViews, noBugViews);
            for (FramePool& pool : pools) {
                const Listing pooled = list(&pool, noPlantViews, noBugViews);
                const std::string what = "kind " + std::to_string(kind) + ", filter " + std::to_string(filter) +
                                         ", " + std::to_string(pool.Threads()) + " threads";
                ASSERT_EQ(pooled.sprites.size(), serial.sprites.size()) << what;
                for (size_t i = 0; i < serial.sprites.size(); ++i) {
                    const SceneSprite& a = pooled.sprites[i];
                    const SceneSprite& b = serial.sprites[i];
                    ASSERT_TRUE(a.view == b.view && a.rect == b.rect && a.frameIndex == b.frameIndex &&
                                a.tint == b.tint && a.owner == b.owner)
                        << what << ", sprite " << i;
                }
                EXPECT_TRUE(sameEntries(pooled.plants, serial.plants)) << what;
                EXPECT_TRUE(sameEntries(pooled.bugs, serial.bugs)) << what;
                EXPECT_EQ(pooled.rects, serial.rects) << what;
                EXPECT_EQ(pooled.views, serial.views) << what;
            }
        }
        if (kind == CountsOff) {
            // Puts both lists back by hand, so that they match the world's counts again before the
            // world is destroyed. The skipped bug still has its own next pointer, so linking it
            // behind the head is enough.
            world->PlantHead()->next = extra->next;
            delete extra;
            world->BugHead()->next = skipped;
        }
    }
}

TEST_F(SceneTest, LowerSpritesCoverHigherOnesAndBugsCoverPlants)
{
    // Two plants overlapping: the lower one on screen (smaller y) is drawn
    // later. A bug far up the screen still covers a plant.
    AddPlant(0.5, 0.51, 1.0, 3);
    AddPlant(0.5, 0.50, 1.0, 4);
    AddBug(0.2, 0.2, 1.0);
    // The plant's key, 114 - 13 = 101, is below the bug's, 120 - 9.6 = 110.4, so one sort over
    // both kinds would draw the plant last. The bug still shows at row 120, because all plants are
    // drawn before the bugs.
    AddPlant(0.2, 0.19, 1.0, 5);
    Render();
    EXPECT_EQ(Pixel(output, 400, 300)[0], 1 + 4);
    EXPECT_EQ(Pixel(output, 400, 315)[0], 1 + 3);  // above the lower plant's top edge
    EXPECT_EQ(Pixel(output, 160, 120)[0], 100 + 12);
}

TEST_F(SceneTest, FilterSettingChoosesTheDrawingAndColourTheTint)
{
    for (uint8_t filter : {uint8_t{0}, uint8_t{1}}) {
        world->settings.filterGraphics = filter;
        // 0xAB is neither of the expected tints, so finding it afterwards proves that drawing
        // without the filter leaves the view's tint alone.
        for (auto& view : plantViews) {
            view.tint = 0xAB;
        }
        for (auto& view : bugViews) {
            view.tint = 0xAB;
        }
        Bug* bug = AddBug(0.3, 0.3, 0.5, 0, 0, 0.5);
        Plant* plant = AddPlant(0.7, 0.7, 0.5, 2);
        plant->tint = 77;
        Render();
        // The colour gene 0.5 becomes 0.5 * 255 = 127.5, cut to 127, on view 12, the one for
        // heading 0. The plant's tint of 77 goes over unchanged.
        EXPECT_EQ(bugViews[12].tint, filter ? 127u : 0xABu);
        EXPECT_EQ(plantViews[2].tint, filter ? 77u : 0xABu);
        world->RemoveBug(bug);
        world->RemovePlant(plant);
    }
}

TEST_F(SceneTest, ObjectsWithoutAnEnergyToShowAreNotDrawn)
{
    Bug* negative = AddBug(0.5, 0.5, -0.1);
    Bug* nan = AddBug(0.6, 0.5, std::nan(""));
    AddPlant(0.5, 0.5, -1.0, 7);
    AddPlant(0.5, 0.5, std::nan(""), 8);
    AddPlant(0.5, 0.5, 0.5, 24);  // no such sheet
    Render();
    // The whole surface still has its fill, so none of the five was drawn. The two bugs must also
    // have empty screen rectangles, not ones that suggest they are visible.
    EXPECT_EQ(Find(output, 0xEE).count, 800 * 600);
    EXPECT_EQ(negative->screenRect.right - negative->screenRect.left, 0);
    EXPECT_EQ(nan->screenRect.bottom - nan->screenRect.top, 0);
}

TEST_F(SceneTest, EmptyPlantListLeavesItsDrawListAndStillDrawsBugs)
{
    // Entries as an earlier frame might leave them. With no plants the list is neither resized nor
    // rewritten, so its size alone does not say how many plants there are.
    world->plantDrawList.assign(3, DrawEntry{});
    world->plantDrawList[1].sortKey = 42;
    AddBug(0.5, 0.5, 0.5);
    Render();
    EXPECT_EQ(world->plantDrawList.size(), 3u);
    EXPECT_EQ(world->plantDrawList[1].sortKey, 42);
    EXPECT_GT(Find(output, 100 + 12).count, 0);
}

TEST_F(SceneTest, AbsurdEnergiesArePlacedWithoutOverflow)
{
    // The side would be about 10^151 pixels. Converting a double that does not fit to an int is
    // undefined in C++, so the size has to be limited first; the rectangle must still reach past
    // both edges of the surface.
    Bug* huge = AddBug(0.5, 0.5, 1e300);
    AddPlant(0.5, 0.5, HUGE_VAL, 1);
    Render();
    EXPECT_LT(huge->screenRect.left, 0);
    EXPECT_GT(huge->screenRect.right, 800);
    EXPECT_EQ(Find(output, 100 + 12).count, 800 * 600);  // the bug covers everything
}

// A crowd of overlapping sprites of many sizes (and some far outside the
// surface) over sheets with transparent and shadow pixels, composed frame
// after frame on one thread and in bands on several: every frame gets the
// same bytes, and the bugs and views are left as one thread leaves them.
TEST_F(SceneTest, FramesComposedInBandsMatchOneThread)
{
    uint32_t seed = 99;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    ASSERT_TRUE(MakeSpeckledSheets(plantSheets, bugSheets, plantViews, bugViews));
    // Enough objects for the listing on a pool, and for the sprites to be
    // measured on the pool when it is roused (as the frames below rouse it
    // every other time, whatever the listing's own rousing leaves).
    for (int i = 0; i < 3000; ++i) {
        const double x = static_cast<double>(next() % 1200) / 1000 - 0.1;
        const double y = static_cast<double>(next() % 1200) / 1000 - 0.1;
        // The order in which a compiler evaluates the next() calls among the arguments is not
        // fixed, so the world may differ between compilers. The reference and the pooled frames
        // are drawn from the same world, so the comparison holds either way.
        AddPlant(x, y, static_cast<double>(next() % 1000) / 500, static_cast<int>(next() % 24))->tint =
            static_cast<int32_t>(next() % 256);
        AddBug(y, x, static_cast<double>(next() % 1000) / 400, static_cast<double>(next() % 6283) / 1000 - 3.14,
               static_cast<int>(next() % 15), static_cast<double>(next() % 1000) / 1000);
    }
    // With sizes for 211 x 157 the factor 2 * sqrt(1e6 / pi) = 1128 makes it about 3574 pixels
    // wide, so it crosses all the bands. Its transparent pixels still let what lies beneath show
    // through.
    AddBug(0.5, 0.5, 1e6);  // covers the whole surface, from far outside it
    sizes = ComputeSizeMetrics(211, 157, 1.0f, 1.0f);

    // Wipes what drawing leaves in views and bugs, so that the checks after a run see what that
    // run wrote and not what the reference did.
    auto reset = [&] {
        for (auto* views : {plantViews, bugViews}) {
            for (int k = 0; k < 24; ++k) {
                views[k].tint = 0xAB;
                views[k].frameIndex = 0;
            }
        }
        for (Bug* b = world->BugHead(); b != nullptr; b = b->next) {
            b->screenRect = Rect{};
        }
    };
    ZOvo background;
    for (int depth : {24, 32}) {
        for (uint8_t filter : {uint8_t{0}, uint8_t{1}}) {
            world->settings.filterGraphics = filter;
            // Odd sizes, so that the bands differ in height.
            MakeSurface(background, 211, 157, depth);
            for (int i = 0; i < background.pitch * 157; ++i) {
                // The bytes vary along a row and from row to row, so a band restored from the
                // wrong rows or columns gives different bytes.
                background.bits[i] = static_cast<uint8_t>(i * 31 + (i >> 7));
            }
            std::vector<std::vector<uint8_t>> frames;
            std::vector<Rect> rects;
            ZOvo single;
            MakeSurface(single, 211, 157, depth);
            reset();
            // The reference: every sprite back to front, in order.
            std::vector<SceneSprite> listed;
            for (int frame = 0; frame < 3; ++frame) {
                ASSERT_TRUE(RestoreBackground(background, single, Rect{0, 0, 211, 157}, (depth + 1) / 8));
                ListScene(*world, 211, 157, sizes, plantViews, bugViews, listed);
                DrawSceneInOrder(listed, single, filter != 0);
                frames.push_back(Bytes(single));
            }
            for (Bug* b = world->BugHead(); b != nullptr; b = b->next) {
                rects.push_back(b->screenRect);
            }
            SpriteView plantsAfter[24];
            SpriteView bugsAfter[24];
            // Kept from the reference run, since the views are reset and written again for each
            // pool below.
            std::memcpy(plantsAfter, plantViews, sizeof plantViews);
            std::memcpy(bugsAfter, bugViews, sizeof bugViews);

            // Three again after eight: the bands are as tall, and the pieces
            // were last drawn by threads the smaller pool does not have.
            for (int threads : {1, 2, 3, 5, 8, 3}) {
                FramePool pool(threads);
                ASSERT_EQ(pool.Threads(), threads);
                ZOvo banded;
                MakeSurface(banded, 211, 157, depth);
                // Composed in one go, each band restoring its own rows, over
                // whatever the last frame left there.
                ZOvo composed;
                MakeSurface(composed, 211, 157, depth);
                reset();
                for (int frame = 0; frame < 3; ++frame) {
                    ASSERT_TRUE(RestoreBackground(background, banded, Rect{0, 0, 211, 157},
                                                  (depth + 1) / 8, &pool));
                    if (frame != 1) {
                        pool.Rouse(std::chrono::milliseconds(50));
                    }
                    RenderWorld(*world, banded, 211, 157, sizes, plantViews, bugViews, &pool);
                    // Bytes takes whole rows by pitch, so any bytes behind the last pixel of a row
                    // are compared too.
                    ASSERT_EQ(Bytes(banded), frames[frame])
                        << threads << " threads, frame " << frame << ", depth " << depth
                        << ", filter " << int{filter};
                }
                // Without this the checks below could pass on what RenderWorld left. After it, the
                // rectangles, tints and frames they find are the work of ComposeWorld.
                reset();
                for (int frame = 0; frame < 3; ++frame) {
                    if (frame != 1) {
                        pool.Rouse(std::chrono::milliseconds(50));
                    }
                    ASSERT_TRUE(ComposeWorld(*world, background, composed, 211, 157, sizes, plantViews,
                                             bugViews, &pool));
                    ASSERT_EQ(Bytes(composed), frames[frame])
                        << "composed, " << threads << " threads, frame " << frame << ", depth "
                        << depth << ", filter " << int{filter};
                }
                // An accessCount other than 0 would mean that some path, perhaps one band's, began
                // an access to the surface and did not end it.
                EXPECT_EQ(banded.accessCount, 0);
                EXPECT_EQ(composed.accessCount, 0);
                EXPECT_EQ(background.accessCount, 0);
                size_t i = 0;
                for (Bug* b = world->BugHead(); b != nullptr; b = b->next, ++i) {
                    ASSERT_EQ(std::memcmp(&b->screenRect, &rects[i], sizeof(Rect)), 0);
                }
                for (int k = 0; k < 24; ++k) {
                    EXPECT_EQ(plantViews[k].tint, plantsAfter[k].tint) << k;
                    EXPECT_EQ(bugViews[k].tint, bugsAfter[k].tint) << k;
                    EXPECT_EQ(bugViews[k].frameIndex, bugsAfter[k].frameIndex) << k;
                }
            }
        }
    }
}

class RestoreTest : public GfxTest {};

TEST_F(RestoreTest, CopiesScreenRowsIntoStoredRows)
{
    for (int depth : {24, 32}) {
        ZOvo background;
        ZOvo output;
        MakeSurface(background, 7, 5, depth);
        MakeSurface(output, 7, 5, depth, 0xEE);
        for (int i = 0; i < background.pitch * 5; ++i) {
            // A surface of 7 x 5 has at most 140 bytes, so no value repeats and none reaches the
            // fill of 0xEE (238). A byte copied from the wrong place and one not copied at all can
            // both be told from the right one.
            background.bits[i] = static_cast<uint8_t>(i);
        }
        const int bpp = (depth + 1) / 8;

        // Screen rows 0..1 (the top) are stored rows 3..4; columns 2..4.
        const Rect area{2, 0, 5, 2};
        ASSERT_TRUE(RestoreBackground(background, output, area, bpp));
        EXPECT_EQ(area.left, 2);
        EXPECT_EQ(area.bottom, 2);
        for (int row = 0; row < 5; ++row) {
            for (int x = 0; x < 7; ++x) {
                const bool copied = row >= 3 && x >= 2 && x < 5;
                EXPECT_EQ(Pixel(output, x, row)[0],
                          copied ? Pixel(background, x, row)[0] : 0xEE)
                    << x << "," << row;
            }
        }

        // The whole surface, and more than the whole surface.
        for (Rect all : {Rect{0, 0, 7, 5}, Rect{-10, -10, 100, 100}}) {
            std::memset(output.bits, 0xEE, output.pitch * 5);
            ASSERT_TRUE(RestoreBackground(background, output, all, bpp));
            for (int row = 0; row < 5; ++row) {
                EXPECT_EQ(std::memcmp(output.bits + row * output.pitch,
                                      background.bits + row * background.pitch, 7 * bpp),
                          0);
            }
        }
        EXPECT_EQ(background.accessCount, 0);
        EXPECT_EQ(output.accessCount, 0);

        // In bands: the same bytes as on one thread, for the whole surface,
        // part of it and more than all of it.
        for (int threads : {2, 3, 8}) {
            FramePool pool(threads);
            // Besides the whole surface these cover a part inside it, one reaching out on both
            // sides, a single row that leaves nothing to share among the threads, and one with
            // left equal to right, which copies nothing and still succeeds.
            for (Rect part : {Rect{0, 0, 7, 5}, Rect{2, 1, 5, 4}, Rect{-3, 0, 9, 3}, Rect{0, 4, 7, 5},
                              Rect{1, 2, 1, 4}}) {
                ZOvo expected;
                MakeSurface(expected, 7, 5, depth, 0xEE);
                std::memset(output.bits, 0xEE, output.pitch * 5);
                ASSERT_TRUE(RestoreBackground(background, expected, part, bpp));
                ASSERT_TRUE(RestoreBackground(background, output, part, bpp, &pool));
                EXPECT_EQ(Bytes(output), Bytes(expected)) << threads << " threads";
            }
        }
    }
}

TEST_F(RestoreTest, RefusedSessionsOrMismatchedSurfacesCopyNothing)
{
    ZOvo background;
    ZOvo output;
    MakeSurface(background, 4, 4, 32, 1);
    MakeSurface(output, 4, 4, 32, 2);
    // Makes access to the surfaces fail. The restore must then return false, leave the output's
    // bytes alone and bring both access counts back to 0.
    platform.failGdiFlush = true;
    EXPECT_FALSE(RestoreBackground(background, output, Rect{0, 0, 4, 4}, 4));
    platform.failGdiFlush = false;
    EXPECT_EQ(output.bits[0], 2);
    EXPECT_EQ(background.accessCount, 0);
    EXPECT_EQ(output.accessCount, 0);

    ZOvo missing;
    EXPECT_FALSE(RestoreBackground(background, missing, Rect{0, 0, 4, 4}, 4));
    // The background itself can be accessed here and only the output cannot, so an access already
    // begun on the background has to be ended on the way out.
    EXPECT_EQ(background.accessCount, 0);
    EXPECT_STREQ(missing.GetError(),
                 "ZOvo::Access (): ZOvo instance not created -- use ZOvo::Create ().");

    ZOvo smaller;
    MakeSurface(smaller, 4, 2, 32, 3);
    EXPECT_FALSE(RestoreBackground(background, smaller, Rect{0, 0, 4, 4}, 4));
    EXPECT_EQ(smaller.bits[0], 3);
    EXPECT_EQ(smaller.accessCount, 0);
    // A frame composed in full answers as its restore does and draws
    // nothing when that fails, in bands or not.
    for (int threads : {1, 3}) {
        FramePool pool(threads);
        // With no sprites to draw, a change in the output can come only from the restoring half of
        // ComposeScene.
        const std::vector<SceneSprite> none;
        platform.failGdiFlush = true;
        EXPECT_FALSE(ComposeScene(none, background, output, Rect{0, 0, 4, 4}, 4, false, &pool));
        platform.failGdiFlush = false;
        EXPECT_EQ(output.bits[0], 2);
        EXPECT_FALSE(ComposeScene(none, background, missing, Rect{0, 0, 4, 4}, 4, false, &pool));
        EXPECT_FALSE(ComposeScene(none, background, smaller, Rect{0, 0, 4, 4}, 4, true, &pool));
        EXPECT_EQ(smaller.bits[0], 3);
        for (ZOvo* z : {&background, &output, &smaller}) {
            EXPECT_EQ(z->accessCount, 0) << threads << " threads";
        }
        // Part of the surface: only that part is copied.
        ASSERT_TRUE(ComposeScene(none, background, output, Rect{0, 0, 4, 2}, 4, false, &pool));
        // The top two screen rows are the last two stored rows, so the first byte keeps its 2 and
        // the last one takes the background's 1.
        EXPECT_EQ(output.bits[0], 2);
        EXPECT_EQ(output.bits[output.pitch * 4 - 1], 1);
        // Puts the 2s back, as the next pool size starts by checking that its failed calls left
        // them alone.
        std::memset(output.bits, 2, output.pitch * 4);
    }
    // A pixel size larger than the surface's never copies past a row.
    ZOvo other;
    MakeSurface(other, 4, 4, 24, 3);
    ZOvo otherBackground;
    MakeSurface(otherBackground, 4, 4, 24, 9);
    // Four columns of 4 bytes would be 16, but a 24-bit row of four pixels has 12. Copying 16 from
    // the last stored row would run 4 bytes past the end of both surfaces. The row is cut to its
    // real length instead, and its last byte is still copied.
    EXPECT_TRUE(RestoreBackground(otherBackground, other, Rect{0, 0, 4, 4}, 4));
    EXPECT_EQ(other.bits[other.pitch * 4 - 1], 9);
}

}  // namespace

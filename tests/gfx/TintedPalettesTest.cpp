/*
 * Checks that TintedPalettes hands out, for a palette's bytes and a tint, the same 256 colours
 * that sprite::BuildColours makes directly. Seeded palettes keep the runs repeatable. Contents are
 * compared through Table and Expected, while raw pointers show whether a table was shared or made
 * anew. The tests cover palettes edited in place, the two limits given to the constructor, and
 * concurrent lookups. The last one draws the same sprite with and without a table and compares
 * everything the kernel wrote.
 */
#include "gfx/TintedPalettes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "gfx/SpriteKernels.h"

namespace {

using sprite::TintedPalettes;

// Fills 256 four-byte entries from a linear congruential generator, so one seed gives the same
// bytes every time. The bytes come from bits 16 to 23 because the lowest bits of such a generator
// repeat after short periods.
std::vector<uint8_t> RandomPalette(uint32_t seed)
{
    std::vector<uint8_t> palette(1024);
    for (uint8_t& b : palette) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return palette;
}

// Builds the reference without going through TintedPalettes. Each tint has its own row of 256
// entries in tintRows, so tint 7 starts at offset 1792.
std::vector<uint32_t> Expected(const std::vector<uint8_t>& palette, uint8_t tint)
{
    std::vector<uint32_t> colour(256);
    sprite::BuildColours(colour.data(), palette.data(), sprite::tintRows.data() + tint * 256);
    return colour;
}

// Copies the entries so that EXPECT_EQ compares colours and not addresses. The pointer must not be
// null.
std::vector<uint32_t> Table(const uint32_t* table) { return {table, table + 256}; }

TEST(TintedPalettes, TablesFollowThePalettesBytesWhereverTheyLie)
{
    // Five different palette contents pass through this test, which stays under the limit of 8.
    TintedPalettes kept(8, 1 << 20);
    std::vector<uint8_t> a = RandomPalette(1);
    const std::vector<uint8_t> b = RandomPalette(2);
    for (uint8_t tint : {0, 1, 128, 255}) {
        const uint32_t* table = kept.Find(a.data(), tint);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(Table(table), Expected(a, tint)) << int{tint};
        EXPECT_EQ(kept.Find(a.data(), tint), table) << "made once";
        ASSERT_NE(kept.Find(b.data(), tint), nullptr);
        EXPECT_EQ(Table(kept.Find(b.data(), tint)), Expected(b, tint)) << int{tint};
    }
    // The same bytes elsewhere share the tables.
    const std::vector<uint8_t> copyOfA = a;
    EXPECT_EQ(kept.Find(copyOfA.data(), 128), kept.Find(a.data(), 128));
    // Changed in place, one byte or all of them: the new bytes' colours, and
    // the old bytes, found elsewhere, still have theirs.
    const uint32_t* before = kept.Find(a.data(), 7);
    // Byte 402 is the third byte of entry 100. XOR with a nonzero value is sure to change it,
    // whatever the generator put there.
    a[4 * 100 + 2] ^= 0x55;
    EXPECT_EQ(Table(kept.Find(a.data(), 7)), Expected(a, 7));
    EXPECT_NE(kept.Find(a.data(), 7), before);
    EXPECT_EQ(kept.Find(copyOfA.data(), 7), before);
    EXPECT_EQ(Table(before), Expected(copyOfA, 7));
    a = RandomPalette(3);
    EXPECT_EQ(Table(kept.Find(a.data(), 7)), Expected(a, 7));
    // A palette compared within one band's scope is compared again in the
    // next scope, and outside any.
    for (int scope = 0; scope < 2; ++scope) {
        {
            const TintedPalettes::SameSheets sameSheets;
            const uint32_t* table = kept.Find(a.data(), 9);
            EXPECT_EQ(Table(table), Expected(a, 9)) << scope;
            EXPECT_EQ(kept.Find(a.data(), 9), table) << scope;
        }
        // The edit comes after sameSheets has ended, never inside its scope. The second pass flips
        // the same bits back, so the lookup after the loop sees the bytes of seed 3 again.
        a[4 * 17] ^= 0x0F;
    }
    EXPECT_EQ(Table(kept.Find(a.data(), 9)), Expected(a, 9));
}

TEST(TintedPalettes, PastItsLimitsThereIsNoTable)
{
    // A table takes 256 * 4 = 1024 bytes, so there is room for two palettes and three tables in
    // all.
    TintedPalettes kept(2, 3 * 1024);
    const std::vector<uint8_t> palettes[] = {RandomPalette(1), RandomPalette(2), RandomPalette(3)};
    EXPECT_NE(kept.Find(palettes[0].data(), 1), nullptr);
    EXPECT_NE(kept.Find(palettes[0].data(), 2), nullptr);
    EXPECT_NE(kept.Find(palettes[1].data(), 1), nullptr);
    EXPECT_EQ(kept.Find(palettes[1].data(), 2), nullptr) << "past the bytes";
    EXPECT_EQ(kept.Find(palettes[2].data(), 1), nullptr) << "past the palettes";
    // Refused requests add nothing to the count: it stays at the three tables made.
    EXPECT_EQ(kept.TableBytes(), 3u * 1024);
    // What is kept is still found.
    EXPECT_EQ(Table(kept.Find(palettes[0].data(), 2)), Expected(palettes[0], 2));
}

TEST(TintedPalettes, ThreadsAtOnceGetOneTableEach)
{
    TintedPalettes kept(16, 1 << 20);
    std::vector<std::vector<uint8_t>> palettes;
    for (uint32_t k = 0; k < 4; ++k) {
        palettes.push_back(RandomPalette(k));
    }
    constexpr int kThreads = 8;
    // Sized before the threads start, so the outer vector never moves while each thread appends to
    // its own element.
    std::vector<std::vector<const uint32_t*>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int tint = 0; tint < 64; ++tint) {
                for (const std::vector<uint8_t>& p : palettes) {
                    seen[t].push_back(kept.Find(p.data(), static_cast<uint8_t>(tint)));
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    // These are pointers, so equality means that the threads shared the tables and did not merely
    // get equal colours.
    for (int t = 1; t < kThreads; ++t) {
        EXPECT_EQ(seen[t], seen[0]);
    }
    EXPECT_EQ(kept.TableBytes(), 4u * 64 * 1024);
    // Each tint adds four pointers, one per palette, so index 5 * 4 + 3 = 23 is tint 5 with
    // palettes[3].
    EXPECT_EQ(Table(seen[0][5 * 4 + 3]), Expected(palettes[3], 5));
}

// The front-to-back kernel with a kept table and without one (each pixel's
// colour read from the palette and the tint) leaves the same bytes, states
// and settled bits: a sprite of palette colours, shadows and transparent
// pixels over a surface half of which earlier sprites have settled.
TEST(TintedPalettes, TheCrowdKernelDrawsAlikeWithAndWithoutATable)
{
    // More than 64 columns, so a row's settled bits need two 64-bit words, which is why bitPitch
    // is 2 below.
    constexpr int kW = 70;
    constexpr int kH = 9;
    const std::vector<uint8_t> palette = RandomPalette(9);
    std::vector<uint8_t> sheet(kW * kH);
    uint32_t seed = 5;
    for (uint8_t& p : sheet) {
        seed = seed * 1103515245u + 12345u;
        // Of the ten values of r, two give transparent pixels, two give shadows and six give a
        // byte from the generator.
        const uint32_t r = (seed >> 16) % 10;
        p = r < 2 ? TransparentIndex : r < 4 ? ShadowIndex : static_cast<uint8_t>(seed >> 20);
    }
    TintedPalettes kept(1, 1 << 20);
    for (int bytesPerPixel : {3, 4}) {
        struct Result {
            std::vector<uint8_t> pixels;
            std::vector<uint8_t> states;
            std::vector<uint64_t> bits;
        };
        Result results[2];
        for (int withTable : {0, 1}) {
            Result& r = results[withTable];
            r.pixels.resize(static_cast<size_t>(kW * bytesPerPixel * kH));
            for (size_t i = 0; i < r.pixels.size(); ++i) {
                r.pixels[i] = static_cast<uint8_t>(i * 37);
            }
            r.states.assign(kW * kH, 0);
            r.bits.assign(2 * kH, 0);
            for (int y = 0; y < kH; ++y) {
                r.states[static_cast<size_t>(y * kW + 3)] = 2;  // two shadows in front
                // The shift moves the first set bit from 4 to 5 to 6 over successive rows. The
                // second word of each row starts with nothing settled.
                r.bits[static_cast<size_t>(2 * y)] = 0xF0F0F0F0F0F0F0F0u << (y % 3);
            }
            sprite::Frame f;
            f.width = kW;
            f.height = kH;
            f.xStep = 1;
            f.yStep = 1;
            f.pixels = sheet.data();
            f.palette = palette.data();
            f.rowBytes = kW;
            f.lastColumn = kW - 1;
            f.lastFrameRow = kH - 1;
            f.lastSheetRow = kH - 1;
            f.target = r.pixels.data();
            f.pitch = kW * bytesPerPixel;
            f.bytesPerPixel = bytesPerPixel;
            sprite::SpriteJob job;
            job.kind = sprite::SpriteJob::kNearestUnder;
            const sprite::NearestColumns columns = sprite::KeptNearestColumns(f);
            job.columns = columns.columns;
            job.starts = columns.starts;
            // Set in both runs, and for the same tint 77 as the table below; with different tints
            // the two results could not be expected to match.
            job.tintRow = sprite::tintRows.data() + 77 * 256;
            job.colours = withTable != 0 ? kept.Find(palette.data(), 77) : nullptr;
            // Without this check a null from Find would make both runs take the path without a
            // table, and the comparison would prove nothing.
            ASSERT_EQ(job.colours != nullptr, withTable != 0);
            job.coverage.state = r.states.data();
            job.coverage.pitch = kW;
            job.coverage.settledBits = r.bits.data();
            job.coverage.bitPitch = 2;
            job.coverage.bandRows = kH;
            job.coverage.bandWidth = kW;
            sprite::DrawSprite(f, job);
        }
        EXPECT_EQ(results[0].pixels, results[1].pixels) << bytesPerPixel;
        EXPECT_EQ(results[0].states, results[1].states) << bytesPerPixel;
        EXPECT_EQ(results[0].bits, results[1].bits) << bytesPerPixel;
        // Row 0 is not shifted, so its first word began as exactly this value. A change shows that
        // the kernel did draw; two untouched results would be equal too.
        EXPECT_NE(results[0].bits[0], 0xF0F0F0F0F0F0F0F0u) << "the sprite settled pixels";
    }
}

}  // namespace

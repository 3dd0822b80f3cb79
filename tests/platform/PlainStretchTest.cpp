// The enlargement by maps against the plain per-pixel lookup; rectangles of
// both stretches (plain by maps, and the smoothed one) against the whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/stretch/PlainStretch.h"
#include "platform/stretch/SmoothStretch.h"

namespace {

// Bytes per row, rounded up to a multiple of 4: 33 pixels of 3 bytes take 99 bytes and get a pitch
// of 100. The remaining bytes are padding.
int Pitch(int width, int bytes)
{
    return (width * bytes + 3) & ~3;
}

// Nearest source position of each target position, sampled at the pixels'
// centres.
std::vector<int> CentreMap(int to, int from)
{
    std::vector<int> map(static_cast<size_t>(to));
    for (int i = 0; i < to; ++i) {
        // The centre of target i lies at (i + 1/2) * from / to; doubling both parts keeps it in
        // whole numbers, and 2LL makes the product 64 bits wide. For 640 to 1024 the first five
        // results are 0, 0, 1, 2, 2. Even the last i gives less than from, and equal sizes give i
        // itself.
        map[static_cast<size_t>(i)] = static_cast<int>((2LL * i + 1) * from / (2LL * to));
    }
    return map;
}

struct Case {
    const char* name;
    int sourceWidth, sourceHeight, width, height, bytes;
    bool scrambled;  // maps that neither rise nor start at 0
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class PlainStretch : public testing::TestWithParam<Case> {};

TEST_P(PlainStretch, EveryPixelIsTheMappedSourcePixelAndPaddingStays)
{
    const Case& c = GetParam();
    const int sourcePitch = Pitch(c.sourceWidth, c.bytes);
    const int pitch = Pitch(c.width, c.bytes);
    std::vector<uint8_t> source(static_cast<size_t>(sourcePitch) * c.sourceHeight);
    uint32_t noise = 12345;
    for (uint8_t& byte : source) {
        noise = noise * 1103515245u + 12345u;
        // Takes higher bits because the low bits of this kind of generator repeat in short cycles.
        // The fixed seed gives the same bytes on each run.
        byte = static_cast<uint8_t>(noise >> 16);
    }
    std::vector<int> columns = CentreMap(c.width, c.sourceWidth);
    std::vector<int> rows = CentreMap(c.height, c.sourceHeight);
    if (c.scrambled) {
        for (size_t i = 0; i < columns.size(); ++i) {
            columns[i] = static_cast<int>((i * 7 + 3) % static_cast<size_t>(c.sourceWidth));
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            // Falls from the last source row in pairs and then wraps: 5 source rows and 11 target
            // rows give 4, 4, 3, 3, 2, 2, 1, 1, 0, 0, 4.
            rows[i] = static_cast<int>((c.sourceHeight - 1) - (i / 2) % static_cast<size_t>(c.sourceHeight));
        }
    }
    // EnlargePlainly takes columns as byte offsets but rows as row numbers. The pixel positions
    // stay in columns because the check below needs them.
    std::vector<int> offsets = columns;
    for (int& offset : offsets) {
        offset *= c.bytes;
    }
    constexpr uint8_t kUntouched = 0xA5;
    std::vector<uint8_t> target(static_cast<size_t>(pitch) * c.height, kUntouched);

    EnlargePlainly(source.data(), sourcePitch, c.sourceHeight, c.bytes, offsets, rows, target.data(),
                   pitch);

    int wrong = 0;
    for (int y = 0; y < c.height; ++y) {
        // Rows are stored bottom-up; y counts from the top.
        const uint8_t* line = target.data() + static_cast<size_t>(c.height - 1 - y) * pitch;
        // The map counts source rows from the top as well, so it is flipped too: with 5 source
        // rows, a mapped row of 4 is the first stored row.
        const uint8_t* in = source.data() +
                            static_cast<size_t>(c.sourceHeight - 1 - rows[static_cast<size_t>(y)]) *
                                sourcePitch;
        for (int x = 0; x < c.width; ++x) {
            if (std::memcmp(line + x * c.bytes, in + columns[static_cast<size_t>(x)] * c.bytes,
                            static_cast<size_t>(c.bytes)) != 0) {
                ++wrong;
            }
        }
        // 23 pixels of 3 bytes fill 69 of 72 bytes, so bytes 69 to 71 must still hold the filler.
        // With 4-byte pixels there is no padding and the loop does nothing.
        for (int at = c.width * c.bytes; at < pitch; ++at) {
            EXPECT_EQ(line[at], kUntouched) << "padding of row " << y;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// A source area changed: the positions that show it, and only those, are
// found, and redoing just them (plain, by maps) gives the whole enlargement.
TEST_P(PlainStretch, AnAreaRedoneGivesTheWholeEnlargement)
{
    const Case& c = GetParam();
    const int sourcePitch = Pitch(c.sourceWidth, c.bytes);
    const int pitch = Pitch(c.width, c.bytes);
    std::vector<int> columns = CentreMap(c.width, c.sourceWidth);
    std::vector<int> rows = CentreMap(c.height, c.sourceHeight);
    if (c.scrambled) {
        for (size_t i = 0; i < columns.size(); ++i) {
            columns[i] = static_cast<int>((i * 7 + 3) % static_cast<size_t>(c.sourceWidth));
        }
    }
    std::vector<int> offsets = columns;
    for (int& offset : offsets) {
        offset *= c.bytes;
    }
    std::vector<uint8_t> source(static_cast<size_t>(sourcePitch) * c.sourceHeight, 7);
    std::vector<uint8_t> shown(static_cast<size_t>(pitch) * c.height, 0);
    EnlargePlainly(source.data(), sourcePitch, c.sourceHeight, c.bytes, offsets, rows, shown.data(), pitch);
    uint32_t noise = 99;
    auto next = [&](int n) {
        noise = noise * 1103515245u + 12345u;
        return static_cast<int>((noise >> 8) % static_cast<uint32_t>(n));
    };
    // The shown buffer carries over from round to round and is not redone in full, so a position
    // that an update misses stays stale and fails the comparison.
    for (int round = 0; round < 20; ++round) {
        // Change a source area (rows from the top)...
        const int l = next(c.sourceWidth);
        const int t = next(c.sourceHeight);
        // l is below sourceWidth, so the argument is at least 1 and the area is never empty: for
        // width 7 and l = 5, r becomes 6 or 7.
        const int r = l + 1 + next(c.sourceWidth - l);
        const int b = t + 1 + next(c.sourceHeight - t);
        for (int y = t; y < b; ++y) {
            for (int x = l * c.bytes; x < r * c.bytes; ++x) {
                source[static_cast<size_t>(c.sourceHeight - 1 - y) * sourcePitch + x] =
                    static_cast<uint8_t>(next(256));
            }
        }
        // ...and redo what shows it.
        int left = 0, right = 0, top = 0, bottom = 0;
        PositionsShowing(columns, l, r, &left, &right);
        PositionsShowing(rows, t, b, &top, &bottom);
        EnlargePlainlyArea(source.data(), sourcePitch, c.sourceHeight, c.bytes, offsets, rows, left, top,
                           right, bottom, shown.data(), pitch);
        // The comparison covers the padding too, so this buffer needs the same initial 0 as shown
        // for the two to match there.
        std::vector<uint8_t> whole(shown.size(), 0);
        EnlargePlainly(source.data(), sourcePitch, c.sourceHeight, c.bytes, offsets, rows, whole.data(),
                       pitch);
        ASSERT_TRUE(shown == whole) << "round " << round;
    }
}

// gtest accepts only letters, digits and underscores in the names made at the end, and they must
// be unique, so a new Case needs such a name.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PlainStretch,
    testing::Values(Case{"Good640x480To1920x1080", 640, 480, 1920, 1080, 4, false},
                    Case{"Good640x480To1024x768In24Bit", 640, 480, 1024, 768, 3, false},
                    Case{"Speed320x240To1366x768In24Bit", 320, 240, 1366, 768, 3, false},
                    Case{"SameSize", 33, 17, 33, 17, 3, false},
                    Case{"OnePixelToAStrip", 1, 1, 5, 3, 3, false},
                    Case{"ScrambledMaps32Bit", 7, 5, 23, 11, 4, true},
                    Case{"ScrambledMaps24Bit", 7, 5, 23, 11, 3, true}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The smoothed (and the plain) stretch of any rectangle of the target has
// the whole stretch's pixels there, and what a changed source area reaches
// is exactly what Reach finds: redoing it after a change gives the whole
// stretch of the changed source, with the neighbouring source pixels that
// feed a smoothed pixel at the area's edges taken into account.
TEST(SmoothStretch, RectanglesAndReachGiveTheWholeStretch)
{
    struct Size {
        int32_t from, to;
    };
    // Each entry holds the width pair and then the height pair. Together they enlarge, shrink,
    // keep the size, start from a single pixel, and enlarge one axis while shrinking the other.
    const Size sizes[][2] = {
        {{640, 1920}, {480, 1080}}, {{64, 203}, {48, 97}}, {{97, 41}, {55, 30}}, {{33, 33}, {17, 17}},
        {{1, 5}, {1, 3}},           {{2, 9}, {7, 2}},
    };
    uint32_t noise = 4321;
    auto next = [&](uint32_t n) {
        noise = noise * 1103515245u + 12345u;
        return static_cast<int32_t>((noise >> 8) % n);
    };
    for (bool smooth : {true, false}) {
        for (const auto& size : sizes) {
            const Size& w = size[0];
            const Size& h = size[1];
            SCOPED_TRACE(testing::Message() << w.from << "x" << h.from << " to " << w.to << "x" << h.to
                                            << (smooth ? " smoothed" : " plain"));
            const StretchAxis columns = StretchAxis::Make(w.from, w.to, smooth);
            const StretchAxis rows = StretchAxis::Make(h.from, h.to, smooth);
            for (int32_t i = 0; i < w.to; ++i) {
                ASSERT_GE(columns.first[i], 0);
                // A nonzero weight means that the source pixel after first is blended in, so that
                // one must exist as well. At the last source pixel the weight must be 0, or the
                // stretch would read past the row.
                ASSERT_LT(columns.first[i] + (columns.weight[i] != 0 ? 1 : 0), w.from);
            }
            std::vector<uint32_t> source(static_cast<size_t>(w.from) * h.from);
            for (uint32_t& p : source) {
                p = static_cast<uint32_t>(next(1u << 24));
            }
            // Captures source by reference, so whole and the stretches below see each change made
            // to it.
            const auto pixel = [&](int32_t x, int32_t y) { return source[static_cast<size_t>(y) * w.from + x]; };
            auto whole = [&] {
                std::vector<uint32_t> out(static_cast<size_t>(w.to) * h.to, 0);
                StretchArea(columns, rows, pixel, 0, 0, w.to, h.to, out.data(), w.to);
                return out;
            };
            std::vector<uint32_t> shown = whole();
            // One stretcher serves all 30 rounds of a size, so a row it kept from before a source
            // change would show up as wrong pixels.
            RowStretcher stretcher;
            const auto readRow = [&](int32_t y, int32_t from, int32_t to, uint32_t* out) {
                for (int32_t x = from; x < to; ++x) {
                    out[x - from] = pixel(x, y);
                }
            };
            for (int round = 0; round < 30; ++round) {
                const int32_t l = next(static_cast<uint32_t>(w.from));
                const int32_t t = next(static_cast<uint32_t>(h.from));
                const int32_t r = l + 1 + next(static_cast<uint32_t>(w.from - l));
                const int32_t b = t + 1 + next(static_cast<uint32_t>(h.from - t));
                for (int32_t y = t; y < b; ++y) {
                    for (int32_t x = l; x < r; ++x) {
                        source[static_cast<size_t>(y) * w.from + x] = static_cast<uint32_t>(next(1u << 24));
                    }
                }
                int32_t left = 0, right = 0, top = 0, bottom = 0;
                // Shrinking 97 columns to 41 leaves source columns that feed nothing, as each
                // target column blends at most two, 82 in all. A changed area can thus reach no
                // target pixel.
                columns.Reach(l, r, left, right);
                rows.Reach(t, b, top, bottom);
                StretchArea(columns, rows, pixel, left, top, right, bottom, shown.data(), w.to);
                const std::vector<uint32_t> reference = whole();
                ASSERT_TRUE(shown == reference) << "round " << round;
                // The row at a time stretch gives the reference's pixels.
                std::vector<uint32_t> byRows(shown.size(), 0xDEADBEEFu);
                // The buffer has the full target size, and the rectangle is written at its own
                // place in it. Source pixels stay below 1 << 24, so one copied unchanged cannot be
                // mistaken for the filler.
                stretcher.Stretch(columns, rows, readRow, left, top, right, bottom, byRows.data(), w.to);
                for (int32_t y = 0; y < h.to; ++y) {
                    for (int32_t x = 0; x < w.to; ++x) {
                        const size_t at = static_cast<size_t>(y) * w.to + x;
                        const bool inside = x >= left && x < right && y >= top && y < bottom;
                        ASSERT_EQ(byRows[at], inside ? reference[at] : 0xDEADBEEFu)
                            << "round " << round << " at " << x << ", " << y;
                    }
                }
            }
        }
    }
    // Rounding: a pixel halfway between two source pixels is their mean,
    // rounded to nearest.
    EXPECT_EQ(BlendFour(0x000000, 0x0000FF, 0x000000, 0x0000FF, 128, 0), 0x000080u);
    // With 256 as the full weight, the check above gives 255 * 128 / 256 = 127.5, rounded up to
    // 0x80. Four equal pixels must come back unchanged whatever the weights: (179 + 77) * 0x30 /
    // 256 is 0x30 again.
    EXPECT_EQ(BlendFour(0x102030, 0x102030, 0x102030, 0x102030, 77, 200), 0x102030u);
}

}  // namespace

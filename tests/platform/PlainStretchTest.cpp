// The enlargement by maps against the plain per-pixel lookup.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/stretch/PlainStretch.h"

namespace {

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
        byte = static_cast<uint8_t>(noise >> 16);
    }
    std::vector<int> columns = CentreMap(c.width, c.sourceWidth);
    std::vector<int> rows = CentreMap(c.height, c.sourceHeight);
    if (c.scrambled) {
        for (size_t i = 0; i < columns.size(); ++i) {
            columns[i] = static_cast<int>((i * 7 + 3) % static_cast<size_t>(c.sourceWidth));
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            rows[i] = static_cast<int>((c.sourceHeight - 1) - (i / 2) % static_cast<size_t>(c.sourceHeight));
        }
    }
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
        const uint8_t* in = source.data() +
                            static_cast<size_t>(c.sourceHeight - 1 - rows[static_cast<size_t>(y)]) *
                                sourcePitch;
        for (int x = 0; x < c.width; ++x) {
            if (std::memcmp(line + x * c.bytes, in + columns[static_cast<size_t>(x)] * c.bytes,
                            static_cast<size_t>(c.bytes)) != 0) {
                ++wrong;
            }
        }
        for (int at = c.width * c.bytes; at < pitch; ++at) {
            EXPECT_EQ(line[at], kUntouched) << "padding of row " << y;
        }
    }
    EXPECT_EQ(wrong, 0);
}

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

}  // namespace

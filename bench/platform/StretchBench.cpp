// The Linux layer's smoothed stretch of a 640 x 480 frame onto 1920 x 1080:
// the whole frame (the first frame, a repaint, full composition) row at a
// time and pixel by pixel (the reference), and the window rectangle that one
// bug's box of the frame reaches.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/stretch/SmoothStretch.h"

namespace {

constexpr int32_t kFromWidth = 640;
constexpr int32_t kFromHeight = 480;
constexpr int32_t kToWidth = 1920;
constexpr int32_t kToHeight = 1080;

struct Frames {
    std::vector<uint32_t> source = std::vector<uint32_t>(static_cast<size_t>(kFromWidth) * kFromHeight);
    std::vector<uint32_t> target = std::vector<uint32_t>(static_cast<size_t>(kToWidth) * kToHeight);
    StretchAxis columns = StretchAxis::Make(kFromWidth, kToWidth, true);
    StretchAxis rows = StretchAxis::Make(kFromHeight, kToHeight, true);
    RowStretcher stretcher;

    Frames()
    {
        uint32_t noise = 1;
        for (uint32_t& p : source) {
            noise = noise * 1103515245u + 12345u;
            p = noise >> 8;
        }
    }
    void ByRows(int32_t left, int32_t top, int32_t right, int32_t bottom)
    {
        const auto readRow = [&](int32_t y, int32_t from, int32_t to, uint32_t* out) {
            const uint32_t* in = source.data() + static_cast<size_t>(y) * kFromWidth;
            for (int32_t x = from; x < to; ++x) {
                out[x - from] = in[x];
            }
        };
        stretcher.Stretch(columns, rows, readRow, left, top, right, bottom, target.data(), kToWidth);
    }
};

void BM_StretchWholeByRows(benchmark::State& state)
{
    Frames f;
    for (auto _ : state) {
        f.ByRows(0, 0, kToWidth, kToHeight);
        benchmark::ClobberMemory();
    }
}

void BM_StretchWholeByPixels(benchmark::State& state)
{
    Frames f;
    const auto pixel = [&](int32_t x, int32_t y) { return f.source[static_cast<size_t>(y) * kFromWidth + x]; };
    for (auto _ : state) {
        StretchArea(f.columns, f.rows, pixel, 0, 0, kToWidth, kToHeight, f.target.data(), kToWidth);
        benchmark::ClobberMemory();
    }
}

// A bug of the default frame: about 14 x 10 pixels of the 640 x 480 frame.
void BM_StretchBugBox(benchmark::State& state)
{
    Frames f;
    int32_t left = 0, right = 0, top = 0, bottom = 0;
    f.columns.Reach(300, 314, left, right);
    f.rows.Reach(200, 210, top, bottom);
    for (auto _ : state) {
        f.ByRows(left, top, right, bottom);
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(BM_StretchWholeByRows)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StretchWholeByPixels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StretchBugBox)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

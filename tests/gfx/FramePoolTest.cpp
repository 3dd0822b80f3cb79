#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "gfx/FramePool.h"

namespace {

TEST(FramePool, EveryPartRunsOnceARunAndPartZeroOnTheCaller)
{
    for (int threads : {1, 2, 3, 8}) {
        FramePool pool(threads);
        ASSERT_EQ(pool.Threads(), threads);
        std::vector<int> runs(static_cast<size_t>(threads), 0);
        std::vector<std::thread::id> ids(static_cast<size_t>(threads));
        // The same pool is run 200 times, so a part that is skipped or run twice shows at once as
        // a count different from run + 1.
        for (int run = 0; run < 200; ++run) {
            pool.Run([&](int k, int n) {
                ASSERT_EQ(n, threads);
                ++runs[static_cast<size_t>(k)];  // each part writes its own slot
                ids[static_cast<size_t>(k)] = std::this_thread::get_id();
            });
            // Every part has returned: its writes are seen here.
            for (int k = 0; k < threads; ++k) {
                ASSERT_EQ(runs[static_cast<size_t>(k)], run + 1) << threads << " threads, part " << k;
            }
        }
        EXPECT_EQ(ids[0], std::this_thread::get_id());
        for (int k = 1; k < threads; ++k) {
            EXPECT_NE(ids[static_cast<size_t>(k)], ids[0]);
        }
    }
}

// Runs of fewer parts than threads, between whole Runs: each part once, on a
// thread of its own, and the workers left out take part in the next Run.
TEST(FramePool, RunsOfFewerPartsWakeOnlyWhatTheyNeed)
{
    for (int threads : {1, 2, 5}) {
        FramePool pool(threads);
        for (int run = 0; run < 100; ++run) {
            const int parts = run % 4 == 3 ? threads : run % 7 - 1;  // -1 to 5, and whole Runs
            const int n = std::clamp(parts, 1, threads);
            std::vector<int> calls(static_cast<size_t>(threads), 0);
            std::vector<std::thread::id> ids(static_cast<size_t>(threads));
            pool.Run(parts, [&](int k, int count) {
                ASSERT_EQ(count, n);
                ++calls[static_cast<size_t>(k)];
                ids[static_cast<size_t>(k)] = std::this_thread::get_id();
            });
            for (int k = 0; k < threads; ++k) {
                ASSERT_EQ(calls[static_cast<size_t>(k)], k < n ? 1 : 0) << threads << " threads, " << parts
                                                                       << " parts, part " << k;
            }
            ASSERT_EQ(ids[0], std::this_thread::get_id());
            std::sort(ids.begin(), ids.begin() + n);
            ASSERT_EQ(std::adjacent_find(ids.begin(), ids.begin() + n), ids.begin() + n);
        }
    }
}

// Rousing changes when the workers wake, never what a Run does: roused from
// the caller or from inside a part, with windows that run out before the Run
// comes or while it runs, every part still runs once, and a Run of fewer
// parts in between leaves the others out.
TEST(FramePool, RousedWorkersTakeEveryPartOnce)
{
    using std::chrono::microseconds;
    for (int threads : {1, 2, 3, 8}) {
        FramePool pool(threads);
        std::vector<int> calls(static_cast<size_t>(threads), 0);
        for (int run = 0; run < 300; ++run) {
            switch (run % 5) {
            case 0:
                pool.Rouse(microseconds(2000));
                break;
            case 1:
                pool.Rouse(microseconds(0));  // over before the Run
                break;
            case 2:
                pool.Rouse(microseconds(1));
                std::this_thread::sleep_for(microseconds(50));
                break;
            default:
                break;  // asleep, or still spinning from the last window
            }
            const int parts = run % 7 == 6 ? 2 : threads;
            const int n = std::min(parts, threads);
            std::fill(calls.begin(), calls.end(), 0);
            pool.Run(parts, [&](int k, int count) {
                ASSERT_EQ(count, n);
                ++calls[static_cast<size_t>(k)];
                if (k == n - 1 && run % 3 == 0) {
                    pool.Rouse(microseconds(300));  // a part rouses for the next Run
                }
            });
            for (int k = 0; k < threads; ++k) {
                ASSERT_EQ(calls[static_cast<size_t>(k)], k < n ? 1 : 0)
                    << threads << " threads, run " << run << ", part " << k;
            }
        }
    }
    // Roused() says whether a window lasts; a pool without workers is never
    // roused.
    {
        FramePool pool(3);
        EXPECT_FALSE(pool.Roused());
        pool.Rouse(std::chrono::seconds(5));
        EXPECT_TRUE(pool.Roused());
        pool.Rouse(std::chrono::microseconds(0));  // does not shorten it
        EXPECT_TRUE(pool.Roused());
        FramePool alone(1);
        alone.Rouse(std::chrono::seconds(5));
        EXPECT_FALSE(alone.Roused());
    }
    // Roused and then stopped, or roused once stopped: nothing to wait for.
    FramePool roused(4);
    roused.Rouse(std::chrono::milliseconds(100));
    roused.Stop();
    roused.Rouse(std::chrono::milliseconds(100));
    int parts = 0;
    roused.Run([&](int, int n) {
        EXPECT_EQ(n, 1);
        ++parts;
    });
    EXPECT_EQ(parts, 1);
}

// Between Runs the workers sleep: once the Runs stop (and a rousing has run
// out), the pool costs no processor time. Workers that call one another
// awake with nothing to do would keep several cores busy for good.
TEST(FramePool, IdleWorkersSleep)
{
#if defined(__linux__)
    FramePool pool(8);
    for (int run = 0; run < 500; ++run) {
        if (run % 50 == 0) {
            pool.Rouse(std::chrono::microseconds(200));
        }
        pool.Run(run % 3 == 0 ? 2 : 8, [](int, int) {});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::clock_t before = std::clock();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double seconds = static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
    EXPECT_LT(seconds, 0.1) << "processor time of the whole process while it slept 0.3 s";
#else
    GTEST_SKIP() << "the process's processor time is read the Linux way";
#endif
}

TEST(FramePool, StoppedPoolRunsEverythingOnTheCaller)
{
    FramePool pool(4);
    pool.Stop();
    EXPECT_EQ(pool.Threads(), 1);
    int parts = 0;
    pool.Run([&](int k, int n) {
        EXPECT_EQ(k, 0);
        EXPECT_EQ(n, 1);
        ++parts;
    });
    EXPECT_EQ(parts, 1);
    pool.Stop();  // twice is harmless
    EXPECT_EQ(FramePool(0).Threads(), 1);
    EXPECT_EQ(FramePool(-5).Threads(), 1);
    EXPECT_EQ(FramePool(1000).Threads(), FramePool::kMostThreads);
}

TEST(FramePool, BandsCoverEveryRowOnce)
{
    for (int threads : {1, 3, 8}) {
        FramePool pool(threads);
        for (int64_t rows : {0, 1, 2, 7, 157, 1080}) {
            for (int64_t bandRows : {-1, 0, 1, 3, 16, 2000}) {
                // Each band writes its own rows only; a row written twice is
                // counted twice (and is a race the thread checker reports).
                std::vector<int> writes(static_cast<size_t>(rows), 0);
                // Bands may finish on several threads at once, hence the atomic count. 157 rows in
                // bands of 16 give (157 + 15) / 16 = 10 bands, the last of 13 rows; 0 rows give
                // none.
                std::atomic<int> bands{0};
                pool.ForEachBand(rows, bandRows, [&](int64_t first, int64_t end) {
                    EXPECT_LT(first, end);
                    EXPECT_LE(end - first, std::max<int64_t>(bandRows, 1));
                    for (int64_t r = first; r < end; ++r) {
                        ++writes[static_cast<size_t>(r)];
                    }
                    bands.fetch_add(1);
                });
                const int64_t height = std::max<int64_t>(bandRows, 1);
                EXPECT_EQ(bands.load(), (rows + height - 1) / height);
                for (int64_t r = 0; r < rows; ++r) {
                    ASSERT_EQ(writes[static_cast<size_t>(r)], 1) << rows << " rows, bands of " << bandRows;
                }
            }
        }
        EXPECT_GE(pool.BandRows(1080), 16);
        EXPECT_EQ(pool.BandRows(10), 16);
    }
}

TEST(FramePool, ThreadCountFromTheEnvironment)
{
    const char* saved = std::getenv("QUORVEL_THREADS");
    // Copied because setenv below may overwrite or free the string that getenv returned.
    const std::string keep = saved != nullptr ? saved : "";
    // 64 is the largest value taken as given; 65, 0, negatives, trailing letters and an empty text
    // fall back to the cores, while a leading space is accepted.
    const struct {
        const char* value;
        int expected;  // 0: the cores, at most 8
    } cases[] = {{"1", 1}, {"3", 3}, {"64", 64}, {"65", 0}, {"0", 0}, {"-2", 0},
                 {"4x", 0}, {"", 0},  {" 2", 2}, {"abc", 0}};
    const unsigned cores = std::thread::hardware_concurrency();
    const int byCores = cores == 0 ? 1 : cores < 8 ? static_cast<int>(cores) : 8;
    for (const auto& c : cases) {
        setenv("QUORVEL_THREADS", c.value, 1);
        // An EXPECT, so that a failure still reaches the code that puts the variable back.
        EXPECT_EQ(FrameThreadCount(), c.expected != 0 ? c.expected : byCores) << '"' << c.value << '"';
    }
    if (saved != nullptr) {
        setenv("QUORVEL_THREADS", keep.c_str(), 1);
    } else {
        unsetenv("QUORVEL_THREADS");
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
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

TEST(FramePool, BandsCoverEveryRowOnceInOrder)
{
    for (int64_t rows : {0, 1, 2, 7, 157, 1080}) {
        for (int n : {1, 2, 3, 5, 8, 13}) {
            int64_t next = 0;
            for (int k = 0; k < n; ++k) {
                int64_t first;
                int64_t end;
                PartRows(rows, k, n, first, end);
                EXPECT_EQ(first, next);
                EXPECT_LE(end - first, rows / n + 1);
                EXPECT_GE(end - first, rows / n);
                next = end;
            }
            EXPECT_EQ(next, rows);
        }
    }
}

TEST(FramePool, ThreadCountFromTheEnvironment)
{
    const char* saved = std::getenv("QUORVEL_THREADS");
    const std::string keep = saved != nullptr ? saved : "";
    const struct {
        const char* value;
        int expected;  // 0: the cores, at most 8
    } cases[] = {{"1", 1}, {"3", 3}, {"64", 64}, {"65", 0}, {"0", 0}, {"-2", 0},
                 {"4x", 0}, {"", 0},  {" 2", 2}, {"abc", 0}};
    const unsigned cores = std::thread::hardware_concurrency();
    const int byCores = cores == 0 ? 1 : cores < 8 ? static_cast<int>(cores) : 8;
    for (const auto& c : cases) {
        setenv("QUORVEL_THREADS", c.value, 1);
        EXPECT_EQ(FrameThreadCount(), c.expected != 0 ? c.expected : byCores) << '"' << c.value << '"';
    }
    if (saved != nullptr) {
        setenv("QUORVEL_THREADS", keep.c_str(), 1);
    } else {
        unsetenv("QUORVEL_THREADS");
    }
}

}  // namespace

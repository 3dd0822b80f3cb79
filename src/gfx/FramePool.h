// The threads a frame is composed on: the thread that owns the pool and a few
// workers, started with the pool and kept for its whole life. Between frames
// the workers sleep on a condition variable.
//
// A frame is split into horizontal bands of the surface, several per thread;
// each thread takes the next band not yet taken until none is left, so that a
// thread that gets crowded bands, or less time from the system, takes fewer.
// Bands are disjoint rows, so they need no lock among themselves; everything
// the caller wrote before a Run is seen by the workers, and everything they
// wrote is seen by the caller once the Run returns.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "check/Check.h"

class FramePool {
public:
    // At most this many threads, whatever is asked for.
    static constexpr int kMostThreads = 64;

    // threads in all, the calling thread included (1 starts no worker). A
    // worker the system refuses to start leaves the pool smaller.
    explicit FramePool(int threads);
    ~FramePool();
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    // The number of parts Run splits work into: the workers running, plus one.
    int Threads() const { return threads_; }

    // Calls part(k, Threads()) for every k from 0 to Threads() - 1, k = 0 on
    // the calling thread and part k on worker k, and
    // returns when every call has returned. part
    // must not throw. Only the thread that owns the pool calls Run.
    template <typename Part>
    void Run(Part&& part)
    {
        Run(threads_, static_cast<Part&&>(part));
    }

    // Run on fewer threads: part(k, n) for every k from 0 to n - 1, n being
    // parts, or Threads() when that is fewer (at least 1). A Run of two parts
    // wakes one worker only, which costs a fraction of waking them all.
    template <typename Part>
    void Run(int parts, Part&& part)
    {
        using Callable = std::remove_reference_t<Part>;
        RunParts([](void* context, int k, int n) { (*static_cast<Callable*>(context))(k, n); },
                 &part, parts);
    }

    // Calls band(first, end) once for each band of bandRows rows (the last
    // one shorter) of rows 0 .. rows - 1, on the calling thread and on the
    // workers, and returns when every band is done. band must not throw.
    template <typename Band>
    void ForEachBand(int64_t rows, int64_t bandRows, Band&& band)
    {
        if (rows <= 0) {
            return;
        }
        if (bandRows < 1) {
            bandRows = 1;
        }
        const int64_t bands = (rows - 1) / bandRows + 1;
        // Only hands out band numbers: what the bands write is published by
        // Run's lock.
        std::atomic<int64_t> next{0};
        Run([&](int, int) {
            for (int64_t b = next.fetch_add(1, std::memory_order_relaxed); b < bands;
                 b = next.fetch_add(1, std::memory_order_relaxed)) {
                const int64_t first = b * bandRows;
                const int64_t end = first + bandRows < rows ? first + bandRows : rows;
                // Every band is a non-empty run of the frame's rows, and the
                // bands follow one another without gap or overlap.
                QUORVEL_CHECK(first >= 0 && first < end && end <= rows);
                QUORVEL_CHECK(end - first == bandRows || end == rows);
                band(first, end);
            }
        });
    }

    // The band height for a frame of rows rows: about four bands per thread,
    // none under 16 rows (a band's sprites each cost a set-up of their own).
    int64_t BandRows(int64_t rows) const
    {
        const int64_t height = rows / (4 * int64_t{threads_});
        return height > 16 ? height : 16;
    }

    // Stops and joins the workers; Threads() is 1 afterwards. The destructor
    // does it too.
    void Stop();

private:
    using PartFunction = void (*)(void*, int, int);
    void RunParts(PartFunction function, void* context, int parts);
    void Work(int k);

    std::mutex mutex_;
    // Worker 1 waits on a condition of its own, the others on one they
    // share: a Run of two parts wakes no other worker.
    std::condition_variable startFirst_;
    std::condition_variable start_;
    std::condition_variable finished_;
    uint64_t generation_ = 0;  // counts the Runs; a worker waits for the next
    int pending_ = 0;          // workers still busy with the current Run
    int parts_ = 1;            // the current Run's number of parts
    bool stopping_ = false;
    PartFunction function_ = nullptr;
    void* context_ = nullptr;
    std::vector<std::thread> workers_;
    int threads_ = 1;
};

// The threads to compose frames on: QUORVEL_THREADS when it holds a whole
// number from 1 to FramePool::kMostThreads, else the processor's cores, at
// most 8 (more gives no more on the machines measured), at least 1.
int FrameThreadCount();

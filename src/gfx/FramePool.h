// The threads a frame is composed on: the thread that owns the pool and a few
// workers, started with the pool and kept for its whole life. Between frames
// the workers sleep on a condition variable; roused (Rouse), they spin for a
// while instead, so that the next Run starts on every thread at once.
//
// A frame is split into horizontal bands of the surface, several per thread;
// each thread takes the next band not yet taken until none is left, so that a
// thread that gets crowded bands, or less time from the system, takes fewer.
// Bands are disjoint rows, so they need no lock among themselves; everything
// the caller wrote before a Run is seen by the workers, and everything they
// wrote is seen by the caller once the Run returns.
#pragma once

#include <atomic>
#include <chrono>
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

    // Wakes the workers that sleep and keeps every worker looking for the
    // next Run for up to window from now, spinning, before it sleeps again:
    // a Run that comes within it starts on every thread at once, without
    // waiting for any to wake. What it costs is the spinning's processor
    // time, up to window per worker. Any thread may call it, a part of a
    // Run included; a later window only ever extends the one set.
    void Rouse(std::chrono::microseconds window);
    // True while a Rouse's window lasts.
    bool Roused() const
    {
        return std::chrono::steady_clock::now().time_since_epoch().count() <
               rousedUntil_.load(std::memory_order_relaxed);
    }

    // Stops and joins the workers; Threads() is 1 afterwards. The destructor
    // does it too.
    void Stop();

private:
    using PartFunction = void (*)(void*, int, int);
    void RunParts(PartFunction function, void* context, int parts);
    void Work(int k);
    // Claims up to most of the sleeping workers numbered below parts that
    // nobody has called yet, and calls them: for a Run (forRun), only those
    // that have not seen the current one.
    void Call(int most, int parts, bool forRun);

    // The current Run as one word: its number times kRunStep plus its number
    // of parts, so that a worker reads both at once.
    static constexpr uint64_t kRunStep = 256;
    static_assert(kMostThreads < kRunStep);

    // Waking a sleeping thread costs the thread that wakes it some ten
    // microseconds or more on some machines, and the woken one several times
    // that before it runs. So the caller of a Run (or a Rouse) calls one
    // sleeping worker, and each worker called calls two more before it goes
    // on: the workers wake as a tree, and no thread pays for all of them.
    struct Worker {
        std::condition_variable call;
        bool asleep = false;  // waits on call (under the mutex)
        bool called = false;  // claimed by a caller, not yet awake
        uint64_t seen = 0;    // while asleep: the last Run it looked at
    };

    std::mutex mutex_;
    std::condition_variable finished_;
    // Written under the mutex (so that a worker about to sleep cannot miss
    // it), read by spinning workers without it. function_ and context_ are
    // set before run_ and read after it, by the Run's own parts only.
    std::atomic<uint64_t> run_{0};
    std::atomic<int> pending_{0};  // workers still busy with the current Run
    std::atomic<bool> stopping_{false};
    // Until when (steady clock ticks) a roused worker spins for the next Run.
    std::atomic<int64_t> rousedUntil_{0};
    PartFunction function_ = nullptr;
    void* context_ = nullptr;
    Worker slots_[kMostThreads];  // by worker number; 0 is the caller's
    std::vector<std::thread> workers_;
    int threads_ = 1;
};

// The threads to compose frames on: QUORVEL_THREADS when it holds a whole
// number from 1 to FramePool::kMostThreads, else the processor's cores, at
// most 8 (more gives no more on the machines measured), at least 1.
int FrameThreadCount();

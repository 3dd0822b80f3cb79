#include "gfx/FramePool.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// One turn of a spinning wait, kind to the core's other thread.
inline void Pause()
{
#if defined(__SSE2__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace

FramePool::FramePool(int threads)
{
    if (threads > kMostThreads) {
        threads = kMostThreads;
    }
    for (int k = 1; k < threads; ++k) {
        try {
            workers_.emplace_back(&FramePool::Work, this, k);
        } catch (const std::system_error&) {
            break;  // as many as the system gives
        }
    }
    // Giving up at the first refusal keeps part numbers without holes: with 4 asked for and the
    // third worker refused, parts 0 to 2 remain.
    threads_ = static_cast<int>(workers_.size()) + 1;
}

FramePool::~FramePool()
{
    Stop();
}

void FramePool::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_.store(true, std::memory_order_relaxed);
    }
    for (Worker& slot : slots_) {
        slot.call.notify_one();
    }
    for (std::thread& worker : workers_) {
        worker.join();
    }
    workers_.clear();
    threads_ = 1;
}

void FramePool::Call(int most, int parts, bool forRun)
{
    int called[2];
    int count = 0;
    {
        std::lock_guard lock(mutex_);
        const uint64_t run = run_.load(std::memory_order_relaxed);
        for (int k = 1; k < parts && count < most; ++k) {
            Worker& slot = slots_[k];
            if (slot.asleep && !slot.called && (!forRun || slot.seen != run)) {
                slot.called = true;
                called[count++] = k;
            }
        }
    }
    for (int i = 0; i < count; ++i) {
        slots_[called[i]].call.notify_one();
    }
}

void FramePool::Rouse(std::chrono::microseconds window)
{
    if (threads_ < 2) {
        return;
    }
    const int64_t until = (Clock::now() + window).time_since_epoch().count();
    int64_t set = rousedUntil_.load(std::memory_order_relaxed);
    while (set < until && !rousedUntil_.compare_exchange_weak(set, until, std::memory_order_relaxed)) {
    }
    Call(1, threads_, false);
}

void FramePool::RunParts(PartFunction function, void* context, int parts)
{
    const int n = parts < 1 ? 1 : parts < threads_ ? parts : threads_;
    if (n > 1) {
        function_ = function;
        context_ = context;
        pending_.store(n - 1, std::memory_order_relaxed);
        {
            std::lock_guard lock(mutex_);
            const uint64_t number = run_.load(std::memory_order_relaxed) / kRunStep + 1;
            run_.store(number * kRunStep + static_cast<uint64_t>(n), std::memory_order_release);
        }
        // Workers that spin see the Run themselves; the sleeping ones wake
        // one another.
        Call(1, n, true);
    }
    const Clock::time_point began = Clock::now();
    function(context, 0, n);
    if (n > 1) {
        // The workers' parts end about when the caller's does: a wait up to
        // as long as the caller's own part took is spent spinning (at most a
        // millisecond), which saves being woken when the last one ends.
        const Clock::time_point ended = Clock::now();
        const Clock::time_point spinUntil =
            ended + std::min<Clock::duration>(ended - began, std::chrono::milliseconds(1));
        while (pending_.load(std::memory_order_acquire) != 0 && Clock::now() < spinUntil) {
            Pause();
        }
        if (pending_.load(std::memory_order_acquire) != 0) {
            std::unique_lock lock(mutex_);
            finished_.wait(lock, [this] { return pending_.load(std::memory_order_acquire) == 0; });
        }
        function_ = nullptr;
        context_ = nullptr;
    }
}

void FramePool::Work(int k)
{
    Worker& slot = slots_[k];
    uint64_t seen = 0;  // the last Run this worker looked at
    for (;;) {
        uint64_t run = run_.load(std::memory_order_acquire);
        while (run == seen && !stopping_.load(std::memory_order_relaxed) && Roused()) {
            Pause();
            run = run_.load(std::memory_order_acquire);
        }
        bool woken = false;
        if (run == seen) {
            std::unique_lock lock(mutex_);
            run = run_.load(std::memory_order_acquire);
            if (run == seen && !stopping_.load(std::memory_order_relaxed)) {
                slot.asleep = true;
                slot.seen = seen;
                slot.call.wait(lock, [&] { return slot.called || stopping_.load(std::memory_order_relaxed); });
                slot.asleep = false;
                slot.called = false;
                woken = true;
                run = run_.load(std::memory_order_acquire);
            }
        }
        if (stopping_.load(std::memory_order_relaxed)) {
            return;
        }
        const int n = static_cast<int>(run % kRunStep);
        if (woken) {
            // Called for a Run, or roused: the next two sleepers, before
            // anything else. For a Run, two of its parts that have not seen
            // it: a worker that has taken its part and sleeps again is
            // called by nobody, so every call wakes one more part, and the
            // calls end once every part is awake. While roused, any two.
            // Woken for neither (a call that came as a Run's part was
            // taken, or a rousing that is over), it calls nobody.
            if (run != seen) {
                Call(2, n, true);
            }
            if (Roused()) {
                Call(2, threads_, false);
            }
        }
        if (run == seen) {
            continue;  // roused: spin for the Run to come
        }
        seen = run;
        if (k >= n) {
            continue;
        }
        function_(context_, k, n);
        if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard lock(mutex_);
            finished_.notify_one();
        }
    }
}

int FrameThreadCount()
{
    if (const char* text = std::getenv("QUORVEL_THREADS"); text != nullptr && *text != '\0') {
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        // Trailing text such as "4x" or a number out of range falls through to the core count.
        if (*end == '\0' && n >= 1 && n <= FramePool::kMostThreads) {
            return static_cast<int>(n);
        }
    }
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores == 0) {
        return 1;
    }
    return cores < 8 ? static_cast<int>(cores) : 8;
}

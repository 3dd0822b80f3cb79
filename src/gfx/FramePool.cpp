#include "gfx/FramePool.h"

#include <cstdlib>
#include <system_error>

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
        stopping_ = true;
    }
    startFirst_.notify_one();
    start_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
    workers_.clear();
    threads_ = 1;
}

void FramePool::RunParts(PartFunction function, void* context, int parts)
{
    const int n = parts < 1 ? 1 : parts < threads_ ? parts : threads_;
    if (n > 1) {
        {
            std::lock_guard lock(mutex_);
            function_ = function;
            context_ = context;
            pending_ = n - 1;
            parts_ = n;
            ++generation_;
        }
        startFirst_.notify_one();
        if (n > 2) {
            start_.notify_all();
        }
    }
    function(context, 0, n);
    if (n > 1) {
        QUORVEL_CHECK(n == parts_);
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return pending_ == 0; });
        function_ = nullptr;
        context_ = nullptr;
    }
}

void FramePool::Work(int k)
{
    uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        // A Run of fewer parts than this worker's number is not its own.
        (k == 1 ? startFirst_ : start_).wait(
            lock, [&] { return stopping_ || (generation_ != seen && k < parts_); });
        if (stopping_) {
            return;
        }
        seen = generation_;
        const PartFunction function = function_;
        void* const context = context_;
        const int n = parts_;
        QUORVEL_CHECK(k > 0 && k < n);  // a part of its own, not the caller's
        lock.unlock();
        function(context, k, n);
        lock.lock();
        if (--pending_ == 0) {
            finished_.notify_one();
        }
    }
}

int FrameThreadCount()
{
    if (const char* text = std::getenv("QUORVEL_THREADS"); text != nullptr && *text != '\0') {
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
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

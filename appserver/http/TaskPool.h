#pragma once
// The listener's worker pool: a task is one whole request. The pool grows on
// demand up to its limit instead of starting every thread up front, and queues
// the requests beyond it.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TTaskPool final {
public:
    explicit TTaskPool(std::size_t maxThreads) : FMax(maxThreads < 1 ? 1 : maxThreads) {}
    ~TTaskPool() { shutdown(); }
    TTaskPool(const TTaskPool&) = delete;
    TTaskPool& operator=(const TTaskPool&) = delete;

    void enqueue(std::function<void()> fn)
    {
        {
            std::lock_guard lock(FMutex);
            FJobs.push_back(std::move(fn));
            if (FIdle < FJobs.size() && FThreads.size() < FMax)
                FThreads.emplace_back([this] { Work(); });
        }
        FWake.notify_one();
    }

    // Runs what is queued, then joins every worker.
    void shutdown()
    {
        {
            std::lock_guard lock(FMutex);
            if (FStopping)
                return;
            FStopping = true;
        }
        FWake.notify_all();
        // A request handed over while the pool stops still gets its worker: the
        // threads are taken out under the lock until none is left to join.
        for (;;) {
            std::vector<std::thread> threads;
            {
                std::lock_guard lock(FMutex);
                threads.swap(FThreads);
            }
            if (threads.empty())
                return;
            for (auto& t : threads)
                t.join();
        }
    }

private:
    void Work()
    {
        std::unique_lock lock(FMutex);
        for (;;) {
            ++FIdle;
            FWake.wait(lock, [&] { return !FJobs.empty() || FStopping; });
            --FIdle;
            if (FJobs.empty())
                return;
            auto fn = std::move(FJobs.front());
            FJobs.pop_front();
            lock.unlock();
            fn();
            lock.lock();
        }
    }

    std::size_t FMax;
    std::size_t FIdle = 0;
    // Read by the workers' wait and written by shutdown, both under FMutex. Atomic
    // as well: the thread sanitizer reported that read against shutdown's write, not
    // seeing the wait's re-lock inside the library; an atomic flag costs nothing here.
    std::atomic<bool> FStopping = false;
    std::mutex FMutex;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FJobs;
    std::vector<std::thread> FThreads;
};

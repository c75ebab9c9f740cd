#pragma once
// The listener's worker pool. The HTTP library keeps one task per open connection
// for as long as it stays alive, so idle keep-alive connections each hold a
// thread: the pool grows on demand up to its limit instead of starting every
// thread up front, and queues connections beyond it.
#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TTaskPool final : public httplib::TaskQueue {
public:
    explicit TTaskPool(std::size_t maxThreads) : FMax(maxThreads < 1 ? 1 : maxThreads) {}
    ~TTaskPool() override { shutdown(); }

    void enqueue(std::function<void()> fn) override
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
    void shutdown() override
    {
        {
            std::lock_guard lock(FMutex);
            if (FStopping)
                return;
            FStopping = true;
        }
        FWake.notify_all();
        for (auto& t : FThreads)
            t.join();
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
    bool FStopping = false;
    std::mutex FMutex;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FJobs;
    std::vector<std::thread> FThreads;
};

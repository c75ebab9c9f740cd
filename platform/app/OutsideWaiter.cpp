// The thread that waits outside the program for the UI thread.
#include "platform/app/OutsideWaiter.h"

TApplication::TOutsideWaiter::~TOutsideWaiter()
{
    {
        const std::lock_guard<std::mutex> lock(FLock);
        FStop = true;
    }
    FWork.notify_one();
    // A job under way runs to its end first; the join waits for it.
    if (FThread.joinable())
        FThread.join();
}

void TApplication::TOutsideWaiter::Start(const std::function<void()>& job)
{
    const std::lock_guard<std::mutex> lock(FLock);
    if (!FThread.joinable())
        FThread = std::thread([this] { Run(); });
    // Only the address is kept, so job must stay alive until Ended has returned true.
    FJob = &job;
    FDone = false;
    FFailure = nullptr;
    FWork.notify_one();
}

bool TApplication::TOutsideWaiter::Ended(std::chrono::milliseconds slice)
{
    std::unique_lock<std::mutex> lock(FLock);
    return FEnded.wait_for(lock, slice, [this] { return FDone; });
}

void TApplication::TOutsideWaiter::Run()
{
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        FWork.wait(lock, [this] { return FStop || FJob; });
        if (FStop)
            return;
        const std::function<void()>* job = FJob;
        FJob = nullptr;
        // Released while the job runs, so that Ended can take the lock and give up after its
        // slice.
        lock.unlock();
        std::exception_ptr failure;
        try {
            (*job)();
        } catch (...) {
            // An exception leaving the thread would end the program; kept here, it reaches the
            // caller through Failure.
            failure = std::current_exception();
        }
        lock.lock();
        FFailure = failure;
        FDone = true;
        FEnded.notify_one();
    }
}

#pragma once
// The thread that waits outside the program for the UI thread.
#include "platform/app/Application.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

// The thread that waits outside the program for the UI thread, one for the
// application's life: starting a thread for every exchange cost a good part of
// what a call to a server on the same machine takes.
class TApplication::TOutsideWaiter {
public:
    ~TOutsideWaiter();

    // Hands job over; returns at once.
    void Start(const std::function<void()>& job);

    // True once the job has ended, within slice.
    bool Ended(std::chrono::milliseconds slice);

    // What the job threw; read once it has ended.
    std::exception_ptr Failure() const { return FFailure; }

private:
    void Run();

    std::mutex FLock;
    std::condition_variable FWork, FEnded;
    const std::function<void()>* FJob = nullptr;
    bool FDone = false;
    bool FStop = false;
    std::exception_ptr FFailure;
    std::thread FThread;
};

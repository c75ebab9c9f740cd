#pragma once
// Follows the database for the readiness check: every half second a cheap
// statement on the storage's probe connection; /ready turns 503 on the first
// probe that fails and 200 again on the first that passes, each change logged
// once. Calls are never held up by it: it runs on a thread of its own.
#include "appserver/storage/Storage.h"

#include <condition_variable>
#include <mutex>
#include <thread>

class TReadinessProbe {
public:
    explicit TReadinessProbe(TStorage& storage, int periodMs = 500);
    ~TReadinessProbe();
    TReadinessProbe(const TReadinessProbe&) = delete;
    TReadinessProbe& operator=(const TReadinessProbe&) = delete;

private:
    void Loop();

    TStorage& FStorage;
    int FPeriodMs;
    std::mutex FMutex;
    std::condition_variable FWake;
    bool FStop = false;
    std::thread FThread;
};

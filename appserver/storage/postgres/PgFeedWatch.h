#pragma once
// What a server on a shared PostgreSQL database does beside its calls: it hears
// the other servers' commits (LISTEN), tells them of its own (NOTIFY), and runs
// the feed's upkeep, all on a thread and a connection of its own.
#include "appserver/storage/Storage.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class TPgConnection;

class TPgFeedWatch {
public:
    // open: a pooled session for the upkeep.
    TPgFeedWatch(std::string url, std::function<std::unique_ptr<TStorageSession>()> open);
    ~TPgFeedWatch();
    TPgFeedWatch(const TPgFeedWatch&) = delete;
    TPgFeedWatch& operator=(const TPgFeedWatch&) = delete;

    void Start(std::function<void()> committed, std::function<bool(TStorageSession&)> maintain);
    void Stop();

    // A batch of this server committed: the others are told, once for every
    // commit made while the last notice went out (never on the batch's path).
    void Committed() noexcept;

private:
    void Run();
    // One spell on one connection; returns when it is lost or on Stop.
    void Listen(TPgConnection& conn);
    void Maintain();

    static constexpr std::chrono::milliseconds kUpkeepAfterCommits{1000};
    static constexpr std::chrono::milliseconds kUpkeepIdle{10000};

    std::string FUrl;
    std::function<std::unique_ptr<TStorageSession>()> FOpen;
    std::function<void()> FCommitted;
    std::function<bool(TStorageSession&)> FMaintain;
    std::thread FThread;
    int FWake[2] = {-1, -1}; // a pipe, open for the object's life: a commit to tell, or the stop
    std::atomic<bool> FRunning{false};
    std::atomic<bool> FNotifyDue{false};
    std::atomic<bool> FStop{false};
    bool FChangedSinceUpkeep = true;
    std::chrono::steady_clock::time_point FLastUpkeep{};
};

#pragma once
// Group commit, whatever the engine. Callers queue their units of writing in
// arrival order. When no batch is under way, the caller that finds it so takes
// every unit waiting, its own among them, applies them all in one transaction on
// the engine's one writing connection, commits them with one durable commit and
// only then answers each; the others wait for its answer or their turn. A caller
// alone therefore writes on its own thread: handing the unit to another thread and
// back cost two wake-ups, each a large part of a save on a virtual machine. When a
// unit fails, the batch is applied again with each unit inside a savepoint of its
// own: a unit that fails is rolled back to it and told why, the others stay.
#include "appserver/storage/Storage.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

// What the writer needs of its engine: one connection, holding one write
// transaction at a time, used only by the caller writing the batch.
class TBatchEngine {
public:
    virtual ~TBatchEngine() = default;
    // Opens a batch's write transaction; first: when the batch's oldest unit came.
    virtual void Begin(std::chrono::steady_clock::time_point first) = 0;
    // The batch's one durable commit.
    virtual void Commit() = 0;
    // What the session still holds, then the commit, as few exchanges as the
    // engine can: false when a held statement (or its callback) failed, and the
    // transaction was rolled back; what the commit itself throws comes out.
    virtual bool SettleAndCommit()
    {
        try {
            Session().Settle();
        } catch (...) {
            Rollback();
            return false;
        }
        Commit();
        return true;
    }
    // Drops whatever the transaction holds; nothing when there is none.
    virtual void Rollback() noexcept = 0;
    // Whether the transaction is still there after a unit failed; false when the
    // engine dropped it whole (an I/O fault, a full disk, a lost connection).
    virtual bool InTransaction() const = 0;
    // A unit's own savepoint: opened, let go once the unit is applied, or rolled
    // back to (and let go) when it failed.
    virtual void Savepoint() = 0;
    virtual void ReleaseSavepoint() = 0;
    virtual void RollbackToSavepoint() = 0;
    // What units write through: it refuses to open or end a transaction. It may
    // hold statements (TStorageSession::ExecuteLater) until its Settle; a rollback,
    // to the savepoint or whole, drops what it still holds.
    virtual TStorageSession& Session() = 0;
};

class TBatchWriter {
public:
    explicit TBatchWriter(TBatchEngine& engine) : FEngine(engine) {}
    TBatchWriter(const TBatchWriter&) = delete;
    TBatchWriter& operator=(const TBatchWriter&) = delete;

    // Returns once work is durably committed; what it throws comes back from here,
    // with nothing of it written.
    void Write(const TWriteWork& work);

    // Units waiting for a batch (not those being written): what the server's
    // metrics show, and how a test knows its callers have all arrived.
    std::size_t Queued() const;

private:
    // Bounds one transaction when a burst of large deltas arrives at once.
    static constexpr std::size_t kMaxBatch = 256;

    static constexpr int kWaiting = 0;  // queued
    static constexpr int kTurn = 1;     // told to look whether it may write the next batch
    static constexpr int kAnswered = 2; // its batch is over: Error holds its outcome

    struct TJob {
        explicit TJob(const TWriteWork& work) : Work(&work) {}
        const TWriteWork* Work;
        std::chrono::steady_clock::time_point Arrived = std::chrono::steady_clock::now();
        std::exception_ptr Error; // set while its batch runs, read once answered
        std::atomic<int> State{kWaiting};
    };

    void Begin(const std::vector<TJob*>& units);
    void FailAll(const std::vector<TJob*>& units) noexcept;
    bool Apply(TJob& job);
    bool RunWhole(const std::vector<TJob*>& pending);
    void RunBatch(std::vector<TJob*> pending) noexcept;

    TBatchEngine& FEngine;
    mutable std::mutex FMutex;
    std::deque<std::shared_ptr<TJob>> FQueue;
    bool FWriting = false; // a caller is applying a batch
};

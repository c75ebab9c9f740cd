#pragma once
// The batch writer's engine on PostgreSQL.
#include "appserver/storage/BatchWriter.h"
#include "appserver/storage/postgres/PgSession.h"

#include <chrono>
#include <functional>
#include <memory>

// Group commit on PostgreSQL: a batch is one transaction with one durable commit,
// committed at the same time as other servers' batches (the rows it writes are
// its only locks). The writer has a connection of its own, as SQLite's does, so
// a batch never waits for the pool behind the reads. The units' statements are
// held and sent together, with the BEGIN in front and, when none waits for its
// answer, the COMMIT behind: such a batch costs one round trip however many units
// it holds; one whose answers decide (a row that must match) costs two.
class TPgWriter final : public TBatchEngine {
public:
    // committed: told after each commit (the feed's other servers are woken).
    TPgWriter(std::function<std::unique_ptr<TPgSession>()> open, std::function<void()> committed)
        : FOpen(std::move(open)), FCommitted(std::move(committed))
    {
    }
    void Write(const TWriteWork& work) { FBatches.Write(work); }

private:
    // first: when the batch's oldest unit was queued. Its call's waits count from
    // then, so a save queued behind a batch the database left hanging is not
    // given a whole wait of its own after that one's.
    void Begin(std::chrono::steady_clock::time_point first) override;

    void Commit() override;
    bool SettleAndCommit() override;

    void Rollback() noexcept override;

    bool InTransaction() const override { return FBatch && FBatch->InTransaction(); }
    void Savepoint() override { FBatch->ExecuteScript("SAVEPOINT unidade"); }
    void ReleaseSavepoint() override { FBatch->ExecuteScript("RELEASE SAVEPOINT unidade"); }
    void RollbackToSavepoint() override;
    TStorageSession& Session() override { return FView; }

    std::function<std::unique_ptr<TPgSession>()> FOpen;
    std::function<void()> FCommitted;
    std::unique_ptr<TPgSession> FBatch;
    TPgBatchSession FView;
    TBatchWriter FBatches{*this};
};

#pragma once
// The batch writer's engine on PostgreSQL.
#include "appserver/storage/BatchWriter.h"
#include "appserver/storage/postgres/PgSession.h"

#include <chrono>
#include <functional>
#include <memory>

// Group commit on PostgreSQL: a batch is one transaction, under the lock every
// server's writers share, with one durable commit. The writer has a connection of
// its own, as SQLite's does, so a batch never waits for the pool behind the reads.
// The units' statements are held and sent together (TStorageSession::Settle),
// with the BEGIN and the lock in front: a batch that reads nothing back costs two
// round trips, that exchange and the COMMIT, however many units it holds.
class TPgWriter final : public TBatchEngine {
public:
    explicit TPgWriter(std::function<std::unique_ptr<TPgSession>()> open) : FOpen(std::move(open)) {}
    void Write(const TWriteWork& work) { FBatches.Write(work); }

private:
    // first: when the batch's oldest unit was queued. Its call's waits count from
    // then, so a save queued behind a batch the database left hanging is not
    // given a whole wait of its own after that one's.
    void Begin(std::chrono::steady_clock::time_point first) override;

    void Commit() override;

    void Rollback() noexcept override;

    bool InTransaction() const override { return FBatch && FBatch->InTransaction(); }
    void Savepoint() override { FBatch->ExecuteScript("SAVEPOINT unidade"); }
    void ReleaseSavepoint() override { FBatch->ExecuteScript("RELEASE SAVEPOINT unidade"); }
    void RollbackToSavepoint() override;
    TStorageSession& Session() override { return FView; }

    std::function<std::unique_ptr<TPgSession>()> FOpen;
    std::unique_ptr<TPgSession> FBatch;
    TPgBatchSession FView;
    TBatchWriter FBatches{*this};
};

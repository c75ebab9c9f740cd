// The batch writer's engine on PostgreSQL.
#include "appserver/storage/postgres/PgWriter.h"
#include "appserver/ops/ServerMetrics.h"
#include "appserver/storage/postgres/PgLimits.h"

void TPgWriter::Begin(std::chrono::steady_clock::time_point first)
{
    // Opened by the first batch and kept for later ones. If FOpen throws, FBatch stays null and
    // the next batch tries again.
    if (!FBatch) {
        FBatch = FOpen();
        FView.Attach(FBatch.get());
    }
    FBatch->StartCall(first + kCallWait);
    FBatch->Revive();
    FBatch->BeginWriteHeld();
}

void TPgWriter::Commit()
{
    const auto start = std::chrono::steady_clock::now();
    FBatch->Commit();
    TServerMetrics::Instance().WriterCommit(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // Reached only when the commit did not throw, so a failed batch wakes nobody.
    FCommitted();
}

bool TPgWriter::SettleAndCommit()
{
    // The commit's time is the whole exchange's when it carries the statements.
    const auto start = std::chrono::steady_clock::now();
    if (!FBatch->CommitHeld())
        return false;
    TServerMetrics::Instance().WriterCommit(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    FCommitted();
    return true;
}

void TPgWriter::Rollback() noexcept
{
    // Null when the first opening failed; there is then nothing to undo.
    if (FBatch)
        FBatch->Rollback();
}

void TPgWriter::RollbackToSavepoint()
{
    FBatch->Discard();
    FBatch->ExecuteScript("ROLLBACK TO SAVEPOINT unidade");
    // ROLLBACK TO undoes the unit but leaves the savepoint defined; without the release,
    // savepoints would pile up in the batch's transaction.
    FBatch->ExecuteScript("RELEASE SAVEPOINT unidade");
}

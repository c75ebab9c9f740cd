// A call's session on a pooled connection, and a batch's session as its units see it.
#include "appserver/storage/postgres/PgSession.h"
#include "appserver/ops/ServerMetrics.h"
#include "appserver/storage/postgres/PgLimits.h"
#include "appserver/storage/postgres/PgResult.h"
#include "appserver/storage/postgres/PgSql.h"
#include "appserver/storage/postgres/PgStorage.h"

#include <algorithm>
#include <charconv>
#include <cstring>

// Runs a call's statements on one pooled connection, which goes back to the pool when the session
// ends. The Later and Last methods only queue in FHeld; Settle sends the queue in one exchange,
// and Execute, Query, ExecuteScript and Commit settle first, so held statements keep their place
// in the order. FLast holds positions in FHeld, so the two are always emptied together.
// TPgBatchSession forwards to an attached session and refuses to begin or commit, leaving the
// transaction to that session's owner.
TPgSession::~TPgSession()
{
    // An open transaction has to end before another call can be given this connection.
    Rollback();
    FOwner.Release(std::move(FConn));
}

TPgSession::TPgSession(TPgStorage& owner, std::unique_ptr<TPgConnection> conn, bool counted)
    : FOwner(owner), FConn(std::move(conn))
{
    if (counted)
        FCounted.emplace();
}

void TPgSession::BeginWrite()
{
    Settle();
    FConn->Simple("BEGIN ISOLATION LEVEL READ COMMITTED", "início", true);
    try {
        // The lock lasts until the transaction ends. If it is not granted, the transaction just
        // begun is rolled back, so the session is idle again when the caller sees the error.
        FConn->Simple(LockSql(), "bloqueio");
    } catch (...) {
        Rollback();
        throw;
    }
}

void TPgSession::BeginWriteHeld()
{
    Settle();
    // Settle has emptied the queue, so this BEGIN is its first entry and precedes whatever the
    // batch holds next.
    FHeld.push_back(TPgHeld{"BEGIN ISOLATION LEVEL READ COMMITTED", {}, false, false, {}, {}});
}

bool TPgSession::CommitHeld()
{
    // A replaced statement does not count here: its callback decides nothing any more.
    const bool answersWait = std::any_of(FHeld.begin(), FHeld.end(), [](const TPgHeld& h) {
        return !h.Replaced && h.Prepared && (h.OnDone || h.OnRow);
    });
    if (FHeld.empty() || answersWait) {
        try {
            Settle();
        } catch (...) {
            // A failed statement becomes the answer false, while an error from Commit below
            // reaches the caller as an exception.
            Rollback();
            return false;
        }
        Commit();
        return true;
    }
    std::vector<TPgHeld> held;
    held.swap(FHeld);
    FLast.clear();
    held.push_back(TPgHeld{"COMMIT", {}, false, false, {}, {}, true});
    switch (FConn->PipelineWithCommit(held)) {
    case TPgConnection::TCommitOutcome::Committed: return true;
    case TPgConnection::TCommitOutcome::StatementFailed: Rollback(); return false;
    }
    return false;
}

void TPgSession::ExecuteLater(const char* sql, TSqlParams params, std::function<void(std::int64_t)> onDone)
{
    FHeld.push_back(TPgHeld{sql, std::move(params), true, false, std::move(onDone), {}});
}

void TPgSession::QueryLater(const char* sql, TSqlParams params, TRowCallback onRow)
{
    FHeld.push_back(TPgHeld{sql, std::move(params), true, false, {}, std::move(onRow)});
}

void TPgSession::ExecuteLast(const char* sql, TSqlParams params, std::function<void(std::int64_t)> onDone)
{
    // Only the latest holding of the same SQL text is compared. Parameters 1, 1 mark the first as
    // replaced; 1, 2, 1 mark none, since the third is compared with 2. The replaced entry is
    // marked, not erased, because erasing would shift the positions kept in FLast.
    const auto last = FLast.find(sql);
    if (last != FLast.end() && FHeld[last->second].Params == params)
        FHeld[last->second].Replaced = true;
    FLast[sql] = FHeld.size();
    FHeld.push_back(TPgHeld{sql, std::move(params), true, false, std::move(onDone), {}});
}

void TPgSession::BeginReadLater()
{
    Settle();
    FHeld.push_back(TPgHeld{"BEGIN ISOLATION LEVEL REPEATABLE READ", {}, false, false, {}, {}});
}

void TPgSession::CommitReadLater()
{
    // Only queued: the read ends on the server at the next Settle. If the session is rolled back
    // or destroyed first, this COMMIT is dropped unsent.
    FHeld.push_back(TPgHeld{"COMMIT", {}, false, false, {}, {}});
}

void TPgSession::Settle()
{
    // A callback may hold more statements: they go in the next exchange.
    while (!FHeld.empty()) {
        // Swapped out first, so a callback that holds another statement appends to the empty FHeld
        // and not to the vector being sent.
        std::vector<TPgHeld> held;
        held.swap(FHeld);
        FLast.clear();
        try {
            FConn->Pipeline(held);
        } catch (...) {
            // Statements the callbacks added before the failure go too. The transaction itself is
            // left for the caller to roll back.
            Discard();
            throw;
        }
    }
}

void TPgSession::Discard() noexcept
{
    FHeld.clear();
    FLast.clear();
}

void TPgSession::Commit()
{
    // Has to come before the status check, since a held statement may be the one that fails the
    // transaction.
    Settle();
    // A transaction that already failed would answer COMMIT with a silent rollback.
    if (PQtransactionStatus(FConn->Handle()) == PQTRANS_INERROR) {
        Rollback();
        ThrowStorageFault(TStorageFault::Failure, "confirmação", QStringLiteral("transação interrompida"));
    }
    // The saves' batches are counted by their writer (TPgWriter).
    FConn->Commit();
}

bool TPgSession::InTransaction() const
{
    // A command still running (PQTRANS_ACTIVE) gives false, as do an idle and a lost connection.
    const PGTransactionStatusType status = PQtransactionStatus(FConn->Handle());
    return PQstatus(FConn->Handle()) == CONNECTION_OK && (status == PQTRANS_INTRANS || status == PQTRANS_INERROR);
}

void TPgSession::Rollback() noexcept
{
    // Comes first so that nothing held can follow the ROLLBACK. If even the BEGIN was still held,
    // the connection is idle and no exchange is needed.
    Discard();
    PGconn* c = FConn->Handle();
    if (PQstatus(c) != CONNECTION_OK || PQtransactionStatus(c) == PQTRANS_IDLE)
        return;
    try {
        FConn->Simple("ROLLBACK", "desfazer");
    } catch (...) {
        // Logged; a connection without an answer was dropped, which rolls back.
    }
}

std::int64_t TPgSession::Execute(const char* sql, const TSqlParams& params)
{
    Settle();
    TResult res(FConn->Run(sql, params, "execução"));
    // The count comes as text: "3" after an UPDATE of three rows, empty for a command that counts
    // none, which leaves 0.
    const char* count = PQcmdTuples(res.Get());
    std::int64_t changed = 0;
    std::from_chars(count, count + std::strlen(count), changed);
    return changed;
}

void TPgSession::Query(const char* sql, const TSqlParams& params, const TRowCallback& onRow)
{
    Settle();
    FConn->Stream(sql, params, "consulta", onRow);
}

void TPgSession::ExecuteScript(const char* sql)
{
    // A held BEGIN must reach the server before the status below can tell whether a transaction is
    // open.
    Settle();
    const std::string script = SchemaScript(sql);
    // Inside a transaction the script joins it, and the commit stays with the caller. Otherwise it
    // gets its own, under the writer lock, and is kept whole or not at all.
    if (PQtransactionStatus(FConn->Handle()) != PQTRANS_IDLE) {
        FConn->Simple(script.c_str(), "script");
        return;
    }
    BeginWrite();
    try {
        FConn->Simple(script.c_str(), "script");
    } catch (...) {
        Rollback();
        throw;
    }
    Commit();
}

const char* TPgSession::LockSql()
{
    // Static, so the returned pointer stays valid after the call.
    static const std::string sql = "SELECT pg_advisory_xact_lock(" + std::to_string(kWriterLock) + ")";
    return sql.c_str();
}

void TPgBatchSession::Query(const char* sql, const TSqlParams& params, const TRowCallback& onRow)
{
    // Attach must have set FSession before this or any other forwarding method is called.
    FSession->Query(sql, params, onRow);
}

void TPgBatchSession::ExecuteLater(const char* sql, TSqlParams params, std::function<void(std::int64_t)> onDone)
{
    FSession->ExecuteLater(sql, std::move(params), std::move(onDone));
}

void TPgBatchSession::QueryLater(const char* sql, TSqlParams params, TRowCallback onRow)
{
    FSession->QueryLater(sql, std::move(params), std::move(onRow));
}

void TPgBatchSession::ExecuteLast(const char* sql, TSqlParams params, std::function<void(std::int64_t)> onDone)
{
    FSession->ExecuteLast(sql, std::move(params), std::move(onDone));
}

[[noreturn]] void TPgBatchSession::Refuse()
{
    ThrowStorageFault(TStorageFault::Failure, "transação", QStringLiteral("gravação já está em uma transação"));
}

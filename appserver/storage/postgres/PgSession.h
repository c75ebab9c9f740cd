#pragma once
// A call's session on a pooled connection, and a batch's session as its units see it.
#include "appserver/ops/ServerMetrics.h"
#include "appserver/storage/Storage.h"
#include "appserver/storage/postgres/PgConnection.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TPgStorage;

class TPgSession final : public TStorageSession {
public:
    // counted: a call's session, seen in the sessions in use (the writer's own is not).
    TPgSession(TPgStorage& owner, std::unique_ptr<TPgConnection> conn, bool counted = true);
    ~TPgSession() override;

    // A call begins on this session: its operations end by the deadline.
    void StartCall(std::chrono::steady_clock::time_point deadline) { FConn->StartCall(deadline); }
    void Revive() { FConn->Revive(); }

    // One snapshot for every statement of the read, as SQLite's read transaction gives.
    void BeginRead() override { FConn->Simple("BEGIN ISOLATION LEVEL REPEATABLE READ", "início", true); }

    void BeginWrite() override;

    // A batch's transaction, opened with the statements that follow it: the first
    // exchange of a write carries its BEGIN. It takes no lock of its own: the
    // rows it writes are locked one by one, and the change feed orders what
    // committed by transaction (appserver/feed/FeedSql.h), so the writers of
    // every server commit at once.
    void BeginWriteHeld();

    // What is held and the COMMIT in one exchange when no held statement waits
    // for its answer to decide (a callback): then false when a statement failed
    // (the transaction is rolled back, nothing kept); a failure of the commit
    // itself is thrown. Otherwise the held statements are settled first and the
    // COMMIT sent after them.
    bool CommitHeld();

    void ExecuteLater(const char* sql, TSqlParams params, std::function<void(std::int64_t)> onDone) override;

    void QueryLater(const char* sql, TSqlParams params, TRowCallback onRow) override;

    void ExecuteLast(const char* sql, TSqlParams params, std::function<void(std::int64_t)> onDone) override;

    bool HoldsStatements() const override { return true; }
    bool CommitsConcurrently() const override { return true; }

    // The read's BEGIN, its statements and its COMMIT in one exchange.
    void BeginReadLater() override;
    void CommitReadLater() override;

    void Settle() override;

    // What is held goes unsent, its callbacks uncalled.
    void Discard() noexcept;

    void Commit() override;

    // A transaction is open, failed or not (a failed one can still roll back to a savepoint).
    bool InTransaction() const;

    void Rollback() noexcept override;

    std::int64_t Execute(const char* sql, const TSqlParams& params) override;

    void Query(const char* sql, const TSqlParams& params, const TRowCallback& onRow) override;

    void QueryMany(const char* sql, const TRowCallback& onRow) override { FConn->CopyRows(sql, "consulta", onRow); }

    void ExecuteScript(const char* sql) override;

private:
    static const char* LockSql();

    TPgStorage& FOwner;
    std::unique_ptr<TPgConnection> FConn;
    std::optional<TSessionInUse> FCounted;
    std::vector<TPgHeld> FHeld;
    std::unordered_map<std::string, std::size_t> FLast; // where each ExecuteLast statement is held
};

// A batch's session as its units see it: the transaction belongs to the writer,
// so a unit may neither open nor end one.
class TPgBatchSession final : public TStorageSession {
public:
    void Attach(TPgSession* session) { FSession = session; }
    void BeginRead() override { Refuse(); }
    void BeginWrite() override { Refuse(); }
    void Commit() override { Refuse(); }
    void Rollback() noexcept override {}
    std::int64_t Execute(const char* sql, const TSqlParams& params) override { return FSession->Execute(sql, params); }
    void Query(const char* sql, const TSqlParams& params, const TRowCallback& onRow) override;
    void ExecuteScript(const char* sql) override { FSession->ExecuteScript(sql); }
    void ExecuteLater(const char* sql, TSqlParams params, std::function<void(std::int64_t)> onDone) override;
    void QueryLater(const char* sql, TSqlParams params, TRowCallback onRow) override;
    void ExecuteLast(const char* sql, TSqlParams params, std::function<void(std::int64_t)> onDone) override;
    void Settle() override { FSession->Settle(); }
    bool HoldsStatements() const override { return true; }
    bool CommitsConcurrently() const override { return true; }

private:
    [[noreturn]] static void Refuse();
    TPgSession* FSession = nullptr;
};

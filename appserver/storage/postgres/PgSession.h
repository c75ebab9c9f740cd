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
    TPgSession(TPgStorage& owner, std::unique_ptr<TPgConnection> conn, bool counted = true)
        : FOwner(owner), FConn(std::move(conn))
    {
        if (counted)
            FCounted.emplace();
    }
    ~TPgSession() override;

    // A call begins on this session: its operations end by the deadline.
    void StartCall(std::chrono::steady_clock::time_point deadline) { FConn->StartCall(deadline); }
    void Revive() { FConn->Revive(); }

    // One snapshot for every statement of the read, as SQLite's read transaction gives.
    void BeginRead() override { FConn->Simple("BEGIN ISOLATION LEVEL REPEATABLE READ", "início", true); }

    void BeginWrite() override
    {
        Settle();
        FConn->Simple("BEGIN ISOLATION LEVEL READ COMMITTED", "início", true);
        try {
            FConn->Simple(LockSql(), "bloqueio");
        } catch (...) {
            Rollback();
            throw;
        }
    }

    // The same transaction, opened with the statements that follow it: the first
    // exchange of a write carries its BEGIN and the writers' lock.
    void BeginWriteHeld()
    {
        Settle();
        FHeld.push_back(TPgHeld{"BEGIN ISOLATION LEVEL READ COMMITTED", {}, false, false, {}, {}});
        FHeld.push_back(TPgHeld{LockSql(), {}, false, false, {}, {}});
    }

    void ExecuteLater(const char* sql, TSqlParams params, std::function<void(std::int64_t)> onDone) override
    {
        FHeld.push_back(TPgHeld{sql, std::move(params), true, false, std::move(onDone), {}});
    }

    void QueryLater(const char* sql, TSqlParams params, TRowCallback onRow) override
    {
        FHeld.push_back(TPgHeld{sql, std::move(params), true, false, {}, std::move(onRow)});
    }

    void ExecuteLast(const char* sql, TSqlParams params, std::function<void(std::int64_t)> onDone) override
    {
        const auto last = FLast.find(sql);
        if (last != FLast.end() && FHeld[last->second].Params == params)
            FHeld[last->second].Replaced = true;
        FLast[sql] = FHeld.size();
        FHeld.push_back(TPgHeld{sql, std::move(params), true, false, std::move(onDone), {}});
    }

    bool HoldsStatements() const override { return true; }

    void Settle() override
    {
        // A callback may hold more statements: they go in the next exchange.
        while (!FHeld.empty()) {
            std::vector<TPgHeld> held;
            held.swap(FHeld);
            FLast.clear();
            try {
                FConn->Pipeline(held);
            } catch (...) {
                Discard();
                throw;
            }
        }
    }

    // What is held goes unsent, its callbacks uncalled.
    void Discard() noexcept
    {
        FHeld.clear();
        FLast.clear();
    }

    void Commit() override
    {
        Settle();
        // A transaction that already failed would answer COMMIT with a silent rollback.
        if (PQtransactionStatus(FConn->Handle()) == PQTRANS_INERROR) {
            Rollback();
            ThrowStorageFault(TStorageFault::Failure, "confirmação", QStringLiteral("transação interrompida"));
        }
        // The saves' batches are counted by their writer (TPgWriter).
        FConn->Commit();
    }

    // A transaction is open, failed or not (a failed one can still roll back to a savepoint).
    bool InTransaction() const
    {
        const PGTransactionStatusType status = PQtransactionStatus(FConn->Handle());
        return PQstatus(FConn->Handle()) == CONNECTION_OK && (status == PQTRANS_INTRANS || status == PQTRANS_INERROR);
    }

    void Rollback() noexcept override
    {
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

    std::int64_t Execute(const char* sql, const TSqlParams& params) override
    {
        Settle();
        TResult res(FConn->Run(sql, params, "execução"));
        const char* count = PQcmdTuples(res.Get());
        std::int64_t changed = 0;
        std::from_chars(count, count + std::strlen(count), changed);
        return changed;
    }

    void Query(const char* sql, const TSqlParams& params, const TRowCallback& onRow) override
    {
        Settle();
        FConn->Stream(sql, params, "consulta", onRow);
    }

    void QueryMany(const char* sql, const TRowCallback& onRow) override { FConn->CopyRows(sql, "consulta", onRow); }

    void ExecuteScript(const char* sql) override
    {
        Settle();
        const std::string script = SchemaScript(sql);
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

private:
    static const char* LockSql()
    {
        static const std::string sql = "SELECT pg_advisory_xact_lock(" + std::to_string(kWriterLock) + ")";
        return sql.c_str();
    }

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
    void Query(const char* sql, const TSqlParams& params, const TRowCallback& onRow) override
    {
        FSession->Query(sql, params, onRow);
    }
    void ExecuteScript(const char* sql) override { FSession->ExecuteScript(sql); }
    void ExecuteLater(const char* sql, TSqlParams params, std::function<void(std::int64_t)> onDone) override
    {
        FSession->ExecuteLater(sql, std::move(params), std::move(onDone));
    }
    void QueryLater(const char* sql, TSqlParams params, TRowCallback onRow) override
    {
        FSession->QueryLater(sql, std::move(params), std::move(onRow));
    }
    void ExecuteLast(const char* sql, TSqlParams params, std::function<void(std::int64_t)> onDone) override
    {
        FSession->ExecuteLast(sql, std::move(params), std::move(onDone));
    }
    void Settle() override { FSession->Settle(); }
    bool HoldsStatements() const override { return true; }

private:
    [[noreturn]] static void Refuse()
    {
        ThrowStorageFault(TStorageFault::Failure, "transação", QStringLiteral("gravação já está em uma transação"));
    }
    TPgSession* FSession = nullptr;
};

#pragma once
// One PostgreSQL server connection: its statements, pipelines and waits.
#include "appserver/storage/Storage.h"
#include "appserver/storage/postgres/PgParamTexts.h"

#include <libpq-fe.h>

#include <chrono>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

// A statement held for the next pipeline, with what takes its answer.
struct TPgHeld {
    std::string Sql; // as the modules write it ("?"), prepared once per connection
    TSqlParams Params;
    bool Prepared = true;  // false: sent as it stands, without parameters (BEGIN, the lock)
    bool Replaced = false; // by the same statement held later (ExecuteLast): not sent
    std::function<void(std::int64_t)> OnDone;
    TRowCallback OnRow;
    bool Commit = false; // the transaction's COMMIT, sent with the statements (PipelineWithCommit)
};

// One server connection with its prepared statements; used by one thread at a time.
// Every statement is sent and its answer awaited without blocking, so that no
// wait outlasts its limit: a connection whose answer does not come in time is
// dropped (a transaction whose COMMIT was not sent then rolls back on the server)
// and opened again by the next call.
class TPgConnection {
public:
    // name: what pg_stat_activity shows it as (application_name), unless the URL says.
    explicit TPgConnection(const std::string& url, const char* name = "qvr-appserver") : FUrl(url), FName(name)
    {
        Open();
    }

    ~TPgConnection() { PQfinish(FConn); }
    TPgConnection(const TPgConnection&) = delete;
    TPgConnection& operator=(const TPgConnection&) = delete;

    // A call begins: all of its operations end by the deadline.
    void StartCall(std::chrono::steady_clock::time_point deadline) { FCallDeadline = deadline; }

    // A connection the database dropped (restart, idle cut) or that was dropped
    // here is opened again before use.
    void Revive();

    // retry: the statement is safe to send again on a new connection (a BEGIN, a
    // read outside a transaction), so a connection the database dropped while it
    // sat in the pool costs nothing.
    void Simple(const char* sql, const char* what, bool retry = false);

    // Once COMMIT is sent, an answer that never comes leaves the outcome unknown:
    // the database may commit it when it wakes up.
    void Commit();

    PGresult* Run(const char* sql, const TSqlParams& params, const char* what, bool retry = false);

    // A read that failed (failure is taken over): true when it is to be sent again,
    // once, on a connection opened anew, because the connection was lost before any
    // row was handed over; otherwise the failure is thrown.
    bool RetryOrFail(PGresult* failure, bool& retry, bool delivered, const char* what);

    // Runs a query and hands its rows to onRow as they arrive (libpq's single-row
    // mode): the caller's work on one row overlaps the database sending the next
    // ones, and the whole result is never held in memory at once. A failure after
    // some rows were handed over still throws; the caller keeps nothing of them.
    void Stream(const char* sql, const TSqlParams& params, const char* what, const TRowCallback& onRow);

    // Every statement held, sent in one exchange (libpq's pipeline mode) and their
    // answers handed on in order. The first failure, the database's or a
    // callback's, is thrown once every answer is in; the callbacks after it are
    // not called. A connection found lost is dropped, to be opened again by the
    // next call (the batch writer applies its batch again on it).
    void Pipeline(const std::vector<TPgHeld>& held) { Exchange(held, false); }

    // The same for a transaction's BEGIN, statements without callbacks and its
    // COMMIT, in one exchange. StatementFailed: a statement failed, or the
    // connection was found lost before the database began the transaction;
    // nothing was kept (the transaction is to be rolled back). A refused commit
    // throws; a connection lost or silent once the transaction began throws as
    // of unknown outcome.
    enum class TCommitOutcome { Committed, StatementFailed };
    TCommitOutcome PipelineWithCommit(const std::vector<TPgHeld>& held);

    // A long read without parameters as COPY ... TO STDOUT: every row comes as one
    // line of text, without the result that libpq builds around each row in
    // single-row mode (most of the cost of a list of many short rows). The rows
    // and texts are those of Stream().
    void CopyRows(const char* sql, const char* what, const TRowCallback& onRow);

    PGconn* Handle() const { return FConn; }

private:
    TCommitOutcome Exchange(const std::vector<TPgHeld>& held, bool withCommit);

    std::exception_ptr Failure(const PGresult* res, const char* what);

    // Closed here: the next call opens it again (Revive).
    void Drop() noexcept;

    void Open();

    void Setup();

    bool Lost() const { return PQstatus(FConn) == CONNECTION_BAD; }

    // A connection that failed before its time-out was refused (no server there,
    // a name that does not resolve, a login refused): told apart from a database
    // that did not answer.
    static TStorageFault ConnectFault(std::chrono::steady_clock::time_point start);

    // Text values of no declared type: the server reads each as its column's type.
    int SendPrepared(const std::string& name, const TParamTexts& params);

    // Waits until a result can be taken without blocking. Nothing by the deadline
    // drops the connection and throws.
    void WaitForInput(std::chrono::steady_clock::time_point deadline, const char* what);

    // Waits for the socket and reads what came; false when the connection broke.
    // Nothing by the deadline drops the connection and throws.
    bool ReadSocket(std::chrono::steady_clock::time_point deadline, const char* what);

    // The next line of a COPY's output (freed with PQfreemem); null at its end.
    char* NextLine(std::chrono::steady_clock::time_point deadline, const char* what, int& size);

    // The next result of what was sent, null once there is none.
    PGresult* NextResult(std::chrono::steady_clock::time_point deadline, const char* what);

    // The rest of a result its caller gave up on is read and dropped, so that the
    // connection can run the next statement (the rollback); what does not come by
    // the deadline drops the connection.
    void Discard(std::chrono::steady_clock::time_point deadline, bool copying = false) noexcept;

    // The answer to what was just sent (sent: what the send returned), as PQexec
    // gives it: the last result, or a failed one. No answer by the operation's
    // limit (or the call's, if sooner) drops the connection and throws.
    PGresult* Await(int sent, const char* what);

    const std::string& Prepared(const char* sql, bool retry);

    std::string FUrl;
    const char* FName;
    PGconn* FConn = nullptr;
    std::chrono::steady_clock::time_point FCallDeadline = std::chrono::steady_clock::time_point::max();
    std::unordered_map<std::string, std::string> FStatements;
    long long FNamed = 0; // names are never given twice on one connection
};

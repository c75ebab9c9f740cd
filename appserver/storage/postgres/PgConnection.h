#pragma once
// One PostgreSQL server connection: its statements, pipelines and waits.
#include "appserver/storage/Storage.h"
#include "appserver/storage/postgres/PgCopyRow.h"
#include "appserver/storage/postgres/PgFaults.h"
#include "appserver/storage/postgres/PgLimits.h"
#include "appserver/storage/postgres/PgParamTexts.h"
#include "appserver/storage/postgres/PgResult.h"
#include "appserver/storage/postgres/PgSql.h"
#include "appserver/storage/postgres/PostgresStorage.h"

#include <libpq-fe.h>

#include <poll.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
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
};

// One server connection with its prepared statements; used by one thread at a time.
// Every statement is sent and its answer awaited without blocking, so that no
// wait outlasts its limit: a connection whose answer does not come in time is
// dropped (a transaction whose COMMIT was not sent then rolls back on the server)
// and opened again by the next call.
class TPgConnection {
public:
    explicit TPgConnection(const std::string& url) : FUrl(url) { Open(); }

    ~TPgConnection() { PQfinish(FConn); }
    TPgConnection(const TPgConnection&) = delete;
    TPgConnection& operator=(const TPgConnection&) = delete;

    // A call begins: all of its operations end by the deadline.
    void StartCall(std::chrono::steady_clock::time_point deadline) { FCallDeadline = deadline; }

    // A connection the database dropped (restart, idle cut) or that was dropped
    // here is opened again before use.
    void Revive()
    {
        if (PQstatus(FConn) == CONNECTION_OK)
            return;
        FStatements.clear();
        if (!FConn) {
            Open();
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        PQreset(FConn);
        if (PQstatus(FConn) != CONNECTION_OK)
            ThrowStorageFault(ConnectFault(start), "conexão", ErrorText(nullptr, FConn), 0, ErrorText(nullptr, FConn));
        Setup();
    }

    // retry: the statement is safe to send again on a new connection (a BEGIN, a
    // read outside a transaction), so a connection the database dropped while it
    // sat in the pool costs nothing.
    void Simple(const char* sql, const char* what, bool retry = false)
    {
        TResult res(Await(PQsendQuery(FConn, sql), what));
        const ExecStatusType st = PQresultStatus(res.Get());
        if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK)
            return;
        if (retry && Lost()) {
            Revive();
            Simple(sql, what, false);
            return;
        }
        Fail(res.Get(), FConn, what);
    }

    // Once COMMIT is sent, an answer that never comes leaves the outcome unknown:
    // the database may commit it when it wakes up.
    void Commit()
    {
        if (PQstatus(FConn) != CONNECTION_OK)
            ThrowStorageFault(TStorageFault::NoAnswer, "confirmação",
                              QStringLiteral("conexão perdida antes do COMMIT"));
        PGresult* answer = nullptr;
        try {
            answer = Await(PQsendQuery(FConn, "COMMIT"), "confirmação");
        } catch (const TStorageError& e) {
            ThrowStorageFault(TStorageFault::OutcomeUnknown, "confirmação", e.Detail());
        }
        TResult res(answer);
        if (PQresultStatus(res.Get()) == PGRES_COMMAND_OK)
            return;
        if (Lost())
            ThrowStorageFault(TStorageFault::OutcomeUnknown, "confirmação", ErrorText(res.Get(), FConn));
        Fail(res.Get(), FConn, "confirmação");
    }

    PGresult* Run(const char* sql, const TSqlParams& params, const char* what, bool retry = false)
    {
        if (retry && PQtransactionStatus(FConn) != PQTRANS_IDLE)
            retry = false;
        const std::string& name = Prepared(sql, retry);
        const TParamTexts bound(params);
        PGresult* res = Await(SendPrepared(name, bound), what);
        const ExecStatusType st = PQresultStatus(res);
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
            TResult owned(res);
            if (retry && Lost()) {
                Revive();
                return Run(sql, params, what, false);
            }
            Fail(res, FConn, what);
        }
        return res;
    }

    // A read that failed (failure is taken over): true when it is to be sent again,
    // once, on a connection opened anew, because the connection was lost before any
    // row was handed over; otherwise the failure is thrown.
    bool RetryOrFail(PGresult* failure, bool& retry, bool delivered, const char* what)
    {
        const TResult owned(failure);
        if (retry && !delivered && Lost()) {
            Revive();
            retry = false;
            return true;
        }
        Fail(failure, FConn, what);
    }

    // Runs a query and hands its rows to onRow as they arrive (libpq's single-row
    // mode): the caller's work on one row overlaps the database sending the next
    // ones, and the whole result is never held in memory at once. A failure after
    // some rows were handed over still throws; the caller keeps nothing of them.
    void Stream(const char* sql, const TSqlParams& params, const char* what, const TRowCallback& onRow)
    {
        bool retry = PQtransactionStatus(FConn) == PQTRANS_IDLE;
        for (;;) {
            const std::string& name = Prepared(sql, retry);
            const TParamTexts bound(params);
            if (!SendPrepared(name, bound)) {
                if (RetryOrFail(PQmakeEmptyPGresult(FConn, PGRES_FATAL_ERROR), retry, false, what))
                    continue;
            }
            PQsetSingleRowMode(FConn);
            const auto deadline = std::min(std::chrono::steady_clock::now() + kOperationWait, FCallDeadline);
            PGresult* failure = nullptr;
            bool delivered = false;
            try {
                while (PGresult* next = NextResult(deadline, what)) {
                    TResult res(next);
                    const ExecStatusType st = PQresultStatus(next);
                    if (st == PGRES_SINGLE_TUPLE) {
                        delivered = true;
                        if (!failure) {
                            const TPgRow row(next);
                            onRow(row);
                        }
                    } else if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK && !failure) {
                        failure = res.Take(); // its text and state, for Fail()
                    }
                    if (Lost())
                        break;
                }
            } catch (...) {
                PQclear(failure);
                Discard(deadline);
                throw;
            }
            if (!failure)
                return;
            if (RetryOrFail(failure, retry, delivered, what))
                continue;
        }
    }

    // Every statement held, sent in one exchange (libpq's pipeline mode) and their
    // answers handed on in order. The first failure, the database's or a
    // callback's, is thrown once every answer is in; the callbacks after it are
    // not called. A connection found lost is dropped, to be opened again by the
    // next call (the batch writer applies its batch again on it).
    void Pipeline(const std::vector<TPgHeld>& held)
    {
        if (held.empty())
            return;
        if (!PQenterPipelineMode(FConn))
            Fail(nullptr, FConn, "envio");
        struct TSent {
            const TPgHeld* Held; // null: the statement's preparation
            std::string Sql;     // what a failed preparation leaves unprepared
        };
        std::vector<TSent> sent;
        sent.reserve(held.size() + 4);
        bool sending = true;
        for (const TPgHeld& h : held) {
            if (h.Replaced)
                continue;
            if (!h.Prepared) {
                sending = PQsendQueryParams(FConn, h.Sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) != 0;
            } else {
                auto it = FStatements.find(h.Sql);
                if (it == FStatements.end()) {
                    it = FStatements.emplace(h.Sql, "qvr" + std::to_string(++FNamed)).first;
                    sending = PQsendPrepare(FConn, it->second.c_str(), NumberedPlaceholders(h.Sql.c_str()).c_str(), 0,
                                            nullptr) != 0;
                    sent.push_back({nullptr, h.Sql});
                    if (!sending)
                        break;
                }
                sending = SendPrepared(it->second, TParamTexts(h.Params)) != 0;
            }
            if (!sending)
                break;
            sent.push_back({&h, {}});
        }
        if (!sending || !PQpipelineSync(FConn)) {
            const QString detail = ErrorText(nullptr, FConn);
            Drop();
            ThrowStorageFault(TStorageFault::NoAnswer, "envio", detail);
        }

        const auto deadline = std::min(std::chrono::steady_clock::now() + kOperationWait, FCallDeadline);
        std::exception_ptr error;
        for (const TSent& s : sent) {
            TResult res(NextResult(deadline, "envio"));
            if (!res.Get() || Lost()) {
                const QString detail = ErrorText(res.Get(), FConn);
                Drop();
                ThrowStorageFault(TStorageFault::NoAnswer, "envio", detail);
            }
            // Each statement's answer ends with an empty one.
            if (PGresult* end = NextResult(deadline, "envio"))
                PQclear(end);
            const ExecStatusType st = PQresultStatus(res.Get());
            const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
            if (!s.Held) {
                if (!ok)
                    FStatements.erase(s.Sql);
                if (st == PGRES_FATAL_ERROR && !error)
                    error = Failure(res.Get(), "preparo");
                continue;
            }
            if (!ok) {
                // An aborted statement only follows the failure that said why.
                if (st != PGRES_PIPELINE_ABORTED && !error)
                    error = Failure(res.Get(), s.Held->OnRow ? "consulta" : "execução");
                continue;
            }
            if (error)
                continue;
            try {
                if (s.Held->OnRow) {
                    const int rows = PQntuples(res.Get());
                    for (int r = 0; r < rows; ++r)
                        s.Held->OnRow(TPgRow(res.Get(), r));
                } else if (s.Held->OnDone) {
                    const char* count = PQcmdTuples(res.Get());
                    std::int64_t changed = 0;
                    std::from_chars(count, count + std::strlen(count), changed);
                    s.Held->OnDone(changed);
                }
            } catch (...) {
                error = std::current_exception();
            }
        }
        TResult sync(NextResult(deadline, "envio"));
        if (PQresultStatus(sync.Get()) != PGRES_PIPELINE_SYNC || !PQexitPipelineMode(FConn)) {
            const QString detail = ErrorText(sync.Get(), FConn);
            Drop();
            ThrowStorageFault(TStorageFault::NoAnswer, "envio", detail);
        }
        if (error)
            std::rethrow_exception(error);
    }

    // A long read without parameters as COPY ... TO STDOUT: every row comes as one
    // line of text, without the result that libpq builds around each row in
    // single-row mode (most of the cost of a list of many short rows). The rows
    // and texts are those of Stream().
    void CopyRows(const char* sql, const char* what, const TRowCallback& onRow)
    {
        const std::string copy = "COPY (" + std::string(sql) + ") TO STDOUT";
        bool retry = PQtransactionStatus(FConn) == PQTRANS_IDLE;
        for (;;) {
            if (!PQsendQuery(FConn, copy.c_str())) {
                if (RetryOrFail(PQmakeEmptyPGresult(FConn, PGRES_FATAL_ERROR), retry, false, what))
                    continue;
            }
            const auto deadline = std::min(std::chrono::steady_clock::now() + kOperationWait, FCallDeadline);
            PGresult* failure = nullptr;
            bool delivered = false;
            bool copying = false;
            try {
                TResult start(NextResult(deadline, what));
                if (PQresultStatus(start.Get()) == PGRES_COPY_OUT) {
                    copying = true;
                    TCopyRow row(PQnfields(start.Get()));
                    int size = 0;
                    while (char* line = NextLine(deadline, what, size)) {
                        const std::unique_ptr<char, decltype(&PQfreemem)> owned(line, &PQfreemem);
                        delivered = true;
                        row.Read(line, static_cast<std::size_t>(size));
                        onRow(row);
                    }
                    copying = false;
                } else if (start.Get()) {
                    failure = start.Take();
                }
                while (!Lost()) {
                    PGresult* next = NextResult(deadline, what);
                    if (!next)
                        break;
                    const ExecStatusType st = PQresultStatus(next);
                    if (st == PGRES_COPY_OUT) {
                        // A copy whose end never came: the connection cannot go on.
                        PQclear(next);
                        Drop();
                        ThrowStorageFault(TStorageFault::NoAnswer, what, QStringLiteral("cópia interrompida"));
                    }
                    if (st != PGRES_COMMAND_OK && !failure)
                        failure = next;
                    else
                        PQclear(next);
                }
            } catch (...) {
                PQclear(failure);
                Discard(deadline, copying);
                throw;
            }
            if (!failure)
                return;
            if (RetryOrFail(failure, retry, delivered, what))
                continue;
        }
    }

    PGconn* Handle() const { return FConn; }

private:
    std::exception_ptr Failure(const PGresult* res, const char* what)
    {
        try {
            Fail(res, FConn, what);
        } catch (...) {
            return std::current_exception();
        }
    }

    // Closed here: the next call opens it again (Revive).
    void Drop() noexcept
    {
        PQfinish(FConn);
        FConn = nullptr;
        FStatements.clear();
    }

    void Open()
    {
        // Later keywords win: the URL may set the time-outs and the name, never the
        // encoding. Unacknowledged data and a silent peer are given up after a few
        // seconds instead of the system's quarter of an hour.
        const char* keys[] = {
            "connect_timeout",  "tcp_user_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
            "keepalives_count", "application_name", "dbname",     "client_encoding", nullptr};
        const char* values[] = {kConnectTimeout.c_str(), "5000",       "1",    "5",    "2", "2",
                                "qvr-appserver",         FUrl.c_str(), "UTF8", nullptr};
        const auto start = std::chrono::steady_clock::now();
        FConn = PQconnectdbParams(keys, values, 1);
        if (!FConn || PQstatus(FConn) != CONNECTION_OK) {
            const QString detail = FConn ? QString::fromUtf8(PQerrorMessage(FConn)).simplified()
                                         : QStringLiteral("sem memória");
            PQfinish(FConn);
            FConn = nullptr;
            ThrowStorageFault(ConnectFault(start), "conexão",
                              QStringLiteral("Não foi possível conectar ao banco de dados %1: %2")
                                  .arg(RedactedPostgresUrl(QString::fromStdString(FUrl)), detail),
                              0, detail);
        }
        Setup();
    }

    void Setup()
    {
        // The server's stderr is its access log: notices ("already exists,
        // skipping" at every start) do not belong there.
        PQsetNoticeProcessor(
            FConn, [](void*, const char*) {}, nullptr);
        Simple(kSessionLimits.c_str(), "configuração");
    }

    bool Lost() const { return PQstatus(FConn) == CONNECTION_BAD; }

    // A connection that failed before its time-out was refused (no server there,
    // a name that does not resolve, a login refused): told apart from a database
    // that did not answer.
    static TStorageFault ConnectFault(std::chrono::steady_clock::time_point start)
    {
        constexpr std::chrono::milliseconds refusedWithin{ServerLimits::kPgConnectTimeoutSec * 1000 - 500};
        return std::chrono::steady_clock::now() - start < refusedWithin ? TStorageFault::NoConnection
                                                                        : TStorageFault::NoAnswer;
    }

    // Text values of no declared type: the server reads each as its column's type.
    int SendPrepared(const std::string& name, const TParamTexts& params)
    {
        return PQsendQueryPrepared(FConn, name.c_str(), params.Count(), params.Values(), nullptr, nullptr, 0);
    }

    // Waits until a result can be taken without blocking. Nothing by the deadline
    // drops the connection and throws.
    void WaitForInput(std::chrono::steady_clock::time_point deadline, const char* what)
    {
        while (PQisBusy(FConn))
            if (!ReadSocket(deadline, what))
                break; // a broken connection leaves PQisBusy false with a failed result to read
    }

    // Waits for the socket and reads what came; false when the connection broke.
    // Nothing by the deadline drops the connection and throws.
    bool ReadSocket(std::chrono::steady_clock::time_point deadline, const char* what)
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            Drop();
            ThrowStorageFault(TStorageFault::NoAnswer, what,
                              QStringLiteral("sem resposta do banco de dados no tempo limite; conexão descartada"));
        }
        pollfd wait{PQsocket(FConn), POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        return ready <= 0 || PQconsumeInput(FConn) != 0;
    }

    // The next line of a COPY's output (freed with PQfreemem); null at its end.
    char* NextLine(std::chrono::steady_clock::time_point deadline, const char* what, int& size)
    {
        for (;;) {
            char* line = nullptr;
            size = PQgetCopyData(FConn, &line, 1);
            if (size > 0)
                return line;
            if (size < 0 || !ReadSocket(deadline, what))
                return nullptr; // the end, or a failure the results tell
        }
    }

    // The next result of what was sent, null once there is none.
    PGresult* NextResult(std::chrono::steady_clock::time_point deadline, const char* what)
    {
        WaitForInput(deadline, what);
        return PQgetResult(FConn);
    }

    // The rest of a result its caller gave up on is read and dropped, so that the
    // connection can run the next statement (the rollback); what does not come by
    // the deadline drops the connection.
    void Discard(std::chrono::steady_clock::time_point deadline, bool copying = false) noexcept
    {
        try {
            int size = 0;
            while (copying && FConn && !Lost())
                if (char* line = NextLine(deadline, "consulta", size))
                    PQfreemem(line);
                else
                    copying = false;
            while (FConn && !Lost()) {
                PGresult* next = NextResult(deadline, "consulta");
                if (!next)
                    break;
                PQclear(next);
            }
        } catch (...) {
            // The connection was dropped; the next call opens it again.
        }
    }

    // The answer to what was just sent (sent: what the send returned), as PQexec
    // gives it: the last result, or a failed one. No answer by the operation's
    // limit (or the call's, if sooner) drops the connection and throws.
    PGresult* Await(int sent, const char* what)
    {
        if (!sent)
            return PQmakeEmptyPGresult(FConn, PGRES_FATAL_ERROR); // the reason is in PQerrorMessage
        const auto deadline = std::min(std::chrono::steady_clock::now() + kOperationWait, FCallDeadline);
        PGresult* last = nullptr;
        for (;;) {
            try {
                WaitForInput(deadline, what);
            } catch (...) {
                PQclear(last);
                throw;
            }
            PGresult* next = PQgetResult(FConn);
            if (!next)
                return last ? last : PQmakeEmptyPGresult(FConn, PGRES_FATAL_ERROR);
            PQclear(last);
            last = next;
            if (PQstatus(FConn) == CONNECTION_BAD)
                return last;
        }
    }

    const std::string& Prepared(const char* sql, bool retry)
    {
        auto it = FStatements.find(sql);
        if (it != FStatements.end())
            return it->second;
        const std::string name = "qvr" + std::to_string(++FNamed);
        const std::string text = NumberedPlaceholders(sql);
        TResult res(Await(PQsendPrepare(FConn, name.c_str(), text.c_str(), 0, nullptr), "preparo"));
        if (PQresultStatus(res.Get()) != PGRES_COMMAND_OK) {
            if (retry && Lost()) {
                Revive();
                return Prepared(sql, false);
            }
            Fail(res.Get(), FConn, "preparo");
        }
        return FStatements.emplace(sql, name).first->second;
    }

    std::string FUrl;
    PGconn* FConn = nullptr;
    std::chrono::steady_clock::time_point FCallDeadline = std::chrono::steady_clock::time_point::max();
    std::unordered_map<std::string, std::string> FStatements;
    long long FNamed = 0; // names are never given twice on one connection
};

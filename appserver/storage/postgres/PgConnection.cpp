// One PostgreSQL server connection: its statements, pipelines and waits.
#include "appserver/storage/postgres/PgConnection.h"
#include "appserver/storage/postgres/PgCopyRow.h"
#include "appserver/storage/postgres/PgFaults.h"
#include "appserver/storage/postgres/PgLimits.h"
#include "appserver/storage/postgres/PgResult.h"
#include "appserver/storage/postgres/PgSql.h"
#include "appserver/storage/postgres/PostgresStorage.h"
#include <algorithm>
#include <charconv>
#include <cstring>
#include <poll.h>

// PQstatus of a null connection is CONNECTION_BAD, so this covers both a connection broken in
// place, which is reset, and one closed by Drop(), which is opened from the URL.
void TPgConnection::Revive()
{
    if (PQstatus(FConn) == CONNECTION_OK)
        return;
    // Prepared statements live in the server's session: names kept from the old one would mean
    // nothing to the new.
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

void TPgConnection::Simple(const char* sql, const char* what, bool retry)
{
    TResult res(Await(PQsendQuery(FConn, sql), what));
    const ExecStatusType st = PQresultStatus(res.Get());
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK)
        return;
    // The second try passes retry as false, so a call sends its statement again once at most.
    if (retry && Lost()) {
        Revive();
        Simple(sql, what, false);
        return;
    }
    Fail(res.Get(), FConn, what);
}

// The fault tells the caller whether the transaction may have been kept: NoAnswer when the
// connection was gone before the COMMIT was sent, OutcomeUnknown when it was lost or fell silent
// from the send on.
void TPgConnection::Commit()
{
    if (PQstatus(FConn) != CONNECTION_OK)
        ThrowStorageFault(TStorageFault::NoAnswer, "confirmação", QStringLiteral("conexão perdida antes do COMMIT"));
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

// The result passes to the caller, who must clear it; a failed one is freed here by TResult, also
// when Fail() throws.
PGresult* TPgConnection::Run(const char* sql, const TSqlParams& params, const char* what, bool retry)
{
    // Inside a transaction the earlier statements would be lost with the old connection, and this
    // one alone would run outside them on the new.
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

// Fail() throws, so the function comes back with true or not at all. TResult holds the failure
// from the start, which frees it on both ways out.
bool TPgConnection::RetryOrFail(PGresult* failure, bool& retry, bool delivered, const char* what)
{
    const TResult owned(failure);
    if (retry && !delivered && Lost()) {
        Revive();
        retry = false;
        return true;
    }
    Fail(failure, FConn, what);
}

void TPgConnection::Stream(const char* sql, const TSqlParams& params, const char* what, const TRowCallback& onRow)
{
    bool retry = PQtransactionStatus(FConn) == PQTRANS_IDLE;
    for (;;) {
        // Looked up again in each round, because Revive() empties FStatements and a reference
        // taken before it would dangle.
        const std::string& name = Prepared(sql, retry);
        const TParamTexts bound(params);
        // A failed send leaves no result to read, so a failed one is made to pass through the same
        // retry rule.
        if (!SendPrepared(name, bound)) {
            if (RetryOrFail(PQmakeEmptyPGresult(FConn, PGRES_FATAL_ERROR), retry, false, what))
                continue;
        }
        // libpq accepts this only after the send and before the first PQgetResult.
        PQsetSingleRowMode(FConn);
        // FCallDeadline is time_point::max() until StartCall() sets it; the minimum then comes
        // down to kOperationWait.
        const auto deadline = std::min(std::chrono::steady_clock::now() + kOperationWait, FCallDeadline);
        PGresult* failure = nullptr;
        bool delivered = false;
        try {
            // Reading goes on after a failure, without calling onRow, because libpq takes no new
            // statement until PQgetResult has given null.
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
            // When onRow threw, rows are still unread on the connection; when the wait threw,
            // FConn is already null and Discard() has nothing to do.
            Discard(deadline);
            throw;
        }
        if (!failure)
            return;
        if (RetryOrFail(failure, retry, delivered, what))
            continue;
    }
}

// Exchange() reports a connection found lost before the transaction began as StatementFailed, so a
// NoAnswer that gets here may hide a kept commit. Other faults pass unchanged.
TPgConnection::TCommitOutcome TPgConnection::PipelineWithCommit(const std::vector<TPgHeld>& held)
{
    try {
        return Exchange(held, true);
    } catch (const TStorageError& e) {
        // Lost after the database began the transaction, or no answer in time
        // (it may still run it all when it wakes): the commit may have been kept.
        if (e.Fault() == TStorageFault::NoAnswer)
            ThrowStorageFault(TStorageFault::OutcomeUnknown, "confirmação", e.Detail());
        throw;
    }
}

// Works in two passes: statements are queued while sent notes the answers to expect, then a sync
// closes the queue and the answers are read in that same order. A statement new to this connection
// has its preparation queued ahead of it, so a BEGIN and one new statement make three entries:
// BEGIN, preparation, statement.
TPgConnection::TCommitOutcome TPgConnection::Exchange(const std::vector<TPgHeld>& held, bool withCommit)
{
    if (held.empty())
        return TCommitOutcome::Committed;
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
            // The BEGIN's answer is asked for at once: whether it came tells a
            // connection that was already gone from a transaction that may
            // have committed.
            if (sending && withCommit && &h == &held.front())
                sending = PQsendFlushRequest(FConn) != 0;
        } else {
            auto it = FStatements.find(h.Sql);
            if (it == FStatements.end()) {
                // The name is entered before the server has answered, so that the same text held
                // again further on reuses it instead of being prepared twice. A preparation that
                // fails is taken out again when its answer is read.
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
    // Whether the COMMIT was handed to the connection (part of it may be on its
    // way even when a later send failed), and whether the database answered
    // the first statement.
    const bool commitQueued = !sent.empty() && sent.back().Held && sent.back().Held->Commit;
    // A transaction begun in an earlier exchange may commit whatever comes back.
    bool begun = held.front().Prepared || held.front().Sql.rfind("BEGIN", 0) != 0;
    // The error text is copied before Drop() frees the connection. With withCommit and a BEGIN
    // first, a loss before any good answer returns StatementFailed; a loss after the BEGIN was
    // answered throws.
    const auto lost = [&](const PGresult* res) {
        const QString detail = ErrorText(res, FConn);
        Drop();
        if (withCommit && !begun)
            return TCommitOutcome::StatementFailed;
        ThrowStorageFault(TStorageFault::NoAnswer, "envio", detail);
    };
    if (!sending || !PQpipelineSync(FConn)) {
        begun = commitQueued; // nothing read: a COMMIT sent may have reached it
        return lost(nullptr);
    }

    const auto deadline = std::min(std::chrono::steady_clock::now() + kOperationWait, FCallDeadline);
    std::exception_ptr error;
    bool committed = false;
    for (const TSent& s : sent) {
        TResult res(NextResult(deadline, "envio"));
        if (!res.Get() || Lost())
            return lost(res.Get());
        // Each statement's answer ends with an empty one.
        if (PGresult* end = NextResult(deadline, "envio"))
            PQclear(end);
        const ExecStatusType st = PQresultStatus(res.Get());
        const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
        // When a BEGIN comes first, its good answer is what proves that the transaction started on
        // the server.
        begun = begun || ok;
        if (!s.Held) {
            // Refused, or skipped after an earlier error, the name does not exist on the server;
            // without this the next use would send an unknown name.
            if (!ok)
                FStatements.erase(s.Sql);
            if (st == PGRES_FATAL_ERROR && !error)
                error = Failure(res.Get(), "preparo");
            continue;
        }
        if (s.Held->Commit) {
            // After a failed statement the server skips what follows up to the sync, the COMMIT
            // included, so ok is false and the transaction is left for the caller to roll back.
            committed = ok;
            continue;
        }
        if (!ok) {
            // An aborted statement only follows the failure that said why.
            if (st != PGRES_PIPELINE_ABORTED && !error)
                error = Failure(res.Get(), s.Held->OnRow ? "consulta" : "execução");
            continue;
        }
        // Later answers are still read, though not handed on, so that the sync is reached and
        // pipeline mode can be left.
        if (error)
            continue;
        try {
            if (s.Held->OnRow) {
                const int rows = PQntuples(res.Get());
                for (int r = 0; r < rows; ++r)
                    s.Held->OnRow(TPgRow(res.Get(), r));
            } else if (s.Held->OnDone) {
                // The count comes as text: "3" gives 3, and the empty text of a command that
                // counts no rows leaves changed at 0.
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
        // Past the COMMIT's answer: kept. Before it, the end of the exchange is
        // what was lost, and with it what the commit did.
        if (committed) {
            // Pipeline mode could not be left in order, so the connection is given up while the
            // result stands.
            Drop();
            return TCommitOutcome::Committed;
        }
        return lost(sync.Get());
    }
    if (!withCommit) {
        if (error)
            std::rethrow_exception(error);
        // Without a COMMIT in the exchange this value means just that the statements went through.
        return TCommitOutcome::Committed;
    }
    if (committed)
        return TCommitOutcome::Committed;
    if (error)
        return TCommitOutcome::StatementFailed;
    // Every statement went through and the commit was refused (a deferred check,
    // a serialisation failure): nothing was kept.
    ThrowStorageFault(TStorageFault::Failure, "confirmação", QStringLiteral("confirmação recusada"));
}

// Reads in two stages: the copy's lines through NextLine(), then the results that close it;
// copying tells Discard() which stage was cut short. The query is put in parentheses, so sql must
// not end in a semicolon.
void TPgConnection::CopyRows(const char* sql, const char* what, const TRowCallback& onRow)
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
                    // The line is freed once onRow returns, or if it throws, and the same row
                    // object then reads the next one, so onRow must copy what it wants to keep.
                    const std::unique_ptr<char, decltype(&PQfreemem)> owned(line, &PQfreemem);
                    delivered = true;
                    row.Read(line, static_cast<std::size_t>(size));
                    onRow(row);
                }
                copying = false;
            } else if (start.Get()) {
                // The copy did not start; Take() hands the result over so that it outlives start.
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

// Keeps what Fail() throws as a value, so that Exchange() can read the remaining answers before
// the error is rethrown.
std::exception_ptr TPgConnection::Failure(const PGresult* res, const char* what)
{
    try {
        Fail(res, FConn, what);
    } catch (...) {
        return std::current_exception();
    }
}

// The null makes Lost() true, sends Revive() to Open(), and keeps the destructor from freeing the
// connection twice, as PQfinish accepts null.
void TPgConnection::Drop() noexcept
{
    PQfinish(FConn);
    FConn = nullptr;
    FStatements.clear();
}

void TPgConnection::Open()
{
    // Later keywords win: the URL may set the time-outs and the name, never the
    // encoding. Unacknowledged data and a silent peer are given up after a few
    // seconds instead of the system's quarter of an hour.
    const char* keys[] = {
        "connect_timeout",  "tcp_user_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
        "keepalives_count", "application_name", "dbname",     "client_encoding", nullptr};
    // tcp_user_timeout is in milliseconds, the keepalive times in seconds: after 5 idle seconds
    // probes go out 2 seconds apart, and two unanswered give the peer up, about 9 seconds in all.
    const char* values[] = {kConnectTimeout.c_str(), "5000", "1", "5", "2", "2", FName, FUrl.c_str(), "UTF8", nullptr};
    const auto start = std::chrono::steady_clock::now();
    // The 1 has dbname expanded as a connection URL; otherwise it would be taken for a plain
    // database name.
    FConn = PQconnectdbParams(keys, values, 1);
    if (!FConn || PQstatus(FConn) != CONNECTION_OK) {
        const QString detail = FConn ? QString::fromUtf8(PQerrorMessage(FConn)).simplified()
                                     : QStringLiteral("sem memória");
        PQfinish(FConn);
        // PQfinish has freed libpq's message, hence the copy in detail; the null lets a later
        // Revive() open from scratch.
        FConn = nullptr;
        ThrowStorageFault(ConnectFault(start), "conexão",
                          QStringLiteral("Não foi possível conectar ao banco de dados %1: %2")
                              .arg(RedactedPostgresUrl(QString::fromStdString(FUrl)), detail),
                          0, detail);
    }
    Setup();
}

// Needed by each new session, after Open() and after a reset. Simple() runs without retry here, so
// a connection lost during the set-up fails instead of going back into Revive().
void TPgConnection::Setup()
{
    // The server's stderr is its access log: notices ("already exists,
    // skipping" at every start) do not belong there.
    PQsetNoticeProcessor(
        FConn, [](void*, const char*) {}, nullptr);
    Simple(kSessionLimits.c_str(), "configuração");
}

TStorageFault TPgConnection::ConnectFault(std::chrono::steady_clock::time_point start)
{
    // Half a second under the time-out: were that 5 seconds, the limit would be 4500 ms, a failure
    // after 20 ms would be NoConnection and one after 4900 ms NoAnswer.
    constexpr std::chrono::milliseconds refusedWithin{ServerLimits::kPgConnectTimeoutSec * 1000 - 500};
    return std::chrono::steady_clock::now() - start < refusedWithin ? TStorageFault::NoConnection
                                                                    : TStorageFault::NoAnswer;
}

// Null lengths and formats mean zero-ended text, and the last 0 asks for text back. libpq copies
// the values while sending, so params may be a temporary, as in Exchange().
int TPgConnection::SendPrepared(const std::string& name, const TParamTexts& params)
{
    return PQsendQueryPrepared(FConn, name.c_str(), params.Count(), params.Values(), nullptr, nullptr, 0);
}

void TPgConnection::WaitForInput(std::chrono::steady_clock::time_point deadline, const char* what)
{
    while (PQisBusy(FConn))
        if (!ReadSocket(deadline, what))
            break; // a broken connection leaves PQisBusy false with a failed result to read
}

bool TPgConnection::ReadSocket(std::chrono::steady_clock::time_point deadline, const char* what)
{
    // Rounded up, so that 0.3 ms left is a poll of 1 ms and not taken for an expired deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        Drop();
        ThrowStorageFault(TStorageFault::NoAnswer, what,
                          QStringLiteral("sem resposta do banco de dados no tempo limite; conexão descartada"));
    }
    pollfd wait{PQsocket(FConn), POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    // A poll that ran out or was interrupted also returns true: the caller asks libpq again, and
    // the next round checks the deadline.
    return ready <= 0 || PQconsumeInput(FConn) != 0;
}

char* TPgConnection::NextLine(std::chrono::steady_clock::time_point deadline, const char* what, int& size)
{
    for (;;) {
        char* line = nullptr;
        // The 1 asks libpq not to block: a positive size is a whole line, 0 means that more input
        // is needed, -1 the end and -2 an error.
        size = PQgetCopyData(FConn, &line, 1);
        if (size > 0)
            return line;
        if (size < 0 || !ReadSocket(deadline, what))
            return nullptr; // the end, or a failure the results tell
    }
}

// PQgetResult alone would block without limit; waiting until PQisBusy is false keeps it within the
// deadline.
PGresult* TPgConnection::NextResult(std::chrono::steady_clock::time_point deadline, const char* what)
{
    WaitForInput(deadline, what);
    return PQgetResult(FConn);
}

void TPgConnection::Discard(std::chrono::steady_clock::time_point deadline, bool copying) noexcept
{
    try {
        int size = 0;
        // Copy lines go first, since PQgetResult keeps giving PGRES_COPY_OUT while they are unread
        // and the second loop would not reach its null.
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

// Reads until PQgetResult gives null, which libpq needs before the next statement, and keeps the
// last result, clearing the one it replaces. The caller owns what is returned.
PGresult* TPgConnection::Await(int sent, const char* what)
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

// The map's key is the text with "?" as the caller wrote it, while the server gets the numbered
// form. The returned reference holds until Drop() or Revive() clears the map.
const std::string& TPgConnection::Prepared(const char* sql, bool retry)
{
    auto it = FStatements.find(sql);
    if (it != FStatements.end())
        return it->second;
    // A refused preparation uses up its number too: if qvr7 fails, the next name is qvr8.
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

#pragma once
// The server's storage seen by the remote modules: sessions that run parameterised
// SQL inside explicit transactions. SQLite is the default engine; another engine
// joins by implementing these three classes (SQL sticks to the common subset:
// "?" placeholders, IS NOT DISTINCT FROM, ON CONFLICT DO NOTHING).
#include "appserver/Limits.h"
#include "appserver/storage/StorageFault.h"
#include "platform/codec/Utf8Text.h"

#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The longest an operation waits for the database (another process's write
// lock, a database that does not answer). A whole call's waits stay within
// WireLimits::kServerAnswerMs, below the host's read time-out, so the user reads
// the server's answer, not a time-out (appserver/Limits.h checks it).
constexpr int kStorageWaitMs = ServerLimits::kStorageWaitMs;

// Parameters bind by position: a null QVariant is NULL, integers and booleans are
// integers, anything else is bound as text.
using TSqlParams = std::vector<QVariant>;

// The current row of a running query; valid only inside the row callback.
class TSqlRow {
public:
    virtual ~TSqlRow() = default;
    virtual int ColumnCount() const = 0;
    virtual bool IsNull(int column) const = 0;
    virtual QString Text(int column) const = 0;
    // The text as the database holds it (UTF-8), without a copy. A NULL has no
    // data (data() is null), an empty text has.
    virtual std::string_view Utf8(int column) const = 0;
    virtual std::int64_t Integer(int column) const = 0;
};

using TRowCallback = std::function<void(const TSqlRow&)>;

// One connection, held by one call at a time.
class TStorageSession {
public:
    virtual ~TStorageSession() = default;
    // A read transaction: one consistent snapshot for several statements.
    virtual void BeginRead() = 0;
    // A write transaction; writers queue here, one at a time.
    virtual void BeginWrite() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() noexcept = 0;
    // Runs one statement; returns the number of rows it changed.
    virtual std::int64_t Execute(const char* sql, const TSqlParams& params = {}) = 0;
    virtual void Query(const char* sql, const TSqlParams& params, const TRowCallback& onRow) = 0;
    // A read of many rows without parameters (a whole list): the rows Query gives,
    // read the way the engine reads a long result fastest. By default, Query.
    virtual void QueryMany(const char* sql, const TRowCallback& onRow) { Query(sql, {}, onRow); }
    // Several statements without parameters (schema creation).
    virtual void ExecuteScript(const char* sql) = 0;

    // Statements whose answers may wait: an engine that can send several
    // statements in one exchange (PostgreSQL's pipeline) holds them until the next
    // Settle, Execute, Query or ExecuteScript, then hands each answer to its
    // callback in order; by default each runs at once. What a statement or its
    // callback throws comes out of the call that took the answer, and the
    // callbacks after it are not called. A transaction rolled back drops what is
    // still held, callbacks and all. By value: an engine that holds the statement
    // keeps them.
    // NOLINTNEXTLINE(performance-unnecessary-value-param)
    virtual void ExecuteLater(const char* sql, TSqlParams params, std::function<void(std::int64_t changed)> onDone = {})
    {
        const std::int64_t changed = Execute(sql, params);
        if (onDone)
            onDone(changed);
    }
    // NOLINTNEXTLINE(performance-unnecessary-value-param)
    virtual void QueryLater(const char* sql, TSqlParams params, TRowCallback onRow) { Query(sql, params, onRow); }
    // A statement of which only the last run counts (the change feed's pruning):
    // held, it takes the place of the same statement with the same parameters
    // held before it, which is then never sent nor its callback called.
    virtual void ExecuteLast(const char* sql, TSqlParams params, std::function<void(std::int64_t changed)> onDone = {})
    {
        ExecuteLater(sql, std::move(params), std::move(onDone));
    }
    // A whole read transaction held like the statements above: its BEGIN, then
    // its reads, then its end, so that an engine with a pipeline sends them all
    // in one exchange (the next Settle). By default BeginRead and Commit at
    // once. A failure leaves the transaction to the caller's Rollback.
    virtual void BeginReadLater() { BeginRead(); }
    virtual void CommitReadLater() { Commit(); }
    // Waits for every answer held.
    virtual void Settle() {}
    // Whether the statements above are held rather than run at once: a caller
    // then does better with statements that need no other's answer.
    virtual bool HoldsStatements() const { return false; }
    // Whether the writers of several servers commit at once (PostgreSQL): the
    // change feed then orders its entries by the transaction that wrote them, not
    // by a counter each writer reads while the others wait.
    virtual bool CommitsConcurrently() const { return false; }

    // First column of the first row, or fallback when there is no row or it is NULL.
    std::int64_t QueryInteger(const char* sql, const TSqlParams& params, std::int64_t fallback);
};

// One unit of writing: all of it is kept or none. It may be run again when the
// database throws away the transaction it shared with other units, so it works
// on the session only and keeps no other state between runs. It opens no
// transaction of its own.
using TWriteWork = std::function<void(TStorageSession& session)>;

class TStorage {
public:
    virtual ~TStorage() = default;
    // Blocks while every connection of the pool is in use.
    virtual std::unique_ptr<TStorageSession> OpenSession() = 0;
    // Runs work in a write transaction and returns once what it wrote is durably
    // committed. What work throws comes back from here, with nothing of it written.
    // By default a pooled session in a transaction of its own.
    virtual void Write(const TWriteWork& work);
    // A number that differs from every earlier one once anything has been committed
    // to the database since, by this process or any other. 0: the engine cannot
    // tell, and no answer built from an earlier read may be reused.
    virtual std::int64_t ChangeCounter() { return 0; }
    // Whether the database answers now: a cheap statement on a connection kept
    // for this alone, never one of the pool's, bounded to about a second and
    // silent (the readiness probe logs the changes). why says what failed.
    virtual bool Probe(QString& why);
    // Puts everything committed so far into the database's own file, where the
    // engine keeps a log beside it (SQLite); by default nothing. Once at start-up,
    // after the schema is made.
    virtual void SettleFiles() {}
    // An engine that several servers share: committed() is called when another
    // process (or this one) committed (PostgreSQL's LISTEN/NOTIFY), and maintain
    // runs every few seconds, and soon after commits, on a pooled session on a
    // thread of its own, off every caller's path (true: run it again at once).
    // By default neither: one process owns the file. StopFollowing ends both
    // before what they call goes away.
    // NOLINTNEXTLINE(performance-unnecessary-value-param)
    virtual void Follow(std::function<void()> committed, std::function<bool(TStorageSession&)> maintain)
    {
        (void)committed;
        (void)maintain;
    }
    virtual void StopFollowing() {}

protected:
    // Once a fault took the database away, every call is refused until the server
    // is restarted.
    TStorageHealth FHealth;
};

// Rolls back unless Commit() was reached: a failure anywhere leaves nothing written.
class TTransaction {
public:
    enum TKind { Read, Write };
    TTransaction(TStorageSession& session, TKind kind);
    ~TTransaction();
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;
    void Commit();

private:
    TStorageSession& FSession;
    bool FOpen = true;
};

// SQLite file (created when absent): WAL journal, full synchronous commits, a
// pool of at most poolSize connections for the worker threads' reads, and one
// more connection that alone runs Write(): the units queue in arrival order and
// one caller at a time takes every one waiting into one transaction, with one
// durable commit for all of them; a unit that fails takes none of the others
// with it.
std::unique_ptr<TStorage> OpenSqliteStorage(const QString& path, int poolSize);
// The storage a --db value names: "postgresql://..." (or "postgres://...") is a
// PostgreSQL database shared by several servers, anything else a SQLite file.
std::unique_ptr<TStorage> OpenStorage(const QString& db, int poolSize);
// The database a --db value names, for the operator: "SQLite <absolute path>" or
// "PostgreSQL, banco <name> em <host>:<port>"; never a user or a password.
QString DescribeDatabase(const QString& db);

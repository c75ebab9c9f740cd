// SQLite behind the storage interface, over SQLite's C API: the list read is the
// hot path and the C API reads it without an extra layer.
#include "appserver/Storage.h"

#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <unordered_map>

// Only column 0 of the first row counts, though Query visits the whole result: no row, or a NULL
// there, gives fallback, even when a later row holds a number.
std::int64_t TStorageSession::QueryInteger(const char* sql, const TSqlParams& params, std::int64_t fallback)
{
    std::int64_t value = fallback;
    bool first = true;
    Query(sql, params, [&](const TSqlRow& row) {
        if (first && !row.IsNull(0))
            value = row.Integer(0);
        first = false;
    });
    return value;
}

TTransaction::TTransaction(TStorageSession& session, TKind kind) : FSession(session)
{
    if (kind == Write)
        FSession.BeginWrite();
    else
        FSession.BeginRead();
}

// A scope left without Commit, by an early return or an exception, ends here in a rollback.
TTransaction::~TTransaction()
{
    if (FOpen)
        FSession.Rollback();
}

void TTransaction::Commit()
{
    FSession.Commit();
    // Cleared only once the session's Commit has returned: if that throws, FOpen is untouched and
    // the destructor still rolls back.
    FOpen = false;
}

namespace {

constexpr int kBusyTimeoutMs = 15000;

// Takes code and text from the handle when there is one, so it must run before another call on
// that handle replaces them; without a handle, rc is the only source.
[[noreturn]] void Fail(sqlite3* db, int rc, const char* what)
{
    const int ext = db ? sqlite3_extended_errcode(db) : rc;
    // The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_UNIQUE is 2067, and
    // 2067 & 0xff gives 19, SQLITE_CONSTRAINT.
    const bool constraint = (ext & 0xff) == SQLITE_CONSTRAINT;
    QString detail = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    if ((ext & 0xff) == SQLITE_BUSY)
        detail = QStringLiteral("banco de dados ocupado, tente novamente");
    throw TStorageError(QStringLiteral("Falha no banco de dados (%1): %2").arg(QString::fromUtf8(what), detail),
                        constraint);
}

class TSqliteRow final : public TSqlRow {
public:
    explicit TSqliteRow(sqlite3_stmt* st) : FStmt(st) {}
    int ColumnCount() const override { return sqlite3_column_count(FStmt); }
    bool IsNull(int column) const override { return sqlite3_column_type(FStmt, column) == SQLITE_NULL; }
    QString Text(int column) const override
    {
        // sqlite3_column_text goes first because it may convert the value to UTF-8;
        // sqlite3_column_bytes then gives the length of the converted text.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, column));
        return text ? QString::fromUtf8(text, sqlite3_column_bytes(FStmt, column)) : QString();
    }
    // The view points into SQLite's own buffer and holds only until the statement steps or is
    // reset, so a row callback must copy what it wants to keep.
    std::string_view Utf8(int column) const override
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, column));
        return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(FStmt, column)))
                    : std::string_view();
    }
    std::int64_t Integer(int column) const override { return sqlite3_column_int64(FStmt, column); }

private:
    sqlite3_stmt* FStmt;
};

// One open database handle with its prepared statements; used by one thread at a time.
class TSqliteConnection {
public:
    explicit TSqliteConnection(const std::string& path)
    {
        // NOMUTEX leaves out SQLite's own lock on the handle, so two threads must not use one
        // connection at the same time.
        const int rc = sqlite3_open_v2(path.c_str(), &FDb,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            const QString detail = QString::fromUtf8(FDb ? sqlite3_errmsg(FDb) : sqlite3_errstr(rc));
            // A failed open can still hand back a handle that has to be closed; its message is
            // copied into detail first, because closing frees it.
            sqlite3_close(FDb);
            FDb = nullptr;
            throw TStorageError(QStringLiteral("Não foi possível abrir o banco de dados %1: %2")
                                    .arg(QString::fromStdString(path), detail),
                                false);
        }
        sqlite3_extended_result_codes(FDb, 1);
        sqlite3_busy_timeout(FDb, kBusyTimeoutMs);
        // WAL lets readers run beside the one writer; FULL syncs the WAL at every
        // commit, so an acknowledged save survives a power loss.
        Script("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
    }

    ~TSqliteConnection()
    {
        // Statements go before the handle: sqlite3_close refuses with SQLITE_BUSY while one of
        // them is not finalized.
        for (auto& [sql, st] : FStatements)
            sqlite3_finalize(st);
        sqlite3_close(FDb);
    }

    TSqliteConnection(const TSqliteConnection&) = delete;
    TSqliteConnection& operator=(const TSqliteConnection&) = delete;

    void Script(const char* sql)
    {
        char* err = nullptr;
        const int rc = sqlite3_exec(FDb, sql, nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            sqlite3_free(err);
            Fail(FDb, rc, "script");
        }
    }

    // Returns the connection's one statement for this SQL text, compiled on first use, then
    // rewound and bound again. A Query callback must therefore not run the same text on the same
    // session: that would rewind the loop it is called from.
    sqlite3_stmt* Prepare(const char* sql, const TSqlParams& params)
    {
        sqlite3_stmt*& st = FStatements[sql];
        if (!st) {
            const int rc = sqlite3_prepare_v3(FDb, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
            if (rc != SQLITE_OK) {
                // The map's operator[] has already made a null entry for this text. Removing it
                // also ends the life of what st refers to, so st is not touched again.
                FStatements.erase(sql);
                Fail(FDb, rc, "preparo");
            }
        }
        sqlite3_reset(st);
        // A reset keeps the old bindings; without this, a shorter params list would run with
        // values of the previous call instead of NULL.
        sqlite3_clear_bindings(st);
        for (std::size_t i = 0; i < params.size(); ++i) {
            const QVariant& p = params[i];
            // SQLite numbers parameters from 1, so params[0] is bound to index 1.
            const int index = static_cast<int>(i) + 1;
            int rc;
            if (p.isNull() || !p.isValid()) {
                rc = sqlite3_bind_null(st, index);
            } else {
                switch (p.typeId()) {
                case QMetaType::Int:
                case QMetaType::LongLong:
                case QMetaType::UInt:
                case QMetaType::Bool:
                    rc = sqlite3_bind_int64(st, index, p.toLongLong());
                    break;
                default: {
                    const QByteArray utf8 = p.toString().toUtf8();
                    // TRANSIENT makes SQLite copy the bytes: utf8 is gone when this case ends,
                    // before the statement is stepped.
                    rc = sqlite3_bind_text(st, index, utf8.constData(), static_cast<int>(utf8.size()),
                                           SQLITE_TRANSIENT);
                }
                }
            }
            if (rc != SQLITE_OK)
                Fail(FDb, rc, "parâmetro");
        }
        return st;
    }

    sqlite3* Handle() const { return FDb; }

private:
    sqlite3* FDb = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> FStatements;
};

class TSqliteStorage;

class TSqliteSession final : public TStorageSession {
public:
    TSqliteSession(TSqliteStorage& owner, std::unique_ptr<TSqliteConnection> conn)
        : FOwner(owner), FConn(std::move(conn)) {}
    ~TSqliteSession() override;

    void BeginRead() override { FConn->Script("BEGIN DEFERRED"); }
    // Takes the write lock at once, so the wait for another writer happens here, under the busy
    // time-out, and not halfway through the transaction.
    void BeginWrite() override { FConn->Script("BEGIN IMMEDIATE"); }
    void Commit() override { FConn->Script("COMMIT"); }
    void Rollback() noexcept override
    {
        // Autocommit is off only inside a transaction. SQLite ends some transactions by itself
        // after an error, and a session may never have begun one; both skip the ROLLBACK.
        if (!sqlite3_get_autocommit(FConn->Handle()))
            sqlite3_exec(FConn->Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }

    std::int64_t Execute(const char* sql, const TSqlParams& params) override
    {
        sqlite3_stmt* st = FConn->Prepare(sql, params);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        }
        sqlite3_reset(st);
        if (rc != SQLITE_DONE)
            Fail(FConn->Handle(), rc, "execução");
        // Counts the rows of the latest INSERT, UPDATE or DELETE; another kind of statement leaves
        // the earlier count in place.
        return sqlite3_changes64(FConn->Handle());
    }

    void Query(const char* sql, const TSqlParams& params, const TRowCallback& onRow) override
    {
        sqlite3_stmt* st = FConn->Prepare(sql, params);
        TSqliteRow row(st);
        int rc;
        try {
            while ((rc = sqlite3_step(st)) == SQLITE_ROW)
                onRow(row);
        } catch (...) {
            // An exception from onRow would otherwise leave the cached statement active, with its
            // read still open on the connection.
            sqlite3_reset(st);
            throw;
        }
        sqlite3_reset(st);
        if (rc != SQLITE_DONE)
            Fail(FConn->Handle(), rc, "consulta");
    }

    void ExecuteScript(const char* sql) override { FConn->Script(sql); }

private:
    TSqliteStorage& FOwner;
    std::unique_ptr<TSqliteConnection> FConn;
};

class TSqliteStorage final : public TStorage {
public:
    TSqliteStorage(const QString& path, int poolSize)
        : FPath(path.toStdString()), FMax(poolSize < 1 ? 1 : poolSize)
    {
        // Opening one connection at once makes a bad path fail at start-up.
        FIdle.push_back(std::make_unique<TSqliteConnection>(FPath));
        FCount = 1;
    }

    // Blocks with no time limit until a connection is idle or another may be opened. With FMax 8
    // and eight sessions out, a ninth caller waits for one to be destroyed.
    std::unique_ptr<TStorageSession> OpenSession() override
    {
        std::unique_lock lock(FMutex);
        FFree.wait(lock, [&] { return !FIdle.empty() || FCount < FMax; });
        std::unique_ptr<TSqliteConnection> conn;
        if (!FIdle.empty()) {
            conn = std::move(FIdle.back());
            FIdle.pop_back();
        } else {
            // The place is counted before the mutex is let go, so callers arriving during the slow
            // open cannot go past FMax.
            ++FCount;
            lock.unlock();
            try {
                conn = std::make_unique<TSqliteConnection>(FPath);
            } catch (...) {
                // A failed open gives its place back and wakes one waiter, which may now try to
                // open a connection itself.
                lock.lock();
                --FCount;
                FFree.notify_one();
                throw;
            }
        }
        return std::make_unique<TSqliteSession>(*this, std::move(conn));
    }

    void Release(std::unique_ptr<TSqliteConnection> conn)
    {
        {
            std::lock_guard lock(FMutex);
            FIdle.push_back(std::move(conn));
        }
        FFree.notify_one();
    }

private:
    std::string FPath;
    int FMax;
    // Connections open or being opened, idle and lent alike; Release leaves it unchanged because
    // the connection stays open.
    int FCount = 0;
    std::mutex FMutex;
    std::condition_variable FFree;
    std::vector<std::unique_ptr<TSqliteConnection>> FIdle;
};

TSqliteSession::~TSqliteSession()
{
    // Must come before Release, or the next session would get a connection with this one's
    // transaction still open. FOwner is used here, so the storage has to outlive its sessions.
    Rollback();
    FOwner.Release(std::move(FConn));
}

} // namespace

std::unique_ptr<TStorage> OpenSqliteStorage(const QString& path, int poolSize)
{
    return std::make_unique<TSqliteStorage>(path, poolSize);
}

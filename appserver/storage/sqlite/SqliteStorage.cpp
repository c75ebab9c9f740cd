// SQLite behind the storage interface, over SQLite's C API: the list read is the
// hot path and the C API reads it without an extra layer.
#include "appserver/ops/ServerLog.h"
#include "appserver/ops/ServerMetrics.h"
#include "appserver/storage/BatchWriter.h"
#include "appserver/storage/Storage.h"
#include "appserver/storage/sqlite/SqliteFiles.h"
#include "appserver/storage/sqlite/SqliteFolderWatch.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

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

TTransaction::~TTransaction()
{
    if (FOpen)
        FSession.Rollback();
}

void TTransaction::Commit()
{
    FSession.Commit();
    FOpen = false;
}

bool TStorage::Probe(QString& why)
{
    if (FHealth.Available())
        return true;
    why = QStringLiteral("indisponível desde uma falha anterior");
    return false;
}

void TStorage::Write(const TWriteWork& work)
{
    auto session = OpenSession();
    TTransaction tx(*session, TTransaction::Write);
    work(*session);
    tx.Commit();
}

namespace {

// What a SQLite result code means for the caller. The file-level faults (an I/O
// error, a file that cannot be opened, written or read as a database) take the
// database away for good: this process's view of it may differ from the disk.
TStorageFault Classify(int extended)
{
    switch (extended & 0xff) {
    case SQLITE_CONSTRAINT: return TStorageFault::Constraint;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return TStorageFault::Busy;
    case SQLITE_IOERR: return extended == SQLITE_IOERR_NOMEM ? TStorageFault::Failure : TStorageFault::Unavailable;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM: return TStorageFault::Unavailable;
    default: return TStorageFault::Failure;
    }
}

class TSqliteRow final : public TSqlRow {
public:
    explicit TSqliteRow(sqlite3_stmt* st) : FStmt(st) {}
    int ColumnCount() const override { return sqlite3_column_count(FStmt); }
    bool IsNull(int column) const override { return sqlite3_column_type(FStmt, column) == SQLITE_NULL; }
    QString Text(int column) const override { return IsNull(column) ? QString() : Utf8Text(Utf8(column)); }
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

// Before the library's first use: without memory statistics every allocation of
// every connection would take one process-wide mutex, and the writer's thread
// would queue on it behind the readers. Too late once something else started
// the library; it then keeps its statistics.
void ConfigureLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

// One open database handle with its prepared statements; used by one thread at a time.
class TSqliteConnection {
public:
    // create: the file may be made when absent, which only the server's start-up
    // may do; a connection opened later on a file that went away fails instead of
    // starting an empty database in its place.
    TSqliteConnection(const std::string& path, TStorageHealth& health, bool create = false) : FHealth(health)
    {
        ConfigureLibrary();
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
        const int rc = sqlite3_open_v2(path.c_str(), &FDb, flags, nullptr);
        if (rc != SQLITE_OK) {
            const QString driver = QString::fromUtf8(FDb ? sqlite3_errmsg(FDb) : sqlite3_errstr(rc));
            const int code = FDb ? sqlite3_extended_errcode(FDb) : rc;
            const QString detail = QStringLiteral("Não foi possível abrir o banco de dados %1: %2")
                                       .arg(QString::fromStdString(path), driver);
            sqlite3_close(FDb);
            FDb = nullptr;
            FHealth.MarkUnavailable(detail);
            ThrowStorageFault(TStorageFault::Unavailable, "abertura", detail, code, driver);
        }
        sqlite3_extended_result_codes(FDb, 1);
        sqlite3_busy_timeout(FDb, kStorageWaitMs);
        // WAL lets readers run beside the one writer; FULL syncs the WAL at every
        // commit, so an acknowledged save survives a power loss.
        Script("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
    }

    // Throws the fault rc stands for; a file-level one takes the database away.
    [[noreturn]] void Fail(int rc, const char* what)
    {
        const int extended = sqlite3_extended_errcode(FDb);
        const TStorageFault fault = Classify(extended == SQLITE_OK ? rc : extended);
        const QString detail = QString::fromUtf8(sqlite3_errmsg(FDb));
        if (fault == TStorageFault::Unavailable)
            FHealth.MarkUnavailable(QStringLiteral("%1 (%2)").arg(detail, QString::fromUtf8(what)));
        ThrowStorageFault(fault, what, detail, extended == SQLITE_OK ? rc : extended, detail);
    }

    ~TSqliteConnection()
    {
        for (auto& [sql, st] : FStatements)
            sqlite3_finalize(st);
        sqlite3_close(FDb);
    }

    TSqliteConnection(const TSqliteConnection&) = delete;
    TSqliteConnection& operator=(const TSqliteConnection&) = delete;

    // A statement whose failure is the caller's to tell (the readiness probe):
    // nothing is logged or thrown, nothing takes the database away.
    int TryScript(const char* sql)
    {
        sqlite3_busy_timeout(FDb, 1000);
        const int rc = sqlite3_exec(FDb, sql, nullptr, nullptr, nullptr);
        sqlite3_busy_timeout(FDb, kStorageWaitMs);
        return rc;
    }

    void Script(const char* sql)
    {
        char* err = nullptr;
        const int rc = sqlite3_exec(FDb, sql, nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            sqlite3_free(err);
            Fail(rc, "script");
        }
    }

    // One statement without parameters or rows, prepared once.
    void Run(const char* sql)
    {
        sqlite3_stmt* st = Prepare(sql, {});
        const int rc = sqlite3_step(st);
        sqlite3_reset(st);
        if (rc != SQLITE_DONE)
            Fail(rc, "execução");
    }

    // Statements are kept per text for the connection's life; looking one up makes
    // no copy of its text. Text given as QByteArray is taken as UTF-8 as it is,
    // without a round trip through QString (callers convert before they queue).
    sqlite3_stmt* Prepare(const char* sql, const TSqlParams& params)
    {
        const std::string_view text(sql);
        auto it = FStatements.find(text);
        if (it == FStatements.end()) {
            sqlite3_stmt* fresh = nullptr;
            const int rc = sqlite3_prepare_v3(FDb, sql, -1, SQLITE_PREPARE_PERSISTENT, &fresh, nullptr);
            if (rc != SQLITE_OK)
                Fail(rc, "preparo");
            it = FStatements.emplace(std::string(text), fresh).first;
        }
        sqlite3_stmt* st = it->second;
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        for (std::size_t i = 0; i < params.size(); ++i) {
            const QVariant& p = params[i];
            const int index = static_cast<int>(i) + 1;
            int rc;
            if (p.isNull() || !p.isValid()) {
                rc = sqlite3_bind_null(st, index);
            } else {
                switch (p.typeId()) {
                case QMetaType::Int:
                case QMetaType::LongLong:
                case QMetaType::UInt:
                case QMetaType::Bool: rc = sqlite3_bind_int64(st, index, p.toLongLong()); break;
                case QMetaType::QByteArray: {
                    // The caller's parameters outlive the statement's run; Done()
                    // drops the binding before they go.
                    const QByteArray& utf8 = *static_cast<const QByteArray*>(p.constData());
                    rc = sqlite3_bind_text(st, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_STATIC);
                    break;
                }
                default: {
                    const QByteArray utf8 = p.toString().toUtf8();
                    rc = sqlite3_bind_text(st, index, utf8.constData(), static_cast<int>(utf8.size()),
                                           SQLITE_TRANSIENT);
                }
                }
            }
            if (rc != SQLITE_OK)
                Fail(rc, "parâmetro");
        }
        return st;
    }

    // After a statement's last step: ready for the next run, holding no pointer
    // into the parameters it was given.
    static void Done(sqlite3_stmt* st)
    {
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
    }

    sqlite3* Handle() const { return FDb; }

private:
    TStorageHealth& FHealth;
    sqlite3* FDb = nullptr;
    struct TTextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, sqlite3_stmt*, TTextHash, std::equal_to<>> FStatements;
};

// The statements of one connection. Who owns the connection and who may open and
// close its transactions is up to the subclasses.
class TSqliteStatements : public TStorageSession {
public:
    explicit TSqliteStatements(TSqliteConnection& conn) : FConn(conn) {}

    std::int64_t Execute(const char* sql, const TSqlParams& params) override
    {
        sqlite3_stmt* st = FConn.Prepare(sql, params);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        }
        TSqliteConnection::Done(st);
        if (rc != SQLITE_DONE)
            FConn.Fail(rc, "execução");
        return sqlite3_changes64(FConn.Handle());
    }

    void Query(const char* sql, const TSqlParams& params, const TRowCallback& onRow) override
    {
        sqlite3_stmt* st = FConn.Prepare(sql, params);
        TSqliteRow row(st);
        int rc;
        try {
            while ((rc = sqlite3_step(st)) == SQLITE_ROW)
                onRow(row);
        } catch (...) {
            TSqliteConnection::Done(st);
            throw;
        }
        TSqliteConnection::Done(st);
        if (rc != SQLITE_DONE)
            FConn.Fail(rc, "consulta");
    }

    void ExecuteScript(const char* sql) override { FConn.Script(sql); }

protected:
    TSqliteConnection& FConn;
};

class TSqliteStorage;

// A pooled connection lent to one call.
class TSqliteSession final : public TSqliteStatements {
public:
    TSqliteSession(TSqliteStorage& owner, std::unique_ptr<TSqliteConnection> conn)
        : TSqliteStatements(*conn), FOwner(owner), FHeld(std::move(conn))
    {
    }
    ~TSqliteSession() override;

    void BeginRead() override { FConn.Script("BEGIN DEFERRED"); }
    void BeginWrite() override { FConn.Script("BEGIN IMMEDIATE"); }
    void Commit() override { FConn.Script("COMMIT"); }
    void Rollback() noexcept override
    {
        if (!sqlite3_get_autocommit(FConn.Handle()))
            sqlite3_exec(FConn.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }

private:
    TSqliteStorage& FOwner;
    std::unique_ptr<TSqliteConnection> FHeld;
    TSessionInUse FCounted;
};

// The writer's connection as a unit of writing sees it: the transaction belongs
// to the writer, so a unit may neither open nor end one.
class TSqliteBatchSession final : public TSqliteStatements {
public:
    using TSqliteStatements::TSqliteStatements;
    void BeginRead() override { Refuse(); }
    void BeginWrite() override { Refuse(); }
    void Commit() override { Refuse(); }
    void Rollback() noexcept override {}

private:
    [[noreturn]] static void Refuse()
    {
        throw TStorageError(TStorageFault::Failure, QStringLiteral("gravação já está em uma transação"));
    }
};

// Copies the log back into the database file on its own connection and thread,
// so the writer's commits never wait for a checkpoint: when the log has grown
// large, and once writes pause (the writer's, or any other connection's: the
// schema made at start-up), so that what was acknowledged soon lives in the
// database file itself.
// Passive: it neither waits for nor blocks readers and writers, and copies what
// no reader still needs. Between writes it looks at the files, so that one taken
// away is noticed (and the readiness check fails) without waiting for a call;
// when only the log went, it copies what its own descriptor of the log still
// holds into the database, once.
class TSqliteCheckpointer {
public:
    TSqliteCheckpointer(const std::string& path, TStorageHealth& health, TSqliteFiles& files)
        : FHealth(health), FFiles(files), FConn(path, health)
    {
        // Opens this connection's own descriptor of the log now, while it is the
        // log the writer uses.
        sqlite3_wal_checkpoint_v2(FConn.Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        FThread = std::thread([this] { Run(); });
        // A file of the database removed is looked at at once: the log gets its
        // name back before anything else can open the database without it.
        const std::size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : path.substr(0, std::max<std::size_t>(slash, 1));
        const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
        FWatch = std::make_unique<TSqliteFolderWatch>(folder, [this, file](const std::string& name) {
            if (name == file || name == file + "-wal" || name == file + "-shm") {
                FFiles.Readable(FHealth);
                Request();
            }
        });
    }

    ~TSqliteCheckpointer() { Stop(); }

    // Ends the threads; the connection stays open.
    void Stop()
    {
        FWatch.reset();
        {
            std::lock_guard lock(FMutex);
            FStopping = true;
        }
        FWake.notify_one();
        if (FThread.joinable())
            FThread.join();
    }

    TSqliteCheckpointer(const TSqliteCheckpointer&) = delete;
    TSqliteCheckpointer& operator=(const TSqliteCheckpointer&) = delete;

    // The log has grown past the size worth copying at once.
    void Request()
    {
        {
            std::lock_guard lock(FMutex);
            FDue = true;
        }
        FWake.notify_one();
    }

    // After every commit of the writer: no lock and no wake-up, the thread looks
    // at the time when its turn comes.
    void Committed() noexcept { FLastCommit.store(Now(), std::memory_order_relaxed); }

private:
    // Writes count as paused after this long without a commit.
    static constexpr std::int64_t kPauseMs = 200;

    static std::int64_t Now() noexcept
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // Changes whenever another connection, of this process or another, committed.
    std::int64_t DataVersion()
    {
        sqlite3_stmt* st = FConn.Prepare("PRAGMA data_version", {});
        const std::int64_t seen = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
        TSqliteConnection::Done(st);
        return seen;
    }

    // True when the whole log is in the database file.
    bool Checkpoint(int mode, const char* what)
    {
        int log = 0;
        int copied = 0;
        const int rc = sqlite3_wal_checkpoint_v2(FConn.Handle(), nullptr, mode, &log, &copied);
        // Frames a reader still needed stay behind: the log must count as newer
        // than the database file (SqliteLogLink.h).
        if (rc == SQLITE_OK && copied < log)
            FFiles.TouchLog();
        if (rc != SQLITE_OK) {
            try {
                FConn.Fail(rc, what);
            } catch (const TStorageError&) {
                // Logged, and a file-level fault took the database away.
            }
        } else if (mode != SQLITE_CHECKPOINT_PASSIVE) {
            TServerLog::Message(TLogLevel::Error,
                                QStringLiteral("banco de dados: %1 de %2 páginas do log copiadas para o arquivo "
                                               "do banco de dados.")
                                    .arg(copied)
                                    .arg(log));
        }
        return rc == SQLITE_OK && copied >= log;
    }

    void Run()
    {
        pthread_setname_np(pthread_self(), "qvr-checkpoint");
        std::int64_t versionCopied = -1;
        bool rescued = false;
        std::unique_lock lock(FMutex);
        for (;;) {
            FWake.wait_for(lock, std::chrono::milliseconds(kPauseMs), [&] { return FDue || FStopping; });
            if (FStopping)
                return;
            const bool large = FDue;
            FDue = false;
            lock.unlock();
            FFiles.Readable(FHealth);
            if (FHealth.Available()) {
                FFiles.KeepLogLink();
                // Every other connection's commits show here, the writer's and
                // those of the start-up's schema alike.
                const std::int64_t version = DataVersion();
                const bool paused = version != versionCopied &&
                                    Now() - FLastCommit.load(std::memory_order_relaxed) >= kPauseMs;
                // What a reader kept in the log is tried again at the next turn.
                if ((large || paused) && Checkpoint(SQLITE_CHECKPOINT_PASSIVE, "checkpoint"))
                    versionCopied = version;
            } else if (!rescued && FFiles.OnlyLogLost()) {
                rescued = true;
                Checkpoint(SQLITE_CHECKPOINT_FULL, "cópia do log removido");
            }
            lock.lock();
        }
    }

    TStorageHealth& FHealth;
    TSqliteFiles& FFiles;
    TSqliteConnection FConn;
    std::mutex FMutex;
    std::condition_variable FWake;
    bool FDue = false;
    bool FStopping = false;
    std::atomic<std::int64_t> FLastCommit{0};
    std::thread FThread;
    std::unique_ptr<TSqliteFolderWatch> FWatch;
};

// The one path of this process's writes: group commit (TBatchWriter) on one
// connection of its own. No thread of this process waits on SQLite's lock;
// BEGIN IMMEDIATE with the busy time-out still orders this writer against other
// processes on the same file.
class TSqliteWriter final : public TBatchEngine {
public:
    TSqliteWriter(const std::string& path, TStorageHealth& health, TSqliteFiles& files)
        : FHealth(health), FFiles(files), FCheckpointer(path, health, files), FConn(path, health), FSession(FConn)
    {
        sqlite3_wal_hook(FConn.Handle(), &TSqliteWriter::AfterCommit, this);
    }

    // A clean stop leaves everything in the database file and the log empty; the
    // log's second name then has nothing to keep.
    ~TSqliteWriter() override
    {
        if (FHealth.Available() && sqlite3_wal_checkpoint_v2(FConn.Handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE,
                                                             nullptr, nullptr) == SQLITE_OK)
            FFiles.DropLogLink();
    }

    // Everything committed into the database file now, waiting for readers: at
    // start-up, before any call, so that the file holds its tables.
    void CopyLog() { sqlite3_wal_checkpoint_v2(FConn.Handle(), nullptr, SQLITE_CHECKPOINT_FULL, nullptr, nullptr); }

    TSqliteWriter(const TSqliteWriter&) = delete;
    TSqliteWriter& operator=(const TSqliteWriter&) = delete;

    // No more looking at the files nor copying the log: the storage whose health
    // the checkpoints report is going away.
    void StopCheckpoints() { FCheckpointer.Stop(); }

    void Write(const TWriteWork& work)
    {
        FHealth.Check();
        FBatches.Write(work);
    }

private:
    // The log size, in pages, past which the checkpointer is asked to run (the
    // size SQLite checkpoints at by itself).
    static constexpr int kCheckpointPages = 1000;

    // Called after each commit of the writer's connection; replaces the
    // checkpoint SQLite would otherwise run inside that commit.
    static int AfterCommit(void* self, sqlite3*, const char*, int pages)
    {
        TSqliteCheckpointer& checkpointer = static_cast<TSqliteWriter*>(self)->FCheckpointer;
        checkpointer.Committed();
        if (pages >= kCheckpointPages)
            checkpointer.Request();
        return SQLITE_OK;
    }

    // Opens a batch's transaction on files that are still the database's. Another
    // process's write lock is waited for no longer than the unit that came first
    // has left of its time: callers queued behind a held lock are all answered
    // within the waiting time, not one waiting time after another.
    void Begin(std::chrono::steady_clock::time_point first) override
    {
        FFiles.CheckWritable(FHealth);
        // The log was removed and has its name again: what it holds goes into the
        // database file before anything more is acknowledged.
        if (FFiles.TakePutBack())
            sqlite3_wal_checkpoint_v2(FConn.Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              first + std::chrono::milliseconds(kStorageWaitMs) - std::chrono::steady_clock::now())
                              .count();
        sqlite3_busy_timeout(FConn.Handle(), static_cast<int>(std::max<std::int64_t>(left, 0)));
        FConn.Run("BEGIN IMMEDIATE");
    }

    // The one sync of the log for a whole batch. An I/O fault in it may come after
    // its last log frame reached the disk (a refused sync): the batch may be kept
    // or not, and the database is taken away. So is a file found removed or
    // replaced once the commit is over, which may have taken the commit with it.
    void Commit() override
    {
        const auto start = std::chrono::steady_clock::now();
        try {
            FConn.Run("COMMIT");
            TServerMetrics::Instance().WriterCommit(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        } catch (const TStorageError& e) {
            const int primary = sqlite3_extended_errcode(FConn.Handle()) & 0xff;
            if (primary == SQLITE_IOERR || primary == SQLITE_CORRUPT)
                ThrowStorageFault(TStorageFault::OutcomeUnknown, "confirmação", e.Detail());
            throw;
        }
        const QString why = FFiles.Problem();
        if (!why.isEmpty()) {
            FHealth.MarkUnavailable(why);
            ThrowStorageFault(TStorageFault::OutcomeUnknown, "confirmação", why);
        }
    }

    bool InTransaction() const override { return !sqlite3_get_autocommit(FConn.Handle()); }

    void Rollback() noexcept override
    {
        if (InTransaction())
            sqlite3_exec(FConn.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }

    void Savepoint() override { FConn.Run("SAVEPOINT unidade"); }
    void ReleaseSavepoint() override { FConn.Run("RELEASE unidade"); }
    void RollbackToSavepoint() override
    {
        FConn.Run("ROLLBACK TO unidade");
        FConn.Run("RELEASE unidade");
    }
    TStorageSession& Session() override { return FSession; }

    TStorageHealth& FHealth;
    TSqliteFiles& FFiles;
    TSqliteCheckpointer FCheckpointer; // before the writer's connection: outlives it
    TSqliteConnection FConn;
    TSqliteBatchSession FSession;
    TBatchWriter FBatches{*this};
};

class TSqliteStorage final : public TStorage {
public:
    TSqliteStorage(const QString& path, int poolSize) : FPath(path.toStdString()), FMax(poolSize < 1 ? 1 : poolSize)
    {
        // A log removed before a kill is put back before SQLite looks for it.
        TSqliteFiles::RestoreLog(FPath);
        // Opening connections at once makes a bad path fail at start-up. Only the
        // first may make the file.
        FIdle.push_back(std::make_unique<TSqliteConnection>(FPath, FHealth, true));
        FCount = 1;
        FWatch = std::make_unique<TSqliteConnection>(FPath, FHealth);
        FProbe = std::make_unique<TSqliteConnection>(FPath, FHealth);
        FFiles = std::make_unique<TSqliteFiles>(FPath);
        FWriter = std::make_unique<TSqliteWriter>(FPath, FHealth, *FFiles);
    }

    ~TSqliteStorage() override
    {
        // Closing would touch the write-protected index and fault: the process is
        // ending, so the connections are left as they are.
        if (FFiles->Untouchable()) {
            // Kept where the process can still reach them (never destroyed, not even
            // at exit), so that nothing reports them as lost memory either.
            static auto* leftOpen = new std::vector<std::shared_ptr<void>>;
            // The checkpoints would go on reporting to this storage's health, freed below.
            FWriter->StopCheckpoints();
            leftOpen->push_back(std::shared_ptr<TSqliteWriter>(std::move(FWriter)));
            leftOpen->push_back(std::shared_ptr<TSqliteConnection>(std::move(FWatch)));
            leftOpen->push_back(std::shared_ptr<TSqliteConnection>(std::move(FProbe)));
            for (auto& conn : FIdle)
                leftOpen->push_back(std::shared_ptr<TSqliteConnection>(std::move(conn)));
            leftOpen->push_back(std::shared_ptr<TSqliteFiles>(std::move(FFiles)));
        }
    }

    // After a fault, reads go on through the connections already open, on the
    // files they hold; none is opened on files that changed (it would open an
    // empty log or database in their place), and nothing touches a protected index.
    std::unique_ptr<TStorageSession> OpenSession() override
    {
        if (!FFiles->Readable(FHealth))
            FHealth.Check();
        std::unique_lock lock(FMutex);
        FFree.wait(lock, [&] { return !FIdle.empty() || FCount < FMax; });
        std::unique_ptr<TSqliteConnection> conn;
        if (!FIdle.empty()) {
            conn = std::move(FIdle.back());
            FIdle.pop_back();
        } else {
            FHealth.Check();
            ++FCount;
            lock.unlock();
            try {
                conn = std::make_unique<TSqliteConnection>(FPath, FHealth);
            } catch (...) {
                lock.lock();
                --FCount;
                FFree.notify_one();
                throw;
            }
        }
        return std::make_unique<TSqliteSession>(*this, std::move(conn));
    }

    void Write(const TWriteWork& work) override { FWriter->Write(work); }

    void SettleFiles() override { FWriter->CopyLog(); }

    // SQLite counts, per connection, the commits of every other connection to the
    // file, from any process; a connection kept only for asking never commits.
    std::int64_t ChangeCounter() override
    {
        if (!FFiles->Readable(FHealth))
            return 0;
        std::lock_guard lock(FWatchMutex);
        sqlite3_stmt* st = FWatch->Prepare("PRAGMA data_version", {});
        const int rc = sqlite3_step(st);
        const std::int64_t seen = rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
        TSqliteConnection::Done(st);
        if (seen < 0)
            return 0;
        if (seen != FLastSeen) {
            FLastSeen = seen;
            ++FChanges;
        }
        return FChanges;
    }

    // The files are still the ones opened, and the database reads on the probe's
    // own connection (a file made unreadable, a lock held past the probe's wait).
    bool Probe(QString& why) override
    {
        if (!FFiles->Readable(FHealth) || !FHealth.Available()) {
            why = QStringLiteral("os arquivos do banco de dados mudaram, sumiram ou foram protegidos contra escrita");
            return false;
        }
        std::lock_guard lock(FProbeMutex);
        const int rc = FProbe->TryScript("SELECT count(*) FROM sqlite_master");
        if (rc == SQLITE_OK)
            return true;
        why = QString::fromUtf8(sqlite3_errstr(rc));
        return false;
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
    int FCount = 0;
    std::mutex FMutex;
    std::condition_variable FFree;
    std::vector<std::unique_ptr<TSqliteConnection>> FIdle;
    std::mutex FWatchMutex;
    std::unique_ptr<TSqliteConnection> FWatch;
    std::mutex FProbeMutex;
    std::unique_ptr<TSqliteConnection> FProbe;
    std::unique_ptr<TSqliteFiles> FFiles;
    std::unique_ptr<TSqliteWriter> FWriter; // last: its threads use the files
    std::int64_t FLastSeen = -1;
    std::int64_t FChanges = 0;
};

TSqliteSession::~TSqliteSession()
{
    Rollback();
    FOwner.Release(std::move(FHeld));
}

} // namespace

std::unique_ptr<TStorage> OpenSqliteStorage(const QString& path, int poolSize)
{
    return std::make_unique<TSqliteStorage>(path, poolSize);
}

// Storage faults under a running server on SQLite: a log sync the disk refuses
// (through a fault-injecting file system preloaded into the server), a write lock
// held by another process, and the database's files taken away on a small
// loop-mounted file system (root only). The server stays up, answers in time with
// one Portuguese sentence, refuses every later save once its files are not to be
// trusted, says so on /ready, and loses nothing it acknowledged.
#include "StorageFaultSupport.h"
#include "tests/support/FaultVfs.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <thread>

using namespace rel;

namespace {

QString Code(int n)
{
    return QStringLiteral("%1").arg(n, 10, 10, QLatin1Char('0'));
}

QSet<QString> Codes(const QString& db)
{
    QSet<QString> codes;
    for (const auto& [code, row] : MotivoTable(db))
        codes.insert(code);
    return codes;
}

} // namespace

// A refused sync of the log at commit: the log's frames were written, so after a
// crash the save may well be in the database. It is answered as of unknown
// outcome, the server takes no more writes, and nothing acknowledged is lost.
TEST(StorageFaults, RefusedLogSyncLeavesTheOutcomeUnknownAndStopsWrites)
{
    if (pgtest::ServersOnPostgres())
        GTEST_SKIP() << "SQLite only";
    QTemporaryDir dir;
    const QString db = dir.filePath("sync.sqlite");
    const QString trigger = dir.filePath("recusar-sync");
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--db", db}, FaultVfsEnvironment(trigger))) << server.LastError().toStdString();
    auto c = Connect(server);
    for (int n = 1; n <= 5; ++n)
        ASSERT_TRUE(SaveInsert(*c, Code(n)).Ok) << n;

    {
        QFile f(trigger);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const TSaveOutcome unknown = SaveInsert(*c, Code(6));
    EXPECT_FALSE(unknown.Ok);
    EXPECT_TRUE(unknown.Unknown) << unknown.Message.toStdString();
    EXPECT_TRUE(unknown.Message.contains(QStringLiteral("pode ter sido feita ou não")))
        << unknown.Message.toStdString();
    ExpectPlainMessage(unknown.Message);

    const TSaveOutcome refused = SaveInsert(*c, Code(7));
    EXPECT_FALSE(refused.Ok || refused.Unknown || refused.Raised) << refused.Message.toStdString();
    EXPECT_TRUE(refused.Message.contains(QStringLiteral("indisponível"))) << refused.Message.toStdString();
    ExpectPlainMessage(refused.Message);
    EXPECT_EQ(HttpStatus(server, "/ready"), 503);
    EXPECT_EQ(HttpStatus(server, "/health"), 200);
    EXPECT_TRUE(server.AccessLog().contains(QStringLiteral("banco de dados indisponível")))
        << server.AccessLog().toStdString();

    // As an operator would find it after a crash: killed, started again on a sound disk.
    ::kill(static_cast<pid_t>(ServerPid()), SIGKILL);
    server.Stop();
    QFile::remove(trigger);
    ASSERT_TRUE(server.Start({"--db", db})) << server.LastError().toStdString();
    server.Stop();
    const QSet<QString> kept = Codes(db);
    for (int n = 1; n <= 5; ++n)
        EXPECT_TRUE(kept.contains(Code(n))) << "acknowledged save " << n << " lost";
    EXPECT_FALSE(kept.contains(Code(7))) << "a refused save is in the database";
    EXPECT_EQ(IntegrityCheck(db), "ok");
    std::cout << "storage_fault: sync_refused unknown_save_kept=" << kept.contains(Code(6)) << std::endl;
}

// Another process holds the write lock: every save queued behind it is answered
// "banco de dados ocupado" within the server's waiting time, inside the host's
// default read time-out, and nothing of them is written.
TEST(StorageFaults, WriteLockHeldElsewhereAnswersBusyInTime)
{
    if (pgtest::ServersOnPostgres())
        GTEST_SKIP() << "SQLite only";
    QTemporaryDir dir;
    const QString db = dir.filePath("ocupado.sqlite");
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--db", db})) << server.LastError().toStdString();
    ASSERT_TRUE(SaveInsert(*Connect(server), Code(1)).Ok);

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    constexpr int kClients = 8;
    constexpr int kReadTimeoutMs = HostLimits::kReadTimeoutMs;
    std::vector<TSaveOutcome> outcomes(kClients);
    std::vector<long long> ms(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            auto c = Connect(server, kReadTimeoutMs);
            const auto start = std::chrono::steady_clock::now();
            outcomes[i] = SaveInsert(*c, Code(100 + i));
            ms[i] =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        });
    for (auto& t : clients)
        t.join();
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    for (const TSaveOutcome& o : outcomes) {
        EXPECT_FALSE(o.Ok || o.Unknown || o.Raised) << o.Message.toStdString();
        EXPECT_EQ(o.Code, QStringLiteral("busy"));
        EXPECT_TRUE(o.Message.contains(QStringLiteral("banco de dados ocupado"), Qt::CaseInsensitive))
            << o.Message.toStdString();
        ExpectPlainMessage(o.Message);
    }
    EXPECT_TRUE(SaveInsert(*Connect(server), Code(2)).Ok) << "writes go on once the lock is let go";
    EXPECT_EQ(HttpStatus(server, "/ready"), 200) << "a busy database is not an unavailable one";
    server.Stop();
    const QSet<QString> kept = Codes(db);
    for (int i = 0; i < kClients; ++i)
        EXPECT_FALSE(kept.contains(Code(100 + i)));
    std::cout << "storage_fault: lock_held clients=" << kClients
              << " slowest_answer_ms=" << *std::max_element(ms.begin(), ms.end())
              << " read_timeout_ms=" << kReadTimeoutMs << std::endl;
}

// ---------------------------------------------------------------- files taken away

namespace {

// A small ext4 file system in a file, mounted under a folder of the test's own
// (needs root, as CI runs); unmounted, whatever the test left, at the end.
class TLoopFs {
public:
    bool Mount()
    {
        if (::geteuid() != 0 || !FDir.isValid())
            return false;
        const QString image = FDir.filePath("fs.img");
        FMount = FDir.filePath("mnt");
        QDir().mkpath(FMount);
        QFile img(image);
        if (!img.open(QIODevice::WriteOnly) || !img.resize(32 * 1024 * 1024))
            return false;
        img.close();
        FMounted = QProcess::execute("mkfs.ext4", {"-q", "-F", image}) == 0 &&
                   QProcess::execute("mount", {"-o", "loop", image, FMount}) == 0;
        return FMounted;
    }

    ~TLoopFs()
    {
        if (!FMounted)
            return;
        for (const QString& f : QDir(FMount).entryList(QDir::Files))
            QProcess::execute("chattr", {"-i", QDir(FMount).filePath(f)});
        if (QProcess::execute("umount", {FMount}) != 0)
            QProcess::execute("umount", {"-l", FMount});
    }

    QString Path(const QString& name) const { return QDir(FMount).filePath(name); }

private:
    QTemporaryDir FDir;
    QString FMount;
    bool FMounted = false;
};

// What was acknowledged is in the database file itself, not only in its log: a
// copy of the file alone holds it.
int RowsInDatabaseFileAlone(const QString& db, const QString& copy)
{
    QFile::remove(copy);
    QFile::remove(copy + "-wal");
    QFile::remove(copy + "-shm");
    if (!QFile::copy(db, copy))
        return -1;
    sqlite3* c = nullptr;
    int rows = -1;
    if (sqlite3_open(copy.toUtf8().constData(), &c) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(c, "SELECT COUNT(*) FROM MOTIVODEV", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            rows = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(c);
    return rows;
}

struct TFilesCase {
    const char* Name;
    std::function<bool(const TLoopFs&, const QString& db)> Accident;
    std::function<void(const QString& db)> Undo; // before a restart on the same files; null: none
};

void PrintTo(const TFilesCase& c, std::ostream* os)
{
    *os << c.Name;
}

bool Chattr(const char* flag, const QString& db)
{
    return QProcess::execute("chattr", {flag, db, db + "-wal", db + "-shm"}) == 0;
}

const TFilesCase kFilesCases[] = {
    {"all_files_removed",
     [](const TLoopFs&, const QString& db) {
         return QFile::remove(db) && QFile::remove(db + "-wal") && QFile::remove(db + "-shm");
     },
     nullptr},
    {"database_replaced",
     [](const TLoopFs& fs, const QString& db) {
         const QString other = fs.Path("outro.sqlite");
         sqlite3* c = nullptr;
         sqlite3_open(other.toUtf8().constData(), &c);
         sqlite3_exec(c, "CREATE TABLE OUTRA (X TEXT)", nullptr, nullptr, nullptr);
         sqlite3_close(c);
         return ::rename(other.toUtf8().constData(), db.toUtf8().constData()) == 0;
     },
     nullptr},
    {"files_made_immutable", [](const TLoopFs&, const QString& db) { return Chattr("+i", db); },
     [](const QString& db) { Chattr("-i", db); }},
};

class FilesTakenAway : public ::testing::TestWithParam<TFilesCase> {};

} // namespace

TEST_P(FilesTakenAway, SavesRefusedServerUpAcknowledgedKept)
{
    const TFilesCase& c = GetParam();
    if (pgtest::ServersOnPostgres())
        GTEST_SKIP() << "SQLite only";
    TLoopFs fs;
    if (!fs.Mount())
        GTEST_SKIP() << "needs root and a loop device (mkfs.ext4, mount)";
    const QString db = fs.Path("dados.sqlite");
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--db", db})) << server.LastError().toStdString();
    {
        auto conn = Connect(server);
        for (int n = 1; n <= 10; ++n)
            ASSERT_TRUE(SaveInsert(*conn, Code(n)).Ok) << n;
    }
    // Writes paused: what they acknowledged reaches the database file soon after.
    QTemporaryDir scratch;
    int inFile = -1;
    for (int i = 0; i < 100 && inFile != 10; ++i, usleep(50 * 1000))
        inFile = RowsInDatabaseFileAlone(db, scratch.filePath("copia.sqlite"));
    ASSERT_EQ(inFile, 10) << "the acknowledged saves never reached the database file";

    ASSERT_TRUE(c.Accident(fs, db));
    EXPECT_TRUE(ReadyBecomes(server, 503));
    auto conn = Connect(server);
    const TSaveOutcome refused = SaveInsert(*conn, Code(11));
    EXPECT_FALSE(refused.Ok || refused.Unknown || refused.Raised) << refused.Message.toStdString();
    EXPECT_TRUE(refused.Message.contains(QStringLiteral("indisponível"))) << refused.Message.toStdString();
    ExpectPlainMessage(refused.Message);
    // A read answers from the files the server holds, or is refused; never from a
    // new, empty database.
    const TEnvelope list = Envelope(conn->GetAppServer().Call(QStringLiteral("GetMotivoDev")));
    if (list.Ok) {
        EXPECT_EQ(list.Data.value(QStringLiteral("rows")).toArray().size(), 10);
    } else {
        ExpectPlainMessage(list.Message);
    }
    EXPECT_EQ(HttpStatus(server, "/health"), 200);
    if (QLatin1String(c.Name) == QLatin1String("all_files_removed")) {
        EXPECT_FALSE(QFile::exists(db)) << "a database file was made after start-up";
    }
    EXPECT_TRUE(server.AccessLog().contains(QStringLiteral("banco de dados indisponível")))
        << server.AccessLog().toStdString();
    EXPECT_EQ(server.Stop(), 0) << "the server did not stop cleanly";

    if (!c.Undo)
        return; // the database itself is gone: nothing to start again on
    c.Undo(db);
    ASSERT_TRUE(server.Start({"--db", db})) << server.LastError().toStdString();
    const QSet<QString> kept = Codes(db);
    server.Stop();
    for (int n = 1; n <= 10; ++n)
        EXPECT_TRUE(kept.contains(Code(n))) << "acknowledged save " << n << " lost";
    EXPECT_FALSE(kept.contains(Code(11))) << "a refused save is in the database";
    EXPECT_EQ(IntegrityCheck(db), "ok");
}

INSTANTIATE_TEST_SUITE_P(EachWay, FilesTakenAway, ::testing::ValuesIn(kFilesCases),
                         [](const ::testing::TestParamInfo<TFilesCase>& p) { return std::string(p.param.Name); });

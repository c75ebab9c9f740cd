// PostgreSQL frozen under a running server with its shipped defaults (nothing
// but the database's URL given; appserver/Limits.h derives every wait from the
// one time budget): a throw-away cluster of the test's own, its postmaster and
// every backend stopped (SIGSTOP) for longer than the host's default read
// time-out, then let go. Every save and every list read made through the host's
// transport at that time-out gets the server's own Portuguese answer before it;
// what was acknowledged is kept, what was refused is not (a save whose COMMIT
// went out unanswered is reported as of unknown outcome). Then the cluster is
// stopped: the user reads a plain sentence, never the host or port.
#include "StorageFaultSupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <iostream>
#include <mutex>
#include <thread>

using namespace rel;

namespace {

// The stall outlasts the host's default read time-out: a server that waited on
// the database as long as it stays frozen would leave its hosts without an
// answer, and the user would read "pode ter sido feita ou não" instead.
constexpr int kReadTimeoutMs = HostLimits::kReadTimeoutMs;
constexpr int kStallMs = kReadTimeoutMs + 3000;

QString ClusterScript()
{
    return QStringLiteral(QVR_SOURCE_DIR "/scripts/pg-test-cluster.sh");
}

// The cluster's postmaster and its children: every process that could answer.
std::vector<pid_t> ClusterProcesses(const QString& dataDir)
{
    QFile pidFile(QDir(dataDir).filePath(QStringLiteral("postmaster.pid")));
    if (!pidFile.open(QIODevice::ReadOnly))
        return {};
    const QString postmaster = QString::fromLatin1(pidFile.readLine()).trimmed();
    std::vector<pid_t> pids{static_cast<pid_t>(postmaster.toInt())};
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString stat = QString::fromLatin1(f.readAll());
        const QStringList rest = stat.mid(stat.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        if (rest.size() > 1 && rest.at(1) == postmaster)
            pids.push_back(static_cast<pid_t>(entry.toInt()));
    }
    return pids;
}

// Stops every process of the cluster; lets them go again however the test ends.
class TFreeze {
public:
    explicit TFreeze(std::vector<pid_t> pids) : FPids(std::move(pids))
    {
        for (pid_t p : FPids)
            ::kill(p, SIGSTOP);
    }
    ~TFreeze() { Thaw(); }
    void Thaw()
    {
        for (pid_t p : FPids)
            ::kill(p, SIGCONT);
        FPids.clear();
    }

private:
    std::vector<pid_t> FPids;
};

class TCluster {
public:
    QString Start()
    {
        // The cluster belongs to another user when the tests run as root: it must
        // reach its folder inside this one.
        QFile::setPermissions(FDir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                               QFileDevice::ExeGroup | QFileDevice::ExeOther);
        QProcess p;
        p.start(ClusterScript(), {QStringLiteral("start"), Dir()});
        if (!p.waitForFinished(120000) || p.exitCode() != 0)
            return {};
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    void Stop() { QProcess::execute(ClusterScript(), {QStringLiteral("stop"), Dir()}); }
    ~TCluster() { Stop(); }
    QString DataDir() const { return FDir.filePath(QStringLiteral("pg/data")); }

private:
    QString Dir() const { return FDir.filePath(QStringLiteral("pg")); }
    QTemporaryDir FDir;
};

} // namespace

TEST(PostgresStall, FrozenDatabaseAnswersInTimeAndNoRefusedSaveIsKept)
{
    if (pgtest::BaseUrl().isEmpty())
        GTEST_SKIP() << "QVR_TEST_PG_URL not set: PostgreSQL not wanted here";
    TCluster cluster;
    const QString url = cluster.Start();
    ASSERT_FALSE(url.isEmpty()) << "no throw-away cluster";
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--db", url})) << server.LastError().toStdString();

    std::mutex mutex;
    std::vector<std::pair<QString, TSaveOutcome>> saves;
    long long slowestMs = 0;
    std::atomic<bool> stop{false};
    // Saves acknowledged per client: before the stall, and begun after it.
    constexpr int kClients = 4;
    std::atomic<int> okBefore[kClients] = {};
    std::atomic<int> okAfter[kClients] = {};
    std::atomic<bool> thawed{false};
    std::vector<std::thread> clients;
    for (int t = 0; t < kClients; ++t)
        clients.emplace_back([&, t] {
            auto c = Connect(server, kReadTimeoutMs);
            for (int n = 0; !stop; ++n) {
                const QString code = QStringLiteral("%1%2").arg(t + 1).arg(n, 9, 10, QLatin1Char('0'));
                const bool afterStall = thawed;
                const auto start = std::chrono::steady_clock::now();
                const TSaveOutcome o = SaveInsert(*c, code);
                const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count();
                if (o.Ok)
                    ++(afterStall ? okAfter : okBefore)[t];
                std::lock_guard lock(mutex);
                saves.emplace_back(code, o);
                slowestMs = std::max(slowestMs, ms);
            }
        });
    // A screen reading its list all the while: every read answered too.
    int reads = 0, readsRefused = 0;
    long long slowestReadMs = 0;
    std::thread reader([&] {
        auto c = Connect(server, kReadTimeoutMs);
        while (!stop) {
            const auto start = std::chrono::steady_clock::now();
            try {
                const TEnvelope e = Envelope(c->GetAppServer().Call(QStringLiteral("GetMotivoDev")));
                if (!e.Ok) {
                    ++readsRefused;
                    ExpectPlainMessage(e.Message);
                }
            } catch (const Exception& e) {
                ADD_FAILURE() << "a list read got no answer within the client's read time-out: "
                              << e.Message().toStdString();
            }
            ++reads;
            slowestReadMs = std::max<long long>(slowestReadMs, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                   std::chrono::steady_clock::now() - start)
                                                                   .count());
        }
    });
    // Until every client has had a save acknowledged; bounded.
    const auto eachClient = [&](std::atomic<int>* ok) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * kReadTimeoutMs);
        const auto all = [&] {
            return std::all_of(ok, ok + kClients, [](const std::atomic<int>& n) { return n > 0; });
        };
        while (!all() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return all();
    };
    EXPECT_TRUE(eachClient(okBefore)) << "saves before the stall";
    {
        TFreeze freeze(ClusterProcesses(cluster.DataDir()));
        std::this_thread::sleep_for(std::chrono::milliseconds(kStallMs));
    }
    thawed = true;
    EXPECT_TRUE(eachClient(okAfter)) << "every client saves again once the database is back";
    stop = true;
    for (auto& t : clients)
        t.join();
    reader.join();
    EXPECT_GT(readsRefused, 0) << "no list read met the stall";

    QSet<QString> kept;
    for (const QStringList& row : pgtest::RowCells(url, "SELECT CDMOTIVODEV FROM MOTIVODEV"))
        kept.insert(row.at(0));
    int ok = 0, refused = 0, unknownKept = 0, unknownAbsent = 0;
    for (const auto& [code, o] : saves) {
        EXPECT_FALSE(o.Raised) << "no answer within the client's read time-out: " << o.Message.toStdString();
        if (o.Ok) {
            ++ok;
            EXPECT_TRUE(kept.contains(code)) << "acknowledged save lost: " << code.toStdString();
        } else if (o.Unknown) {
            ++(kept.contains(code) ? unknownKept : unknownAbsent);
            EXPECT_EQ(o.Code, QStringLiteral("unknown"));
            ExpectPlainMessage(o.Message);
        } else {
            ++refused;
            EXPECT_TRUE(o.Code == QStringLiteral("busy") || o.Code == QStringLiteral("unavailable"))
                << o.Code.toStdString() << ": " << o.Message.toStdString();
            EXPECT_FALSE(kept.contains(code)) << "a refused save is in the database: " << code.toStdString();
            ExpectPlainMessage(o.Message);
        }
    }
    EXPECT_GT(refused + unknownKept + unknownAbsent, 0) << "the stall refused nothing";
    std::cout << "postgres_stall: stall_ms=" << kStallMs << " read_timeout_ms=" << kReadTimeoutMs
              << " slowest_answer_ms=" << slowestMs << " saves=" << saves.size() << " ok=" << ok
              << " refused=" << refused << " unknown_kept=" << unknownKept << " unknown_absent=" << unknownAbsent
              << " reads=" << reads << " reads_refused=" << readsRefused << " slowest_read_ms=" << slowestReadMs
              << std::endl;

    // The database gone altogether: the user reads a plain sentence and the
    // server stays up.
    cluster.Stop();
    const TSaveOutcome gone = SaveInsert(*Connect(server, kReadTimeoutMs), QStringLiteral("9000000001"));
    EXPECT_FALSE(gone.Ok || gone.Raised) << gone.Message.toStdString();
    ExpectPlainMessage(gone.Message);
    EXPECT_EQ(HttpStatus(server, "/health"), 200);
}

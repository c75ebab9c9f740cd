// The SQLite log ("-wal") removed by accident under a running server, right
// after saves it acknowledged: the server killed at once, a little later, or not
// at all, and then started again on the same folder. Every acknowledged save is
// in the database, the database file holds its tables, and a server that was not
// killed goes on taking saves.
#include "StorageFaultSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <iostream>
#include <mutex>
#include <thread>

using namespace rel;

namespace {

// The tables the file itself holds, its log left aside: a copy of the file alone.
QStringList TablesInFileAlone(const QString& db, const QString& copy)
{
    QFile::remove(copy);
    QFile::remove(copy + "-wal");
    QFile::remove(copy + "-shm");
    QStringList tables;
    if (!QFile::copy(db, copy))
        return tables;
    for (const QStringList& r : Sql(copy, "SELECT name FROM sqlite_master WHERE type = 'table'"))
        tables << r.at(0);
    return tables;
}

struct TRemovalCase {
    const char* Name;
    int Savers; // clients saving while the log is removed (0: the server idle by then)
    int KillMs; // after the removal; -1: not killed, stopped cleanly after more saves
};

void PrintTo(const TRemovalCase& c, std::ostream* os)
{
    *os << c.Name;
}

const TRemovalCase kRemovalCases[] = {
    {"idle_kill_0ms", 0, 0},   {"idle_kill_50ms", 0, 50},   {"idle_kill_100ms", 0, 100}, {"busy_kill_0ms", 4, 0},
    {"busy_kill_50ms", 4, 50}, {"busy_kill_100ms", 4, 100}, {"busy_not_killed", 4, -1},
};

class LogRemoved : public ::testing::TestWithParam<TRemovalCase> {};

} // namespace

TEST_P(LogRemoved, NoAcknowledgedSaveLostAndTablesKept)
{
    const TRemovalCase& c = GetParam();
    if (pgtest::ServersOnPostgres())
        GTEST_SKIP() << "SQLite only";
    QTemporaryDir dir;
    const QString db = dir.filePath("dados.sqlite");
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--db", db})) << server.LastError().toStdString();
    EXPECT_TRUE(TablesInFileAlone(db, dir.filePath("copia.sqlite")).contains(QStringLiteral("MOTIVODEV")))
        << "the database file has no tables of its own once the server listens";

    std::mutex mutex;
    QStringList acknowledged;
    int answered = 0;
    auto saveSome = [&](const QString& prefix, int count) {
        auto conn = Connect(server, 5000);
        for (int n = 0; n < count; ++n) {
            const QString code = QStringLiteral("%1%2").arg(prefix).arg(n, 6, 10, QLatin1Char('0'));
            const TSaveOutcome o = SaveInsert(*conn, code);
            std::lock_guard lock(mutex);
            ++answered;
            if (o.Raised)
                return; // killed
            if (o.Ok)
                acknowledged << code;
        }
    };
    saveSome(QStringLiteral("I"), 20);

    std::atomic<bool> stop{false};
    std::vector<std::thread> savers;
    for (int i = 0; i < c.Savers; ++i)
        savers.emplace_back([&, i] {
            auto conn = Connect(server, 5000);
            for (int n = 0; !stop; ++n) {
                const QString code = QStringLiteral("S%1%2").arg(i).arg(n, 7, 10, QLatin1Char('0'));
                const TSaveOutcome o = SaveInsert(*conn, code);
                std::lock_guard lock(mutex);
                ++answered;
                if (o.Raised)
                    return;
                if (o.Ok)
                    acknowledged << code;
            }
        });
    if (c.Savers > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

    ASSERT_TRUE(QFile::remove(db + "-wal"));
    if (c.KillMs >= 0) {
        if (c.KillMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(c.KillMs));
        ::kill(static_cast<pid_t>(ServerPid()), SIGKILL);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    stop = true;
    for (auto& t : savers)
        t.join();
    if (c.KillMs < 0) {
        // Not killed: the removal cost nothing, the server goes on.
        saveSome(QStringLiteral("D"), 10);
        EXPECT_TRUE(QFile::exists(db + "-wal")) << "the log was not given its name back";
        EXPECT_EQ(HttpStatus(server, "/ready"), 200);
        EXPECT_TRUE(server.AccessLog().contains(QStringLiteral("recolocado"))) << server.AccessLog().toStdString();
        EXPECT_EQ(server.Stop(), 0);
    } else {
        server.Stop();
    }

    // Started again on the folder as the kill left it.
    ASSERT_TRUE(server.Start({"--db", db})) << server.LastError().toStdString();
    ASSERT_EQ(server.Stop(), 0);
    EXPECT_TRUE(TablesInFileAlone(db, dir.filePath("copia.sqlite")).contains(QStringLiteral("MOTIVODEV")));
    EXPECT_EQ(IntegrityCheck(db), "ok");
    const std::map<QString, QStringList> kept = MotivoTable(db);
    int lost = 0;
    for (const QString& code : acknowledged)
        lost += kept.count(code) == 0;
    EXPECT_EQ(lost, 0) << "of " << acknowledged.size() << " acknowledged saves";
    if (c.KillMs < 0) {
        EXPECT_GE(acknowledged.size(), 30);
    }
    std::cout << "log_removed: case=" << c.Name << " answered=" << answered << " acknowledged=" << acknowledged.size()
              << " lost=" << lost << std::endl;
}

INSTANTIATE_TEST_SUITE_P(EachMoment, LogRemoved, ::testing::ValuesIn(kRemovalCases),
                         [](const ::testing::TestParamInfo<TRemovalCase>& p) { return std::string(p.param.Name); });

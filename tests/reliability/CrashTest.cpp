// The server killed with SIGKILL at random moments while it saves deltas of
// several changes, then started again on the same file: the file stays sound and
// every delta is either wholly in it or not at all; an acknowledged one always is.
#include "ReliabilitySupport.h"

#include <QTemporaryDir>

#include <csignal>
#include <iostream>
#include <random>
#include <thread>

using namespace rel;

namespace {

constexpr int kDeltas = 100;

QString Code(char kind, int n)
{
    return QStringLiteral("%1%2").arg(QLatin1Char(kind)).arg(n, 3, 10, QLatin1Char('0'));
}

// Delta n: two inserts, an update and a delete, each on its own rows, so its
// effect can be told apart from every other delta's.
QVector<TDeltaChange> Changes(int n)
{
    return {Insert(Motivo(Code('A', n), QStringLiteral("novo A"))),
            Update(Motivo(Code('P', n), QStringLiteral("antes")), Motivo(Code('P', n), QStringLiteral("depois"), "S")),
            Insert(Motivo(Code('B', n), QStringLiteral("novo B"))),
            Delete(Motivo(Code('Q', n), QStringLiteral("apagar")))};
}

enum class TState { None, Whole, Partial };

TState StateOf(const std::map<QString, QStringList>& table, int n)
{
    const bool a = table.count(Code('A', n)) > 0;
    const bool b = table.count(Code('B', n)) > 0;
    const bool q = table.count(Code('Q', n)) > 0;
    const auto p = table.find(Code('P', n));
    if (p == table.end())
        return TState::Partial;
    const bool updated = p->second.at(1) == QLatin1String("depois");
    if (a && b && !q && updated)
        return TState::Whole;
    if (!a && !b && q && !updated)
        return TState::None;
    return TState::Partial;
}

} // namespace

TEST(CrashSafety, KilledDuringSavesEachDeltaIsWhollyInOrOut)
{
    QTemporaryDir dir;
    const QString db = dir.filePath("queda.sqlite");
    ServerProcess server;
    std::mt19937 random(20240611);

    // The rows the deltas work on.
    ASSERT_TRUE(server.Start({"--db", db})) << server.LastError().toStdString();
    {
        QVector<TDeltaChange> seed;
        for (int n = 0; n < kDeltas; ++n) {
            seed << Insert(Motivo(Code('P', n), QStringLiteral("antes")));
            seed << Insert(Motivo(Code('Q', n), QStringLiteral("apagar")));
        }
        auto c = Connect(server);
        ASSERT_TRUE(Envelope(c->GetAppServer().Call(QStringLiteral("SetMotivoDev"), {Delta(seed)})).Ok);
    }
    ASSERT_EQ(server.Stop(), 0);
    EXPECT_EQ(Sql(db, "PRAGMA journal_mode").at(0).at(0), "wal");

    std::vector<bool> acknowledged(kDeltas, false);
    int next = 0, kills = 0, inFlightWhole = 0, inFlightNone = 0;
    while (next < kDeltas) {
        ASSERT_TRUE(server.Start({"--db", db})) << server.LastError().toStdString();
        const qint64 pid = ServerPid();
        ASSERT_GT(pid, 0);
        // Saves take a few milliseconds each, so the kill lands inside one of
        // them most of the time, at any point of it.
        const int delayUs = static_cast<int>(random() % 40000);
        std::thread killer([pid, delayUs] {
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        });
        int inFlight = -1;
        try {
            auto c = Connect(server, 5000);
            for (; next < kDeltas; ++next) {
                inFlight = next;
                const TEnvelope e = Envelope(
                    c->GetAppServer().Call(QStringLiteral("SetMotivoDev"), {Delta(Changes(next))}));
                ASSERT_TRUE(e.Ok) << e.Message.toStdString();
                acknowledged[next] = true;
                inFlight = -1;
            }
        } catch (const Exception&) {
            // The server died under the call (or before the connection was made).
            if (inFlight >= 0)
                ++next;
        }
        killer.join();
        server.Stop();
        ++kills;

        ASSERT_EQ(IntegrityCheck(db), "ok") << "after kill " << kills;
        const std::map<QString, QStringList> table = MotivoTable(db);
        for (int n = 0; n < next; ++n) {
            const TState s = StateOf(table, n);
            ASSERT_NE(s, TState::Partial) << "delta " << n << " half applied after kill " << kills;
            if (acknowledged[n]) {
                ASSERT_EQ(s, TState::Whole) << "acknowledged delta " << n << " lost after kill " << kills;
            }
        }
        if (inFlight >= 0)
            ++(StateOf(table, inFlight) == TState::Whole ? inFlightWhole : inFlightNone);
        for (int n = next; n < kDeltas; ++n)
            ASSERT_EQ(StateOf(table, n), TState::None) << "delta " << n << " never sent";
    }

    // The server comes up on the file as it was left and serves it.
    ASSERT_TRUE(server.Start({"--db", db})) << server.LastError().toStdString();
    const TEnvelope list = Envelope(Connect(server)->GetAppServer().Call(QStringLiteral("GetMotivoDev")));
    EXPECT_TRUE(list.Ok);
    server.Stop();
    const int acked = static_cast<int>(std::count(acknowledged.begin(), acknowledged.end(), true));
    std::cout << "crash: deltas=" << kDeltas << " changes_per_delta=4 kills=" << kills << " acknowledged=" << acked
              << " in_flight_committed=" << inFlightWhole << " in_flight_absent=" << inFlightNone
              << " half_applied=0 integrity_checks_ok=" << kills << " journal=wal" << std::endl;
}

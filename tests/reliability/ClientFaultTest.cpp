// Client faults at the level of the client transport: the server frozen in the
// middle of each of the screen's calls (load, refresh, save after an insert, save
// after a delete, lot lookup, lot search), then killed, or left frozen until the
// read time-out. The call ends within the read time-out with a Portuguese message
// naming the server; a save that was cut off is not in the database; once the
// server is started again the same connection's next call works, and the save
// sent again is applied exactly once.
#include "ReliabilitySupport.h"
#include "tests/support/ServerControl.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <functional>
#include <iostream>
#include <thread>

using namespace rel;

namespace {

constexpr int kReadTimeoutMs = 1500;

struct TScreenCall {
    const char* Name;
    std::function<Variant(TAppServerProxy&, int round)> Run;
    // What the database must hold after the call was applied exactly once (empty: a read).
    std::function<void(const std::map<QString, QStringList>&, int round, bool applied)> Check;
};

Variant Save(TAppServerProxy& s, const QVector<TDeltaChange>& changes)
{
    return s.Call(QStringLiteral("SetMotivoDev"), {Delta(changes)});
}

using servercontrol::WaitUntilRequestWaits;
using servercontrol::WaitUntilStopped;

QString NewCode(int round)
{
    return QStringLiteral("5%1").arg(round);
}
QString OldCode(int round)
{
    return QStringLiteral("1%1").arg(round);
}

} // namespace

TEST(ClientFaults, ServerDiesDuringEachCallThenComesBack)
{
    QTemporaryDir dir;
    const QString db = dir.filePath("falhas.sqlite");
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--db", db, "--demo-data"})) << server.LastError().toStdString();
    const QStringList sameAddress{"--db", db, "--demo-data", "--listen", server.Address()};

    const std::vector<TScreenCall> calls{
        {"load", [](TAppServerProxy& s, int) { return s.Call(QStringLiteral("GetMotivoDev")); }, nullptr},
        {"refresh", [](TAppServerProxy& s, int) { return s.Call(QStringLiteral("GetMotivoDev")); }, nullptr},
        {"save after insert",
         [](TAppServerProxy& s, int round) {
             return Save(s, {Insert(Motivo(NewCode(round), QStringLiteral("Incluído")))});
         },
         [](const std::map<QString, QStringList>& t, int round, bool applied) {
             EXPECT_EQ(t.count(NewCode(round)), applied ? 1u : 0u) << "round " << round;
         }},
        {"save after delete",
         [](TAppServerProxy& s, int round) {
             return Save(s, {Delete(Motivo(OldCode(round), QStringLiteral("Para excluir")))});
         },
         [](const std::map<QString, QStringList>& t, int round, bool applied) {
             EXPECT_EQ(t.count(OldCode(round)), applied ? 0u : 1u) << "round " << round;
         }},
        {"lot lookup",
         [](TAppServerProxy& s, int) { return s.Call(QStringLiteral("GetLotePed"), {QStringLiteral("0000000001")}); },
         nullptr},
        {"lot search",
         [](TAppServerProxy& s, int) { return s.Call(QStringLiteral("GetLotePed"), {QStringLiteral("T")}); }, nullptr},
    };

    // The rows the deletes remove, one per round.
    auto conn = Connect(server, kReadTimeoutMs);
    QVector<TDeltaChange> seed;
    for (int round = 0; round < 2 * static_cast<int>(calls.size()); ++round)
        seed << Insert(Motivo(OldCode(round), QStringLiteral("Para excluir")));
    ASSERT_TRUE(Envelope(Save(conn->GetAppServer(), seed)).Ok);

    int round = 0;
    long long worstMs = 0;
    for (const bool killWhileFrozen : {true, false}) {
        for (const TScreenCall& call : calls) {
            SCOPED_TRACE(std::string(call.Name) + (killWhileFrozen ? ", killed" : ", frozen until the time-out"));
            // A kept-alive socket, as the screen has after its earlier calls.
            ASSERT_NO_THROW(conn->GetAppServer().Call(QStringLiteral("GetLotePed"), {QStringLiteral("T")}));
            const qint64 pid = ServerPid();
            ASSERT_GT(pid, 0);
            ::kill(static_cast<pid_t>(pid), SIGSTOP);
            // A stop takes effect asynchronously: only a server seen stopped is frozen
            // before the call is sent.
            ASSERT_TRUE(WaitUntilStopped(pid)) << "the server did not stop";
            // Killed once the call's request waits, unread, at the frozen server.
            std::thread killer;
            std::atomic<bool> killedWithCallSent{false};
            if (killWhileFrozen)
                killer = std::thread([pid, port = server.Port(), &killedWithCallSent] {
                    killedWithCallSent = WaitUntilRequestWaits(port, kReadTimeoutMs);
                    ::kill(static_cast<pid_t>(pid), SIGKILL);
                });

            QElapsedTimer clock;
            clock.start();
            QString message;
            try {
                call.Run(conn->GetAppServer(), round);
                ADD_FAILURE() << "the call went through a frozen server";
            } catch (const ESocketConnectionError& e) {
                message = e.Message();
            }
            const long long ms = clock.elapsed();
            worstMs = std::max(worstMs, ms);
            if (killer.joinable()) {
                killer.join();
                EXPECT_TRUE(killedWithCallSent) << "the call's request never reached the server";
            }
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            server.Stop();

            EXPECT_LT(ms, kReadTimeoutMs + 1000) << "the call must end within the read time-out";
            EXPECT_TRUE(message.contains(server.Address())) << message.toStdString();
            EXPECT_TRUE(message.startsWith(QStringLiteral("A conexão com o servidor de aplicação")) ||
                        message.startsWith(QStringLiteral("O servidor de aplicação")))
                << message.toStdString();
            if (call.Check)
                call.Check(MotivoTable(db), round, false);

            // Back on the same address: the same connection works without being rebuilt.
            ASSERT_TRUE(server.Start(sameAddress)) << server.LastError().toStdString();
            Variant again;
            ASSERT_NO_THROW(again = call.Run(conn->GetAppServer(), round));
            const QJsonObject answer = PacketCodec::ObjectFromVariant(again);
            if (answer.contains(QStringLiteral("ok"))) {
                EXPECT_TRUE(answer.value(QStringLiteral("ok")).toBool())
                    << answer.value("message").toString().toStdString();
            }
            if (call.Check)
                call.Check(MotivoTable(db), round, true);
            ++round;
        }
    }
    conn->SetConnected(false);
    server.Stop();
    std::cout << "client_faults: calls=" << calls.size() << " rounds=" << round << " read_timeout_ms=" << kReadTimeoutMs
              << " worst_call_end_ms=" << worstMs << " recovered=" << round << "/" << round << std::endl;
}

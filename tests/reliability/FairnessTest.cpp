// No client starves another: a body trickled at the size limit, answers a client
// never reads, long polls parked by the hundred and idle connections without the
// token each hold only their own client's part of the memory budget and of the
// connections, while a victim from another address saves and lists as usual.
// The server's resident memory stays within its budget plus a fixed overhead.
#include "RawHttp.h"
#include "ReliabilitySupport.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <ifaddrs.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <thread>

using namespace rel;

namespace {

const std::string kPath = "/Qvr73000.rdmMotivoDev";
const QString kToken = QStringLiteral("tk-5be0c2a1-justo");
// Beyond MemoryBudgetBytes: the code, Qt, SQLite's page cache, the allocator's
// arenas and the threads' stacks (measured idle: about 40 MiB).
constexpr qint64 kFixedOverheadKb = 96 * 1024;

void WriteIni(const QString& path, const QString& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
}

std::unique_ptr<TRawHttp> OpenFrom(int port, const std::string& address)
{
    auto c = std::make_unique<TRawHttp>();
    return c->OpenFrom(port, address) ? std::move(c) : nullptr;
}

std::string Bearer(const QString& token)
{
    return token.isEmpty() ? std::string() : "Authorization: Bearer " + token.toStdString() + "\r\n";
}

std::string ListCall()
{
    return R"({"jsonrpc":"2.0","id":1,"method":"GetMotivoDev","params":[]})";
}

// The victim's round: saves and full list reads through the real client transport.
struct TVictim {
    int Ok = 0;
    int Failed = 0;
    QString LastFailure;
};

void VictimRound(const ServerProcess& server, const QString& token, int base, int saves, TVictim& v)
{
    auto conn = Connect(server, 10000, token);
    const auto attempt = [&](const std::function<bool()>& call) {
        try {
            (call() ? v.Ok : v.Failed) += 1;
        } catch (const std::exception& failure) {
            ++v.Failed;
            v.LastFailure = QString::fromUtf8(failure.what());
        }
    };
    for (int i = 0; i < saves; ++i) {
        attempt([&] {
            const TEnvelope e = Envelope(conn->GetAppServer().Call(
                QStringLiteral("SetMotivoDev"), {Delta({Insert(Motivo(QString::number(base + i), "Vitima"))})}));
            if (!e.Ok)
                v.LastFailure = e.Message;
            return e.Ok;
        });
        attempt([&] {
            conn->GetAppServer().Call(QStringLiteral("GetMotivoDev"), {});
            return true;
        });
    }
}

void Seed(const ServerProcess& server, const QString& token, int rows)
{
    QVector<TDeltaChange> changes;
    for (int i = 0; i < rows; ++i)
        changes << Insert(
            Motivo(QString::number(100000 + i), QStringLiteral("Motivo de devolução número %1 para o teste").arg(i)));
    ASSERT_TRUE(
        Envelope(Connect(server, 60000, token)->GetAppServer().Call(QStringLiteral("SetMotivoDev"), {Delta(changes)}))
            .Ok);
}

} // namespace

// A client announces a body at the size limit and trickles it: it holds what it
// sent, its own address's part, and is refused once it falls below the floor
// rate; without a token, and with the token and "Expect: 100-continue".
TEST(Fairness, ATrickledBodyHoldsOnlyWhatItSentAndIsCutEarly)
{
    struct TCase {
        const char* Name;
        QString Token;
        bool Expect;
    };
    for (const TCase& k : {TCase{"sem token", QString(), false}, TCase{"com token e 100-continue", kToken, true}}) {
        SCOPED_TRACE(k.Name);
        QTemporaryDir dir;
        ServerProcess server;
        QStringList args{"--db", dir.filePath("lento.sqlite"), "--demo-data"};
        ASSERT_TRUE(server.Start(args, k.Token.isEmpty() ? QMap<QString, QString>{}
                                                         : QMap<QString, QString>{{"QVR_TOKEN", k.Token}}))
            << server.LastError().toStdString();
        const int port = server.Port();

        // Four hogs from one address: each announces 4 MiB (served, each would take
        // a quarter of the budget) and sends a byte every 0.4 s.
        std::vector<std::unique_ptr<TRawHttp>> hogs;
        const std::string head =
            "POST " + kPath + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 4194304\r\n" +
            Bearer(k.Token) + (k.Expect ? "Expect: 100-continue\r\n" : "") + "\r\n";
        for (int h = 0; h < 4; ++h) {
            hogs.push_back(OpenFrom(port, "127.0.0.2"));
            ASSERT_TRUE(hogs.back());
            ASSERT_TRUE(hogs.back()->Send(head));
        }
        QElapsedTimer sinceHogs;
        sinceHogs.start();
        std::atomic<bool> trickling{true};
        std::thread trickle([&] {
            while (trickling) {
                for (auto& h : hogs)
                    h->Send("[");
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
            }
        });
        TVictim victim;
        VictimRound(server, k.Token, 500, 10, victim);
        // Each hog is answered: 408 for its floor rate, long before the 30 s read time-out.
        int cutSlow = 0;
        for (auto& h : hogs) {
            TRawReply r;
            do
                r = h->Read(8000);
            while (r.Kind == TRawReply::Answered && r.Status == 100);
            cutSlow += r.Kind == TRawReply::Answered && r.Status == 408 ? 1 : 0;
            EXPECT_EQ(r.Status, 408) << r.Body;
        }
        const qint64 cutMs = sinceHogs.elapsed();
        trickling = false;
        trickle.join();
        EXPECT_EQ(victim.Failed, 0) << victim.LastFailure.toStdString();
        EXPECT_EQ(victim.Ok, 20);
        EXPECT_EQ(cutSlow, 4);
        EXPECT_LT(cutMs, 8000);
        EXPECT_EQ(server.Stop(), 0);
        std::cout << "trickle (" << k.Name << "): victim_ok=" << victim.Ok << " hogs_cut_408=" << cutSlow
                  << " cut_within_ms=" << cutMs << std::endl;
    }
}

// A hundred connections from one address ask for a list of 2 MB and never read
// it: their answers count until read (the kernel's send queue included), so the
// address is refused past its part of the budget, the victim is not, resident
// memory stays within the budget plus the fixed overhead, and comes back once
// the slow readers are cut.
TEST(Fairness, AnswersNobodyReadsStayInTheirClientsPartAndAreGivenBack)
{
    QTemporaryDir dir;
    WriteIni(dir.filePath("leitores.ini"),
             QStringLiteral("[Servidor]\nMemoryBudgetBytes=67108864\nMaxBodyBytes=4194304\n"));
    ServerProcess server;
    ASSERT_TRUE(server.Start(
        {"--db", dir.filePath("leitores.sqlite"), "--demo-data", "--config", dir.filePath("leitores.ini")}))
        << server.LastError().toStdString();
    const qint64 pid = ServerPid();
    const int port = server.Port();
    Seed(server, QString(), 20000);
    TVictim warm;
    VictimRound(server, QString(), 900, 1, warm);
    const qint64 idleKb = VmRssKb(pid);

    std::vector<std::unique_ptr<TRawHttp>> readers;
    for (int i = 0; i < 100; ++i) {
        readers.push_back(OpenFrom(port, "127.0.0.2"));
        ASSERT_TRUE(readers.back());
        int small = 4096;
        ::setsockopt(readers.back()->Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ASSERT_TRUE(readers.back()->Send(HttpRequest("POST", kPath, ListCall())));
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const qint64 heldKb = VmRssKb(pid);
    TVictim victim;
    VictimRound(server, QString(), 1000, 5, victim);
    EXPECT_EQ(victim.Failed, 0) << victim.LastFailure.toStdString();
    const qint64 peakKb = std::max(heldKb, VmRssKb(pid));
    readers.clear();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const qint64 afterKb = VmRssKb(pid);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Under a sanitizer freed memory waits in its quarantine (up to 256 MiB) and
    // beside shadow memory, so resident memory says nothing of what the server
    // holds: the bounds are checked in the plain build only.
    EXPECT_LE(peakKb, 64 * 1024 + kFixedOverheadKb) << "KiB, idle " << idleKb;
    EXPECT_LE(afterKb, idleKb + 24 * 1024) << "KiB, idle " << idleKb;
#endif
    EXPECT_EQ(server.Stop(), 0);
    std::cout << "unread answers: idle_rss_mb=" << idleKb / 1024 << " held_rss_mb=" << peakKb / 1024
              << " after_cut_rss_mb=" << afterKb / 1024 << " budget_mb=64 victim_ok=" << victim.Ok << std::endl;
}

// Long polls by the hundred, each with a body of about 20 KB: without the token
// every one is refused before it is parked; with it, parked polls hold only what
// they sent, so the victim's saves and lists go on.
TEST(Fairness, ParkedPollsHoldOnlyWhatTheySentAndNeedTheToken)
{
    QTemporaryDir dir;
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--db", dir.filePath("polls.sqlite"), "--demo-data"}, {{"QVR_TOKEN", kToken}}))
        << server.LastError().toStdString();
    const int port = server.Port();
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"GetChanges","params":["MOTIVODEV",0],"x":")" +
                             std::string(19500, 'a') + R"("})";
    const std::string feed = "X-Qvr-Feed-Since: 999999999\r\nX-Qvr-Feed-Wait: 4000\r\n";

    int refused401 = 0;
    for (int i = 0; i < 200; ++i) {
        auto c = OpenFrom(port, "127.0.0." + std::to_string(2 + i % 4));
        ASSERT_TRUE(c);
        const TRawReply r = c->Exchange(HttpRequest("POST", "/Cache", body, feed), 3000);
        refused401 += r.Kind == TRawReply::Answered && r.Status == 401 ? 1 : 0;
    }
    EXPECT_EQ(refused401, 200);

    // 900 authorised polls from four addresses: 12 times their 20 KB would be
    // more than the whole budget.
    std::vector<std::unique_ptr<TRawHttp>> parked;
    for (int i = 0; i < 900; ++i) {
        parked.push_back(OpenFrom(port, "127.0.0." + std::to_string(2 + i % 4)));
        ASSERT_TRUE(parked.back());
        ASSERT_TRUE(parked.back()->Send(HttpRequest("POST", "/Cache", body, feed + Bearer(kToken))));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    TVictim victim;
    VictimRound(server, kToken, 700, 10, victim);
    EXPECT_EQ(victim.Failed, 0) << victim.LastFailure.toStdString();
    int answered = 0;
    for (auto& p : parked)
        answered += p->Read(15000).Status == 200 ? 1 : 0;
    EXPECT_EQ(answered, 900);
    EXPECT_EQ(server.Stop(), 0);
    std::cout << "parked polls: unauthorised_refused_401=" << refused401 << " parked=" << parked.size()
              << " answered=" << answered << " victim_ok=" << victim.Ok << std::endl;
}

// Idle keep-alive connections without the token, past the part of the cap kept
// for authorised clients: the oldest give way, and an authorised client from a
// new address saves. Their own memory counts in the budget.
TEST(Fairness, IdleConnectionsWithoutTheTokenLeaveRoomForAuthorisedClients)
{
    QTemporaryDir dir;
    WriteIni(dir.filePath("ociosas.ini"), QStringLiteral("[Servidor]\nMaxConnections=400\nKeepAliveSec=60\n"));
    ServerProcess server;
    ASSERT_TRUE(
        server.Start({"--db", dir.filePath("ociosas.sqlite"), "--demo-data", "--config", dir.filePath("ociosas.ini")},
                     {{"QVR_TOKEN", kToken}}))
        << server.LastError().toStdString();
    const qint64 pid = ServerPid();
    const int port = server.Port();
    const qint64 idleKb = VmRssKb(pid);

    std::vector<std::unique_ptr<TRawHttp>> idle;
    int healthy = 0;
    for (int i = 0; i < 450; ++i) {
        auto c = OpenFrom(port, "127.0.1." + std::to_string(1 + i % 9));
        if (!c)
            continue;
        healthy += c->Exchange(HttpRequest("GET", "/health", ""), 3000).Status == 200 ? 1 : 0;
        idle.push_back(std::move(c));
    }
    EXPECT_EQ(healthy, 450) << "each newcomer is let in, the oldest idle one gives way";
    TVictim victim;
    VictimRound(server, kToken, 800, 5, victim);
    EXPECT_EQ(victim.Failed, 0) << victim.LastFailure.toStdString();
    int stillOpen = 0;
    for (auto& c : idle) {
        pollfd p{c->Fd(), POLLIN, 0};
        stillOpen += ::poll(&p, 1, 0) == 0 ? 1 : 0;
    }
    EXPECT_LE(stillOpen, 300) << "three quarters of MaxConnections without the token";
    EXPECT_LE(VmRssKb(pid), idleKb + 32 * 1024) << "KiB";
    EXPECT_EQ(server.Stop(), 0);
    std::cout << "idle without token: let_in=" << healthy << " still_open=" << stillOpen << " victim_ok=" << victim.Ok
              << std::endl;
}

// With no token, /metrics is for this machine only.
TEST(Fairness, MetricsWithoutATokenAnswerOnlyOnThisMachine)
{
    std::string outside;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (ifaddrs* a = list; a && outside.empty(); a = a->ifa_next)
            if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET) {
                char text[INET_ADDRSTRLEN] = {};
                ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
                if (!std::string(text).starts_with("127."))
                    outside = text;
            }
        ::freeifaddrs(list);
    }
    if (outside.empty())
        GTEST_SKIP() << "no address but loopback";
    QTemporaryDir dir;
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--db", dir.filePath("metricas.sqlite")})) << server.LastError().toStdString();
    TRawHttp local;
    ASSERT_TRUE(local.Open(server.Port()));
    EXPECT_EQ(local.Exchange(HttpRequest("GET", "/metrics", ""), 3000).Status, 200);
    // From this machine's other address to the loopback one it listens on: the
    // peer it sees is not loopback.
    TRawHttp remote;
    ASSERT_TRUE(remote.OpenFrom(server.Port(), outside));
    EXPECT_EQ(remote.Exchange(HttpRequest("GET", "/metrics", ""), 3000).Status, 403);
    EXPECT_EQ(server.Stop(), 0);
}

// A woken long poll gets the changes past the version it holds (polls at the same
// version share one read of them); one that asks for the whole table is refused
// (thousands may wake at once) and gets it with an ordinary call.
TEST(Fairness, WokenPollsGetTheirChangesNeverAWholeTable)
{
    QTemporaryDir dir;
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--db", dir.filePath("acordar.sqlite"), "--demo-data"}))
        << server.LastError().toStdString();
    const int port = server.Port();
    const auto changes = [&](TRawHttp& c, long long since, const std::string& feed) {
        const std::string body = R"({"jsonrpc":"2.0","id":7,"method":"GetChanges","params":["MOTIVODEV",)" +
                                 std::to_string(since) + "]}";
        return c.Exchange(HttpRequest("POST", "/Cache", body, feed), 10000);
    };
    // A version past 0: a copy at 0 holds nothing, and is always sent the whole table.
    ASSERT_TRUE(Envelope(Connect(server)->GetAppServer().Call(QStringLiteral("SetMotivoDev"),
                                                              {Delta({Insert(Motivo("ANTES", "Antes"))})}))
                    .Ok);
    TRawHttp first;
    ASSERT_TRUE(first.Open(port));
    const QJsonObject start =
        QJsonDocument::fromJson(QByteArray::fromStdString(changes(first, 0, "").Body)).object()["result"].toObject();
    const long long version = static_cast<long long>(start["version"].toDouble());
    const std::string feed = "X-Qvr-Feed-Since: " + std::to_string(version) + "\r\nX-Qvr-Feed-Wait: 10000\r\n";

    // Two polls at the same version (answered from one read) and one asking for everything.
    QJsonObject incremental, twin, whole;
    const auto poll = [&](long long since, QJsonObject& into) {
        return std::thread([&, since] {
            TRawHttp c;
            if (c.Open(port))
                into = QJsonDocument::fromJson(QByteArray::fromStdString(changes(c, since, feed).Body)).object();
        });
    };
    std::thread polls[] = {poll(version, incremental), poll(version, twin), poll(0, whole)};
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ASSERT_TRUE(Envelope(Connect(server)->GetAppServer().Call(QStringLiteral("SetMotivoDev"),
                                                              {Delta({Insert(Motivo("ACORDA", "Acordou"))})}))
                    .Ok);
    for (std::thread& p : polls)
        p.join();
    const QJsonObject result = incremental["result"].toObject();
    EXPECT_EQ(twin["result"].toObject(), result);
    EXPECT_FALSE(result["reset"].toBool());
    EXPECT_GT(static_cast<long long>(result["version"].toDouble()), version);
    EXPECT_NE(QJsonDocument(result["rows"].toArray()).toJson().indexOf("ACORDA"), -1);
    EXPECT_TRUE(whole.contains(QStringLiteral("error"))) << QJsonDocument(whole).toJson().left(200).toStdString();
    // The caller's own question then gets the whole table.
    const QJsonObject again =
        QJsonDocument::fromJson(QByteArray::fromStdString(changes(first, 0, "").Body)).object()["result"].toObject();
    EXPECT_TRUE(again["reset"].toBool());
    EXPECT_EQ(server.Stop(), 0);
}

// The shipped balancer (deploy/nginx) in front of a server with its default
// settings: 400 clients saving at once for two seconds reach it as one address,
// and none is refused.
TEST(Fairness, TheShippedBalancerIsNotRefusedAsOneClient)
{
    if (!QFile::exists(QStringLiteral("/usr/sbin/nginx")))
        GTEST_SKIP() << "nginx não instalado";
    QTemporaryDir dir;
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--db", dir.filePath("balanceado.sqlite"), "--demo-data"}))
        << server.LastError().toStdString();
    int port = 0;
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        ::close(fd);
    }
    QDir(dir.path()).mkdir(QStringLiteral("nginx"));
    QProcess nginx;
    nginx.start(QStringLiteral(QVR_SOURCE_DIR "/deploy/nginx/start-test-balancer.sh"),
                {dir.filePath(QStringLiteral("nginx")), QString::number(port),
                 QStringLiteral("127.0.0.1:%1").arg(server.Port())});
    ASSERT_TRUE(nginx.waitForStarted(5000));
    bool up = false;
    for (int i = 0; i < 50 && !up; ++i) {
        TRawHttp h;
        up = h.Open(port) && h.Exchange(HttpRequest("GET", "/health", ""), 1000).Status == 200;
        if (!up)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(up) << nginx.readAllStandardError().toStdString();

    const std::string fields =
        R"([{"name":"CDMOTIVODEV","type":"string","size":10},{"name":"NMMOTIVODEV","type":"string","size":150},)"
        R"({"name":"IDSENHAAUTDEV","type":"string","size":1},{"name":"IDGERAOCORATE","type":"string","size":1},)"
        R"({"name":"IDGERAPEDOL","type":"string","size":1},{"name":"CDLOTEENVPEDPRI","type":"string","size":10},)"
        R"({"name":"CDLOTEENVPEDSEG","type":"string","size":10},{"name":"DSHORALIMPRI","type":"string","size":4},)"
        R"({"name":"DSHORALIMSEG","type":"string","size":4},{"name":"NMLOTENVITOLPRI","type":"string","size":30},)"
        R"({"name":"NMLOTENVITOLSEG","type":"string","size":30}])";
    // Eight threads of 50 clients each, every client with a save always under way, for two seconds.
    std::atomic<int> saved{0}, refused{0}, other{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::vector<std::unique_ptr<TRawHttp>> clients;
            for (int i = 0; i < 50; ++i) {
                clients.push_back(std::make_unique<TRawHttp>());
                if (!clients.back()->Open(port))
                    ++other;
            }
            QElapsedTimer running;
            running.start();
            for (int round = 0; running.elapsed() < 2000; ++round) {
                for (int i = 0; i < 50; ++i) {
                    const std::string code = "B" + std::to_string(t) + "-" + std::to_string(i) + "-" +
                                             std::to_string(round);
                    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"SetMotivoDev","params":[{"fields":)" +
                                             fields + R"(,"changes":[{"op":"insert","new":[")" + code +
                                             R"(","Balanceado","N","N","N",null,null,null,null,null,null]}]}]})";
                    if (clients[i]->IsOpen() && !clients[i]->Send(HttpRequest("POST", kPath, body)))
                        clients[i]->Close();
                }
                for (auto& c : clients) {
                    if (!c->IsOpen())
                        continue;
                    const TRawReply r = c->Read(20000);
                    if (r.Status == 200 && r.Body.find(R"("ok":true)") != std::string::npos)
                        ++saved;
                    else if (r.Status == 503)
                        ++refused;
                    else
                        ++other;
                    if (r.Kind != TRawReply::Answered || r.Close)
                        c->Open(port);
                }
            }
        });
    for (std::thread& t : threads)
        t.join();
    nginx.terminate();
    nginx.waitForFinished(5000);
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(other.load(), 0);
    EXPECT_GT(saved.load(), 400);
    EXPECT_EQ(server.Stop(), 0);
    std::cout << "balancer: clients=400 saved=" << saved.load() << " refused_503=" << refused.load()
              << " other=" << other.load() << std::endl;
}

// Slow clients: hundreds of connections that stay idle or send their head a byte
// at a time hold no worker. The health check and saves are answered meanwhile;
// a head that does not arrive within the head time-out is answered 408; past the
// cap per client address, and past the total cap, a connection is answered 503
// (past the total cap over TLS it is closed at once: an answer would cost the
// handshake the cap is there to save).
#include "RawCalls.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <atomic>
#include <iostream>
#include <thread>

using namespace rel;

namespace {

constexpr int kPerAddress = 50;
constexpr int kAddresses = 12;

// A connection from a loopback address of its own (127.0.0.<n>), which the cap
// per client address counts apart.
std::unique_ptr<TRawHttp> OpenFrom(int port, int lastOctet)
{
    auto c = std::make_unique<TRawHttp>();
    if (!c->OpenFrom(port, "127.0.0." + std::to_string(lastOctet)))
        return nullptr;
    return c;
}

void WriteIni(const QString& path, const QString& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
}

int ErrorCode(const TRawReply& r)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.Body)).object()["error"].toObject()["code"].toInt();
}

// Past a cap: answered 503. Past the total cap a TLS connection is closed before
// its handshake instead (atOnce): the answer would cost the handshake the cap saves.
void ExpectRefusedPastTheCap(std::unique_ptr<TRawHttp> c, bool atOnce)
{
    if (TlsOn() && atOnce) {
        EXPECT_TRUE(!c || c->Read(5000).Kind == TRawReply::Cut);
        return;
    }
    ASSERT_TRUE(c);
    const TRawReply r = c->Read(5000);
    EXPECT_EQ(r.Status, 503);
    EXPECT_EQ(ErrorCode(r), -32000) << r.Body;
    // A host decides on the machine code: busy, try again.
    EXPECT_NE(r.Body.find(R"("data":{"code":"busy"})"), std::string::npos) << r.Body;
}

} // namespace

class SlowClients : public OverTransport {};
QVR_ON_BOTH_TRANSPORTS(SlowClients);

TEST_P(SlowClients, HoldNoWorkerAndAreCutByTheHeadTimeOutAndTheCaps)
{
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    QTemporaryDir dir;
    WriteIni(dir.filePath("lento.ini"),
             QStringLiteral("[Servidor]\nHeadTimeoutSec=2\nKeepAliveSec=60\nMaxConnectionsPerClient=%1\nThreads=4\n")
                 .arg(kPerAddress));
    ServerProcess server;
    ASSERT_TRUE(server.Start(
        OnTransport({"--db", dir.filePath("lento.sqlite"), "--demo-data", "--config", dir.filePath("lento.ini")})))
        << server.LastError().toStdString();
    const int port = server.Port();

    // Half idle, half sending a head a byte at a time; far more than the 4 workers.
    std::vector<std::unique_ptr<TRawHttp>> idle, slow;
    for (int a = 0; a < kAddresses; ++a)
        for (int k = 0; k < kPerAddress; ++k) {
            auto c = OpenFrom(port, 2 + a);
            ASSERT_TRUE(c) << "connection " << a << "/" << k;
            (k % 2 ? slow : idle).push_back(std::move(c));
        }
    QElapsedTimer sinceSlowStarted;
    sinceSlowStarted.start();
    const std::string head = "POST /Qvr73000.rdmMotivoDev HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n";
    std::atomic<bool> trickling{true};
    std::thread trickle([&] {
        for (std::size_t b = 0; trickling && b < head.size() - 1; ++b) {
            for (auto& c : slow)
                c->Send(head.substr(b, 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    // Meanwhile the health check and saves, from another address.
    long long worstHealthMs = 0;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        TRawHttp h;
        ASSERT_TRUE(h.Open(port));
        EXPECT_EQ(h.Exchange(HttpRequest("GET", "/health", ""), 5000).Status, 200);
        worstHealthMs = std::max(worstHealthMs, static_cast<long long>(t.elapsed()));
    }
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(RawSaved(
            RawCall(port, "SetMotivoDev", JsonText(Delta({Insert(Motivo(QString::number(700 + i), "Lento"))})), 5000)));

    // One more from an address at its cap.
    ExpectRefusedPastTheCap(OpenFrom(port, 2), false);

    // The heads that never arrive whole: 408 once the head time-out has passed.
    int timedOut = 0;
    for (auto& c : slow) {
        const TRawReply r = c->Read(6000);
        timedOut += r.Kind == TRawReply::Answered && r.Status == 408 && ErrorCode(r) == -32600 ? 1 : 0;
    }
    const long long cutAfterMs = sinceSlowStarted.elapsed();
    trickling = false;
    trickle.join();
    EXPECT_EQ(timedOut, static_cast<int>(slow.size()));
    EXPECT_TRUE(server.IsRunning());
    EXPECT_EQ(server.Stop(), 0);

    // The total cap, on a server that takes few connections.
    WriteIni(dir.filePath("poucas.ini"), QStringLiteral("[Servidor]\nMaxConnections=20\n"));
    ServerProcess few;
    ASSERT_TRUE(few.Start(OnTransport({"--db", dir.filePath("poucas.sqlite"), "--config", dir.filePath("poucas.ini")})))
        << few.LastError().toStdString();
    std::vector<std::unique_ptr<TRawHttp>> held;
    for (int k = 0; k < 20; ++k) {
        held.push_back(OpenFrom(few.Port(), 2 + k));
        ASSERT_TRUE(held.back());
    }
    // The listener takes them in order: the last of the twenty is in once it answers.
    EXPECT_EQ(held.back()->Exchange(HttpRequest("GET", "/health", ""), 5000).Status, 200);
    ExpectRefusedPastTheCap(OpenFrom(few.Port(), 40), true);
    EXPECT_EQ(few.Stop(), 0);

    std::cout << "slow clients (" << TransportName(GetParam()) << "): idle=" << idle.size() << " slow=" << slow.size()
              << " workers=4 health_worst_ms=" << worstHealthMs << " slow_heads_cut_408=" << timedOut
              << " cut_within_ms=" << cutAfterMs << std::endl;
}

// The channel's exchanges on the event loop, against hostile servers: an answer
// with no end is cut at the cap (the process's memory stays bounded), one trickled
// a byte every few seconds at the deadline; cancelling, or the channel's end,
// leaves no socket behind and never calls back. Blocking and event-loop exchanges
// share the one kept-alive connection.
#include "platform/net/HttpChannel.h"
#include "tests/support/FakeHttpServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>
#include <optional>

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

long long PeakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

int OpenFds()
{
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

THttpRequest Feed()
{
    return {"POST", "/Cache", R"({"jsonrpc":"2.0","id":1,"method":"GetChanges","params":["MOTIVODEV",0]})", {}};
}

// Runs one exchange on the event loop; the result once it called back.
std::optional<THttpResult> RunOnTheLoop(THttpChannel& channel, const THttpLimits& limits, int waitMs = 20000)
{
    std::optional<THttpResult> result;
    channel.Start(Feed(), limits, [&](THttpResult r) { result = std::move(r); });
    (void)QTest::qWaitFor([&] { return result.has_value(); }, waitMs);
    return result;
}

} // namespace

TEST(HttpChannel, AnAnswerWithNoEndIsCutAtTheCap)
{
    std::atomic<long long> sent{0};
    FakeHttpServer server([&](const FakeHttpServer::TRequest&, FakeHttpServer::TPeer& peer) {
        // Chunked, so no length announces it: only the count of bytes taken stops it.
        peer.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        const std::string chunk = "100000\r\n" + std::string(kMiB, ' ') + "\r\n";
        while (peer.Send(chunk) && sent < 3LL * 1024 * 1024 * 1024)
            sent += static_cast<long long>(kMiB);
        return false;
    });
    THttpChannel channel;
    channel.SetEndpoint({"127.0.0.1", server.Port(), false, {}});
    THttpLimits limits;
    limits.MaxAnswerBytes = 8 * kMiB;
    const long long peakBefore = PeakKiB();
    const auto result = RunOnTheLoop(channel, limits);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Failure, THttpFailure::TooLarge);
    EXPECT_TRUE(result->RequestSent);
    // What the server got out before the host closed: the cap and the sockets' buffers.
    EXPECT_LT(sent.load(), static_cast<long long>(64 * kMiB));
    EXPECT_LT(PeakKiB() - peakBefore, 64 * 1024) << "KiB the process grew by";
}

TEST(HttpChannel, AnAnswerTrickledEndsAtTheDeadline)
{
    FakeHttpServer server([](const FakeHttpServer::TRequest&, FakeHttpServer::TPeer& peer) {
        const std::string answer = FakeHttpServer::Answer(std::string(400, ' ') + "{}");
        for (char c : answer)
            if (!peer.Send(std::string_view(&c, 1)) || !peer.Pause(std::chrono::seconds(2)))
                return false;
        return true;
    });
    THttpChannel channel;
    channel.SetEndpoint({"127.0.0.1", server.Port(), false, {}});
    THttpLimits limits;
    limits.ExchangeMs = 800;
    QElapsedTimer clock;
    clock.start();
    const auto result = RunOnTheLoop(channel, limits);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Failure, THttpFailure::TimedOut);
    EXPECT_GE(clock.elapsed(), limits.ExchangeMs);
    EXPECT_LT(clock.elapsed(), limits.ExchangeMs + 1500) << "one deadline for the whole exchange";
}

TEST(HttpChannel, CancelledOrDestroyedMidExchangeLeavesNothingAndNeverCallsBack)
{
    FakeHttpServer server([](const FakeHttpServer::TRequest&, FakeHttpServer::TPeer& peer) {
        std::string more; // holds the question, as a long poll does, until the host leaves
        while (peer.Receive(more)) {
        }
        return false;
    });
    const int fdsBefore = OpenFds();
    bool calledBack = false;
    {
        THttpChannel channel;
        channel.SetEndpoint({"127.0.0.1", server.Port(), false, {}});
        channel.Start(Feed(), {}, [&](THttpResult) { calledBack = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.Arrivals().size() == 1; }, 5000));
        EXPECT_TRUE(channel.Busy());
        channel.Cancel();
        EXPECT_FALSE(channel.Busy());
        // The host's socket closed: the server saw it go and closed its own.
        EXPECT_TRUE(QTest::qWaitFor([&] { return OpenFds() == fdsBefore; }, 3000)) << OpenFds();

        channel.Start(Feed(), {}, [&](THttpResult) { calledBack = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.Arrivals().size() == 2; }, 5000));
    } // destroyed with the question held
    EXPECT_TRUE(QTest::qWaitFor([&] { return OpenFds() == fdsBefore; }, 3000)) << OpenFds();
    EXPECT_FALSE(calledBack);
    EXPECT_EQ(server.Arrivals().size(), 2U);
}

TEST(HttpChannel, BlockingAndEventLoopExchangesShareOneKeptAliveSocket)
{
    FakeHttpServer server([](const FakeHttpServer::TRequest& r, FakeHttpServer::TPeer& peer) {
        return peer.Send(FakeHttpServer::Answer(R"({"path":")" + r.Path + "\"}"));
    });
    THttpChannel channel;
    channel.SetEndpoint({"127.0.0.1", server.Port(), false, {}});
    THttpResult r = channel.Exchange({"GET", "/Qvr73000.rdmMotivoDev", {}, {}}, {});
    EXPECT_EQ(r.Failure, THttpFailure::None);
    EXPECT_EQ(r.Body, R"({"path":"/Qvr73000.rdmMotivoDev"})");
    const auto looped = RunOnTheLoop(channel, {});
    ASSERT_TRUE(looped);
    EXPECT_EQ(looped->Status, 200);
    EXPECT_EQ(looped->Body, R"({"path":"/Cache"})");
    EXPECT_EQ(channel.Exchange({"GET", "/x", {}, {}}, {}).Status, 200);
    EXPECT_EQ(channel.OpenCount(), 1);
    EXPECT_EQ(server.Connections(), 1);
}

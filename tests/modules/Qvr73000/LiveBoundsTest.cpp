// The live list's questions are bounded like every call: behind a proxy that
// answers them without end the host's memory stays within the answer cap, and an
// answer trickled a byte every few seconds is given up at the deadline (the read
// time-out beyond the wait asked) and the next question asked, so the list never
// stalls. The proxy here is a hostile in-test server the feed is pointed at once
// the screen has its copy from the real one.
#include "ScreenFixture.h"
#include "host/Limits.h"
#include "host/services/LiveUpdates.h"
#include "host/services/ServerInUse.h"
#include "host/services/Settings.h"
#include "tests/support/FakeHttpServer.h"

#include <QFile>
#include <QMainWindow>
#include <QSettings>
#include <QStatusBar>

namespace screentest {
namespace {

constexpr int kWaitMs = 300;
constexpr int kReadTimeoutMs = 700;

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

class LiveBoundsTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        LiveUpdates::SetIntervalMs(50);
        LiveUpdates::SetWaitMs(kWaitMs); // the question the real server holds ends soon
        LiveUpdates::SetMaxAnswerBytes(4 * 1024 * 1024);
        QSettings ini(HostSettings::ConfigFile(), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Servidor/ReadTimeoutMs"), kReadTimeoutMs);
    }
    void TearDown() override
    {
        ScreenTest::TearDown();
        LiveUpdates::SetWaitMs(HostLimits::kFeedWaitMs);
        LiveUpdates::SetMaxAnswerBytes(HostLimits::kMaxAnswerBytes);
    }

    // The feed's next questions go to server.
    void PointTheFeedAt(const FakeHttpServer& server)
    {
        Open();
        ServerInUse::Announce(QStringLiteral("127.0.0.1"), server.Port());
    }

    QString StatusLine() const
    {
        auto* window = qobject_cast<QMainWindow*>(ScreenHarness::MainWindow()->Widget());
        return window ? window->statusBar()->currentMessage() : QString();
    }
};

TEST_F(LiveBoundsTest, AnAnswerTrickledIsGivenUpAtTheDeadlineAndTheNextQuestionAsked)
{
    FakeHttpServer proxy([](const FakeHttpServer::TRequest&, FakeHttpServer::TPeer& peer) {
        const std::string answer = FakeHttpServer::Answer(std::string(200, ' ') + "{}");
        for (char c : answer)
            if (!peer.Send(std::string_view(&c, 1)) || !peer.Pause(std::chrono::seconds(3)))
                return false;
        return true;
    });
    PointTheFeedAt(proxy);
    ASSERT_TRUE(WaitUntil([&] { return proxy.Arrivals().size() >= 2; }, 10000)) << proxy.Arrivals().size();
    const auto arrivals = proxy.Arrivals();
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[1] - arrivals[0]).count();
    EXPECT_GE(gap, kReadTimeoutMs + kWaitMs) << "not given up before the deadline";
    EXPECT_LT(gap, 3000) << "given up long before the trickle's next byte";
    EXPECT_TRUE(StatusLine().startsWith(QStringLiteral("Atualização automática da lista pausada: o servidor de "
                                                       "aplicação em 127.0.0.1:%1 não respondeu.")
                                            .arg(proxy.Port())))
        << StatusLine().toStdString();
}

// A server that asks for a sign-in is not a server that did not answer: the line
// says the session ended, and the feed asks again as before.
TEST_F(LiveBoundsTest, ASessionEndedIsToldAsSuchNotAsAServerAway)
{
    FakeHttpServer proxy([](const FakeHttpServer::TRequest&, FakeHttpServer::TPeer& peer) {
        return peer.Send(FakeHttpServer::Answer(
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32001,"message":"Sessão expirada ou inexistente. )"
            R"(Entre novamente.","data":{"code":"unauthenticated"}}})",
            401));
    });
    PointTheFeedAt(proxy);
    const QString ended = QStringLiteral("Atualização automática da lista pausada: a sessão no servidor de aplicação "
                                         "em 127.0.0.1:%1 terminou.")
                              .arg(proxy.Port());
    ASSERT_TRUE(WaitUntil([&] { return StatusLine().startsWith(ended); }, 10000)) << StatusLine().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return proxy.Arrivals().size() >= 2; }, 10000)) << "asked again";
}

TEST_F(LiveBoundsTest, AnAnswerWithoutEndIsCutAtTheCapAndTheNextQuestionAsked)
{
    std::atomic<long long> sent{0};
    FakeHttpServer proxy([&](const FakeHttpServer::TRequest&, FakeHttpServer::TPeer& peer) {
        peer.Send("HTTP/1.1 200 OK\r\nContent-Length: 3221225472\r\n\r\n[");
        const std::string block(1024 * 1024, ' ');
        while (peer.Send(block) && sent < 3LL * 1024 * 1024 * 1024)
            sent += static_cast<long long>(block.size());
        return false;
    });
    const long long peakBefore = PeakKiB();
    PointTheFeedAt(proxy);
    ASSERT_TRUE(WaitUntil([&] { return proxy.Arrivals().size() >= 2; }, 10000)) << proxy.Arrivals().size();
    EXPECT_LT(PeakKiB() - peakBefore, 64 * 1024) << "KiB the host grew by";
    EXPECT_LT(sent.load(), 64LL * 1024 * 1024 * 2) << "bytes the proxy got out over two questions";
}

} // namespace
} // namespace screentest

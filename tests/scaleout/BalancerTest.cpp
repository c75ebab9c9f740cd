// The deployment: nginx (deploy/nginx) in front of two servers on one PostgreSQL
// database, the clients connected to nginx only.
#include "HostProcess.h"
#include "ScaleOutFixture.h"

#include "platform/net/SocketConnection.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace scaleout;

namespace {

int FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

int Count(const QString& text, const QString& what)
{
    return static_cast<int>(text.count(what));
}

} // namespace

class BalancerTest : public TwoServersTest {
protected:
    void SetUp() override
    {
        TwoServersTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/usr/bin"}).isEmpty())
            GTEST_SKIP() << "nginx não instalado (scripts/install-deps.sh)";
        ASSERT_TRUE(Dir.isValid());
        // A port taken between the probe and nginx's bind makes nginx exit: try another.
        for (int attempt = 0; attempt < 3 && !Ready(); ++attempt)
            StartBalancer();
        ASSERT_TRUE(Ready()) << Log().toStdString();
    }

    void TearDown() override
    {
        TwoServersTest::TearDown();
        StopBalancer();
    }

    // Its idle connections to the servers go with it, so they stop at once.
    void StopBalancer()
    {
        if (Nginx.state() == QProcess::NotRunning)
            return;
        Nginx.terminate();
        if (!Nginx.waitForFinished(10000)) {
            Nginx.kill();
            Nginx.waitForFinished(5000);
        }
    }

    void StartBalancer()
    {
        if (Nginx.state() != QProcess::NotRunning) {
            Nginx.kill();
            Nginx.waitForFinished(5000);
        }
        Port = FreeLoopbackPort();
        Nginx.setProcessChannelMode(QProcess::MergedChannels);
        Nginx.start(QStringLiteral(QVR_SOURCE_DIR "/deploy/nginx/start-test-balancer.sh"),
                    {Dir.path(), QString::number(Port), One.Address(), Two.Address()});
        if (!Nginx.waitForStarted(10000))
            return;
        // Ready once a call goes through it; bounded.
        for (int i = 0; i < 100 && Nginx.state() == QProcess::Running; ++i) {
            httplib::Client probe("127.0.0.1", Port);
            probe.set_connection_timeout(1, 0);
            if (auto res = probe.Get("/health"); res && res->status == 200) {
                FReady = true;
                return;
            }
            QThread::msleep(100);
        }
    }

    bool Ready() const { return FReady && Nginx.state() == QProcess::Running; }

    QString Log()
    {
        QFile f(Dir.filePath("logs/error.log"));
        return QString::fromUtf8(Nginx.readAll()) +
               (f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString());
    }

    QTemporaryDir Dir;
    QProcess Nginx;
    int Port = 0;
    bool FReady = false;
};

// The host's own connection, as the screens use it, through the balancer: the
// connect check and the calls, spread over both servers.
TEST_F(BalancerTest, ClientConnectsThroughItAndCallsReachBothServers)
{
    TSocketConnection connection(nullptr);
    connection.SetServerName("Qvr73000.rdmMotivoDev");
    connection.SetHost("127.0.0.1");
    connection.SetPort(Port);
    connection.SetConnected(true);
    ASSERT_TRUE(connection.GetConnected());
    for (int i = 0; i < 10; ++i) {
        const QJsonObject lots = connection.GetAppServer().Call("GetLotePed", {"T"}).value<QJsonObject>();
        EXPECT_EQ(lots["rows"].toArray().size(), 5);
    }
    EXPECT_EQ(connection.GetSocketOpenCount(), 1) << "one kept-alive connection to the balancer";
    connection.SetConnected(false);

    ClientOne.reset();
    ClientTwo.reset();
    StopBalancer();
    ASSERT_EQ(One.Stop(), 0);
    ASSERT_EQ(Two.Stop(), 0);
    const QString logOne = One.AccessLog(), logTwo = Two.AccessLog();
    const QString call = QStringLiteral(" Qvr73000.rdmMotivoDev GetLotePed 200 ");
    EXPECT_EQ(Count(logOne, call) + Count(logTwo, call), 10) << "each call reached exactly one server";
    EXPECT_GT(Count(logOne, call), 0);
    EXPECT_GT(Count(logTwo, call), 0);
}

TEST_F(BalancerTest, RacingClientsThroughItHaveOneWinnerPerCode)
{
    constexpr int kCodes = 12;
    constexpr int kClients = 6;
    const std::vector<TAddress> clients(kClients, TAddress{QStringLiteral("127.0.0.1"), Port});
    const std::vector<TRaceCode> race = Race(clients, kCodes, 500);
    ExpectOneWinnerPerCode(race, kClients, 500, ListThrough(*ClientOne));
    EXPECT_EQ(ListThrough(*ClientOne), ListThrough(*ClientTwo));
}

// A server that goes away: the balancer sends the next calls to the other one, and
// a save is applied once, never twice.
TEST_F(BalancerTest, ServerDownCallsGoToTheOtherAndNoSaveRepeats)
{
    RpcClient client(QStringLiteral("127.0.0.1"), Port);
    ASSERT_TRUE(SaveThrough(client, {Insert(Record(Code(1), "Antes"))})["ok"].toBool());
    ClientOne.reset();
    ASSERT_EQ(One.Stop(), 0);
    for (int i = 2; i <= 8; ++i) {
        const QJsonObject result = SaveThrough(client, {Insert(Record(Code(i), "Depois"))});
        EXPECT_TRUE(result["ok"].toBool()) << Text(result);
    }
    EXPECT_EQ(ListThrough(*ClientTwo).size(), 8);
    EXPECT_EQ(pgtest::Rows(Url, "SELECT COUNT(*) FROM CACHE_CHANGES"), QStringList{"8"});
}

// A screen open in a real host behind the balancer follows a save made through
// either server: its questions to the change feed may reach either one.
TEST_F(BalancerTest, AnOpenScreenBehindItShowsSavesThroughEitherServer)
{
    HostProcess host;
    ASSERT_TRUE(host.Start(QStringLiteral("127.0.0.1:%1").arg(Port))) << host.Output().toStdString();
    const int before = host.List()["records"].toInt();
    RpcClient* through[] = {ClientOne.get(), ClientTwo.get()};
    for (int i = 0; i < 2; ++i) {
        const QJsonObject answer = SaveThrough(*through[i],
                                               {Insert(Record(QStringLiteral("000000007%1").arg(i), "Novo"))});
        ASSERT_TRUE(answer.value("ok").toBool()) << QJsonDocument(answer).toJson().toStdString();
        const qint64 shown = host.WaitFor([&](const QJsonObject& l) { return l["records"].toInt() == before + i + 1; });
        EXPECT_GE(shown, 0) << "server " << i + 1 << ": " << host.Output().toStdString();
        std::fprintf(stderr, "# through server %d: shown after %lld ms\n", i + 1, static_cast<long long>(shown));
    }
}

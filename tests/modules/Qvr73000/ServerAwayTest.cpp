// The host started while the server is away: the screen shows one message, and the
// next command that needs the server recovers once it is back, bringing the local
// copy up to date on the way. A server that never answers costs one time-out and
// one message per action of the user's, not one per attempt.
#include "ScreenFixture.h"

#include "host/data/DBGeral.h"
#include "host/services/CheckResultServ.h"
#include "host/services/Settings.h"
#include "platform/codec/Packet.h"
#include "platform/net/SocketConnection.h"
#include "tests/support/SilentListener.h"

#include <QElapsedTimer>
#include <QSettings>

#include <arpa/inet.h>
#include <atomic>
#include <iostream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace screentest {
namespace {

const QString kOutro = QStringLiteral("0000000050");

// Another user's save, through the server as that user's host makes it.
void SaveAsAnotherUser(ServerProcess& server, const QString& code, const QString& name)
{
    static const std::pair<const char*, int> fields[] = {
        {"CDMOTIVODEV", 10}, {"NMMOTIVODEV", 150},    {"IDSENHAAUTDEV", 1},    {"IDGERAOCORATE", 1},
        {"IDGERAPEDOL", 1},  {"CDLOTEENVPEDPRI", 10}, {"CDLOTEENVPEDSEG", 10}, {"DSHORALIMPRI", 4},
        {"DSHORALIMSEG", 4}, {"NMLOTENVITOLPRI", 30}, {"NMLOTENVITOLSEG", 30}};
    TDelta delta;
    for (const auto& [fieldName, size] : fields)
        delta.Fields.append(TPacketField{QString::fromLatin1(fieldName), TPacketType::String, size});
    const TPacketRow row{code, name, "N", "N", "N", " ", " ", " ", " ", Variant(), Variant()};
    delta.Changes.append(TDeltaChange{TChangeOp::Insert, {}, row});
    TSocketConnection other(nullptr);
    other.SetServerName(QStringLiteral("Qvr73000.rdmMotivoDev"));
    other.SetHost(server.Host());
    other.SetPort(server.Port());
    CheckResultServ(other.GetAppServer().Call(QStringLiteral("SetMotivoDev"),
                                              {QVariant::fromValue(PacketCodec::EncodeDelta(delta))}),
                    true, 0);
}

// Takes connections and reads what comes, never answering; counts the
// connections that sent a request.
class TSilentServer {
public:
    TSilentServer() : FListen(FListener.Fd()), FPort(FListener.Port())
    {
        FThread = std::thread([this] { Run(); });
    }
    ~TSilentServer()
    {
        FStop = true;
        FThread.join();
        for (int fd : FClients)
            ::close(fd);
    }
    TSilentServer(const TSilentServer&) = delete;
    TSilentServer& operator=(const TSilentServer&) = delete;

    int Port() const { return FPort; }
    int Requests() const { return FRequests; }

private:
    void Run()
    {
        std::vector<bool> counted;
        while (!FStop) {
            std::vector<pollfd> fds{{FListen, POLLIN, 0}};
            for (int fd : FClients)
                fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                FClients.push_back(::accept(FListen, nullptr, nullptr));
                counted.push_back(false);
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char buf[4096];
                if (::read(fds[i].fd, buf, sizeof buf) > 0 && !counted[i - 1]) {
                    counted[i - 1] = true;
                    ++FRequests;
                }
            }
        }
    }

    SilentListener FListener;
    int FListen;
    int FPort;
    std::vector<int> FClients;
    std::atomic<int> FRequests{0};
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

class ServerAwayTest : public ScreenTest {
public:
    // The host as it starts: a new data module, its copy not yet vouched for.
    void StartHostAgain() { FreeDtmDBGeral(); }
};

TEST_F(ServerAwayTest, ScreenOpenedWhileTheServerIsDownRecoversWithTheNextCommand)
{
    const QString address = H.Server().Address();
    H.StopServer();
    StartHostAgain();
    H.ClearMessages();
    Open(false);
    // The connection made at creation failed quietly; the first load, in the same
    // action, fails at once with the same message.
    ASSERT_EQ(H.MessageTexts().size(), 1);
    ASSERT_TRUE(H.MessageTexts()[0].startsWith(
        QStringLiteral("Não foi possível conectar ao servidor de aplicação em %1. Confira ").arg(address)))
        << H.MessageTexts()[0].toStdString();
    EXPECT_TRUE(boPrimVez);

    ASSERT_TRUE(H.RestartServer()) << H.LastError().toStdString();
    SaveAsAnotherUser(H.Server(), kOutro, QStringLiteral("Salvo por outro usuário"));
    H.ClearMessages();
    Verificar(); // F5
    EXPECT_TRUE(H.MessageTexts().isEmpty()) << Said();
    EXPECT_EQ(ListCodes(), QStringList{kOutro});
    EXPECT_EQ(Codes(H.CacheMotivos()), QStringList{kOutro}) << "the copy was brought up to date on the way";

    Incluir();
    TypeInto(frmMotivoDev->dbeCodigo, QStringLiteral("50"));
    PressTab();
    Pump();
    EXPECT_EQ(H.MessageTexts(), QStringList{kCodCad});
}

// The server went away, so changes may have been missed: the code rule says it
// cannot check, naming the server, and lets no code through.
TEST_F(ServerAwayTest, CodeRuleRefusesToCheckAgainstACopyTheServerDidNotVouchFor)
{
    Open();
    const QString address = H.Server().Address();
    H.StopServer();
    Verificar();
    ASSERT_EQ(H.MessageTexts().size(), 1) << Said();
    H.ClearMessages();
    Incluir();
    TypeInto(frmMotivoDev->dbeCodigo, QStringLiteral("77"));
    PressTab();
    Pump();
    ASSERT_EQ(H.MessageTexts().size(), 1) << Said();
    EXPECT_TRUE(H.MessageTexts()[0].startsWith(
        QStringLiteral("A cópia local dos dados não pôde ser atualizada com o servidor de aplicação em %1.")
            .arg(address)))
        << Said();
    EXPECT_EQ(FocusName(), NameOf(frmMotivoDev->dbeCodigo));
}

TEST_F(ServerAwayTest, AServerThatNeverAnswersCostsOneTimeOutAndOneMessagePerAction)
{
    constexpr int kReadTimeoutMs = 700;
    TSilentServer silent;
    H.SetHostAddress(QStringLiteral("127.0.0.1"), silent.Port());
    {
        QSettings ini(HostSettings::ConfigFile(), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Servidor/ReadTimeoutMs"), kReadTimeoutMs);
        ini.sync();
    }
    StartHostAgain();
    H.ClearMessages();
    ClearShowAviLog();
    QElapsedTimer clock;
    clock.start();
    Open(false);
    const qint64 ms = clock.elapsed();
    std::cout << "server_away: open_until_message_ms=" << ms << " read_timeout_ms=" << kReadTimeoutMs << std::endl;

    const QString message =
        QStringLiteral("O servidor de aplicação em 127.0.0.1:%1 não respondeu no tempo limite.").arg(silent.Port());
    EXPECT_EQ(H.MessageTexts(), QStringList{message});
    EXPECT_EQ(silent.Requests(), 1) << "the first load waited on the server again";
    EXPECT_EQ(H.AviKindsShown(), (std::vector<int>{aviConectando, aviBuscando}));
    EXPECT_TRUE(H.AviBalanced());

    // The user's next command is another action: it tries, and waits, again.
    H.ClearMessages();
    Verificar();
    EXPECT_EQ(H.MessageTexts(), QStringList{message});
    EXPECT_EQ(silent.Requests(), 2);
}

} // namespace
} // namespace screentest

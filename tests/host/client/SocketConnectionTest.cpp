// The server connection against the real application server: every operation of
// the return-reason module, connecting, failures and their messages.
#include "ClientTestSupport.h"
#include "host/data/NetConnection.h"
#include "host/services/CheckResultServ.h"
#include "host/services/HostLog.h"
#include "host/services/Settings.h"
#include "tests/support/SilentListener.h"

#include <QJsonDocument>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace clienttest;

namespace {

const QString KModule = QStringLiteral("Qvr73000.rdmMotivoDev");

TDataPacket AsPacket(const Variant& v)
{
    return PacketCodec::DecodePacket(PacketCodec::ObjectFromVariant(v));
}

// Runs f and gives the text of the Exception it raises. Other exception types pass through and
// fail the test; when nothing is raised, the marker below matches none of the texts the tests
// compare with.
String MessageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QStringLiteral("<nada levantado>");
}

} // namespace

// Drives one connection, Net, against the server that ServerTest runs. The address is not fixed in
// SetUp: BeforeConnect reads it from the settings at each connect, so Net follows a changed
// setting, and the count of its runs tells how many connects were tried.
class SocketConnectionTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        Net.SetServerName(KModule);
        Net.BeforeConnect = [this](TObject* Sender) {
            ++BeforeConnectRuns;
            auto* c = static_cast<TSocketConnection*>(Sender);
            c->SetHost(WebURL());
            c->SetPort(WebPort());
        };
    }

    void CloseClients() override { Net.SetConnected(false); }

    Variant Call(const QString& name, const QVariantList& args = {}) { return Net.GetAppServer().Call(name, args); }

    TDataPacket Reasons(const QString& name = QStringLiteral("GetMotivoDev"))
    {
        // The reason methods answer in an envelope: CheckResultServ raises the server's text on a
        // refusal and otherwise gives the content, which AsPacket decodes.
        return AsPacket(CheckResultServ(Call(name), true, 0));
    }

    TNetConnection Net{nullptr};
    int BeforeConnectRuns = 0;
};

TEST_F(SocketConnectionTest, FetchesReasonsWithTheElevenFieldsInOrder)
{
    Net.SetConnected(true);
    ASSERT_TRUE(Net.GetConnected());
    EXPECT_EQ(BeforeConnectRuns, 1);
    const TDataPacket p = Reasons();
    QStringList names;
    for (const TPacketField& f : p.Fields)
        names << f.Name;
    EXPECT_EQ(names, MotivoFields());
    EXPECT_TRUE(p.Rows.isEmpty());
}

TEST_F(SocketConnectionTest, SavesInsertUpdateAndDeleteAndReadsThemBack)
{
    const TPacketRow first = Motivo("0000000007", "Avaria na entrega");
    const TPacketRow second = Motivo("0000000008", "Cliente ausente");
    // A save that succeeds has no content, hence the null. Both inserts travel in a single delta.
    EXPECT_TRUE(VarIsNull(CheckResultServ(Call("SetMotivoDev", {Delta({Insert(first), Insert(second)})}), true, 0)));
    TDataPacket p = Reasons();
    EXPECT_EQ(Column(p, "CDMOTIVODEV"), QStringList({"0000000007", "0000000008"}));
    // The lot name is joined in by the server from the lots table.
    EXPECT_EQ(Column(p, "NMLOTENVITOLPRI"), QStringList({"Lote manhã", "Lote manhã"}));

    TPacketRow renamed = first;
    // Index 1 is NMMOTIVODEV, as the read below shows. Update takes the row as it was and as it
    // will be, so the change is made on a copy and first stays as saved.
    renamed[1] = QStringLiteral("Avaria na entrega - embalagem");
    CheckResultServ(Call("SetMotivoDev", {Delta({Update(first, renamed), Delete(second)})}), true, 0);
    p = Reasons();
    EXPECT_EQ(Column(p, "CDMOTIVODEV"), QStringList({"0000000007"}));
    EXPECT_EQ(Column(p, "NMMOTIVODEV"), QStringList({"Avaria na entrega - embalagem"}));

    // A refused save comes back in the envelope, with the server's text.
    EXPECT_EQ(MessageOf([&] { CheckResultServ(Call("SetMotivoDev", {Delta({Insert(first)})}), true, 0); }),
              QStringLiteral("Código já cadastrado."));
}

TEST_F(SocketConnectionTest, MethodNamesMatchWithoutRegardToCase)
{
    CheckResultServ(Call("SetMotivoDev", {Delta({Insert(Motivo("0000000003", "Recusa"))})}), true, 0);
    EXPECT_EQ(Column(Reasons("GetMotivodev"), "CDMOTIVODEV"), QStringList({"0000000003"}));
}

TEST_F(SocketConnectionTest, FetchesAllLotsOrOneByCode)
{
    // GetLotePed answers with the packet itself, without the envelope of the reason methods, so
    // CheckResultServ is not used. The argument T asks for all lots, a code selects one, and a
    // code that is not found gives no rows instead of an error.
    const TDataPacket all = AsPacket(Call("GetLotePed", {QStringLiteral("T")}));
    EXPECT_EQ(all.Fields.size(), 2);
    EXPECT_EQ(all.Rows.size(), 5);
    const TDataPacket one = AsPacket(Call("GetLotePed", {QStringLiteral("0000000002")}));
    EXPECT_EQ(Column(one, "NMLOTENVITOL"), QStringList({"Lote tarde"}));
    EXPECT_TRUE(AsPacket(Call("GetLotePed", {QStringLiteral("0000000099")})).Rows.isEmpty());
}

TEST_F(SocketConnectionTest, CallsShareOneKeptAliveSocket)
{
    Net.SetConnected(true);
    for (int i = 0; i < 5; ++i)
        Reasons();
    // The connect and the five calls together open one socket.
    EXPECT_EQ(Net.GetSocketOpenCount(), 1);
}

TEST_F(SocketConnectionTest, ACallWhenNotConnectedConnectsFirst)
{
    EXPECT_FALSE(Net.GetConnected());
    Reasons();
    EXPECT_TRUE(Net.GetConnected());
    EXPECT_EQ(BeforeConnectRuns, 1);
    Net.SetConnected(false);
    EXPECT_FALSE(Net.GetConnected());
    Reasons();
    EXPECT_EQ(BeforeConnectRuns, 2);
}

TEST_F(SocketConnectionTest, AJsonRpcErrorCarriesTheServersMessage)
{
    // This connection has no BeforeConnect, so host and port are set by hand. An error answer is
    // raised by Call itself, where a refused save returns normally and is raised only by
    // CheckResultServ.
    TSocketConnection cache(nullptr);
    cache.SetHost(Server.Host());
    cache.SetPort(Server.Port());
    cache.SetServerName("Cache");
    const String message = MessageOf([&] { cache.GetAppServer().Call("GetChanges", {"USUARIO", 0}); });
    EXPECT_EQ(message, QStringLiteral("Tabela não disponível para o cache local: USUARIO"));
    // The connection stays usable after an error answer.
    EXPECT_TRUE(cache.GetAppServer().Call("GetChanges", {"MOTIVODEV", 0}).isValid());
}

TEST_F(SocketConnectionTest, AnUnknownServerNameIsRefusedAtConnect)
{
    Net.SetServerName("Qvr99999.rdmNada");
    EXPECT_FALSE(MessageOf([&] { Net.SetConnected(true); }).isEmpty());
    // The name is checked while connecting, not at the first call, and a refusal leaves the
    // connection closed.
    EXPECT_FALSE(Net.GetConnected());
}

TEST_F(SocketConnectionTest, ConnectFailureNamesTheAddress)
{
    const QString address = Server.Address();
    Server.Stop();
    // The message says what to check, where each setting came from, and where the log is.
    const String file = HostSettings::ConfigFile();
    EXPECT_EQ(MessageOf([&] { Net.SetConnected(true); }),
              QStringLiteral("Não foi possível conectar ao servidor de aplicação em %1. Confira se o servidor está no "
                             "ar e o endereço ([Servidor] WebURL em %2; [Servidor] WebPort em %2). Registro: %3.")
                  .arg(address, file, HostLog::Path()));
    EXPECT_FALSE(Net.GetConnected());
}

TEST_F(SocketConnectionTest, WithoutThrowExceptionAFailedConnectIsQuietAndTheNextCallConnects)
{
    Server.Stop();
    Net.SetThrowException(false);
    Net.SetConnected(true); // does not raise
    EXPECT_FALSE(Net.GetConnected());
    // BeforeConnect runs before the attempt, so a failed connect counts too; the call below makes
    // it two.
    EXPECT_EQ(BeforeConnectRuns, 1);

    StartServer();
    EXPECT_TRUE(Reasons().Rows.isEmpty());
    EXPECT_TRUE(Net.GetConnected());
    EXPECT_EQ(BeforeConnectRuns, 2);
}

TEST_F(SocketConnectionTest, ServerRestartedBetweenTwoCallsOnTheSamePort)
{
    CheckResultServ(Call("SetMotivoDev", {Delta({Insert(Motivo("0000000001", "Produto trocado"))})}), true, 0);
    Server.Stop();
    StartServer();
    EXPECT_EQ(Column(Reasons(), "CDMOTIVODEV"), QStringList({"0000000001"}));
    // One socket before the restart and one after: Net replaced the dead one within the call and
    // raised nothing. The row read back shows that the data outlives the restart.
    EXPECT_EQ(Net.GetSocketOpenCount(), 2);

    // A call while the server is down fails with the address; after the restart the
    // same connection object works again.
    Server.Stop();
    EXPECT_TRUE(MessageOf([&] { Reasons(); })
                    .startsWith(QStringLiteral("Não foi possível conectar ao servidor de aplicação em %1. Confira ")
                                    .arg(Server.Address())));
    StartServer();
    EXPECT_EQ(Reasons().Rows.size(), 1);
}

TEST_F(SocketConnectionTest, TokenIsSentWhenSet)
{
    // The server running so far asks for no token, so it gives way to one that demands it.
    Server.Stop();
    StartServer({"--token", "segredo-de-teste"});
    const String denied = MessageOf([&] { Net.SetConnected(true); });
    EXPECT_TRUE(denied.startsWith(
        QStringLiteral("Acesso negado pelo servidor de aplicação em %1. Confira o token (").arg(Server.Address())))
        << denied.toStdString();
    EXPECT_TRUE(denied.contains(HostSettings::ConfigFile())) << "the file where Token goes";
    EXPECT_TRUE(denied.contains(HostLog::Path()));

    WriteSetting("Servidor/Token", "segredo-de-teste"); // read at the next connect
    Net.SetConnected(true);
    EXPECT_TRUE(Net.GetConnected());
    EXPECT_TRUE(Reasons().Rows.isEmpty());
    EXPECT_FALSE(Server.AccessLog().contains("segredo-de-teste"));
}

TEST(SocketConnectionTransport, ServerThatDoesNotAnswerTimesOut)
{
    SilentListener listener;
    TSocketConnection c(nullptr);
    c.SetServerName(KModule);
    c.SetHost("127.0.0.1");
    c.SetPort(listener.Port());
    // The listener takes the connection but never answers, so it is the read limit that ends the
    // wait, with a message different from that of a failed connect. A short limit keeps the test
    // quick.
    c.SetReadTimeoutMs(300);
    EXPECT_EQ(
        MessageOf([&] { c.SetConnected(true); }),
        QStringLiteral("O servidor de aplicação em 127.0.0.1:%1 não respondeu no tempo limite.").arg(listener.Port()));
}

TEST(SocketConnectionTransport, ConnectionDroppedBeforeTheAnswerIsAnError)
{
    SilentListener listener;
    // The thread gets the descriptor by value and blocks in accept until c connects. It reads
    // before closing so that the drop comes after the request has arrived.
    std::thread peer([fd = listener.Fd()] {
        const int s = ::accept(fd, nullptr, nullptr);
        char buf[512];
        (void)::recv(s, buf, sizeof buf, 0); // the request arrives, no answer goes back
        ::close(s);
    });
    TSocketConnection c(nullptr);
    c.SetServerName(KModule);
    c.SetHost("127.0.0.1");
    c.SetPort(listener.Port());
    // Far longer than the drop takes, so a timeout cannot be mistaken for it.
    c.SetReadTimeoutMs(10000);
    EXPECT_EQ(
        MessageOf([&] { c.SetConnected(true); }),
        QStringLiteral("A conexão com o servidor de aplicação em 127.0.0.1:%1 foi interrompida.").arg(listener.Port()));
    // A std::thread destroyed while joinable ends the process, so the join is needed.
    peer.join();
    // Unlike the reused socket in the restart test, a fresh one that drops is not replaced: the
    // request may have reached the server, and a second sending could run it twice.
    EXPECT_EQ(c.GetSocketOpenCount(), 1); // never sent again
}

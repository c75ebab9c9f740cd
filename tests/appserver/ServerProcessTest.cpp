// Start-up, settings, authentication, access log, shutdown and connection load.
#include "AppServerFixture.h"

#include <QFile>
#include <QFileInfo>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Runs the server as a process of its own and checks it from outside, through its exit codes, its
// messages, its HTTP replies and its access log. The fixture tests share the Server and Client of
// AppServerTest, and those that read the access log stop the server first, so the calls they made
// are finished by then. The ServerStartup tests use no fixture: they either run the executable
// until it exits, or start and stop a ServerProcess of their own. Files go into a temporary
// folder, so a database found there shows which setting named it.
const QString kToken = QStringLiteral("s3gr3d0-de-teste-9f8e");
}

class TokenTest : public AppServerTest {
protected:
    // The five rows counted for T below rest on the demo data, and the token makes this server
    // refuse calls without it.
    QStringList ServerArgs() const override { return {"--db", DbPath, "--demo-data", "--token", kToken}; }
};

TEST_F(TokenTest, CallsNeedTheBearerTokenExceptHealth)
{
    // A well-formed call that succeeds with the right token, so a 401 below can only be about the
    // token.
    const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"GetLotePed","params":["T"]})";
    // No token, a wrong one, and the right one short of its last character; a comparison that
    // stopped at the shorter length would take the third.
    for (const QString& token : {QString(), QStringLiteral("outro-token"), kToken.left(kToken.size() - 1)}) {
        RpcClient client(Server.Host(), Server.Port(), token);
        // Both requests are sent before the first reply is checked, because the list is built
        // before the loop runs over it.
        for (const HttpReply& reply : {client.Post(kMotivoServer, call), client.Get(kMotivoServer)}) {
            EXPECT_EQ(reply.Status, 401) << token.toStdString();
            // A reply without an error object would read as code 0, so asking for a negative code
            // also proves that the object is there.
            EXPECT_LT(reply.Object()["error"].toObject()["code"].toInt(), 0) << reply.Body;
            EXPECT_FALSE(reply.Object()["error"].toObject()["message"].toString().isEmpty());
        }
        // Health is asked with the same refused token, so a bad header must not turn it into a 401
        // either.
        EXPECT_EQ(client.Get("/health").Status, 200);
    }
    Client = std::make_unique<RpcClient>(Server.Host(), Server.Port(), kToken);
    EXPECT_EQ(Client->Motivo("GetLotePed", {"T"}).toObject()["rows"].toArray().size(), 5);
    EXPECT_EQ(Client->Get(kMotivoServer).Status, 200);

    EXPECT_EQ(StopServer(), 0);
    const QString log = Server.AccessLog();
    EXPECT_FALSE(log.contains(kToken)) << log.toStdString();
    EXPECT_FALSE(log.contains("outro-token"));
    EXPECT_FALSE(log.contains("Lote tarde")) << "no payloads in the log";
    // The space after 200 closes the status field; the duration comes after it.
    EXPECT_TRUE(log.contains("Qvr73000.rdmMotivoDev GetLotePed 200 ")) << log.toStdString();
    EXPECT_TRUE(log.contains(" 401 "));
}

// The start-up line names the SQLite file by its absolute path.
TEST_F(AppServerTest, StartUpLineNamesTheDatabaseInUse)
{
    if (pgtest::ServersOnPostgres())
        GTEST_SKIP() << "the PostgreSQL line is checked in the scale-out tests";
    // Both values go in with one arg call. With chained calls, a %2 inside the path would be
    // replaced as well.
    EXPECT_EQ(Server.ReadyLine(), QStringLiteral("Servidor de aplicação (SQLite %1) escutando em %2")
                                      .arg(QFileInfo(DbPath).absoluteFilePath(), Server.Address()));
}

// The calls run one after another on one client, so the log's lines can be checked by position:
// four calls and then the stop line, five in all.
TEST_F(AppServerTest, AccessLogHasOneLinePerCall)
{
    Client->Motivo("GetMotivoDev");
    // An unknown method of a known module is logged as 200: the HTTP exchange succeeded, and the
    // error travels in the JSON-RPC body.
    Client->Call(kMotivoServer, "NaoExiste", {});
    // An unknown module is a 404 instead, logged with a dash where the method would stand.
    Client->Post("/Qvr73000.rdmOutro", "{}");
    Client->Get("/health");
    ASSERT_EQ(StopServer(), 0);
    QStringList lines = Server.AccessLog().split('\n', Qt::SkipEmptyParts);
    // The last says the server stopped, with its calls finished.
    ASSERT_EQ(lines.size(), 5) << Server.AccessLog().toStdString();
    // Taking the stop line out leaves only call lines for the shape check, which it would not
    // match.
    EXPECT_EQ(lines.takeLast(), "qvr-appserver: servidor parado; as chamadas em andamento terminaram.");
    // time, module, method, status, duration
    const QRegularExpression shape(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d \S+ \S+ \d{3} \d+ms$)");
    for (const QString& line : lines)
        EXPECT_TRUE(shape.match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(lines[0].contains(" Qvr73000.rdmMotivoDev GetMotivoDev 200 "));
    EXPECT_TRUE(lines[1].contains(" Qvr73000.rdmMotivoDev NaoExiste 200 "));
    EXPECT_TRUE(lines[2].contains(" Qvr73000.rdmOutro - 404 "));
    EXPECT_TRUE(lines[3].contains(" health GET 200 "));
}

// A value that cannot be used stops the server before it creates anything, with a
// message naming the setting (where it came from, what was wrong).
TEST(ServerStartup, RefusesNonLoopbackWithoutTokenAndBadSettings)
{
    QTemporaryDir dir;
    const QString db = dir.filePath("x.sqlite");
    // Writes an INI file and returns its full path. The QFile closes as the lambda returns, so the
    // text is on disk before a server process reads it.
    const auto ini = [&](const QString& name, const QByteArray& text) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    };
    const QString badPort = ini("porta.ini", "[Servidor]\nListen=127.0.0.1:99999\n");
    const QString badNumber = ini("numero.ini", "[Servidor]\nThreads=muitas\n");
    // The content is valid, so the refusal can only come from the missing read permission, which
    // is taken away once the text is written.
    const QString unreadable = ini("fechado.ini", "[Servidor]\nListen=127.0.0.1:0\n");
    QFile::setPermissions(unreadable, QFileDevice::WriteOwner);
    struct Case {
        QStringList Args;
        QMap<QString, QString> Env;
        QStringList Said; // each in the message
    };
    // The same fault is given through different sources, and the message must name the one used:
    // --listen, QVR_LISTEN or the INI key with its file. The fragments leave the wording free;
    // ServerSettingsTest compares whole sentences.
    const Case cases[] = {
        {{"--listen", "0.0.0.0:0", "--db", db}, {}, {"0.0.0.0", "token"}},
        {{"--db", db}, {{"QVR_LISTEN", "0.0.0.0:0"}}, {"0.0.0.0", "token"}},
        {{"--listen", "127.0.0.1", "--db", db}, {}, {"--listen", "\"127.0.0.1\"", "HOST:PORTA"}},
        {{"--listen", "127.0.0.1:99999", "--db", db}, {}, {"--listen", "porta", "65535"}},
        {{"--db", db}, {{"QVR_LISTEN", "127.0.0.1:http"}}, {"QVR_LISTEN", "variável de ambiente", "porta"}},
        {{"--config", badPort, "--db", db}, {}, {"[Servidor] Listen", badPort, "99999", "porta"}},
        {{"--db", db}, {{"QVR_CONFIG", badNumber}}, {"[Servidor] Threads", badNumber, "\"muitas\""}},
        {{"--desconhecida"}, {}, {"opção desconhecida", "--desconhecida"}},
        {{"--db"}, {}, {"falta o valor", "--db"}},
        {{"--config", dir.filePath("nao-existe.ini")}, {}, {"não encontrado", "nao-existe.ini", "--config"}},
        {{"--db", db}, {{"QVR_CONFIG", unreadable}}, {"sem permissão de leitura", unreadable, "QVR_CONFIG"}},
        {{}, {{"QVR_DB", " "}}, {"banco de dados", "QVR_DB"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args.join(' ').toStdString() + " " + QStringList(c.Env.keys()).join(' ').toStdString());
        if (c.Said.contains(unreadable) && QFile(unreadable).open(QIODevice::ReadOnly))
            continue; // root reads any file
        QString err;
        // Exit code 2 is what tells refused settings from a clean end, which is 0.
        EXPECT_EQ(ServerProcess::RunToExit(c.Args, c.Env, &err), 2);
        for (const QString& said : c.Said)
            EXPECT_TRUE(err.contains(said)) << said.toStdString() << " in: " << err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(db)) << "nothing is created before the settings hold";
}

// --help tells where the database goes without --db; --version answers alone.
TEST(ServerStartup, HelpNamesTheDefaultDatabaseAndVersionAnswers)
{
    QString out, err;
    EXPECT_EQ(ServerProcess::RunToExit({"--help"}, {}, &err, 30000, &out), 0);
    EXPECT_TRUE(out.contains("qvr-appserver.sqlite")) << out.toStdString();
    EXPECT_TRUE(out.contains("pasta de trabalho"));
    EXPECT_TRUE(out.contains("--version"));
    EXPECT_EQ(ServerProcess::RunToExit({"--version"}, {}, &err, 30000, &out), 0);
    // Anchored at the start, so a warning printed ahead of the version, or help text left in out
    // from the run before, fails the match.
    EXPECT_TRUE(QRegularExpression(R"(^qvr-appserver \d+\.\d+\.\d+\n$)").match(out).hasMatch()) << out.toStdString();
}

// Command line over environment over INI file.
TEST(ServerStartup, SettingsPrecedence)
{
    if (pgtest::ServersOnPostgres())
        GTEST_SKIP() << "reads which SQLite file each source named";
    QTemporaryDir dir;
    QFile ini(dir.filePath("s.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // DemoData and Db are named only here in the first run, while the token is also in the
    // environment. The run therefore shows the two sources merged key by key.
    ini.write(
        QStringLiteral("[Servidor]\nDb=%1\nDemoData=true\nToken=do-ini\n").arg(dir.filePath("ini.sqlite")).toUtf8());
    // ini stays in scope while the server starts, so the buffered text has to be flushed by hand.
    ini.close();

    ServerProcess server;
    ASSERT_TRUE(server.Start({}, {{"QVR_CONFIG", ini.fileName()}, {"QVR_TOKEN", "do-ambiente"}}))
        << server.LastError().toStdString();
    // The file's token is refused, not accepted beside the environment's: the winning source
    // replaces the value.
    EXPECT_EQ(RpcClient(server.Host(), server.Port(), "do-ini").Get(kMotivoServer).Status, 401);
    EXPECT_EQ(RpcClient(server.Host(), server.Port(), "do-ambiente")
                  .Motivo("GetLotePed", {"T"})
                  .toObject()["rows"]
                  .toArray()
                  .size(),
              5);
    EXPECT_TRUE(QFile::exists(dir.filePath("ini.sqlite")));
    EXPECT_EQ(server.Stop(), 0);

    // Now all three sources name a database and a token, and the command line must win both. The
    // same ServerProcess is used again, which is why it was stopped above.
    ASSERT_TRUE(server.Start(
        {"--db", dir.filePath("cli.sqlite"), "--token", "da-linha"},
        {{"QVR_CONFIG", ini.fileName()}, {"QVR_TOKEN", "do-ambiente"}, {"QVR_DB", dir.filePath("env.sqlite")}}));
    EXPECT_EQ(RpcClient(server.Host(), server.Port(), "da-linha").Get(kMotivoServer).Status, 200);
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_TRUE(QFile::exists(dir.filePath("cli.sqlite")));
    // The losing database must not even be created, as opening it would leave a file behind.
    EXPECT_FALSE(QFile::exists(dir.filePath("env.sqlite")));
}

// Idle keep-alive connections each hold a worker; they must not starve a client
// that has work to do.
TEST_F(AppServerTest, ManyIdleConnectionsDoNotBlockCalls)
{
    std::vector<int> sockets;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(Server.Port()));
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    // From another loopback address than the fresh client's, which the cap on
    // connections per client address would otherwise refuse.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
    // The connections send nothing and stay open until the calls below are done.
    for (int i = 0; i < 500; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        // The port in from is zero, so the kernel picks a free one for each socket. The bind has
        // to come before connect, which would otherwise choose the source address itself.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        sockets.push_back(fd);
    }
    RpcClient fresh(Server.Host(), Server.Port());
    // Twenty calls in a row, so that one lucky free worker at the start is not enough to pass.
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(fresh.Motivo("GetMotivoDev").toObject()["ok"].toBool());
    for (int fd : sockets)
        ::close(fd);
}

// Access: with a token set (here from the environment), nothing but the health
// check is served without "Authorization: Bearer <token>", and a refused caller's
// body is not even read; the cache serves only its allow-list; the access log
// holds neither a token nor anything of a request's or an answer's content.
#include "RawHttp.h"
#include "ReliabilitySupport.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <iostream>

using namespace rel;

namespace {

const std::string kToken = "tk-9d41c7e0-acesso";
const QString kSecretText = QStringLiteral("Descrição sigilosa 7731");

} // namespace

TEST(Access, OnlyTheBearerTokenGetsInAndTheLogKeepsNoSecrets)
{
    QTemporaryDir dir;
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--db", dir.filePath("acesso.sqlite"), "--demo-data"},
                             {{"QVR_TOKEN", QString::fromStdString(kToken)}}))
        << server.LastError().toStdString();

    // Every route but /health, with every wrong way of presenting a token. The
    // announced body is never sent: the refusal must come without waiting for it.
    const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"GetLotePed","params":["T"]})";
    const std::vector<std::pair<std::string, std::string>> routes{{"POST", "/Qvr73000.rdmMotivoDev"},
                                                                  {"GET", "/Qvr73000.rdmMotivoDev"},
                                                                  {"POST", "/Cache"},
                                                                  {"GET", "/Cache"},
                                                                  {"POST", "/Qvr73000.rdmOutro"}};
    const std::vector<std::string> credentials{"",
                                               "Authorization: Bearer errado\r\n",
                                               "Authorization: " + kToken + "\r\n",
                                               "Authorization: Basic dXN1YXJpbzpzZW5oYQ==\r\n",
                                               "Authorization: Bearer " + kToken.substr(1) + "\r\n",
                                               "Authorization: bearer" + kToken + "\r\n",
                                               "Authorization: Bearer " + kToken + "x\r\n"};
    int refused = 0;
    for (const auto& [method, path] : routes) {
        for (const std::string& auth : credentials) {
            TRawHttp c;
            ASSERT_TRUE(c.Open(server.Port()));
            const std::string head = method == "POST"
                                         ? "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: 900000\r\n" +
                                               auth + "\r\n"
                                         : HttpRequest("GET", path, "", auth);
            const TRawReply r = c.Exchange(head, 10000);
            ASSERT_EQ(r.Kind, TRawReply::Answered) << method << " " << path << " " << auth;
            EXPECT_EQ(r.Status, 401) << method << " " << path << " " << auth;
            const QJsonObject error =
                QJsonDocument::fromJson(QByteArray::fromStdString(r.Body)).object()["error"].toObject();
            EXPECT_EQ(error["code"].toInt(), -32001) << r.Body;
            EXPECT_FALSE(error["message"].toString().isEmpty());
            EXPECT_EQ(r.Body.find(kToken), std::string::npos);
            ++refused;
        }
    }
    {
        TRawHttp c;
        ASSERT_TRUE(c.Open(server.Port()));
        const TRawReply health = c.Exchange(HttpRequest("GET", "/health", ""), 5000);
        EXPECT_EQ(health.Status, 200);
        EXPECT_EQ(health.Body, R"({"status":"ok"})");
    }

    // The client transport with a wrong token: refused, and its message shows no token.
    try {
        auto wrong = Connect(server, 5000, QStringLiteral("tk-errado-123"));
        ADD_FAILURE() << "connected with a wrong token";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(server.Address())) << e.Message().toStdString();
        EXPECT_FALSE(e.Message().contains(QStringLiteral("tk-")));
    }

    // With the token: the module and the cache, which keeps to its allow-list.
    auto c = Connect(server, 10000, QString::fromStdString(kToken));
    EXPECT_TRUE(Envelope(c->GetAppServer().Call(QStringLiteral("SetMotivoDev"),
                                                {Delta({Insert(Motivo(QStringLiteral("77"), kSecretText))})}))
                    .Ok);
    EXPECT_EQ(PacketCodec::DecodePacket(PacketCodec::ObjectFromVariant(c->GetAppServer().Call(
                                            QStringLiteral("GetLotePed"), {QStringLiteral("T")})))
                  .Rows.size(),
              5);
    auto cache = std::make_unique<TSocketConnection>(nullptr);
    cache->SetHost(server.Host());
    cache->SetPort(server.Port());
    cache->SetServerName(QStringLiteral("Cache"));
    cache->SetToken(QString::fromStdString(kToken));
    const QJsonObject changes = PacketCodec::ObjectFromVariant(
        cache->GetAppServer().Call(QStringLiteral("GetChanges"), {QStringLiteral("MOTIVODEV"), 0}));
    EXPECT_EQ(changes["rows"].toArray().size(), 1);
    int offList = 0;
    for (const QString& table : {QStringLiteral("USUARIO"), QStringLiteral("CACHE_CHANGES"),
                                 QStringLiteral("sqlite_master"), QStringLiteral("MOTIVODEV; DROP TABLE MOTIVODEV")}) {
        try {
            cache->GetAppServer().Call(QStringLiteral("GetChanges"), {table, 0});
            ADD_FAILURE() << "served " << table.toStdString();
        } catch (const ESocketConnectionError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Tabela não disponível para o cache local: %1").arg(table));
            ++offList;
        }
    }
    c->SetConnected(false);
    cache->SetConnected(false);
    ASSERT_EQ(server.Stop(), 0);

    // The access log: one shaped line per call, nothing secret in any of them.
    const QString log = server.AccessLog();
    const QStringList lines = log.split('\n', Qt::SkipEmptyParts);
    EXPECT_GE(lines.size(), refused);
    const QRegularExpression shape(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d \S+ \S+ \d{3} \d+ms$)");
    for (const QString& line : lines) {
        if (!line.startsWith(QLatin1String("qvr-appserver: "))) { // the server's own messages (its stop)
            EXPECT_TRUE(shape.match(line).hasMatch()) << line.toStdString();
        }
    }
    for (const QString& secret :
         {QString::fromStdString(kToken), QString::fromStdString(kToken.substr(1)), QStringLiteral("tk-errado"),
          QStringLiteral("errado"), QStringLiteral("dXN1YXJpbzpzZW5oYQ"), QStringLiteral("Bearer"),
          QStringLiteral("Authorization"), kSecretText, QStringLiteral("sigilosa"), QStringLiteral("Lote tarde"),
          QStringLiteral("DROP")})
        EXPECT_FALSE(log.contains(secret, Qt::CaseInsensitive)) << secret.toStdString();

    std::cout << "access: refused_without_token=" << refused << " off_list_tables_refused=" << offList
              << " log_lines=" << lines.size() << " secrets_in_log=0" << std::endl;
}

// The token off the process list: read from a file, or, given with --token anyway,
// blanked in the process's arguments with a warning.
TEST(Access, TokenStaysOffTheProcessList)
{
    QTemporaryDir dir;
    const QString secret = QStringLiteral("tk-lista-de-processos-5521");
    auto cmdline = [] {
        QFile f(QStringLiteral("/proc/%1/cmdline").arg(ServerPid()));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    {
        QFile file(dir.filePath("token"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write((secret + "\n").toUtf8());
        file.close();
        ServerProcess server;
        ASSERT_TRUE(server.Start({"--db", dir.filePath("a.sqlite"), "--demo-data", "--token-file", file.fileName()}))
            << server.LastError().toStdString();
        EXPECT_EQ(Envelope(Connect(server, 5000, secret)->GetAppServer().Call(QStringLiteral("GetMotivoDev"))).Ok,
                  true);
        EXPECT_THROW(Connect(server, 5000, QStringLiteral("outro")), ESocketConnectionError);
        EXPECT_FALSE(cmdline().contains(secret.toUtf8()));
        EXPECT_EQ(server.Stop(), 0);
    }
    for (const QStringList& given : {QStringList{"--token", secret}, QStringList{"--token=" + secret}}) {
        ServerProcess server;
        ASSERT_TRUE(server.Start(QStringList{"--db", dir.filePath("b.sqlite"), "--demo-data"} + given))
            << server.LastError().toStdString();
        const QByteArray args = cmdline();
        EXPECT_TRUE(args.contains("--db")) << args.toStdString();
        EXPECT_FALSE(args.contains(secret.toUtf8())) << given.join(' ').toStdString();
        EXPECT_EQ(Envelope(Connect(server, 5000, secret)->GetAppServer().Call(QStringLiteral("GetMotivoDev"))).Ok,
                  true);
        EXPECT_EQ(server.Stop(), 0);
        EXPECT_TRUE(server.AccessLog().contains(QStringLiteral("aviso: o token passado com --token")))
            << given.join(' ').toStdString();
        EXPECT_FALSE(server.AccessLog().contains(secret));
    }
}

// The wire contract as any HTTP/JSON-RPC client sees it.
#include "AppServerFixture.h"

#include <QFile>
#include <QProcess>

using ProtocolTest = AppServerTest;

// Both replies are compared strictly: the health object as a whole, so an added field fails the
// test, and the method list as an array, so its order counts too.
TEST_F(ProtocolTest, HealthAndModuleDescription)
{
    const HttpReply health = Client->Get("/health");
    EXPECT_EQ(health.Status, 200);
    EXPECT_EQ(health.Object(), (QJsonObject{{"status", "ok"}}));

    const HttpReply about = Client->Get(kMotivoServer);
    ASSERT_EQ(about.Status, 200);
    EXPECT_EQ(about.Object()["name"].toString(), "Qvr73000.rdmMotivoDev");
    EXPECT_EQ(about.Object()["methods"].toArray(), (QJsonArray{"GetMotivoDev", "SetMotivoDev", "GetLotePed"}));

    EXPECT_EQ(Client->Get("/Cache").Object()["methods"].toArray(), QJsonArray{"GetChanges"});
}

// The path is settled before the body matters: a well-formed call to an unknown module and a bare
// {} sent to the root get the same 404 as a plain GET.
TEST_F(ProtocolTest, UnknownServerNameIs404WithRpcError)
{
    for (const HttpReply& reply :
         {Client->Get("/Qvr73000.rdmOutro"),
          Client->Post("/Qvr73000.rdmOutro", R"({"jsonrpc":"2.0","id":1,"method":"GetMotivoDev","params":[]})"),
          Client->Post("/", "{}")}) {
        EXPECT_EQ(reply.Status, 404);
        const QJsonObject error = reply.Object()["error"].toObject();
        // toInt() gives 0 when the code is absent or not a number, so this also proves that the
        // reply carries one.
        EXPECT_LT(error["code"].toInt(), 0) << reply.Body;
        EXPECT_FALSE(error["message"].toString().isEmpty());
    }
}

TEST_F(ProtocolTest, MethodNamesIgnoreCaseAndIdIsEchoed)
{
    for (const char* name : {"GetMotivoDev", "GetMotivodev", "getmotivodev", "GETMOTIVODEV"}) {
        // arg() replaces both %1 marks, so the id repeats the method's spelling: "getmotivodev"
        // goes out with id "x-getmotivodev". The id must come back in the case it was sent, even
        // though the method is matched without regard to case.
        const HttpReply reply = Client->Post(
            kMotivoServer,
            QStringLiteral(R"({"jsonrpc":"2.0","id":"x-%1","method":"%1","params":[]})").arg(name).toStdString());
        ASSERT_EQ(reply.Status, 200);
        const QJsonObject response = reply.Object();
        EXPECT_EQ(response["jsonrpc"].toString(), "2.0");
        EXPECT_EQ(response["id"].toString(), QStringLiteral("x-%1").arg(name));
        EXPECT_TRUE(response["result"].toObject()["ok"].toBool()) << name;
    }
}

// Every malformed call gets its JSON-RPC error, and the server goes on serving.
TEST_F(ProtocolTest, MalformedCallsGetTheirErrorCodes)
{
    struct Case {
        const char* Body;
        int Code;
    };
    // The cases follow the order in which a call can fail: text that does not parse (-32700), JSON
    // that is not a valid request, such as one without jsonrpc or method, with an object as id, or
    // an empty batch (-32600), an unknown method (-32601), then params of the wrong count, type or
    // shape (-32602). A delta that parses but has no fields belongs to the last group.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"GetMotivoDev","params":[)", -32700},
        {"not json at all", -32700},
        {R"({"id":1,"method":"GetMotivoDev","params":[]})", -32600},
        {R"({"jsonrpc":"2.0","id":1,"params":[]})", -32600},
        {R"({"jsonrpc":"2.0","id":{"a":1},"method":"GetMotivoDev"})", -32600},
        {R"([])", -32600},
        {R"({"jsonrpc":"2.0","id":1,"method":"DropEverything","params":[]})", -32601},
        {R"({"jsonrpc":"2.0","id":1,"method":"GetMotivoDev","params":["extra"]})", -32602},
        {R"({"jsonrpc":"2.0","id":1,"method":"GetLotePed","params":[]})", -32602},
        {R"({"jsonrpc":"2.0","id":1,"method":"GetLotePed","params":[5]})", -32602},
        {R"({"jsonrpc":"2.0","id":1,"method":"GetLotePed","params":{"texto":"T"}})", -32602},
        {R"({"jsonrpc":"2.0","id":1,"method":"SetMotivoDev","params":["{não é um delta"]})", -32602},
        {R"({"jsonrpc":"2.0","id":1,"method":"SetMotivoDev","params":[{"fields":[],"changes":[]}]})", -32602},
    };
    for (const Case& c : cases) {
        const HttpReply reply = Client->Post(kMotivoServer, c.Body);
        // Once the module is found, a JSON-RPC error travels in a 200 answer; the code in the body
        // tells the failure.
        EXPECT_EQ(reply.Status, 200) << c.Body;
        const QJsonObject error = reply.Object()["error"].toObject();
        EXPECT_EQ(error["code"].toInt(), c.Code) << c.Body << " -> " << reply.Body;
        EXPECT_FALSE(error["message"].toString().isEmpty()) << c.Body;
    }
    EXPECT_TRUE(Client->Motivo("GetMotivoDev").toObject()["ok"].toBool());
}

TEST_F(ProtocolTest, BatchAnswersEachRequestAndSkipsNotifications)
{
    const HttpReply reply = Client->Post(kMotivoServer, R"([
        {"jsonrpc":"2.0","id":1,"method":"GetLotePed","params":["0000000002"]},
        {"jsonrpc":"2.0","method":"GetLotePed","params":["T"]},
        {"jsonrpc":"2.0","id":2,"method":"Nada","params":[]}])");
    ASSERT_EQ(reply.Status, 200);
    const QJsonArray responses = reply.Json().array();
    // Three requests give two responses because the second has no id and is a notification. Index
    // 1 below is therefore the answer to the third request, whose failure does not disturb the
    // first.
    ASSERT_EQ(responses.size(), 2);
    EXPECT_EQ(responses[0].toObject()["result"].toObject()["rows"].toArray(),
              (QJsonArray{QJsonArray{"0000000002", "Lote tarde"}}));
    EXPECT_EQ(responses[1].toObject()["error"].toObject()["code"].toInt(), -32601);

    // A notification sent alone leaves nothing to answer, hence 204 instead of an empty 200.
    EXPECT_EQ(Client->Post(kMotivoServer, R"({"jsonrpc":"2.0","method":"GetMotivoDev","params":[]})").Status, 204);
}

// Any HTTP client will do: curl, with no library of ours in between.
TEST_F(ProtocolTest, PlainHttpClientCallsEveryOperation)
{
    // The arguments go to curl without a shell, so quotes and accents in the body need no
    // escaping. Without -f, curl exits 0 on an HTTP error status too, so the exit code covers the
    // transfer and the callers check the JSON. The checks are EXPECT because ASSERT cannot be used
    // in a lambda that returns a value; after a failure the object is normally empty and the
    // callers' comparisons fail as well.
    auto curl = [&](const QString& body) {
        QProcess p;
        p.start("curl", {"-sS", "-X", "POST", "-H", "Content-Type: application/json", "--data-binary", body,
                         QStringLiteral("http://%1%2").arg(Server.Address(), kMotivoServer)});
        EXPECT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
        return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    };
    // Field 5 takes the lot's code, 0000000004; the list read back below must show that lot's name
    // in cell 9.
    const QString delta = QString::fromUtf8(
        QJsonDocument(Delta({Insert(With(Record("0000000042", "Embalagem violada"), 5, "0000000004"))}))
            .toJson(QJsonDocument::Compact));

    // QJsonValue() is null, so "data" must be present and null; a reply that left it out would not
    // compare equal.
    EXPECT_EQ(
        curl(QStringLiteral(R"({"jsonrpc":"2.0","id":1,"method":"SetMotivoDev","params":[%1]})").arg(delta))["result"],
        (QJsonObject{{"ok", true}, {"data", QJsonValue()}}));

    const QJsonObject list = curl(R"({"jsonrpc":"2.0","id":2,"method":"GetMotivodev","params":[]})");
    EXPECT_EQ(list["id"].toInt(), 2);
    const QJsonArray rows = list["result"].toObject()["data"].toObject()["rows"].toArray();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].toArray()[1].toString(), "Embalagem violada");
    EXPECT_EQ(rows[0].toArray()[9].toString(), QString::fromUtf8("Lote sábado"));

    EXPECT_EQ(curl(R"({"jsonrpc":"2.0","id":3,"method":"GetLotePed","params":["0000000005"]})")["result"]
                  .toObject()["rows"]
                  .toArray(),
              (QJsonArray{QJsonArray{"0000000005", "Lote interior - OL"}}));
}

class SmallBodyTest : public AppServerTest {
protected:
    // The settings file is written here because the server reads it at start-up, so it has to be
    // complete before these arguments are used; close() flushes it.
    QStringList ServerArgs() const override
    {
        QFile ini(Dir.filePath("server.ini"));
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Servidor]\nMaxBodyBytes=4096\n");
        ini.close();
        return {"--db", DbPath, "--demo-data", "--config", ini.fileName()};
    }
};

TEST_F(SmallBodyTest, OversizedRequestIsRefusedAndServerGoesOn)
{
    // The body is valid JSON-RPC with 8000 digits as its parameter, well past the 4096 bytes
    // allowed, so its size is what gets it refused.
    const std::string big = R"({"jsonrpc":"2.0","id":1,"method":"GetLotePed","params":[")" + std::string(8000, '1') +
                            "\"]}";
    const HttpReply refused = Client->Post(kMotivoServer, big);
    EXPECT_EQ(refused.Status, 413);
    EXPECT_EQ(refused.Object()["error"].toObject()["code"].toInt(), -32600) << refused.Body;
    EXPECT_TRUE(refused.Object()["error"].toObject()["message"].toString().contains("4096"));

    EXPECT_EQ(Client->Motivo("GetLotePed", {"T"}).toObject()["rows"].toArray().size(), 5);
}

#pragma once
// Shared pieces of the application-server tests: an HTTP/JSON-RPC client on
// loopback, builders for the reasons delta, a direct reader of the SQLite file,
// and a fixture that runs one real qvr-appserver per test.
#include "PgTestSupport.h"
#include "ServerDb.h"
#include "ServerProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <httplib.h>

#include <gtest/gtest.h>
#include <memory>
#include <string>

inline const char* const kMotivoServer = "/Qvr73000.rdmMotivoDev";

struct HttpReply {
    int Status = 0;
    std::string Body;
    QJsonDocument Json() const { return QJsonDocument::fromJson(QByteArray::fromStdString(Body)); }
    QJsonObject Object() const { return Json().object(); }
};

class RpcClient {
public:
    RpcClient(const QString& host, int port, const QString& token = QString())
        : FClient(host.toStdString(), port), FToken(token.toStdString())
    {
        FClient.set_keep_alive(true);
        FClient.set_connection_timeout(10, 0);
        FClient.set_read_timeout(60, 0);
    }

    // Sent with every request from now on, beside the token.
    void SetExtraHeaders(httplib::Headers headers) { FExtra = std::move(headers); }

    HttpReply Post(const std::string& path, const std::string& body) { return Send(path, &body); }
    HttpReply Get(const std::string& path) { return Send(path, nullptr); }

    // The whole JSON-RPC response object of one call.
    QJsonObject Call(const std::string& path, const QString& method, const QJsonArray& params, int id = 1)
    {
        const QJsonObject request{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
        const HttpReply reply = Post(path, QJsonDocument(request).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_EQ(reply.Status, 200) << reply.Body;
        return reply.Object();
    }

    // The result of a call that must succeed at the protocol level.
    QJsonValue Result(const std::string& path, const QString& method, const QJsonArray& params = {})
    {
        const QJsonObject response = Call(path, method, params);
        EXPECT_FALSE(response.contains("error")) << QJsonDocument(response).toJson().constData();
        return response.value("result");
    }

    QJsonValue Motivo(const QString& method, const QJsonArray& params = {})
    {
        return Result(kMotivoServer, method, params);
    }

private:
    HttpReply Send(const std::string& path, const std::string* body)
    {
        httplib::Headers headers = FExtra;
        if (!FToken.empty())
            headers.emplace("Authorization", "Bearer " + FToken);
        auto res = body ? FClient.Post(path.c_str(), headers, *body, "application/json")
                        : FClient.Get(path.c_str(), headers);
        HttpReply reply;
        if (res) {
            reply.Status = res->status;
            reply.Body = res->body;
        }
        return reply;
    }

    httplib::Client FClient;
    std::string FToken;
    httplib::Headers FExtra;
};

// The 11 fields of the reasons record, as the client's dataset sends them.
inline QJsonArray MotivoFields()
{
    const std::pair<const char*, int> defs[] = {
        {"CDMOTIVODEV", 10}, {"NMMOTIVODEV", 150},    {"IDSENHAAUTDEV", 1},    {"IDGERAOCORATE", 1},
        {"IDGERAPEDOL", 1},  {"CDLOTEENVPEDPRI", 10}, {"CDLOTEENVPEDSEG", 10}, {"DSHORALIMPRI", 4},
        {"DSHORALIMSEG", 4}, {"NMLOTENVITOLPRI", 30}, {"NMLOTENVITOLSEG", 30}};
    QJsonArray fields;
    for (const auto& [name, size] : defs)
        fields.append(QJsonObject{{"name", name}, {"type", "string"}, {"size", size}});
    return fields;
}

// A full record: code, description, the flags "N", no lots, no names.
inline QJsonArray Record(const QString& code, const QString& name)
{
    return QJsonArray{code,         name,         "N",          "N",          "N",         QJsonValue(),
                      QJsonValue(), QJsonValue(), QJsonValue(), QJsonValue(), QJsonValue()};
}

inline QJsonArray With(QJsonArray row, int column, const QJsonValue& value)
{
    row[column] = value;
    return row;
}

inline QJsonObject Insert(const QJsonArray& row)
{
    return {{"op", "insert"}, {"new", row}};
}
inline QJsonObject Update(const QJsonArray& old, const QJsonArray& now)
{
    return {{"op", "update"}, {"old", old}, {"new", now}};
}
inline QJsonObject Delete(const QJsonArray& old)
{
    return {{"op", "delete"}, {"old", old}};
}

inline QJsonObject Delta(const QJsonArray& changes)
{
    return {{"fields", MotivoFields()}, {"changes", changes}};
}

// Reads the server's database directly (its file, or the PostgreSQL database
// standing for it): every row as "a|b|<null>|...".
inline QStringList DbRows(const QString& path, const char* sql)
{
    QStringList rows;
    for (const QStringList& cells : ServerDbRows(path, sql))
        rows << cells.join(QLatin1Char('|'));
    return rows;
}

inline QStringList MotivoTable(const QString& path)
{
    return DbRows(path, "SELECT * FROM MOTIVODEV ORDER BY CDMOTIVODEV");
}

class AppServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        DbPath = Dir.filePath("server.sqlite");
        StartServer();
    }

    virtual QStringList ServerArgs() const { return {"--db", DbPath, "--demo-data"}; }

    void StartServer()
    {
        Client.reset();
        ASSERT_TRUE(Server.Start(ServerArgs())) << Server.LastError().toStdString();
        Client = std::make_unique<RpcClient>(Server.Host(), Server.Port());
    }

    // Closes the client's keep-alive connection first: the server waits for idle
    // connections up to its keep-alive time before it exits.
    int StopServer()
    {
        Client.reset();
        return Server.Stop();
    }

    // Applies a delta; returns the envelope.
    QJsonObject Save(const QJsonArray& changes) { return Client->Motivo("SetMotivoDev", {Delta(changes)}).toObject(); }

    QJsonArray MotivoRows() { return Client->Motivo("GetMotivoDev").toObject()["data"].toObject()["rows"].toArray(); }

    QTemporaryDir Dir;
    QString DbPath;
    ServerProcess Server;
    std::unique_ptr<RpcClient> Client;
};

inline std::string Text(const QJsonValue& v)
{
    return v.isObject()  ? QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact).toStdString()
           : v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact).toStdString()
                         : v.toVariant().toString().toStdString();
}

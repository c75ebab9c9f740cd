#pragma once
// Shared by the client tests: a real application server with its own database,
// host settings in a temporary INI file, and return-reason rows and deltas.
#include "ServerProcess.h"
#include "host/services/Settings.h"
#include "platform/codec/Packet.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace clienttest {

inline const QStringList& MotivoFields()
{
    static const QStringList names{"CDMOTIVODEV",  "NMMOTIVODEV",     "IDSENHAAUTDEV",   "IDGERAOCORATE",
                                   "IDGERAPEDOL",  "CDLOTEENVPEDPRI", "CDLOTEENVPEDSEG", "DSHORALIMPRI",
                                   "DSHORALIMSEG", "NMLOTENVITOLPRI", "NMLOTENVITOLSEG"};
    return names;
}

inline QVector<TPacketField> MotivoPacketFields()
{
    static const int sizes[] = {10, 150, 1, 1, 1, 10, 10, 4, 4, 30, 30};
    QVector<TPacketField> fields;
    for (int i = 0; i < MotivoFields().size(); ++i)
        fields.append(TPacketField{MotivoFields()[i], TPacketType::String, sizes[i]});
    return fields;
}

// A reason with the first lot of the demo data.
inline TPacketRow Motivo(const QString& code, const QString& name)
{
    return {code, name, "N", "S", "N", "0000000001", Variant(), "0830", Variant(), Variant(), Variant()};
}

inline Variant Delta(const QVector<TDeltaChange>& changes)
{
    TDelta d;
    d.Fields = MotivoPacketFields();
    d.Changes = changes;
    return QVariant::fromValue(PacketCodec::EncodeDelta(d));
}

inline TDeltaChange Insert(const TPacketRow& row)
{
    return {TChangeOp::Insert, {}, row};
}
inline TDeltaChange Update(const TPacketRow& old, const TPacketRow& now)
{
    return {TChangeOp::Update, old, now};
}
inline TDeltaChange Delete(const TPacketRow& old)
{
    return {TChangeOp::Delete, old, {}};
}

// Column of a packet by name, for every row.
inline QStringList Column(const TDataPacket& p, const QString& field)
{
    int index = -1;
    for (int i = 0; i < p.Fields.size(); ++i)
        if (p.Fields[i].Name == field)
            index = i;
    QStringList out;
    for (const TPacketRow& r : p.Rows)
        out << (index < 0 ? QStringLiteral("<sem campo>") : r[index].toString());
    return out;
}

// A test with its own server (demo lots, empty reasons) and its own host settings file.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        HostSettings::SetConfigFile(Dir.filePath("qvr-host.ini"));
        HostSettings::ClearServerOverride();
        StartServer();
    }

    void TearDown() override
    {
        CloseClients(); // an idle kept-alive client would hold up the server's shutdown
        Server.Stop();
        HostSettings::SetConfigFile(QString());
        HostSettings::ClearServerOverride();
    }

    virtual void CloseClients() {}

    void StartServer(const QStringList& extra = {})
    {
        QStringList args{"--db", Dir.filePath("server.sqlite"), "--demo-data"};
        if (Server.Port() > 0 && !extra.contains("--listen"))
            args << "--listen" << Server.Address(); // a restart keeps the port
        args << extra;
        ASSERT_TRUE(Server.Start(args)) << Server.LastError().toStdString();
        WriteSetting("Servidor/WebURL", Server.Host());
        WriteSetting("Servidor/WebPort", Server.Port());
    }

    void WriteSetting(const QString& key, const QVariant& value)
    {
        QSettings s(HostSettings::ConfigFile(), QSettings::IniFormat);
        s.setValue(key, value);
        s.sync();
    }

    QTemporaryDir Dir;
    ServerProcess Server;
};

} // namespace clienttest

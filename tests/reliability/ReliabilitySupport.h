#pragma once
#include "tests/support/ServerControl.h"
// Shared by the reliability tests: the reasons record and its deltas, the real
// client transport, direct reads of the server's SQLite file, and the server
// process as /proc shows it.
#include "PgTestSupport.h"
#include "ServerDb.h"
#include "ServerProcess.h"
#include "platform/codec/Packet.h"
#include "platform/net/SocketConnection.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <map>
#include <memory>

namespace rel {

inline const QString kModule = QStringLiteral("Qvr73000.rdmMotivoDev");
inline const QString kConflict = QStringLiteral("O registro foi alterado ou excluído por outro usuário.");
inline const QString kDuplicate = QStringLiteral("Código já cadastrado.");
constexpr int kOwnColumns = 9;

inline QVector<TPacketField> MotivoFields()
{
    static const std::pair<const char*, int> defs[] = {
        {"CDMOTIVODEV", 10}, {"NMMOTIVODEV", 150},    {"IDSENHAAUTDEV", 1},    {"IDGERAOCORATE", 1},
        {"IDGERAPEDOL", 1},  {"CDLOTEENVPEDPRI", 10}, {"CDLOTEENVPEDSEG", 10}, {"DSHORALIMPRI", 4},
        {"DSHORALIMSEG", 4}, {"NMLOTENVITOLPRI", 30}, {"NMLOTENVITOLSEG", 30}};
    QVector<TPacketField> fields;
    for (const auto& [name, size] : defs)
        fields.append(TPacketField{QString::fromLatin1(name), TPacketType::String, size});
    return fields;
}

inline TPacketRow Motivo(const QString& code, const QString& name, const QString& flag = QStringLiteral("N"))
{
    return {code, name, flag, "N", "S", Variant(), Variant(), "0830", Variant(), Variant(), Variant()};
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

inline Variant Delta(const QVector<TDeltaChange>& changes)
{
    TDelta d;
    d.Fields = MotivoFields();
    d.Changes = changes;
    return QVariant::fromValue(PacketCodec::EncodeDelta(d));
}

// The nine own columns as the server stores them, "<null>" for NULL.
inline QStringList OwnCells(const TPacketRow& row)
{
    QStringList cells;
    for (int i = 0; i < kOwnColumns; ++i)
        cells << (VarIsNull(row.at(i)) ? QStringLiteral("<null>") : row.at(i).toString());
    return cells;
}

struct TEnvelope {
    bool Ok = false;
    QString Message;
    QJsonObject Data;
};

inline TEnvelope Envelope(const Variant& v)
{
    const QJsonObject o = PacketCodec::ObjectFromVariant(v);
    return {o.value(QStringLiteral("ok")).toBool(), o.value(QStringLiteral("message")).toString(),
            o.value(QStringLiteral("data")).toObject()};
}

// The real client transport, connected to the server.
inline std::unique_ptr<TSocketConnection> Connect(const ServerProcess& server, int readTimeoutMs = 30000,
                                                  const QString& token = QString())
{
    auto c = std::make_unique<TSocketConnection>(nullptr);
    c->SetHost(server.Host());
    c->SetPort(server.Port());
    c->SetServerName(kModule);
    c->SetConnectTimeoutMs(5000);
    c->SetReadTimeoutMs(readTimeoutMs);
    c->SetToken(token);
    c->SetConnected(true);
    return c;
}

// Runs sql on the file directly (the server stopped or running), or on the
// PostgreSQL database standing for it; rows as cells.
inline std::vector<QStringList> Sql(const QString& path, const char* sql)
{
    return ServerDbRows(path, sql);
}

inline QString IntegrityCheck(const QString& path)
{
    QStringList out;
    for (const QStringList& r : Sql(path, "PRAGMA integrity_check"))
        out << r.join(' ');
    return out.join('\n');
}

// MOTIVODEV by code: the nine own columns.
inline std::map<QString, QStringList> MotivoTable(const QString& path)
{
    std::map<QString, QStringList> rows;
    for (const QStringList& r : Sql(path, "SELECT * FROM MOTIVODEV"))
        rows[r.at(0)] = r;
    return rows;
}

// The newest running qvr-appserver started by this process.
using servercontrol::ServerPid;

// A memory figure of a process in KiB, as /proc/<pid>/status gives it ("VmRSS:",
// resident now; "VmHWM:", resident at its peak), 0 when unknown.
inline qint64 StatusKb(qint64 pid, const char* field = "VmRSS:")
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray name(field);
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').first().toLongLong();
    return 0;
}

inline qint64 VmRssKb(qint64 pid)
{
    return StatusKb(pid);
}

} // namespace rel

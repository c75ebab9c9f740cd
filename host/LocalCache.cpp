/*
 * Brings local SQLite copies of server tables up to date, one table and one transaction at a time.
 * Refresh checks the names, then RefreshTable reads the stored version, asks the server for what
 * changed since, has Decode check the whole answer, and applies rows, deletions and the new
 * version together. The version table ties the runs together: each refresh starts from the number
 * the last committed one left. Any failure leaves as an exception, with that table's copy and
 * version as they were.
 */
#include "host/LocalCache.h"
#include "platform/Exceptions.h"
#include "platform/SocketConnection.h"
#include "platform/codec/JsonDocument.h"
#include "platform/codec/Packet.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

const QString KMeta = QStringLiteral("QVR_CACHE_VERSAO");

String NotAllowed(const String& table)
{
    return QStringLiteral("Tabela não disponível para o cache local: %1").arg(table);
}

// Being noreturn, it lets callers test and go on without an else. Inside RefreshTable's try block
// the exception also triggers the rollback.
[[noreturn]] void Fail(const String& table, const String& why)
{
    throw EDatabaseError(QStringLiteral("Falha ao atualizar o cache local da tabela %1: %2").arg(table, why));
}

[[noreturn]] void BadAnswer(const String& table)
{
    Fail(table, QStringLiteral("resposta inválida do servidor de aplicação."));
}

// Field names come from the server and end up in the SQL text, where a bound value cannot stand
// for a name; Decode tests them here first. An empty name fails, since one leading letter or
// underscore is required.
bool IsIdentifier(const String& name)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(name).hasMatch();
}

// Does not double quotes inside the name, so pass only names from the allow-list or ones
// IsIdentifier has accepted.
String Quote(const String& name) { return u'"' + name + u'"'; }

// SQLite has no boolean type, so booleans share INTEGER. A type not named here falls to TEXT.
String SqlType(const String& packetType)
{
    if (packetType == QLatin1String("integer") || packetType == QLatin1String("boolean"))
        return QStringLiteral("INTEGER");
    if (packetType == QLatin1String("float") || packetType == QLatin1String("number"))
        return QStringLiteral("REAL");
    return QStringLiteral("TEXT");
}

QSqlQuery Exec(QSqlDatabase& db, const String& table, const String& sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql))
        Fail(table, q.lastError().text());
    return q;
}

QStringList LocalColumns(const QSqlDatabase& db, const String& table)
{
    QStringList names;
    const QSqlRecord rec = db.record(table);
    for (int i = 0; i < rec.count(); ++i)
        names << rec.fieldName(i);
    return names;
}

// A server answer after checking. RefreshTable works from this alone, so no malformed answer is
// discovered halfway through the transaction.
struct TChanges {
    qint64 Version = 0;
    bool Reset = false;
    TDataPacket Packet;
    QVector<Variant> Deleted;
};

TChanges Decode(const String& table, const Variant& result)
{
    if (result.userType() != QMetaType::QJsonObject && !JsonDocument::RefOf(result))
        BadAnswer(table);
    const QJsonObject o = PacketCodec::ObjectFromVariant(result);
    const QJsonValue version = o.value(QStringLiteral("version"));
    const QJsonValue reset = o.value(QStringLiteral("reset"));
    // The answer must name the table that was asked for, in any letter case, and state both
    // version and reset; a missing reset is refused rather than taken as false.
    if (o.value(QStringLiteral("table")).toString().compare(table, Qt::CaseInsensitive) != 0 ||
        !version.isDouble() || version.toDouble() < 0 || !reset.isBool())
        BadAnswer(table);
    TChanges c;
    c.Version = static_cast<qint64>(version.toDouble());
    c.Reset = reset.toBool();
    QJsonObject packet;
    packet.insert(QStringLiteral("fields"), o.value(QStringLiteral("fields")));
    // An answer without rows, such as one that brings deletions alone, still gets an empty array,
    // so the decoder sees a complete packet.
    packet.insert(QStringLiteral("rows"), o.contains(QStringLiteral("rows")) ? o.value(QStringLiteral("rows"))
                                                                              : QJsonValue(QJsonArray()));
    try {
        c.Packet = PacketCodec::DecodePacket(packet);
    } catch (const EDatabaseError& e) {
        Fail(table, e.Message());
    }
    if (c.Packet.Fields.isEmpty())
        BadAnswer(table);
    for (const TPacketField& f : c.Packet.Fields)
        if (!IsIdentifier(f.Name))
            BadAnswer(table);
    const QJsonValue deleted = o.value(QStringLiteral("deleted"));
    if (!deleted.isUndefined() && !deleted.isNull() && !deleted.isArray())
        BadAnswer(table);
    for (const QJsonValue& d : deleted.toArray()) {
        // A key may come bare or wrapped in an array, so 7 and [7] both give 7. One value is kept,
        // as the local table's key is its first column.
        const QJsonValue key = d.isArray() ? d.toArray().first() : d;
        if (key.isArray() || key.isObject() || key.isNull() || key.isUndefined())
            BadAnswer(table);
        c.Deleted.append(JsonVariant::FromJson(key));
    }
    return c;
}

} // namespace

TLocalCache::TLocalCache(const String& connectionName, TSocketConnection& server)
    : FConnectionName(connectionName), FServer(server)
{
}

const QStringList& TLocalCache::AllowedTables()
{
    static const QStringList tables{QStringLiteral("MOTIVODEV")};
    return tables;
}

void TLocalCache::Refresh(const QStringList& tables)
{
    // All names are checked before the first fetch, so one bad name in the list leaves every table
    // untouched. The comparison is case-sensitive.
    for (const String& t : tables)
        if (!AllowedTables().contains(t))
            throw Exception(NotAllowed(t));
    for (const String& t : tables)
        RefreshTable(t);
}

void TLocalCache::EnsureMeta() const
{
    // The false keeps Qt from opening the connection itself: a closed one is reported as an error.
    QSqlDatabase db = QSqlDatabase::database(FConnectionName, false);
    if (!db.isOpen())
        throw EDatabaseError(QStringLiteral("O banco de dados local não está aberto."));
    // TABELA is the primary key, so the INSERT OR REPLACE in RefreshTable keeps one version row
    // per table.
    if (!db.tables().contains(KMeta))
        Exec(db, KMeta,
             QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (TABELA TEXT PRIMARY KEY, VERSAO INTEGER NOT NULL)")
                 .arg(KMeta));
}

qint64 TLocalCache::StoredVersion(const String& table) const
{
    EnsureMeta();
    QSqlDatabase db = QSqlDatabase::database(FConnectionName, false);
    // A version row can outlive its table. If 57 is recorded but the table is gone, 0 is returned
    // and the next refresh asks from the start instead of for changes after 57.
    if (!db.tables().contains(table))
        return 0;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT VERSAO FROM %1 WHERE TABELA = ?").arg(KMeta));
    q.addBindValue(table);
    if (!q.exec())
        Fail(table, q.lastError().text());
    return q.next() ? q.value(0).toLongLong() : 0;
}

void TLocalCache::RefreshTable(const String& table)
{
    const qint64 since = StoredVersion(table);
    QSqlDatabase db = QSqlDatabase::database(FConnectionName, false);
    // The server is called before the transaction opens, so the file is not held while waiting and
    // a failed call changes nothing locally.
    TChanges c = Decode(table, FServer.GetAppServer().Call(QStringLiteral("GetChanges"), {table, since}));

    const auto columnsOf = [](const TChanges& ch) {
        QStringList n;
        for (const TPacketField& f : ch.Packet.Fields)
            n << f.Name;
        return n;
    };
    const bool exists = db.tables().contains(table);
    // The server changed the table's columns: take the whole table again.
    if (!c.Reset && exists && LocalColumns(db, table) != columnsOf(c)) {
        c = Decode(table, FServer.GetAppServer().Call(QStringLiteral("GetChanges"), {table, qint64(0)}));
        // The second answer must either replace the table or match its columns, names and order
        // alike; otherwise its rows would not fit the INSERT below.
        if (!c.Reset && LocalColumns(db, table) != columnsOf(c))
            BadAnswer(table);
    }
    const QStringList names = columnsOf(c);

    if (!db.transaction())
        Fail(table, db.lastError().text());
    try {
        if (c.Reset || !exists) {
            // SQLite undoes DROP and CREATE on rollback too, so a failure further down brings the
            // old table back.
            Exec(db, table, QStringLiteral("DROP TABLE IF EXISTS %1").arg(Quote(table)));
            QStringList cols;
            // The first field becomes the primary key, on which both the replace and the delete
            // below depend. Fields A (integer) and B (float) give "A" INTEGER PRIMARY KEY, "B"
            // REAL.
            for (int i = 0; i < c.Packet.Fields.size(); ++i)
                cols << Quote(c.Packet.Fields[i].Name) + u' ' + SqlType(c.Packet.Fields[i].Type) +
                            (i == 0 ? QStringLiteral(" PRIMARY KEY") : String());
            Exec(db, table, QStringLiteral("CREATE TABLE %1 (%2)").arg(Quote(table), cols.join(QStringLiteral(", "))));
        }
        if (!c.Packet.Rows.isEmpty()) {
            QStringList quoted, marks;
            for (const String& n : names) {
                quoted << Quote(n);
                marks << QStringLiteral("?");
            }
            QSqlQuery up(db);
            if (!up.prepare(QStringLiteral("INSERT OR REPLACE INTO %1 (%2) VALUES (%3)")
                                .arg(Quote(table), quoted.join(u','), marks.join(u','))))
                Fail(table, up.lastError().text());
            for (const TPacketRow& row : c.Packet.Rows) {
                for (int i = 0; i < row.size(); ++i)
                    up.bindValue(i, row[i]);
                if (!up.exec())
                    Fail(table, up.lastError().text());
            }
        }
        // Deletions run after the rows are written, so a key present in both lists ends up
        // deleted. A key not held here deletes nothing.
        if (!c.Deleted.isEmpty()) {
            QSqlQuery del(db);
            if (!del.prepare(QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(Quote(table), Quote(names.first()))))
                Fail(table, del.lastError().text());
            for (const Variant& key : c.Deleted) {
                del.bindValue(0, key);
                if (!del.exec())
                    Fail(table, del.lastError().text());
            }
        }
        // Written in the same transaction as the rows: a version saved without them would make the
        // next refresh skip those changes.
        QSqlQuery meta(db);
        meta.prepare(QStringLiteral("INSERT OR REPLACE INTO %1 (TABELA, VERSAO) VALUES (?, ?)").arg(KMeta));
        meta.addBindValue(table);
        meta.addBindValue(c.Version);
        if (!meta.exec())
            Fail(table, meta.lastError().text());
        if (!db.commit())
            Fail(table, db.lastError().text());
    } catch (...) {
        db.rollback();
        throw;
    }
}

#include "appserver/CacheService.h"
#include "platform/codec/Packet.h"

#include <QJsonObject>
#include <optional>
#include <QUuid>

void TChangeFeed::EnsureSchema(TStorageSession& session)
{
    session.ExecuteScript(
        "CREATE TABLE IF NOT EXISTS CACHE_CHANGES ("
        "  VERSAO INTEGER PRIMARY KEY AUTOINCREMENT,"
        "  TABELA TEXT NOT NULL,"
        "  CHAVE TEXT NOT NULL);"
        // One entry per key: a change moves the key's entry to a new version.
        "CREATE UNIQUE INDEX IF NOT EXISTS UX_CACHE_CHANGES_CHAVE ON CACHE_CHANGES (TABELA, CHAVE);"
        "DROP INDEX IF EXISTS IX_CACHE_CHANGES_CHAVE;"
        // The oldest version a client may hold and still be answered incrementally.
        "CREATE TABLE IF NOT EXISTS CACHE_CONTROLE ("
        "  ID INTEGER PRIMARY KEY CHECK (ID = 1),"
        "  VERSAOMINIMA INTEGER NOT NULL);"
        "INSERT INTO CACHE_CONTROLE (ID, VERSAOMINIMA) VALUES (1, 0) ON CONFLICT DO NOTHING;"
        "CREATE TABLE IF NOT EXISTS CACHE_BANCO ("
        "  ID INTEGER PRIMARY KEY CHECK (ID = 1),"
        "  CDBANCO TEXT NOT NULL);");
    // Servers starting together on one database each offer a new identity; the
    // first one written is the database's for good.
    TTransaction tx(session, TTransaction::Write);
    session.Execute("INSERT INTO CACHE_BANCO (ID, CDBANCO) VALUES (1, ?) ON CONFLICT DO NOTHING",
                    {QUuid::createUuid().toString(QUuid::WithoutBraces)});
    tx.Commit();
}

QString TChangeFeed::DatabaseId(TStorageSession& session)
{
    QString id;
    session.Query("SELECT CDBANCO FROM CACHE_BANCO WHERE ID = 1", {}, [&](const TSqlRow& r) { id = r.Text(0); });
    if (id.isEmpty())
        ThrowStorageFault(TStorageFault::Failure, "identificação",
                          QStringLiteral("o banco de dados do servidor não tem identificação"));
    return id;
}

void TChangeFeed::Record(TStorageSession& session, const QVariant& table, const QVariant& key) const
{
    // The key's older entry says nothing the new one does not: the upsert moves it
    // (or adds the key) past the newest version. Writers are serialised, so the
    // newest version is the table's largest, and it never goes down: versions a
    // client holds stay valid. It is read first rather than returned by the upsert,
    // which in SQLite would need a journal of its own for every statement.
    const qint64 newest = session.QueryInteger("SELECT COALESCE(MAX(VERSAO), 0) + 1 FROM CACHE_CHANGES", {}, 1);
    session.Execute("INSERT INTO CACHE_CHANGES (VERSAO, TABELA, CHAVE) VALUES (?, ?, ?)"
                    " ON CONFLICT (TABELA, CHAVE) DO UPDATE SET VERSAO = excluded.VERSAO",
                    {newest, table, key});
    const qint64 floor = newest - FRetain;
    if (floor > 0 && session.Execute("DELETE FROM CACHE_CHANGES WHERE VERSAO <= ?", {floor}) > 0)
        session.Execute("UPDATE CACHE_CONTROLE SET VERSAOMINIMA = ? WHERE ID = 1 AND VERSAOMINIMA < ?",
                        {floor, floor});
}

TCacheService::TCacheService(TStorage& storage, QVector<TCachedTable> tables)
    : TRemoteModule(QStringLiteral("Cache")), FStorage(storage), FTables(std::move(tables))
{
    AddMethod(QStringLiteral("GetChanges"), 2, [this](const QJsonArray& p) { return GetChanges(p); });
}

const TCachedTable* TCacheService::FindTable(const QString& name) const
{
    for (const auto& t : FTables)
        if (t.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &t;
    return nullptr;
}

namespace {

// The feed as one transaction sees it.
struct TFeedState {
    qint64 Version = 0;
    qint64 Floor = 0;
    QString Db;
};

// One statement, so one round trip to a database server (a save on PostgreSQL
// reads this inside its transaction).
TFeedState ReadFeedState(TStorageSession& session)
{
    TFeedState f;
    session.Query("SELECT (SELECT MAX(VERSAO) FROM CACHE_CHANGES), (SELECT VERSAOMINIMA FROM CACHE_CONTROLE WHERE ID = 1),"
                  " (SELECT CDBANCO FROM CACHE_BANCO WHERE ID = 1)",
                  {}, [&](const TSqlRow& r) {
                      f.Version = r.IsNull(0) ? 0 : r.Integer(0);
                      f.Floor = r.IsNull(1) ? 0 : r.Integer(1);
                      f.Db = r.IsNull(2) ? QString() : r.Text(2);
                  });
    if (f.Db.isEmpty())
        f.Db = TChangeFeed::DatabaseId(session); // raises, telling why
    return f;
}

// One table's answer from version since, inside the caller's transaction: the
// whole table (reset) or the rows changed and the keys deleted since. With limit
// >= 0 the answer holds at most limit rows and is never a whole tracked table;
// nullopt when it would need more.
std::optional<QJsonObject> TableAnswer(TStorageSession& session, const TCachedTable& table, qint64 since,
                                       const TFeedState& feed, int limit)
{
    // Identifiers come from the allow-list, never from the request.
    QStringList cols;
    QStringList joined;
    for (const auto& c : table.Columns) {
        cols << c.Name;
        joined << QStringLiteral("t.") + c.Name;
    }
    const QString& key = table.Columns.first().Name;
    const int width = static_cast<int>(table.Columns.size());
    const bool reset = !table.Tracked || since <= 0 || since < feed.Floor || since > feed.Version;
    if (reset && table.Tracked && limit >= 0)
        return std::nullopt;
    const QString bound = limit >= 0 ? QStringLiteral(" LIMIT %1").arg(limit + 1) : QString();

    QJsonArray rows;
    QJsonArray deleted;
    auto rowFrom = [width](const TSqlRow& r, int first) {
        QJsonArray row;
        for (int i = 0; i < width; ++i)
            row.append(r.IsNull(first + i) ? QJsonValue(QJsonValue::Null) : QJsonValue(r.Text(first + i)));
        return row;
    };
    if (reset) {
        const QByteArray sql = QStringLiteral("SELECT %1 FROM %2 ORDER BY %3%4")
                                   .arg(cols.join(QStringLiteral(", ")), table.Name, key, bound)
                                   .toUtf8();
        session.Query(sql.constData(), {}, [&](const TSqlRow& r) { rows.append(rowFrom(r, 0)); });
    } else {
        // The entries past the client's version are the newest few: read them as a
        // range of versions. "|| ''" keeps the planner off the (table, key) index,
        // which would visit every entry of the table and sort them.
        const QByteArray sql = QStringLiteral("SELECT c.CHAVE, %1 FROM CACHE_CHANGES c LEFT JOIN %2 t ON t.%3 = c.CHAVE"
                                              " WHERE c.VERSAO > ? AND c.TABELA || '' = ? ORDER BY c.VERSAO%4")
                                   .arg(joined.join(QStringLiteral(", ")), table.Name, key, bound)
                                   .toUtf8();
        session.Query(sql.constData(), {since, table.Name}, [&](const TSqlRow& r) {
            if (r.IsNull(1))
                deleted.append(QJsonArray{r.Text(0)});
            else
                rows.append(rowFrom(r, 1));
        });
    }
    if (limit >= 0 && rows.size() + deleted.size() > limit)
        return std::nullopt;

    TDataPacket shape;
    for (const auto& c : table.Columns)
        shape.Fields.append(TPacketField{c.Name, QStringLiteral("string"), c.Size});
    return QJsonObject{{QStringLiteral("db"), feed.Db},
                       {QStringLiteral("table"), table.Name},
                       {QStringLiteral("version"), feed.Version},
                       {QStringLiteral("reset"), reset},
                       {QStringLiteral("fields"), PacketCodec::EncodePacket(shape).value(QStringLiteral("fields"))},
                       {QStringLiteral("rows"), rows},
                       {QStringLiteral("deleted"), deleted}};
}

} // namespace

QJsonValue TCacheService::GetChanges(const QJsonArray& params)
{
    const QString method = QStringLiteral("GetChanges");
    const QString tableName = ParamText(params, 0, method);
    const qint64 since = ParamInteger(params, 1, method);
    const TCachedTable* table = FindTable(tableName);
    if (!table)
        throw TRpcError(RpcCode::InvalidParams,
                        QStringLiteral("Tabela não disponível para o cache local: %1").arg(tableName));
    auto session = FStorage.OpenSession();
    TTransaction tx(*session, TTransaction::Read);
    const QJsonObject answer = *TableAnswer(*session, *table, since, ReadFeedState(*session), -1);
    tx.Commit();
    return answer;
}

qint64 TCacheService::NewestVersion() const
{
    auto session = FStorage.OpenSession();
    TTransaction tx(*session, TTransaction::Read);
    qint64 version = 0;
    session->Query("SELECT MAX(VERSAO) FROM CACHE_CHANGES", {},
                   [&](const TSqlRow& r) { version = r.IsNull(0) ? 0 : r.Integer(0); });
    tx.Commit();
    return version;
}

QJsonValue TCacheService::ChangesForSave(TStorageSession& session, const QString& db, qint64 since) const
{
    const TFeedState feed = ReadFeedState(session);
    if (db != feed.Db)
        return QJsonValue(QJsonValue::Null);
    QJsonArray tables;
    int left = kSaveAnswerRows;
    for (const TCachedTable& t : FTables) {
        const std::optional<QJsonObject> answer = TableAnswer(session, t, since, feed, left);
        if (!answer)
            return QJsonValue(QJsonValue::Null);
        left -= static_cast<int>(answer->value(QStringLiteral("rows")).toArray().size() +
                                 answer->value(QStringLiteral("deleted")).toArray().size());
        tables.append(*answer);
    }
    return QJsonObject{{QStringLiteral("db"), feed.Db}, {QStringLiteral("tables"), tables}};
}

#include "appserver/CacheService.h"
#include "platform/codec/JsonDocument.h"
#include "platform/codec/Packet.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <string_view>
#include <vector>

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
    for (const TCachedTable& t : FTables)
        FTexts.push_back(MakeText(t));
    AddMethod(QStringLiteral("GetChanges"), 2, [this](const QJsonArray& p) { return GetChanges(p); });
}

int TCacheService::FindTable(const QString& name) const
{
    for (int i = 0; i < FTables.size(); ++i)
        if (FTables.at(i).Name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// One statement, so one round trip to a database server (a save on PostgreSQL
// reads this inside its transaction).
TCacheService::TFeedState TCacheService::ReadFeedState(TStorageSession& session)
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

namespace {

using TJsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void WriteText(TJsonWriter& w, std::string_view text)
{
    if (JsonDocument::IsValidUtf8(text.data(), text.size())) {
        w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    } else {
        // Bytes that are not UTF-8 go as Qt reads them (replacement characters).
        const QByteArray fixed = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8();
        w.String(fixed.constData(), static_cast<rapidjson::SizeType>(fixed.size()));
    }
}

void WriteText(TJsonWriter& w, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    w.String(utf8.constData(), static_cast<rapidjson::SizeType>(utf8.size()));
}

void WriteCells(TJsonWriter& w, const TSqlRow& r, int first, int width)
{
    w.StartArray();
    for (int i = 0; i < width; ++i) {
        if (r.IsNull(first + i))
            w.Null();
        else
            WriteText(w, r.Utf8(first + i));
    }
    w.EndArray();
}

} // namespace

TCacheService::TTableText TCacheService::MakeText(const TCachedTable& table)
{
    // Identifiers come from the allow-list, never from the request.
    QStringList cols;
    QStringList joined;
    TDataPacket shape;
    for (const auto& c : table.Columns) {
        cols << c.Name;
        joined << QStringLiteral("t.") + c.Name;
        shape.Fields.append(TPacketField{c.Name, QStringLiteral("string"), c.Size});
    }
    const QString& key = table.Columns.first().Name;
    TTableText text;
    text.Fields = QJsonDocument(PacketCodec::EncodePacket(shape).value(QStringLiteral("fields")).toArray())
                      .toJson(QJsonDocument::Compact);
    const QString whole = QStringLiteral("SELECT %1 FROM %2 ORDER BY %3").arg(cols.join(QStringLiteral(", ")), table.Name, key);
    // The entries past the client's version are the newest few: read them as a
    // range of versions. "|| ''" keeps the planner off the (table, key) index,
    // which would visit every entry of the table and sort them.
    const QString changed = QStringLiteral("SELECT c.CHAVE, %1 FROM CACHE_CHANGES c LEFT JOIN %2 t ON t.%3 = c.CHAVE"
                                           " WHERE c.VERSAO > ? AND c.TABELA || '' = ? ORDER BY c.VERSAO")
                                .arg(joined.join(QStringLiteral(", ")), table.Name, key);
    text.Whole = whole.toUtf8();
    text.WholeBounded = (whole + QStringLiteral(" LIMIT ?")).toUtf8();
    text.Changed = changed.toUtf8();
    text.ChangedBounded = (changed + QStringLiteral(" LIMIT ?")).toUtf8();
    return text;
}

// One table's answer from version since, inside the caller's transaction: the
// whole table (reset) or the rows changed and the keys deleted since, as JSON
// text written straight from the cells' UTF-8 (no Qt string or JSON value per
// cell; members in the order Qt's writer puts them, sorted). With limit >= 0 the
// answer holds at most limit rows and is never a whole tracked table; false when
// it would need more. count: the rows and keys written.
bool TCacheService::WriteTable(TStorageSession& session, int index, qint64 since, const TFeedState& feed, int limit,
                               TJsonWriter& out, int& count) const
{
    const TCachedTable& table = FTables.at(index);
    const TTableText& text = FTexts.at(index);
    const int width = static_cast<int>(table.Columns.size());
    const bool reset = !table.Tracked || since <= 0 || since < feed.Floor || since > feed.Version;
    if (reset && table.Tracked && limit >= 0)
        return false;

    rapidjson::StringBuffer rowText;
    TJsonWriter rows(rowText);
    std::vector<std::string> deleted;
    count = 0;
    rows.StartArray();
    if (reset) {
        const TSqlParams bound = limit >= 0 ? TSqlParams{limit + 1} : TSqlParams{};
        session.Query(limit >= 0 ? text.WholeBounded.constData() : text.Whole.constData(), bound, [&](const TSqlRow& r) {
            WriteCells(rows, r, 0, width);
            ++count;
        });
    } else {
        TSqlParams params{since, table.Name};
        if (limit >= 0)
            params.emplace_back(limit + 1);
        session.Query(limit >= 0 ? text.ChangedBounded.constData() : text.Changed.constData(), params,
                      [&](const TSqlRow& r) {
                          if (r.IsNull(1))
                              deleted.emplace_back(r.Utf8(0));
                          else
                              WriteCells(rows, r, 1, width);
                          ++count;
                      });
    }
    rows.EndArray();
    if (limit >= 0 && count > limit)
        return false;

    out.StartObject();
    out.Key("db");
    WriteText(out, feed.Db);
    out.Key("deleted");
    out.StartArray();
    for (const std::string& key : deleted) {
        out.StartArray();
        WriteText(out, std::string_view(key));
        out.EndArray();
    }
    out.EndArray();
    out.Key("fields");
    out.RawValue(text.Fields.constData(), static_cast<std::size_t>(text.Fields.size()), rapidjson::kArrayType);
    out.Key("reset");
    out.Bool(reset);
    out.Key("rows");
    out.RawValue(rowText.GetString(), rowText.GetSize(), rapidjson::kArrayType);
    out.Key("table");
    WriteText(out, table.Name);
    out.Key("version");
    out.Int64(feed.Version);
    out.EndObject();
    return true;
}

TRpcValue TCacheService::GetChanges(const QJsonArray& params)
{
    const QString method = QStringLiteral("GetChanges");
    const QString tableName = ParamText(params, 0, method);
    const qint64 since = ParamInteger(params, 1, method);
    const int index = FindTable(tableName);
    if (index < 0)
        throw TRpcError(RpcCode::InvalidParams,
                        QStringLiteral("Tabela não disponível para o cache local: %1").arg(tableName));
    rapidjson::StringBuffer text;
    TJsonWriter answer(text);
    auto session = FStorage.OpenSession();
    TTransaction tx(*session, TTransaction::Read);
    int count = 0;
    WriteTable(*session, index, since, ReadFeedState(*session), -1, answer, count);
    tx.Commit();
    return TRpcValue::FromJsonText(TAnswerText::Copy(std::string_view(text.GetString(), text.GetSize())));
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

QByteArray TCacheService::ChangesForSave(TStorageSession& session, const QString& db, qint64 since) const
{
    static const QByteArray none = QByteArrayLiteral("null");
    const TFeedState feed = ReadFeedState(session);
    if (db != feed.Db)
        return none;
    rapidjson::StringBuffer text;
    TJsonWriter out(text);
    out.StartObject();
    out.Key("db");
    WriteText(out, feed.Db);
    out.Key("tables");
    out.StartArray();
    int left = kSaveAnswerRows;
    for (int i = 0; i < FTables.size(); ++i) {
        int count = 0;
        if (!WriteTable(session, i, since, feed, left, out, count))
            return none;
        left -= count;
    }
    out.EndArray();
    out.EndObject();
    return QByteArray(text.GetString(), static_cast<qsizetype>(text.GetSize()));
}

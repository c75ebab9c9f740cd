#include "appserver/feed/CacheService.h"
#include "appserver/feed/FeedSql.h"
#include "appserver/rpc/AnswerText.h"
#include "platform/codec/Packet.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

void TChangeFeed::EnsureSchema(TStorageSession& session)
{
    const char* control = // The oldest version a client may hold and still be answered incrementally.
        "CREATE TABLE IF NOT EXISTS CACHE_CONTROLE ("
        "  ID INTEGER PRIMARY KEY CHECK (ID = 1),"
        "  VERSAOMINIMA INTEGER NOT NULL);"
        "INSERT INTO CACHE_CONTROLE (ID, VERSAOMINIMA) VALUES (1, 0) ON CONFLICT DO NOTHING;"
        "CREATE TABLE IF NOT EXISTS CACHE_BANCO ("
        "  ID INTEGER PRIMARY KEY CHECK (ID = 1),"
        "  CDBANCO TEXT NOT NULL);";
    session.ExecuteScript(control);
    if (session.CommitsConcurrently())
        session.ExecuteScript(FeedSql::kPgSchema);
    else
        session.ExecuteScript(FeedSql::kSerialSchema);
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
    if (session.CommitsConcurrently()) {
        // The entry takes its transaction's version (FeedSql.h): nothing here
        // waits for another server's writers, and pruning is left to the
        // background (Prune).
        session.ExecuteLater(FeedSql::kPgRecord, {table, key});
        return;
    }
    // The key's older entry says nothing the new one does not: the upsert moves it
    // (or adds the key) past the newest version. This engine's writers are
    // serialised, so the newest version is the table's largest, and it never goes
    // down: versions a client holds stay valid.
    if (!session.HoldsStatements()) {
        // Answered at once (SQLite): the newest version is read first rather than
        // returned by the upsert, which would need a journal of its own for every
        // statement, and the window is pruned only once the feed is past it.
        const qint64 newest = session.QueryInteger("SELECT COALESCE(MAX(VERSAO), 0) + 1 FROM CACHE_CHANGES", {}, 1);
        session.Execute("INSERT INTO CACHE_CHANGES (VERSAO, TABELA, CHAVE) VALUES (?, ?, ?)"
                        " ON CONFLICT (TABELA, CHAVE) DO UPDATE SET VERSAO = excluded.VERSAO",
                        {newest, table, key});
        const qint64 floor = newest - FRetain;
        if (floor > 0 && session.Execute("DELETE FROM CACHE_CHANGES WHERE VERSAO <= ?", {floor}) > 0)
            session.Execute("UPDATE CACHE_CONTROLE SET VERSAOMINIMA = ? WHERE ID = 1 AND VERSAOMINIMA < ?",
                            {floor, floor});
        return;
    }
    // Held, on an engine with serialised writers: each statement finds the newest
    // version itself, so none waits for another's answer.
    session.ExecuteLater("INSERT INTO CACHE_CHANGES (VERSAO, TABELA, CHAVE)"
                         " SELECT COALESCE(MAX(VERSAO), 0) + 1, ?, ? FROM CACHE_CHANGES WHERE 1 = 1"
                         " ON CONFLICT (TABELA, CHAVE) DO UPDATE SET VERSAO = excluded.VERSAO",
                         {table, key});
}

bool TChangeFeed::Prune(TStorageSession& session) const
{
    // One server prunes at a time (the others skip their turn), a bounded number
    // of entries per transaction: a long one would hold back every reader's
    // watermark while it runs. The floor moves with the first deletion, in its
    // transaction, so no client is answered from a window that lost entries.
    bool more = false;
    TTransaction tx(session, TTransaction::Write);
    if (session.QueryInteger(FeedSql::kPgPruneTurn, {}, 0) == 1) {
        const qint64 floor = session.QueryInteger(FeedSql::kPgPruneFloor, {FRetain}, 0);
        if (floor > 0) {
            session.Execute("UPDATE CACHE_CONTROLE SET VERSAOMINIMA = ? WHERE ID = 1 AND VERSAOMINIMA < ?",
                            {floor, floor});
            more = session.Execute(FeedSql::kPgPrune, {floor, kPruneChunk}) >= kPruneChunk;
            session.Execute(FeedSql::kPgPruneLots, {floor});
        }
    }
    tx.Commit();
    return more;
}

TCacheService::TCacheService(TStorage& storage, QVector<TCachedTable> tables)
    : TRemoteModule(QStringLiteral("Cache")), FStorage(storage), FTables(std::move(tables))
{
    for (const TCachedTable& t : FTables)
        FTexts.push_back(MakeText(t));
    AddMethod(QStringLiteral("GetChanges"), 2,
              [this](const QJsonArray& p, TCallContext& call) { return GetChanges(p, call.WokenPoll); });
}

int TCacheService::FindTable(const QString& name) const
{
    for (int i = 0; i < FTables.size(); ++i)
        if (FTables.at(i).Name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Held with the reads that follow them (a save on PostgreSQL sends them
// together). f is filled once the session has settled; then CheckFeedState.
void TCacheService::ReadFeedVersion(TStorageSession& session, TFeedState& f)
{
    session.QueryLater(session.CommitsConcurrently() ? FeedSql::kPgNewest : FeedSql::kSerialNewest, {},
                       [&f](const TSqlRow& r) { f.Version = r.IsNull(0) ? 0 : r.Integer(0); });
}

void TCacheService::ReadFeedFloor(TStorageSession& session, TFeedState& f)
{
    session.QueryLater(
        "SELECT (SELECT VERSAOMINIMA FROM CACHE_CONTROLE WHERE ID = 1), (SELECT CDBANCO FROM CACHE_BANCO WHERE ID = 1)",
        {}, [&f](const TSqlRow& r) {
            f.Floor = r.IsNull(0) ? 0 : r.Integer(0);
            f.Db = r.IsNull(1) ? QString() : r.Text(1);
        });
}

// A feed without the database's identity raises, telling why.
void TCacheService::CheckFeedState(TStorageSession& session, const TFeedState& f)
{
    if (f.Db.isEmpty())
        TChangeFeed::DatabaseId(session);
}

bool TCacheService::NeedsReset(const TCachedTable& table, qint64 since, const TFeedState& feed)
{
    return !table.Tracked || since <= 0 || since < feed.Floor || since > feed.Version;
}

namespace {

using TJsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// A cell's text escaped as the list's are, bytes that are not UTF-8 included.
void WriteText(TJsonWriter& w, std::string_view text)
{
    thread_local std::string json;
    json.clear();
    AppendJsonString(json, text);
    w.RawValue(json.data(), json.size(), rapidjson::kStringType);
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

TCachedTable TCachedTable::Of(const TTableShape& table)
{
    TCachedTable cached{
        QString::fromLatin1(table.Name.data(), static_cast<qsizetype>(table.Name.size())), {}, table.Tracked};
    for (const TColumnShape& c : table.Columns)
        cached.Columns.append(
            {QString::fromLatin1(c.Name.data(), static_cast<qsizetype>(c.Name.size())), c.Size, c.Type});
    return cached;
}

TCacheService::TTableText TCacheService::MakeText(const TCachedTable& table)
{
    // Identifiers come from the allow-list, never from the request.
    QStringList cols;
    QStringList joined;
    TDataPacket shape;
    for (const auto& c : table.Columns) {
        cols << c.Name;
        joined << QStringLiteral("t.") + c.Name;
        shape.Fields.append(TPacketField{c.Name, c.Type, c.Size});
    }
    const QString& key = table.Columns.first().Name;
    TTableText text;
    text.Fields = QJsonDocument(PacketCodec::EncodePacket(shape).value(QStringLiteral("fields")).toArray())
                      .toJson(QJsonDocument::Compact);
    const QString whole =
        QStringLiteral("SELECT %1 FROM %2 ORDER BY %3").arg(cols.join(QStringLiteral(", ")), table.Name, key);
    // The entries past the client's version are the newest few: read them as a
    // range of versions. "|| ''" keeps the planner off the (table, key) index,
    // which would visit every entry of the table and sort them.
    const QString changed = QStringLiteral("SELECT c.CHAVE, %1 FROM CACHE_CHANGES c LEFT JOIN %2 t ON t.%3 = c.CHAVE"
                                           " WHERE c.VERSAO > ? AND c.TABELA || '' = ? ORDER BY c.VERSAO")
                                .arg(joined.join(QStringLiteral(", ")), table.Name, key);
    const QString concurrent = QStringLiteral("SELECT c.CHAVE, %1 FROM CACHE_CHANGES c LEFT JOIN %2 t ON t.%3 = c.CHAVE"
                                              " WHERE c.VERSAO > ? AND c.TABELA || '' = ?%4 ORDER BY c.VERSAO")
                                   .arg(joined.join(QStringLiteral(", ")), table.Name, key,
                                        QString::fromLatin1(FeedSql::kPgChangedBound));
    text.Whole = whole.toUtf8();
    text.WholeBounded = (whole + QStringLiteral(" LIMIT ?")).toUtf8();
    text.Changed = changed.toUtf8();
    text.ChangedBounded = (changed + QStringLiteral(" LIMIT ?")).toUtf8();
    text.ConcurrentChanged = concurrent.toUtf8();
    text.ConcurrentChangedBounded = (concurrent + QStringLiteral(" LIMIT ?")).toUtf8();
    return text;
}

// Holds the read of one table's answer from version since, inside the caller's
// transaction: the whole table (reset) or the rows changed and the keys deleted
// since, its rows written as JSON text straight from the cells' UTF-8 as they
// come (no Qt string or JSON value per cell). limit >= 0: at most limit + 1 rows.
void TCacheService::ReadTable(TStorageSession& session, int index, qint64 since, bool reset, int limit,
                              TTableRead& read) const
{
    const TTableText& text = FTexts.at(index);
    const int width = static_cast<int>(FTables.at(index).Columns.size());
    read.Rows.StartArray();
    if (reset) {
        TSqlParams bound = limit >= 0 ? TSqlParams{limit + 1} : TSqlParams{};
        session.QueryLater(limit >= 0 ? text.WholeBounded.constData() : text.Whole.constData(), std::move(bound),
                           [&read, width](const TSqlRow& r) {
                               WriteCells(read.Rows, r, 0, width);
                               ++read.Count;
                           });
    } else {
        TSqlParams params{since, FTables.at(index).Name};
        if (limit >= 0)
            params.emplace_back(limit + 1);
        const bool concurrent = session.CommitsConcurrently();
        const QByteArray& sql = limit >= 0 ? (concurrent ? text.ConcurrentChangedBounded : text.ChangedBounded)
                                           : (concurrent ? text.ConcurrentChanged : text.Changed);
        session.QueryLater(sql.constData(), std::move(params), [&read, width](const TSqlRow& r) {
            if (r.IsNull(1))
                read.Deleted.emplace_back(r.Utf8(0));
            else
                WriteCells(read.Rows, r, 1, width);
            ++read.Count;
        });
    }
}

// One table's answer once its read is in (members in the order Qt's writer puts
// them, sorted).
void TCacheService::WriteTable(int index, const TFeedState& feed, bool reset, TTableRead& read, TJsonWriter& out) const
{
    const TCachedTable& table = FTables.at(index);
    const TTableText& text = FTexts.at(index);
    read.Rows.EndArray();
    out.StartObject();
    out.Key("db");
    WriteText(out, feed.Db);
    out.Key("deleted");
    out.StartArray();
    for (const std::string& key : read.Deleted) {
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
    out.RawValue(read.Text.GetString(), read.Text.GetSize(), rapidjson::kArrayType);
    out.Key("table");
    WriteText(out, table.Name);
    out.Key("version");
    out.Int64(feed.Version);
    out.EndObject();
}

TRpcValue TCacheService::GetChanges(const QJsonArray& params, bool wokenPoll)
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
    // A copy kept up to date on an engine with a pipeline: its changes are read
    // before knowing they will do, so that after the wait (FeedSql.h) the
    // snapshot, the feed's state, the rows and the commit take one exchange.
    // The rare answer that turns out to be the whole table is read again below,
    // in a transaction of its own.
    if (!wokenPoll && since > 0 && FTables.at(index).Tracked && session->HoldsStatements() &&
        session->CommitsConcurrently()) {
        TFeedState feed;
        TTableRead read;
        try {
            // Outside the snapshot, and sent again on a connection found dropped.
            session->Query(FeedSql::kPgWaitForEarlier, {}, [](const TSqlRow&) {});
            session->BeginReadLater();
            ReadFeedVersion(*session, feed);
            ReadFeedFloor(*session, feed);
            ReadTable(*session, index, since, false, -1, read);
            session->CommitReadLater();
            session->Settle();
        } catch (...) {
            session->Rollback();
            throw;
        }
        CheckFeedState(*session, feed);
        if (!NeedsReset(FTables.at(index), since, feed)) {
            WriteTable(index, feed, false, read, answer);
            return TRpcValue::FromJsonText(TAnswerText::Copy(std::string_view(text.GetString(), text.GetSize())));
        }
    }
    // What was acknowledged through another server before this call is in its
    // answer (FeedSql.h).
    // A query, not an execution: sent again on a connection found dropped.
    if (session->CommitsConcurrently())
        session->Query(FeedSql::kPgWaitForEarlier, {}, [](const TSqlRow&) {});
    TTransaction tx(*session, TTransaction::Read);
    TFeedState feed;
    ReadFeedVersion(*session, feed);
    ReadFeedFloor(*session, feed);
    session->Settle();
    CheckFeedState(*session, feed);
    const bool reset = NeedsReset(FTables.at(index), since, feed);
    // A woken poll holds a version the feed had just passed: it never needs the
    // whole table, unless it asked for one it does not hold.
    if (wokenPoll && reset && FTables.at(index).Tracked)
        throw TRpcError(
            RpcCode::ServerError,
            QStringLiteral("Consulta longa pedindo a tabela inteira (%1): peça-a numa chamada comum.").arg(tableName));
    std::shared_ptr<const std::string> shared;
    if (wokenPoll) {
        std::lock_guard lock(FWokenMutex);
        for (const TWokenAnswer& w : FWoken)
            if (w.Index == index && w.Since == since && w.Version == feed.Version)
                shared = w.Text;
    }
    if (shared) {
        tx.Commit();
        return TRpcValue::FromJsonText(TAnswerText::Copy(*shared));
    }
    TTableRead read;
    ReadTable(*session, index, since, reset, -1, read);
    session->Settle();
    tx.Commit();
    WriteTable(index, feed, reset, read, answer);
    const std::string_view written(text.GetString(), text.GetSize());
    if (wokenPoll) {
        std::lock_guard lock(FWokenMutex);
        if (FWoken.size() >= kWokenAnswers)
            FWoken.erase(FWoken.begin());
        FWoken.push_back({index, since, feed.Version, std::make_shared<const std::string>(written)});
    }
    return TRpcValue::FromJsonText(TAnswerText::Copy(written));
}

qint64 TCacheService::NewestVersion() const
{
    auto session = FStorage.OpenSession();
    if (session->CommitsConcurrently())
        session->Query(FeedSql::kPgOthersForSession, {}, [](const TSqlRow&) {});
    TTransaction tx(*session, TTransaction::Read);
    qint64 version = 0;
    session->Query(session->CommitsConcurrently() ? FeedSql::kPgNewest : FeedSql::kSerialNewest, {},
                   [&](const TSqlRow& r) { version = r.IsNull(0) ? 0 : r.Integer(0); });
    tx.Commit();
    return version;
}

QByteArray TCacheService::ChangesForSave(TStorageSession& session, const QString& db, qint64 since) const
{
    static const QByteArray none = QByteArrayLiteral("null");
    // A copy never filled is brought up to date by GetChanges, never here.
    if (since <= 0)
        return none;
    // The feed's state and every table's read go out in one exchange; which
    // answer each read makes is decided once all are in. A tracked table is read
    // as its changes (were it due the whole table, the answer is null anyway), one
    // of reference whole; each read is bounded by the rows the answer may hold.
    TFeedState feed;
    if (session.CommitsConcurrently())
        session.ExecuteLater(FeedSql::kPgOthersForTransaction, {});
    ReadFeedVersion(session, feed);
    std::vector<std::unique_ptr<TTableRead>> reads;
    for (int i = 0; i < FTables.size(); ++i) {
        reads.push_back(std::make_unique<TTableRead>());
        ReadTable(session, i, since, !FTables.at(i).Tracked, kSaveAnswerRows, *reads.back());
    }
    ReadFeedFloor(session, feed);
    session.Settle();
    CheckFeedState(session, feed);
    if (db != feed.Db)
        return none;
    rapidjson::StringBuffer text;
    TJsonWriter out(text);
    out.StartObject();
    out.Key("db");
    WriteText(out, feed.Db);
    out.Key("tables");
    out.StartArray();
    int total = 0;
    for (int i = 0; i < FTables.size(); ++i) {
        const bool reset = NeedsReset(FTables.at(i), since, feed);
        total += reads[static_cast<std::size_t>(i)]->Count;
        if ((reset && FTables.at(i).Tracked) || total > kSaveAnswerRows)
            return none;
        WriteTable(i, feed, reset, *reads[static_cast<std::size_t>(i)], out);
    }
    out.EndArray();
    out.EndObject();
    return QByteArray(text.GetString(), static_cast<qsizetype>(text.GetSize()));
}

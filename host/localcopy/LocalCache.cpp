// The local copy's files: which copy is in use, its tables and versions, and the
// answers of the cache service applied to it.
#include "host/localcopy/LocalCache.h"
#include "host/data/FalhaBancoLocal.h"
#include "host/localcopy/CacheFailures.h"
#include "host/localcopy/CacheStatements.h"
#include "host/localcopy/ChangesAnswer.h"
#include "host/localcopy/JsonRows.h"
#include "host/localcopy/LocalTables.h"
#include "host/localcopy/PackedRows.h"
#include "host/localcopy/PublishedChanges.h"
#include "host/services/LiveUpdates.h"
#include "platform/codec/JsonDocument.h"
#include "platform/codec/PacketType.h"
#include "platform/core/Exceptions.h"
#include "platform/net/SocketConnection.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <map>
#include <sqlite3.h>

using namespace LocalCopy;

namespace {

using rapidjson::Value;

// In the configured file: the database whose copy was used last, opened again at
// the next start so that its first refresh fetches only what changed.
const char* const KLast = "QVR_CACHE_ATUAL";

} // namespace

struct TLocalCache::TState {
    sqlite3* Db = nullptr;
    TStatement Version, SetVersion;
    TStatement Begin, Commit; // prepared once: a text run by sqlite3_exec is parsed at every use
    // A save's carried tables are applied in one transaction (ApplyCarried): Apply
    // then neither begins nor commits, and what the screens are told waits for the commit.
    bool Batch = false;
    std::vector<TTableChanges> Told;
    struct TTable {
        bool Known = false;  // Columns read from the file (or made here)
        QStringList Columns; // empty: no such table
        QStringList Types;   // each column's declared type
        TStatement Upsert, Delete, Empty;
    };
    std::map<String, TTable> Tables;

    TTable& Table(const String& table)
    {
        TTable& t = Tables[table];
        if (t.Known)
            return t;
        t.Columns.clear();
        t.Types.clear();
        TStatement info;
        info.Prepare(Db, table, "PRAGMA table_info(" + Quote(table) + ")");
        while (sqlite3_step(info.Get()) == SQLITE_ROW) {
            t.Columns << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(info.Get(), 1)));
            t.Types << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(info.Get(), 2)));
        }
        t.Known = true;
        return t;
    }
    // After a failure the file may not be what is known of it: read it again next time.
    void Forget(const String& table)
    {
        TTable& t = Tables[table];
        t.Known = false;
        t.Upsert.Clear();
        t.Delete.Clear();
        t.Empty.Clear();
    }
};

namespace {

// The last database used, kept in the configured file; empty when none is known.
String ReadLastDatabaseId(const String& basePath)
{
    sqlite3* db = nullptr;
    String id;
    if (sqlite3_open_v2(basePath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, (QByteArray("SELECT CDBANCO FROM ") + KLast).constData(), -1, &st, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            id = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return IsDatabaseId(id) ? id : String();
}

void WriteLastDatabaseId(const String& basePath, const String& id)
{
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(basePath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_busy_timeout(db, 2000);
        const QByteArray sql = QByteArray("CREATE TABLE IF NOT EXISTS ") + KLast +
                               " (CDBANCO TEXT NOT NULL); DELETE FROM " + KLast + "; INSERT INTO " + KLast +
                               " VALUES ('" + id.toUtf8() + "');";
        ok = sqlite3_exec(db, ("BEGIN;" + sql + "COMMIT;").constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    if (!ok) // only the next start's first refresh is the longer for it
        qWarning().noquote() << QStringLiteral("Cópia local: banco em uso não registrado em %1: %2")
                                    .arg(basePath, QString::fromUtf8(sqlite3_errmsg(db)));
    sqlite3_close(db);
}

// The file of a database's copy: beside the configured one, the identity in its name.
String CopyPath(const String& basePath, const String& databaseId)
{
    const QFileInfo base(basePath);
    const String suffix = base.suffix().isEmpty() ? String() : QStringLiteral(".") + base.suffix();
    return base.absolutePath() + u'/' + base.completeBaseName() + u'.' + databaseId + suffix;
}

} // namespace

TLocalCache::TLocalCache(const String& connectionName, const String& basePath, TSocketConnection& server)
    : FConnectionName(connectionName), FBasePath(basePath), FServer(server)
{
    QDir().mkpath(QFileInfo(basePath).absolutePath());
    // A module loaded after the copy was opened: its tables are made in it at once.
    LocalTables::SetListener([this](const TLocalTable& t) {
        try {
            MakeTable(t);
        } catch (const Exception& e) {
            qWarning().noquote() << e.Message(); // made again by the table's first refresh
        }
    });
    Open(String());
    // The copy used last: a start that finds the same server fetches only what changed.
    if (const String last = ReadLastDatabaseId(basePath); !last.isEmpty()) {
        try {
            Open(last);
        } catch (const Exception& e) {
            qWarning().noquote() << e.Message();
            Open(String());
        }
    }
}

TLocalCache::~TLocalCache()
{
    LocalTables::SetListener(nullptr);
    FState.reset(); // its statements go before the connection
    QSqlDatabase::database(FConnectionName, false).close();
    QSqlDatabase::removeDatabase(FConnectionName);
}

void TLocalCache::Open(const String& databaseId)
{
    FState.reset();
    FFreshness.InDoubt();
    const String path = databaseId.isEmpty() ? FBasePath : CopyPath(FBasePath, databaseId);
    QSqlDatabase db = QSqlDatabase::contains(FConnectionName)
                          ? QSqlDatabase::database(FConnectionName, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FConnectionName);
    db.close();
    db.setDatabaseName(path);
    if (!db.open())
        FalhaBancoLocal(QStringLiteral("abrir o banco de dados local"), db.lastError(), path);
    QSqlQuery(db).exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    // The file is a copy rebuilt from the server at any time: a commit need not
    // wait for the disk (WAL keeps it consistent; the server's commits are the durable ones).
    QSqlQuery(db).exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    FDatabaseId = databaseId;
    FPath = path;

    TState& s = State();
    const String meta = QString::fromLatin1(KMeta);
    for (const TLocalTable& t : LocalTables::All())
        MakeTable(t);
    if (databaseId.isEmpty())
        Exec(s.Db, meta, QByteArray("DELETE FROM ") + KMeta);
    else
        WriteLastDatabaseId(FBasePath, databaseId);
}

void TLocalCache::MakeTable(const TLocalTable& t)
{
    TState& s = State();
    const String meta = QString::fromLatin1(KMeta);
    QByteArray cols;
    for (int i = 0; i < t.Columns.size(); ++i)
        cols += QByteArray(i ? ", " : "") + Quote(t.Columns[i]) + ' ' + SqlType(t.Types[static_cast<size_t>(i)]) +
                (i == 0 ? " PRIMARY KEY" : "");
    Exec(s.Db, meta, "CREATE TABLE IF NOT EXISTS " + Quote(t.Name) + " (" + cols + ")");
    // The copy of no known database holds nothing: what an older host kept here
    // came from a server it cannot name.
    if (FDatabaseId.isEmpty())
        Exec(s.Db, meta, "DELETE FROM " + Quote(t.Name));
    s.Forget(t.Name);
}

const QStringList& TLocalCache::AllowedTables()
{
    return LocalTables::Names();
}

void TLocalCache::CheckAllowed(const QStringList& tables)
{
    for (const String& t : tables)
        if (!AllowedTables().contains(t))
            throw Exception(NotAllowed(t));
}

void TLocalCache::Refresh(const QStringList& tables)
{
    CheckAllowed(tables);
    FFreshness.InDoubt();
    for (const String& t : AllowedTables())
        RefreshTable(t);
    FFreshness.Vouched();
}

TLocalCache::TState& TLocalCache::State() const
{
    if (FState)
        return *FState;
    QSqlDatabase db = QSqlDatabase::database(FConnectionName, false);
    const QVariant handle = db.isOpen() && db.driver() ? db.driver()->handle() : QVariant();
    sqlite3* raw = qstrcmp(handle.typeName(), "sqlite3*") == 0 ? *static_cast<sqlite3* const*>(handle.constData())
                                                               : nullptr;
    if (!raw)
        throw EDatabaseError(QStringLiteral("O banco de dados local não está aberto."));
    auto state = std::make_unique<TState>();
    state->Db = raw;
    const String meta = QString::fromLatin1(KMeta);
    Exec(raw, meta,
         QByteArray("CREATE TABLE IF NOT EXISTS ") + KMeta + " (TABELA TEXT PRIMARY KEY, VERSAO INTEGER NOT NULL)");
    // The version counts only while its table is there.
    state->Version.Prepare(raw, meta,
                           QByteArray("SELECT VERSAO FROM ") + KMeta +
                               " WHERE TABELA = ?1 AND EXISTS (SELECT 1 FROM sqlite_master"
                               " WHERE type = 'table' AND name = ?1)");
    state->SetVersion.Prepare(raw, meta,
                              QByteArray("INSERT OR REPLACE INTO ") + KMeta + " (TABELA, VERSAO) VALUES (?, ?)");
    state->Begin.Prepare(raw, meta, "BEGIN");
    state->Commit.Prepare(raw, meta, "COMMIT");
    FState = std::move(state);
    return *FState;
}

qint64 TLocalCache::StoredVersion(const String& table) const
{
    TState& s = State();
    sqlite3_stmt* st = s.Version.Get();
    const QByteArray name = table.toUtf8();
    sqlite3_bind_text(st, 1, name.constData(), static_cast<int>(name.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(st);
    const qint64 version = rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        FailDb(s.Db, table);
    return version;
}

qint64 TLocalCache::OldestVersion() const
{
    qint64 oldest = -1;
    for (const String& t : AllowedTables()) {
        const qint64 v = StoredVersion(t);
        oldest = oldest < 0 ? v : std::min(oldest, v);
    }
    return std::max<qint64>(oldest, 0);
}

TLocalCache::TCarried TLocalCache::ApplyCarried(const Variant& result, qint64 since)
{
    const TJsonRef* r = JsonDocument::RefOf(result);
    const Value* member = r && r->Value->IsObject() ? Member(*r->Value, "cache") : nullptr;
    if (!member)
        return TCarried::Nothing;
    const Value* tables = member->IsObject() ? Member(*member, "tables") : nullptr;
    if (!tables || !tables->IsArray())
        return TCarried::TooFarBehind;
    // All the tables in one local transaction, when they are all for the copy in use:
    // one commit of the file per save, and all of it or none. Answers for another
    // database's copy go table by table, as a refresh's do (each moves to that copy).
    bool oneTransaction = !FDatabaseId.isEmpty();
    for (const Value& answer : tables->GetArray()) {
        const Value* db = answer.IsObject() ? Member(answer, "db") : nullptr;
        if (!db || !db->IsString() || Utf8(*db) != FDatabaseId)
            oneTransaction = false;
    }
    TState& s = State();
    const String meta = QString::fromLatin1(KMeta);
    QSet<String> applied;
    // Gives up the transaction: the tables it touched are read from the file again.
    const auto giveUp = [&] {
        if (!sqlite3_get_autocommit(s.Db))
            sqlite3_exec(s.Db, "ROLLBACK", nullptr, nullptr, nullptr);
        for (const String& t : applied)
            s.Forget(t);
        s.Batch = false;
        s.Told.clear();
    };
    if (oneTransaction) {
        Run(s.Db, meta, s.Begin.Get());
        s.Batch = true;
    }
    try {
        // Each table's answer reads as a GetChanges answer, in place in the same document.
        for (const Value& answer : tables->GetArray()) {
            const Value* name = answer.IsObject() ? Member(answer, "table") : nullptr;
            if (!name || !name->IsString())
                BadAnswer(QStringLiteral("?"));
            const String table = Utf8(*name);
            applied.insert(table);
            if (!Apply(table, JsonDocument::ToVariant(r->Owner, answer), since)) {
                if (oneTransaction)
                    giveUp();
                return TCarried::TooFarBehind;
            }
        }
        for (const String& t : AllowedTables())
            if (!applied.contains(t)) {
                if (oneTransaction)
                    giveUp();
                return TCarried::TooFarBehind;
            }
        if (oneTransaction) {
            Run(s.Db, meta, s.Commit.Get());
            s.Batch = false;
        }
    } catch (...) {
        if (oneTransaction)
            giveUp();
        throw;
    }
    std::vector<TTableChanges> told;
    told.swap(s.Told);
    for (const TTableChanges& t : told)
        LiveUpdates::Publish(t);
    FFreshness.Vouched();
    return TCarried::Everything;
}

void TLocalCache::RefreshTable(const String& table)
{
    const auto ask = [&](qint64 since) {
        return FServer.GetAppServer().Call(QStringLiteral("GetChanges"), {table, since});
    };
    qint64 since = StoredVersion(table);
    if (Apply(table, ask(since), since))
        return;
    // Another database's copy, or columns the server changed: asked again from
    // what that copy holds.
    since = StoredVersion(table);
    if (!Apply(table, ask(since), since))
        BadAnswer(table);
}

bool TLocalCache::Apply(const String& table, const Variant& answer, qint64 since)
{
    if (!AllowedTables().contains(table))
        throw Exception(NotAllowed(table));
    TChanges c = Decode(table, answer);
    if (c.Db != FDatabaseId) {
        // Asked from a version of another copy: even a whole table is asked again
        // from what this one holds, which is usually a few changes to apply.
        Open(c.Db);
        if (StoredVersion(table) != since)
            return false;
    }
    TState& s = State();
    TState::TTable* t = &s.Table(table);
    const bool exists = !t->Columns.isEmpty();
    // The server changed the table's columns: the whole table is taken again.
    if (!c.Reset && exists && t->Columns != c.Names) {
        Exec(s.Db, table, QByteArray("DELETE FROM ") + KMeta + " WHERE TABELA = '" + table.toUtf8() + "'");
        return false;
    }
    const bool rebuild = c.Reset || !exists;

    sqlite3* db = s.Db;
    if (!s.Batch)
        Run(db, table, s.Begin.Get());
    try {
        QStringList types;
        for (const TPacketType type : c.Types)
            types << QString::fromLatin1(SqlType(type));
        if (rebuild && exists && t->Columns == c.Names && t->Types == types) {
            // The same columns: the rows are replaced, the table and its statements
            // stay (a small table sent whole at every refresh costs no schema change).
            if (!t->Empty.Ready())
                t->Empty.Prepare(db, table, "DELETE FROM " + Quote(table));
            Run(db, table, t->Empty.Get());
        } else if (rebuild) {
            t->Upsert.Clear();
            t->Delete.Clear();
            t->Empty.Clear();
            t->Known = false;
            Exec(db, table, "DROP TABLE IF EXISTS " + Quote(table));
            QByteArray cols;
            for (int i = 0; i < c.Names.size(); ++i)
                cols += (i ? ", " : "") + Quote(c.Names[i]) + ' ' + types[i].toLatin1() +
                        (i == 0 ? " PRIMARY KEY" : "");
            Exec(db, table, "CREATE TABLE " + Quote(table) + " (" + cols + ")");
            t->Columns = c.Names;
            t->Types = types;
            t->Known = true;
        }
        if (c.RowCount() > 0) {
            if (!t->Upsert.Ready()) {
                QByteArray quoted, marks;
                for (int i = 0; i < c.Names.size(); ++i) {
                    quoted += (i ? "," : "") + Quote(c.Names[i]);
                    marks += i ? ",?" : "?";
                }
                t->Upsert.Prepare(
                    db, table, "INSERT OR REPLACE INTO " + Quote(table) + " (" + quoted + ") VALUES (" + marks + ")");
            }
            sqlite3_stmt* up = t->Upsert.Get();
            if (c.Packed)
                UpsertPackedRows(db, table, up, *c.Packed);
            if (c.Rows)
                UpsertJsonRows(db, table, up, *c.Rows);
            sqlite3_clear_bindings(up);
        }
        if (c.Deleted && !c.Deleted->Empty()) {
            if (!t->Delete.Ready())
                t->Delete.Prepare(db, table,
                                  "DELETE FROM " + Quote(table) + " WHERE " + Quote(c.Names.first()) + " = ?");
            sqlite3_stmt* del = t->Delete.Get();
            for (const Value& d : c.Deleted->GetArray()) {
                Bind(del, 1, KeyOf(d));
                Run(db, table, del);
            }
            sqlite3_clear_bindings(del);
        }
        const QByteArray name = table.toUtf8();
        sqlite3_stmt* meta = s.SetVersion.Get();
        sqlite3_bind_text(meta, 1, name.constData(), static_cast<int>(name.size()), SQLITE_STATIC);
        sqlite3_bind_int64(meta, 2, c.Version);
        Run(db, table, meta);
        sqlite3_clear_bindings(meta);
        if (!s.Batch)
            Run(db, table, s.Commit.Get());
    } catch (...) {
        if (!s.Batch && !sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        s.Forget(table);
        throw;
    }
    if (LiveUpdates::Listened(table)) {
        if (s.Batch)
            s.Told.push_back(Published(table, c));
        else
            LiveUpdates::Publish(Published(table, c));
    }
    return true;
}

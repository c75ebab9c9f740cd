#pragma once
// The local-cache service ("Cache"): desktop hosts keep a copy of a few tables and
// ask for what changed since the version they hold.
//
// Every write to a cached table records the key it touched in CACHE_CHANGES, in
// the same transaction, so the version a client holds always matches the data it
// read. Only the newest entry per key is kept, and entries beyond the retention
// window are pruned; a client behind the window gets the whole table again.
//
// Every database has an identity, made once with its schema (CACHE_BANCO): all
// servers on one PostgreSQL database answer with the same one, two databases never
// do. Each answer carries it, so a host keeps its copies apart by database and
// never takes versions of one database for another's.
#include "appserver/rpc/RemoteModule.h"
#include "appserver/storage/Storage.h"
#include "platform/codec/TableShape.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct TCachedColumn {
    QString Name;
    int Size = 0;
    TPacketType Type = TPacketType::String;
};

// A table offered to the local caches; the first column is its primary key.
struct TCachedTable {
    QString Name;
    QVector<TCachedColumn> Columns;
    // A table whose writes go through the change feed is answered incrementally;
    // one written only outside the server (a small reference table) is always sent whole.
    bool Tracked = true;

    // A table of a module's contract.
    static TCachedTable Of(const TTableShape& table);
};

class TChangeFeed {
public:
    explicit TChangeFeed(qint64 retain = 100000) : FRetain(retain < 1 ? 1 : retain) {}
    // Creates the feed's tables and, the first time, the database's identity.
    static void EnsureSchema(TStorageSession& session);
    // The database's identity (a UUID as text), inside the caller's transaction.
    static QString DatabaseId(TStorageSession& session);
    // Inside the caller's write transaction. Table and key as text, or as their
    // UTF-8 in a QByteArray (converted before the write is queued).
    void Record(TStorageSession& session, const QVariant& table, const QVariant& key) const;
    // On an engine whose writers commit at once, entries past the retention are
    // pruned here, in the background, never by a save: one bounded transaction
    // of its own. true: more are due at once.
    bool Prune(TStorageSession& session) const;

private:
    static constexpr int kPruneChunk = 5000; // a few milliseconds of holding the watermark
    qint64 FRetain;
};

class TCacheService final : public TRemoteModule {
public:
    TCacheService(TStorage& storage, QVector<TCachedTable> tables);

    // The most rows (changed or deleted) a save's answer brings for the local copy.
    static constexpr int kSaveAnswerRows = 1000;
    // The "cache" member of a save's answer, as JSON text: every table's changes
    // since the caller's version, as GetChanges answers each, read inside the
    // save's own transaction: {"db": <identity>, "tables": [...]}. null when the
    // caller's copy is of another database, or too far behind to be brought up to
    // date within kSaveAnswerRows rows: the caller then asks GetChanges.
    QByteArray ChangesForSave(TStorageSession& session, const QString& db, qint64 since) const;

    // The feed's newest version (0 when empty), in a read of its own.
    qint64 NewestVersion() const;

private:
    // What a table's answer needs that never changes: its statements and its
    // fields as JSON text, made once rather than for every answer.
    struct TTableText {
        QByteArray Fields;
        QByteArray Whole;        // the whole table
        QByteArray WholeBounded; // the same, up to a bound given as its last parameter
        QByteArray Changed;      // the rows changed and the keys deleted since a version
        QByteArray ChangedBounded;
        // The same on an engine whose writers commit at once (FeedSql.h).
        QByteArray ConcurrentChanged;
        QByteArray ConcurrentChangedBounded;
    };
    // The feed as one transaction sees it.
    struct TFeedState {
        qint64 Version = 0;
        qint64 Floor = 0;
        QString Db;
    };
    using TJsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;
    // One table's read as its rows come: they are written as they arrive, the
    // answer around them once every read of the transaction is in.
    struct TTableRead {
        rapidjson::StringBuffer Text;
        TJsonWriter Rows{Text};
        std::vector<std::string> Deleted;
        int Count = 0; // rows and keys
    };

    static TTableText MakeText(const TCachedTable& table);
    // The feed's state in two reads: its version before the tables' reads, and
    // its floor and identity after them (Read committed writers take a snapshot
    // per statement): the version answered is then never past the rows read, and
    // a prune that took rows from under the reads shows in the floor.
    static void ReadFeedVersion(TStorageSession& session, TFeedState& f);
    static void ReadFeedFloor(TStorageSession& session, TFeedState& f);
    static void CheckFeedState(TStorageSession& session, const TFeedState& f);
    // Whether a client at version since gets the whole table rather than its changes.
    static bool NeedsReset(const TCachedTable& table, qint64 since, const TFeedState& feed);
    TRpcValue GetChanges(const QJsonArray& params, bool wokenPoll);
    int FindTable(const QString& name) const;
    void ReadTable(TStorageSession& session, int index, qint64 since, bool reset, int limit, TTableRead& read) const;
    void WriteTable(int index, const TFeedState& feed, bool reset, TTableRead& read, TJsonWriter& out) const;

    TStorage& FStorage;
    QVector<TCachedTable> FTables;
    std::vector<TTableText> FTexts;
    // The answers of the last few woken long polls: polls that held the same
    // version wake together and ask the same question, whose answer is read and
    // written once and shared by all of them (each wraps a copy in its envelope).
    struct TWokenAnswer {
        int Index = -1;
        qint64 Since = -1;
        qint64 Version = -1;
        std::shared_ptr<const std::string> Text;
    };
    static constexpr std::size_t kWokenAnswers = 8;
    mutable std::mutex FWokenMutex;
    mutable std::vector<TWokenAnswer> FWoken; // newest last
};

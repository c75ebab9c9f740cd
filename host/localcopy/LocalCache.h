#pragma once
// The host's local copy of a few server tables, in SQLite files: one copy per server
// database, told apart by the identity every answer of the server's cache service
// ("Cache", GetChanges) carries, each in its own file beside the configured path.
// Before any server has answered, the copy in use is an empty one (the configured
// file itself): the tables always exist, and nothing of another database is read.
//
// Each table is brought up to date with the version stored in its copy: the answer
// either replaces the table (reset) or carries the rows changed and the keys deleted
// since that version, applied in one local transaction together with the new version.
#include "host/localcopy/CopyFreshness.h"
#include "platform/core/Variant.h"
#include <memory>

class TSocketConnection;
struct TLocalTable;

class TLocalCache {
public:
    // connectionName: the Qt SQL (SQLite) connection the host's queries read, opened
    // here on the copy in use; basePath: the configured file; server: a connection to "Cache".
    TLocalCache(const String& connectionName, const String& basePath, TSocketConnection& server);
    ~TLocalCache();

    // The tables that may be cached here: those the loaded modules registered (LocalTables).
    static const QStringList& AllowedTables();
    // Raises (Portuguese) for a name off the allow-list.
    static void CheckAllowed(const QStringList& tables);
    // Brings every table of the copy up to date (the lots come with any refresh:
    // they are small and change only outside the server). Raises (Portuguese) for a
    // name off the allow-list before anything is fetched, and on any failure.
    void Refresh(const QStringList& tables);
    // Applies an answer of the cache service computed from version since of the copy
    // in use. An answer from another database moves to that database's copy first;
    // false when it cannot be used there (changes since a version of another copy):
    // the caller asks again with StoredVersion(table).
    bool Apply(const String& table, const Variant& answer, qint64 since);
    // The version held for a table in the copy in use; 0 when it has never been fetched.
    qint64 StoredVersion(const String& table) const;
    // The oldest version any table of the copy in use holds: a save that names it
    // gets every table's changes since with its answer.
    qint64 OldestVersion() const;

    // What a call's answer brought for the copy in use.
    enum class TCarried { Nothing, TooFarBehind, Everything };
    // Applies the "cache" member of a call's result (a save's envelope, asked from
    // version since of the copy in use): every table's changes since, in the form
    // the cache service answers them. Everything: every table is up to date and
    // the copy is current. Nothing: the result had no such member. TooFarBehind:
    // the server sent none (another database, or too much to send); nothing changed.
    TCarried ApplyCarried(const Variant& result, qint64 since);

    // The database whose copy is in use; empty until a server answered.
    const String& DatabaseId() const { return FDatabaseId; }
    // The file of the copy in use.
    const String& Path() const { return FPath; }
    // Whether every table was brought up to date by the last refresh and nothing
    // since made that doubtful (a failure, a connection made again).
    bool IsCurrent() const { return FFreshness.IsCurrent(); }
    void MarkStale() { FFreshness.InDoubt(); }
    TCopyFreshness& Freshness() { return FFreshness; }

private:
    struct TState;
    void Open(const String& databaseId);
    void RefreshTable(const String& table);
    void MakeTable(const TLocalTable& table);
    TState& State() const;

    String FConnectionName;
    String FBasePath;
    TSocketConnection& FServer;
    String FDatabaseId;
    String FPath;
    TCopyFreshness FFreshness;
    // The file's handle, its prepared statements and the columns of the tables
    // it holds, learned once: a refresh after a save does no schema work.
    mutable std::unique_ptr<TState> FState;
};

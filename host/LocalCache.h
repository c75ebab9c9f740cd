#pragma once
// The host's local copy of a few server tables, in its SQLite file. Each table is
// brought up to date from the server's cache service ("Cache", GetChanges) with
// the version stored here: the answer either replaces the table (reset) or carries
// the rows changed and the keys deleted since that version, applied in one local
// transaction together with the new version.
#include "platform/Variant.h"
#include <memory>

class TSocketConnection;

class TLocalCache {
public:
    // connectionName: an open Qt SQL (SQLite) connection; server: a connection to "Cache".
    TLocalCache(const String& connectionName, TSocketConnection& server);
    ~TLocalCache();

    // The tables that may be cached here.
    static const QStringList& AllowedTables();
    // Raises (Portuguese) for a name off the allow-list before anything is fetched.
    void Refresh(const QStringList& tables);
    // The version held for a table; 0 when it has never been fetched (or its table is gone).
    qint64 StoredVersion(const String& table) const;

private:
    struct TState;
    void RefreshTable(const String& table);
    TState& State() const;

    String FConnectionName;
    TSocketConnection& FServer;
    // The file's handle, its prepared statements and the columns of the tables
    // it holds, learned once: a refresh after a save does no schema work.
    mutable std::unique_ptr<TState> FState;
};

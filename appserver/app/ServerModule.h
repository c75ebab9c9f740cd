#pragma once
// A module's server side as the server puts it together at start: the tables it
// makes, those the hosts' local copies keep, and its remote data module. main()
// lists the modules; the schema, the database's mark and the cache service's
// allow-list follow from that list, so a second module is one more entry there.
#include "appserver/feed/CacheService.h"
#include "appserver/rpc/RemoteModule.h"
#include "appserver/storage/Storage.h"

#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>
#include <vector>

struct TServerModule {
    // Every table the module makes (a database made by an earlier version holds them unmarked).
    QStringList Tables;
    // The tables offered to the hosts' local copies (the cache service serves these alone).
    QVector<TCachedTable> CachedTables;
    // Makes the module's tables when they are missing.
    std::function<void(TStorageSession&)> EnsureSchema;
    // Writes the demonstration data (--demo-data) into tables that are empty; may be empty.
    std::function<void(TStorageSession&)> FillDemoData;
    // The remote data module; cache answers a save's local-copy changes.
    std::function<std::unique_ptr<TRemoteModule>(TStorage&, const TChangeFeed&, const TCacheService* cache)> Create;
};

// What every module offers to the local copies, in the modules' order.
inline QVector<TCachedTable> CachedTablesOf(const std::vector<TServerModule>& modules)
{
    QVector<TCachedTable> tables;
    for (const TServerModule& m : modules)
        tables += m.CachedTables;
    return tables;
}

inline QStringList TablesOf(const std::vector<TServerModule>& modules)
{
    QStringList tables;
    for (const TServerModule& m : modules)
        tables += m.Tables;
    return tables;
}

#pragma once
// The remote data module of module Qvr73000 (modules/Qvr73000/Contract.h: its
// name, methods, tables and record): the return reasons and the dispatch lots
// they refer to.
//   GetMotivoDev()       -> {"ok":true,"data":<packet of the 11 fields>}
//   SetMotivoDev(delta)  -> {"ok":true,"data":null} | {"ok":false,"message":...,"code":...}
//   GetLotePed(text)     -> bare packet: "T" every lot, otherwise the lot of that code
#include "appserver/feed/CacheService.h"
#include "appserver/rpc/RemoteModule.h"
#include "appserver/storage/Storage.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class TrdmMotivoDev final : public TRemoteModule {
public:
    // cache: the cache service whose changes a save answers to a caller that holds a
    // local copy (none: saves answer none).
    TrdmMotivoDev(TStorage& storage, const TChangeFeed& feed, const TCacheService* cache = nullptr);

    // The module's tables, made from its contract when they are missing.
    static void EnsureSchema(TStorageSession& session);
    // The demonstration lots, written only into an empty LOTENVITOL.
    static void FillDemoLots(TStorageSession& session);
    // The tables the hosts' local copies keep, as the cache service offers them.
    static QVector<TCachedTable> CachedTables();
    // Every table the module makes.
    static QStringList TableNames();

private:
    TRpcValue GetMotivoDev(TCallContext& call);
    TRpcValue SetMotivoDev(const QJsonArray& params, TCallContext& call);
    QJsonValue GetLotePed(const QJsonArray& params);
    // A conflict's refusal names who wrote the record last and when (its newest audit row).
    void AddLastWriter(QJsonObject& envelope, const QString& key);

    TStorage& FStorage;
    const TChangeFeed& FFeed;
    const TCacheService* FCache;

    // The last list answered and the storage's change counter read before it was
    // built: while nothing is committed, the same text answers again.
    std::mutex FListMutex;
    std::int64_t FListChanges = 0;
    std::string FListText;
    // The size of the last list built, to make room for the next at once.
    std::atomic<std::size_t> FListBytes{0};
};

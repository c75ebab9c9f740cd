#pragma once
// Remote data module "Qvr73000.rdmMotivoDev": the return reasons (MOTIVODEV) and
// the dispatch lots (LOTENVITOL) they refer to.
//   GetMotivoDev()       -> {"ok":true,"data":<packet of the 11 fields>}
//   SetMotivoDev(delta)  -> {"ok":true,"data":null} | {"ok":false,"message":...}
//   GetLotePed(text)     -> bare packet: "T" every lot, otherwise the lot of that code
#include "appserver/CacheService.h"
#include "appserver/RemoteModule.h"
#include "appserver/Storage.h"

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

    static void EnsureSchema(TStorageSession& session);
    // The demonstration lots, written only into an empty LOTENVITOL.
    static void FillDemoLots(TStorageSession& session);
    // MOTIVODEV as the local caches hold it.
    static TCachedTable CachedMotivoDev();
    // The lots, for the names the host's report prints beside each lot code.
    static TCachedTable CachedLotes();
    // MOTIVODEV's own columns and LOTENVITOL's, with their sizes in characters.
    static std::vector<std::pair<QString, int>> ReasonColumns();
    static std::vector<std::pair<QString, int>> LotColumns();

private:
    TRpcValue GetMotivoDev();
    TRpcValue SetMotivoDev(const QJsonArray& params);
    QJsonValue GetLotePed(const QJsonArray& params);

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

// The server's request parser and dispatch on arbitrary bytes, with the real
// remote modules over a SQLite database: every body gets a JSON-RPC answer (or
// none, for notifications), never a crash, a hang or invalid JSON.
#include "appserver/feed/CacheService.h"
#include "appserver/rpc/JsonRpc.h"
#include "appserver/storage/Storage.h"
#include "modules/Qvr73000/srv_Qvr73000/rdmMotivoDev.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

struct TServerParts {
    std::unique_ptr<TStorage> Storage;
    std::unique_ptr<TChangeFeed> Feed;
    std::unique_ptr<TrdmMotivoDev> Motivo;
    std::unique_ptr<TCacheService> Cache;

    TServerParts()
    {
        // One connection, so the in-memory database is the same for every call.
        Storage = OpenSqliteStorage(QStringLiteral(":memory:"), 1);
        {
            auto session = Storage->OpenSession();
            TChangeFeed::EnsureSchema(*session);
            TrdmMotivoDev::EnsureSchema(*session);
            TrdmMotivoDev::FillDemoLots(*session);
        }
        Feed = std::make_unique<TChangeFeed>(1000);
        Motivo = std::make_unique<TrdmMotivoDev>(*Storage, *Feed);
        Cache = std::make_unique<TCacheService>(*Storage, TrdmMotivoDev::CachedTables());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TServerParts parts;
    if (size == 0)
        return 0;
    // The first byte picks the module, the rest is the body.
    const TRemoteModule& module = (data[0] & 1) ? static_cast<const TRemoteModule&>(*parts.Cache) : *parts.Motivo;
    const QByteArray body(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    TCallContext call;
    const TRpcReply reply = DispatchRpc(module, body, call);
    if (!reply.Body.Empty()) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(reply.Body.Bytes(), &error);
        if (error.error != QJsonParseError::NoError || (!doc.isObject() && !doc.isArray()))
            std::abort();
    }
    return 0;
}

/*
 * Describes the module to the application server: tables, schema and demo data come from
 * TrdmMotivoDev's static functions, while Create builds a new instance on each call.
 */
#include "modules/Qvr73000/srv_Qvr73000/ServerModule.h"
#include "modules/Qvr73000/srv_Qvr73000/rdmMotivoDev.h"

TServerModule Qvr73000ServerModule()
{
    TServerModule m;
    m.Tables = TrdmMotivoDev::TableNames();
    m.CachedTables = TrdmMotivoDev::CachedTables();
    m.EnsureSchema = &TrdmMotivoDev::EnsureSchema;
    m.FillDemoData = &TrdmMotivoDev::FillDemoLots;
    m.Create = [](TStorage& storage, const TChangeFeed& feed,
                  const TCacheService* cache) -> std::unique_ptr<TRemoteModule> {
        return std::make_unique<TrdmMotivoDev>(storage, feed, cache);
    };
    return m;
}

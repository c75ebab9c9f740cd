#pragma once
// The host's general data module: its database connections over the user's local
// SQLite file (path from the host settings) and the refresh of the local cache
// kept in that file. One instance, dtmDBGeral: the host creates it at start;
// anyone reaching it first creates it otherwise.
#include "host/DBConnection.h"
#include <memory>

class TNetConnection;
class TLocalCache;

class TdtmDBGeral : public TComponent {
public:
    // Opens (creating it when missing) the file named by HostSettings::CachePath().
    // The first instance becomes dtmDBGeral.
    explicit TdtmDBGeral(TComponent* AOwner);
    ~TdtmDBGeral() override;

    TDBConnection* adcGeral = nullptr;
    TDBConnection* dtbGeral = nullptr;
    TDBTransaction* ibtGeral = nullptr;
    // Connection to the server's cache service; address, time-outs and token from the settings.
    TNetConnection* NetCache = nullptr;

    const String& GetPath() const { return FPath; }
    // tables: an array of table names (a single name also does).
    void AtualizaLocalCache(const Variant& tables);
    qint64 GetCacheVersion(const String& table) const;

private:
    String FPath;
    String FConnectionName;
    std::unique_ptr<TLocalCache> FCache;
};

// The global data module, reached as dtmDBGeral->adcGeral; created on first use.
class TdtmDBGeralRef {
public:
    TdtmDBGeral* operator->() const { return Get(); }
    TdtmDBGeral* Get() const;
    bool Exists() const;
};
extern TdtmDBGeralRef dtmDBGeral;

// Frees the global data module (the host at exit; tests between cases).
void FreeDtmDBGeral();

// Brings the host's local copy of the named tables up to date with the server.
void AtualizaLocalCache(const Variant& tables);
// The host's refresh at start of every cached table. Failures do not stop the
// host: the message is returned (empty when all went well) and logged.
String AtualizaCacheInicial();

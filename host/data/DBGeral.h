#pragma once
// The host's general data module: its database connections over the local copy of
// the server's tables (one SQLite file per server database, beside the path from
// the host settings) and the refresh of that copy. One instance, dtmDBGeral: the host creates it at start;
// anyone reaching it first creates it otherwise.
#include "host/data/DBConnection.h"
#include <memory>

class TNetConnection;
class TLocalCache;

class TdtmDBGeral : public TComponent {
public:
    // Opens the local copy used last (an empty one when none), beside the file
    // named by HostSettings::CachePath(). The first instance becomes dtmDBGeral.
    explicit TdtmDBGeral(TComponent* AOwner);
    ~TdtmDBGeral() override;

    TDBConnection* adcGeral = nullptr;
    TDBConnection* dtbGeral = nullptr;
    TDBTransaction* ibtGeral = nullptr;
    // Connection to the server's cache service: time-outs and token from the settings,
    // host and port those the screens' connections last read (ServerInUse), and read
    // again whenever a screen connects.
    TNetConnection* NetCache = nullptr;

    // The file of the copy in use, and the server database it comes from.
    const String& GetPath() const;
    const String& GetDatabaseId() const;
    // tables: an array of table names (a single name also does).
    void AtualizaLocalCache(const Variant& tables);
    // Brings the local copy up to date unless the last refresh did and nothing put
    // it in doubt since; raises, naming the server, when it cannot be. Runs before
    // every read through adcGeral or dtbGeral: nothing reads a copy not known to be
    // the server's.
    void GaranteCopiaAtual();
    // The application server the cache connection talks to, as HOST:PORT.
    String ServerAddress() const;

    // A save's changes for the local copy come with its answer (see TNetConnection).
    // For a call's request: the copy in use and the oldest version it holds; false
    // while no server has answered for it.
    bool CopyForCall(String& databaseId, qint64& version) const;
    // A call's result, asked with version since: the changes it carries for the copy
    // are applied, and the AtualizaLocalCache that follows, before any other call or
    // a return to the event loop, has nothing to fetch and makes no call.
    void TakeCallResult(const Variant& result, qint64 since);
    // Another call goes out: what the last answer carried no longer stands for a refresh.
    void ForgetCarried();
    qint64 GetCacheVersion(const String& table) const;
    // An answer of the change feed (GetChanges of table after version since, asked in
    // the background): taken when the copy in use still holds that version, since a
    // save's answer may have brought it further meanwhile; false when left.
    bool TakeFeedAnswer(const String& table, const Variant& answer, qint64 since);

private:
    void SegueServidor();
    void ServidorRespondeu(bool answered);

    String FConnectionName;
    quint64 FSerialAtStart = 0;  // ServerInUse's count when this module was made
    quint64 FFollowedSerial = 0; // and when the cache connection last connected
    // The copy and its freshness (TCopyFreshness, which the copy holds).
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

#pragma once
// qvr-appserver's HTTP side put together: the event listener reads each request
// once, the routes admit it (limits, authentication, module) and serve it, and
// every request ends in the access log and the metrics (routes: Routes.h).
#include "appserver/config/ServerSettings.h"
#include "appserver/http/EventListener.h"
#include "appserver/ops/MemoryBudget.h"
#include "appserver/routes/Routes.h"
#include "appserver/rpc/RemoteModule.h"

class TTlsContext;

#include <functional>
#include <memory>

class TAppServer {
public:
    // gate: the server's sign-in (none: no one is asked to sign in); with tls every
    // connection speaks TLS (the context outlives the server).
    TAppServer(const TServerSettings& settings, const TModuleRegistry& registry, TCallerGate* gate = nullptr,
               const TTlsContext* tls = nullptr);

    // Binds the listening socket; returns the port (the chosen one when 0 was asked), or -1.
    int Bind();
    // Why Bind failed.
    TEventListener::TBindFailure BindFailure() const { return FListener->BindFailure(); }
    // Serves until Stop(); calls under way are finished before it returns.
    bool Run();
    void Stop();
    // Lets the feed's long polls wait in the listener; read gives the feed's newest
    // version. Call before Run().
    void FollowFeed(std::function<long long()> read);
    // The feed may have moved (another server committed): its long polls look again.
    void FeedChanged() { FListener->FeedChanged(); }

private:
    const TServerSettings& FSettings;
    TMemoryBudget FBudget;
    TRoutes FRoutes;
    std::unique_ptr<TEventListener> FListener;
};

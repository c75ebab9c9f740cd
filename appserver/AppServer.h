#pragma once
// The HTTP side of qvr-appserver: routes, limits, authentication and the access log.
//   GET  /health          -> {"status":"ok"} (never needs the token)
//   GET  /ready           -> {"status":"ready"}, or 503 while the database cannot be reached or the
//                            server is shutting down (never needs the token)
//   GET  /metrics         -> the metrics in the Prometheus text format (the server's own token only)
//   GET  /<server name>   -> {"name":...,"methods":[...]} or 404 with a JSON-RPC error body
//   POST /<server name>   -> JSON-RPC 2.0
#include "appserver/EventListener.h"
#include "appserver/GuardedServer.h"
#include "appserver/JsonRpc.h"
#include "appserver/MemoryBudget.h"
#include "appserver/RemoteModule.h"
#include "appserver/ServerSettings.h"

#include <httplib.h>

#include <functional>
#include <memory>
#include <optional>

class TAppServer {
public:
    TAppServer(const TServerSettings& settings, const TModuleRegistry& registry);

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

private:
    // Desk: the module and cache calls, which the desks' token (ClientToken) may
    // make beside the server's own; Admin: the server's own token only (/metrics).
    enum class TAccess { Desk, Admin };
    bool Authorized(const httplib::Request& req, TAccess access) const;
    // A POST refused before its body is read (token, module); true when res holds the refusal.
    bool RefuseBeforeBody(const httplib::Request& req, httplib::Response& res, bool bodyFollows) const;
    // The same checks on a head whose body has not all arrived, on the listener's thread.
    std::optional<TListenerAnswer> EarlyCheck(const THttpHead& head) const;
    void HandleGet(const httplib::Request& req, httplib::Response& res);
    void HandlePost(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);

    const TServerSettings& FSettings;
    const TModuleRegistry& FRegistry;
    std::string FExpectedAuth;
    std::string FClientAuth;
    TMemoryBudget FBudget;
    TRpcLimits FLimits;
    TGuardedServer FServer;
    std::unique_ptr<TEventListener> FListener;
};

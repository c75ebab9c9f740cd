#pragma once
// The server's routes, on requests the listener has read:
//   GET  /health          -> {"status":"ok"} (never needs the token)
//   GET  /ready           -> {"status":"ready"}, or 503 while the database cannot be reached or the
//                            server is shutting down (never needs the token)
//   GET  /metrics         -> the metrics in the Prometheus text format (the server's own token only;
//                            with no token set, only to a peer on this machine)
//   GET  /<server name>   -> {"name":...,"methods":[...]} or 404 with a JSON-RPC error body
//   POST /<server name>   -> JSON-RPC 2.0
//   POST /Auth            -> signing in (Auth.SignIn, SignOut, Status): never needs a session
// With sign-in on (the gate says so), every other call needs a live session or
// the server's own token, else 401 "unauthenticated"; the desks' token is then no
// longer taken. The gate is read when the call is served, on a worker.
// Admit decides once for each request, on the listener's thread as soon as its
// head is in, whether it may be served at all (its form, its token, its module):
// a refused request has none of its body waited for. Serve runs on a worker once
// the request is whole, and goes by what Admit let through.
#include "appserver/config/ServerSettings.h"
#include "appserver/http/BearerTokens.h"
#include "appserver/http/HttpAnswer.h"
#include "appserver/http/Refusals.h"
#include "appserver/http/RequestScope.h"
#include "appserver/rpc/CallerGate.h"
#include "appserver/rpc/JsonRpc.h"
#include "appserver/rpc/RemoteModule.h"

#include <optional>

class TRoutes {
public:
    // gate: the server's sign-in; none: no one is asked to sign in.
    TRoutes(const TServerSettings& settings, const TModuleRegistry& registry, TCallerGate* gate = nullptr);

    std::optional<TRefusal> Admit(TRequestScope& request) const;
    THttpAnswer Serve(TRequestScope& request) const;
    bool TokenRequired() const { return FTokens.Required(); }

private:
    THttpAnswer ServeGet(TRequestScope& request) const;
    THttpAnswer ServeCall(TRequestScope& request, const TCaller& caller) const;
    // The client's address: the connection's, or behind a trusted balancer the last
    // entry of its X-Forwarded-For.
    QString ClientAddress(const TRequestScope& request) const;
    // Who asks; a refusal when sign-in is on and the request names no one.
    std::optional<TRefusal> Identify(const TRequestScope& request, TCaller& caller) const;

    const TModuleRegistry& FRegistry;
    TBearerTokens FTokens;
    TCallerGate* FGate;
    QStringList FTrustedProxies;
    TRpcLimits FLimits;
};

#pragma once
// The remote server "Auth" (POST /Auth), which never needs a session:
//   SignIn(login, password) -> {"ok":true,"data":{"session","login","name","role","idleSeconds","expiresAt"}}
//                              | {"ok":false,"code":"forbidden"|"locked","message":...}
//   SignOut()               -> {"ok":true,"data":null}: the request's session ends
//   Status()                -> {"ok":true,"data":{"required":true|false}}
#include "appserver/auth/AuthService.h"
#include "appserver/rpc/RemoteModule.h"

class TAuthModule final : public TRemoteModule {
public:
    explicit TAuthModule(TAuthService& service);

private:
    TRpcValue SignIn(const QJsonArray& params, TCallContext& call);

    TAuthService& FService;
};

#pragma once
// The remote server "Audit" (POST /Audit), open to every role:
//   History(table, key) -> {"ok":true,"data":<packet>}: the record's audit rows,
//                          newest first (key: the key columns' values, in order);
//                          the users' own (USUARIO) for admin alone
#include "appserver/rpc/RemoteModule.h"
#include "appserver/storage/Storage.h"

class TAuditModule final : public TRemoteModule {
public:
    explicit TAuditModule(TStorage& storage);

private:
    TRpcValue History(const QJsonArray& params, const TCallContext& call);

    TStorage& FStorage;
};

#include "appserver/auth/AuditModule.h"
#include "appserver/auth/AuditTrail.h"

TAuditModule::TAuditModule(TStorage& storage) : TRemoteModule(QStringLiteral("Audit")), FStorage(storage)
{
    AddMethod(QStringLiteral("History"), 2, [this](const QJsonArray& p, TCallContext&) { return History(p); });
}

TRpcValue TAuditModule::History(const QJsonArray& params)
{
    const QString method = QStringLiteral("History");
    const QString table = ParamText(params, 0, method);
    const QJsonValue keyValue = params.at(1);
    QStringList key;
    bool valid = keyValue.isArray() && !keyValue.toArray().isEmpty() && keyValue.toArray().size() <= 8 &&
                 table.size() <= 64;
    for (const QJsonValue v : keyValue.toArray()) {
        valid = valid && v.isString() && v.toString().size() <= 256;
        key << v.toString();
    }
    if (!valid)
        throw TRpcError(RpcCode::InvalidParams,
                        QStringLiteral("Parâmetros inválidos para History: a tabela e a chave, uma lista dos "
                                       "valores das colunas da chave."));
    auto session = FStorage.OpenSession();
    return TRpcValue(
        QJsonObject{{QStringLiteral("ok"), true},
                    {QStringLiteral("data"), AuditTrail::History(*session, table, AuditTrail::KeyText(key))}});
}

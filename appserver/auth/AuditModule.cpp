/*
 * Answers requests for a record's stored history. The constructor registers the one call; a
 * request has its table name and key list checked, then the caller's role when the users' table is
 * asked for, and only after that is a storage session opened. Malformed parameters throw, while a
 * refused role gets an ordinary answer with ok false. The rows and the key's text form both come
 * from AuditTrail.
 */
#include "appserver/auth/AuditModule.h"
#include "appserver/auth/AuditTrail.h"
#include "platform/codec/WireCodes.h"

TAuditModule::TAuditModule(TStorage& storage) : TRemoteModule(QStringLiteral("Audit")), FStorage(storage)
{
    AddMethod(QStringLiteral("History"), 2,
              [this](const QJsonArray& p, TCallContext& call) { return History(p, call); });
}

TRpcValue TAuditModule::History(const QJsonArray& params, const TCallContext& call)
{
    const QString method = QStringLiteral("History");
    const QString table = ParamText(params, 0, method);
    const QJsonValue keyValue = params.at(1);
    QStringList key;
    bool valid = keyValue.isArray() && !keyValue.toArray().isEmpty() && keyValue.toArray().size() <= 8 &&
                 table.size() <= 64;
    // Anything but a list converts to an empty one, so the loop then does nothing and the check
    // below refuses the call.
    for (const QJsonValue v : keyValue.toArray()) {
        valid = valid && v.isString() && v.toString().size() <= 256;
        key << v.toString();
    }
    if (!valid)
        throw TRpcError(RpcCode::InvalidParams,
                        QStringLiteral("Parâmetros inválidos para History: a tabela e a chave, uma lista dos "
                                       "valores das colunas da chave."));
    // The users' own history is the administrators'.
    if (table.compare(QLatin1String("USUARIO"), Qt::CaseInsensitive) == 0 && call.Caller.Role != TRole::Admin)
        return TRpcValue(QJsonObject{
            {QStringLiteral("ok"), false},
            {QStringLiteral("code"), QLatin1String(WireCodes::Text(TWireCode::Forbidden).data())},
            {QStringLiteral("message"), QStringLiteral("Seu perfil (%1) não permite ver o histórico dos usuários.")
                                            .arg(Roles::Text(call.Caller.Role))}});
    // The key is matched as text: ["001"] and ["1"] are different records.
    auto session = FStorage.OpenSession();
    return TRpcValue(
        QJsonObject{{QStringLiteral("ok"), true},
                    {QStringLiteral("data"), AuditTrail::History(*session, table, AuditTrail::KeyText(key))}});
}

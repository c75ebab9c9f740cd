#include "host/CheckResultServ.h"
#include "platform/Exceptions.h"
#include "platform/codec/Packet.h"

#include <QJsonObject>

Variant CheckResultServ(const Variant& result, bool raise, int /*mode*/)
{
    const Exception invalid(QStringLiteral("Resposta inválida do servidor de aplicação."));
    QJsonObject envelope;
    if (result.userType() == QMetaType::QJsonObject)
        envelope = result.toJsonObject();
    else if (result.userType() == QMetaType::QVariantMap)
        envelope = QJsonObject::fromVariantMap(result.toMap());
    else
        throw invalid;

    const QJsonValue ok = envelope.value(QStringLiteral("ok"));
    if (!ok.isBool())
        throw invalid;
    if (ok.toBool())
        return JsonVariant::FromJson(envelope.value(QStringLiteral("data")));
    const QJsonValue message = envelope.value(QStringLiteral("message"));
    if (!message.isString())
        throw invalid;
    if (raise)
        throw Exception(message.toString());
    return Variant();
}

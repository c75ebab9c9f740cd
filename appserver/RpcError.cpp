/*
 * Builds the compact JSON text of a JSON-RPC 2.0 error response, putting the caller's id into it
 * unchanged.
 */
#include "appserver/RpcError.h"

#include <QJsonDocument>
#include <QJsonObject>

QByteArray RpcErrorText(const QJsonValue& id, int code, const QString& message, const char* machineCode)
{
    QJsonObject error{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
    // A null machineCode leaves data out of the error altogether instead of sending it as null.
    if (machineCode)
        error.insert(QStringLiteral("data"), QJsonObject{{QStringLiteral("code"), QString::fromLatin1(machineCode)}});
    return QJsonDocument(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                     {QStringLiteral("id"), id},
                                     {QStringLiteral("error"), error}})
        .toJson(QJsonDocument::Compact);
}

/*
 * Builds the whole error response as compact JSON, nesting the machine code inside the error
 * object, so that callers can decide on it without reading the message.
 */
#include "appserver/rpc/RpcError.h"

#include <QJsonDocument>
#include <QJsonObject>

QByteArray RpcErrorText(const QJsonValue& id, int code, const QString& message, TWireCode machineCode)
{
    QJsonObject error{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
    const std::string_view text = WireCodes::Text(machineCode);
    // A code with empty text leaves the data member out altogether, rather than sending an empty
    // one.
    if (!text.empty()) {
        // The size is passed because a string_view need not end in a NUL.
        const auto latin1 = [](std::string_view v) {
            return QString::fromLatin1(v.data(), static_cast<qsizetype>(v.size()));
        };
        error.insert(latin1(WireCodes::kErrorData), QJsonObject{{latin1(WireCodes::kCode), latin1(text)}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                     {QStringLiteral("id"), id},
                                     {QStringLiteral("error"), error}})
        .toJson(QJsonDocument::Compact);
}

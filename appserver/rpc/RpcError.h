#pragma once
// The error side of JSON-RPC 2.0 as this server writes it: the standard codes,
// the server's own, and an error response. Beside its code and its Portuguese
// message an error may carry a machine code ("data":{"code":...}, one of
// platform/codec/WireCodes.h) that a caller decides on; the message is for the user.
#include "platform/codec/WireCodes.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

namespace RpcCode {
constexpr int ParseError = -32700;
constexpr int InvalidRequest = -32600;
constexpr int MethodNotFound = -32601;
constexpr int InvalidParams = -32602;
constexpr int ServerError = -32000;
constexpr int Unauthorized = -32001;
} // namespace RpcCode

// What the user reads of a failure nobody expected (the log has its account),
// whether it ends the HTTP request or one call of it.
constexpr const char* kInternalFailureText = "Falha interna no servidor.";

// One error response; None: no machine code.
QByteArray RpcErrorText(const QJsonValue& id, int code, const QString& message,
                        TWireCode machineCode = TWireCode::None);

// One carrying only an error, id null (requests that could not be read at all).
inline QByteArray RpcErrorBody(int code, const QString& message, TWireCode machineCode = TWireCode::None)
{
    return RpcErrorText(QJsonValue::Null, code, message, machineCode);
}

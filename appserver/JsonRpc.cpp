/*
 * Turns the body of a JSON-RPC 2.0 call into the reply's body and a name for the log. DispatchRpc
 * parses the text and hands the single request, or each item of a batch in turn, to RunOne, which
 * checks the envelope, finds the method in the module, checks its parameters and invokes it on the
 * calling thread. Failures caught there become error objects, so one bad item does not stop a
 * batch. An empty reply body means that no response is wanted.
 */
#include "appserver/JsonRpc.h"
#include "appserver/Storage.h"
#include "platform/Exceptions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

QJsonObject ErrorResponse(const QJsonValue& id, int code, const QString& message)
{
    return QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                       {QStringLiteral("id"), id},
                       {QStringLiteral("error"),
                        QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}};
}

// The name as it may appear in the log: short, printable ASCII only.
QString LogName(const QString& name)
{
    QString out;
    // Blanks and line breaks become "?" too, so a name sent by the client cannot split its log
    // line: "a b" is logged as "a?b".
    for (const QChar c : name.left(64))
        out += (c.unicode() > 32 && c.unicode() < 127) ? c : QChar('?');
    return out.isEmpty() ? QStringLiteral("-") : out;
}

// Runs one request object. Returns false for a notification (no response wanted).
bool RunOne(const TRemoteModule& module, const QJsonValue& request, QJsonObject& response, QString& logName)
{
    if (!request.isObject()) {
        response = ErrorResponse(QJsonValue::Null, RpcCode::InvalidRequest,
                                 QStringLiteral("Requisição inválida: esperado um objeto JSON-RPC."));
        return true;
    }
    const QJsonObject req = request.toObject();
    // Presence decides, not the value: "id": null still gets a response, while a request without
    // the member is a notification.
    const bool hasId = req.contains(QStringLiteral("id"));
    QJsonValue id = req.value(QStringLiteral("id"));
    // The unusable id is not echoed; the error carries null instead.
    if (hasId && !id.isString() && !id.isDouble() && !id.isNull()) {
        response = ErrorResponse(QJsonValue::Null, RpcCode::InvalidRequest,
                                 QStringLiteral("Requisição inválida: identificador deve ser texto, número ou nulo."));
        return true;
    }
    const QJsonValue methodValue = req.value(QStringLiteral("method"));
    if (req.value(QStringLiteral("jsonrpc")) != QJsonValue(QStringLiteral("2.0")) || !methodValue.isString()) {
        response = ErrorResponse(id, RpcCode::InvalidRequest,
                                 QStringLiteral("Requisição inválida: são exigidos \"jsonrpc\":\"2.0\" e \"method\"."));
        return true;
    }
    const QString methodName = methodValue.toString();
    // The client's text serves until the lookup succeeds; then the module's own name for the
    // method replaces it.
    logName = LogName(methodName);
    try {
        const QJsonValue paramsValue = req.value(QStringLiteral("params"));
        // Parameters given by name are refused, since methods take them by position. A missing
        // "params" passes and becomes an empty list below, which suits a method with ParamCount 0.
        if (!paramsValue.isUndefined() && !paramsValue.isArray())
            throw TRpcError(RpcCode::InvalidParams,
                            QStringLiteral("Parâmetros inválidos: use uma lista de parâmetros por posição."));
        const TRemoteMethod* method = module.FindMethod(methodName);
        if (!method)
            throw TRpcError(RpcCode::MethodNotFound,
                            QStringLiteral("Método não encontrado: %1.").arg(methodName));
        logName = method->Name;
        const QJsonArray params = paramsValue.toArray();
        // The count must match exactly before Invoke runs, so a method gets neither missing nor
        // surplus parameters.
        if (params.size() != method->ParamCount)
            throw TRpcError(RpcCode::InvalidParams,
                            QStringLiteral("Número de parâmetros inválido para %1: esperado %2, recebido %3.")
                                .arg(method->Name)
                                .arg(method->ParamCount)
                                .arg(params.size()));
        const QJsonValue result = method->Invoke(params);
        response = QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                               {QStringLiteral("id"), id},
                               {QStringLiteral("result"), result}};
    } catch (const TRpcError& e) {
        response = ErrorResponse(id, e.Code(), e.Message());
    } catch (const TStorageError& e) {
        response = ErrorResponse(id, RpcCode::ServerError, e.Message());
    } catch (const Exception& e) {
        response = ErrorResponse(id, RpcCode::ServerError, e.Message());
    } catch (const std::exception&) {
        // The exception's own text is kept out of the answer, unlike the messages of the types
        // caught above.
        response = ErrorResponse(id, RpcCode::ServerError, QStringLiteral("Falha interna no servidor."));
    }
    // A notification has run by now like any other request; false only makes the caller drop its
    // response, even an error.
    return hasId;
}

} // namespace

QByteArray RpcErrorBody(int code, const QString& message)
{
    return QJsonDocument(ErrorResponse(QJsonValue::Null, code, message)).toJson(QJsonDocument::Compact);
}

TRpcReply DispatchRpc(const TRemoteModule& module, const QByteArray& body)
{
    TRpcReply reply;
    // Stays in the log when the body does not parse or the batch is empty.
    reply.Method = QStringLiteral("-");
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        reply.Body = RpcErrorBody(RpcCode::ParseError,
                                  QStringLiteral("Erro de análise: o corpo da requisição não é um JSON válido (%1).")
                                      .arg(parseError.errorString()));
        return reply;
    }
    if (doc.isArray()) {
        const QJsonArray batch = doc.array();
        // An empty batch is answered with one error object, not with a list.
        if (batch.isEmpty()) {
            reply.Body = RpcErrorBody(RpcCode::InvalidRequest, QStringLiteral("Requisição inválida: lote vazio."));
            return reply;
        }
        QJsonArray responses;
        for (const QJsonValue& item : batch) {
            QJsonObject response;
            QString ignored;
            if (RunOne(module, item, response, ignored))
                responses.append(response);
        }
        // The log gets the number of items, notifications included, in place of the methods'
        // names.
        reply.Method = QStringLiteral("(lote %1)").arg(batch.size());
        // A batch of notifications alone leaves the body empty instead of sending "[]"; three
        // items of which one is a notification give two responses.
        if (!responses.isEmpty())
            reply.Body = QJsonDocument(responses).toJson(QJsonDocument::Compact);
        return reply;
    }
    QJsonObject response;
    if (RunOne(module, doc.object(), response, reply.Method))
        reply.Body = QJsonDocument(response).toJson(QJsonDocument::Compact);
    return reply;
}

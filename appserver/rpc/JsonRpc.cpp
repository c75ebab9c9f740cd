#include "appserver/rpc/JsonRpc.h"
#include "appserver/ops/CallRecord.h"
#include "appserver/ops/ServerLog.h"
#include "appserver/rpc/StrictJson.h"
#include "appserver/storage/Storage.h"
#include "platform/codec/Utf8Text.h"
#include "platform/codec/WireCodes.h"
#include "platform/core/Exceptions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

QByteArray Compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray ErrorText(const QJsonValue& id, int code, const QString& message)
{
    return RpcErrorText(id, code, message);
}

TAnswerText SuccessText(const QJsonValue& id, TRpcValue result)
{
    QJsonObject response{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                         {QStringLiteral("id"), id},
                         {QStringLiteral("result"), result.Value}};
    if (result.Text.Empty())
        return TAnswerText::Copy(Compact(response));
    // Keys come out sorted, so "result" is the last member: its null gives way to
    // the text the method already wrote, which the envelope wraps where it lies.
    QByteArray text = Compact(response);
    if (text.endsWith(QByteArrayLiteral("\"result\":null}"))) {
        text.chop(5);
        result.Text.Prepend(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
        result.Text.Append("}");
        return std::move(result.Text);
    }
    response[QStringLiteral("result")] = JsonFromUtf8(result.Text.Bytes()).object();
    return TAnswerText::Copy(Compact(response));
}

// The name as it may appear in the log: short, printable ASCII only.
QString LogName(const QString& name)
{
    return TCallRecord::Printable(name, 64);
}

// A call's id as the log may show it: a number, or a short text.
QString LogId(const QJsonValue& id)
{
    if (id.isDouble())
        return QString::number(id.toDouble(), 'g', 17);
    return id.isString() ? QLatin1Char('"') + LogName(id.toString()) + QLatin1Char('"') : QStringLiteral("null");
}

// A method threw what nobody expected: the log has where, the call and what it
// said; the caller reads one sentence.
TAnswerText InternalFailure(const TRemoteModule& module, const QString& method, const QJsonValue& id,
                            TCallContext& call, const std::exception_ptr& caught)
{
    call.NoteInternalFailure();
    TServerLog::InternalFailure(QStringLiteral("ao executar o método (id %1)").arg(LogId(id)), call.RequestId,
                                LogName(module.GetName()), method, TServerLog::What(caught));
    return TAnswerText::Copy(
        RpcErrorText(id, RpcCode::ServerError, QString::fromUtf8(kInternalFailureText), TWireCode::Internal));
}

// The envelope of a write that the caller's role may not make.
QJsonObject RoleRefusal(const TCaller& caller)
{
    return QJsonObject{
        {QStringLiteral("ok"), false},
        {QStringLiteral("code"), QLatin1String(WireCodes::Text(TWireCode::Forbidden).data())},
        {QStringLiteral("message"),
         QStringLiteral("Seu perfil (%1) não permite gravar alterações.").arg(Roles::Text(caller.Role))}};
}

// A name from the request as the answer may echo it: a few dozen characters.
QString EchoName(const QString& name)
{
    return name.size() > 40 ? name.left(40) + QStringLiteral("…") : name;
}

// Runs one request object into its response text. Returns false for a
// notification (no response wanted).
bool RunOne(const TRemoteModule& module, const QJsonValue& request, TAnswerText& response, TRpcReply& reply,
            TCallContext& call)
{
    QString& logName = reply.Method;
    reply.Failed = true; // until a result is written
    if (!request.isObject()) {
        response = TAnswerText::Copy(ErrorText(QJsonValue::Null, RpcCode::InvalidRequest,
                                               QStringLiteral("Requisição inválida: esperado um objeto JSON-RPC.")));
        return true;
    }
    const QJsonObject req = request.toObject();
    const bool hasId = req.contains(QStringLiteral("id"));
    const QJsonValue id = req.value(QStringLiteral("id"));
    if (hasId && !id.isString() && !id.isDouble() && !id.isNull()) {
        response = TAnswerText::Copy(
            ErrorText(QJsonValue::Null, RpcCode::InvalidRequest,
                      QStringLiteral("Requisição inválida: identificador deve ser texto, número ou nulo.")));
        return true;
    }
    const QJsonValue methodValue = req.value(QStringLiteral("method"));
    if (req.value(QStringLiteral("jsonrpc")) != QJsonValue(QStringLiteral("2.0")) || !methodValue.isString()) {
        response = TAnswerText::Copy(
            ErrorText(id, RpcCode::InvalidRequest,
                      QStringLiteral("Requisição inválida: são exigidos \"jsonrpc\":\"2.0\" e \"method\".")));
        return true;
    }
    const QString methodName = methodValue.toString();
    logName = LogName(methodName);
    try {
        const QJsonValue paramsValue = req.value(QStringLiteral("params"));
        if (!paramsValue.isUndefined() && !paramsValue.isArray())
            throw TRpcError(RpcCode::InvalidParams,
                            QStringLiteral("Parâmetros inválidos: use uma lista de parâmetros por posição."));
        const TRemoteMethod* method = module.FindMethod(methodName);
        if (!method)
            throw TRpcError(RpcCode::MethodNotFound,
                            QStringLiteral("Método não encontrado: %1.").arg(EchoName(methodName)));
        logName = method->Name;
        reply.Label = method->Name;
        const QJsonArray params = paramsValue.toArray();
        if (params.size() != method->ParamCount)
            throw TRpcError(RpcCode::InvalidParams,
                            QStringLiteral("Número de parâmetros inválido para %1: esperado %2, recebido %3.")
                                .arg(method->Name)
                                .arg(method->ParamCount)
                                .arg(params.size()));
        // The one check of roles: a write by a role that may not write is refused
        // inside the envelope, whatever the client sent.
        if (method->Access == TMethodAccess::Write && !call.Caller.MayWrite())
            response = SuccessText(id, RoleRefusal(call.Caller));
        else
            response = SuccessText(id, method->Invoke(params, call));
        reply.Failed = false;
    } catch (const TRpcError& e) {
        response = TAnswerText::Copy(ErrorText(id, e.Code(), e.Message()));
    } catch (const TStorageError& e) {
        call.NoteStorageFault(e.Fault());
        response = TAnswerText::Copy(ErrorText(id, RpcCode::ServerError, e.Message()));
    } catch (const Exception& e) {
        response = TAnswerText::Copy(ErrorText(id, RpcCode::ServerError, e.Message()));
    } catch (...) {
        // Anything else: a fault of the method's own, which the log tells.
        response = InternalFailure(module, logName, id, call, std::current_exception());
    }
    return hasId;
}

} // namespace

TRpcReply DispatchRpc(const TRemoteModule& module, const QByteArray& body, TCallContext& call, const TRpcLimits& limits,
                      TBudgetShare* share)
{
    TRpcReply reply;
    reply.Method = QStringLiteral("-");
    TBudgetShare unbudgeted;
    TBudgetShare& held = share ? *share : unbudgeted;
    QString problem;
    const StrictJson::TVerdict verdict = StrictJson::Check(body, problem);
    if (verdict == StrictJson::TVerdict::Refused) {
        reply.Failed = true;
        reply.Body = TAnswerText::Copy(RpcErrorBody(RpcCode::InvalidRequest, problem));
        return reply;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = JsonFromUtf8(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || verdict == StrictJson::TVerdict::Malformed) {
        reply.Failed = true;
        reply.Body = TAnswerText::Copy(
            RpcErrorBody(RpcCode::ParseError,
                         QStringLiteral("Erro de análise: o corpo da requisição não é um JSON válido (%1).")
                             .arg(parseError.error != QJsonParseError::NoError ? parseError.errorString() : problem)));
        return reply;
    }

    // An answer too large, or one the budget has no room for, becomes this error,
    // and a batch runs none of its later calls. An answer takes its size until it
    // has been written; a batch's three times (its calls' answers joined with room
    // to grow, and the copy the HTTP layer writes from).
    QString refusal;
    const std::size_t copies = doc.isArray() ? 3 : 1;
    auto keep = [&](const QJsonValue& request, TAnswerText& response) {
        const auto size = static_cast<qsizetype>(response.Size());
        if (refusal.isEmpty() && size > limits.MaxAnswerBytes)
            refusal =
                QStringLiteral("A resposta excede o tamanho máximo permitido (%1 bytes).").arg(limits.MaxAnswerBytes);
        else if (refusal.isEmpty() && !held.TryTake(copies * static_cast<std::size_t>(size)))
            refusal = QStringLiteral("Servidor sem memória livre para a resposta; tente novamente em instantes.");
        else if (refusal.isEmpty())
            return;
        reply.Failed = true;
        const QJsonValue id = request.toObject().value(QStringLiteral("id"));
        response = TAnswerText::Copy(
            ErrorText(id.isUndefined() ? QJsonValue(QJsonValue::Null) : id, RpcCode::ServerError, refusal));
    };

    if (doc.isArray()) {
        const QJsonArray batch = doc.array();
        if (batch.isEmpty()) {
            reply.Failed = true;
            reply.Body = TAnswerText::Copy(
                RpcErrorBody(RpcCode::InvalidRequest, QStringLiteral("Requisição inválida: lote vazio.")));
            return reply;
        }
        if (batch.size() > limits.MaxBatchCalls) {
            reply.Failed = true;
            reply.Body = TAnswerText::Copy(RpcErrorBody(
                RpcCode::InvalidRequest, QStringLiteral("Requisição inválida: lote com %1 chamadas; o máximo é %2.")
                                             .arg(batch.size())
                                             .arg(limits.MaxBatchCalls)));
            return reply;
        }
        std::string joined;
        for (const QJsonValue item : batch) {
            TAnswerText response;
            bool answered;
            if (refusal.isEmpty()) {
                TRpcReply one;
                answered = RunOne(module, item, response, one, call);
                reply.Failed = reply.Failed || one.Failed;
                keep(item, response);
            } else {
                // Not run: answered with the refusal when it wants an answer.
                answered = !item.isObject() || item.toObject().contains(QStringLiteral("id"));
                keep(item, response);
            }
            if (answered) {
                joined += joined.empty() ? '[' : ',';
                joined += response.View();
            }
        }
        reply.Method = QStringLiteral("(lote %1)").arg(batch.size());
        reply.Label = QStringLiteral("(lote)");
        if (!joined.empty()) {
            joined += ']';
            reply.Body = TAnswerText(std::move(joined), 0);
        }
        return reply;
    }
    TAnswerText response;
    if (RunOne(module, doc.object(), response, reply, call)) {
        keep(doc.object(), response);
        reply.Body = std::move(response);
    }
    return reply;
}

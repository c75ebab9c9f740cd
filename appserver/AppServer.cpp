#include "appserver/AppServer.h"
#include "appserver/JsonRpc.h"
#include "appserver/Readiness.h"
#include "appserver/ServerLog.h"
#include "appserver/ServerMetrics.h"
#include "appserver/TaskPool.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <malloc.h>
#include <sys/socket.h>

#include <chrono>

namespace {

const char* const kJson = "application/json; charset=utf-8";

// What the access log needs about the call the current worker is serving. The
// library runs the pre-routing hook, the handler and the logger on one thread.
struct TCallInfo {
    std::chrono::steady_clock::time_point Start;
    bool Started = false;
    QString Module;
    QString Method;
    // The metrics' labels: only names the server knows, never one a client made up.
    QString KnownModule = QStringLiteral("-");
    QString KnownMethod = QStringLiteral("-");
    bool RpcFailed = false;
};
thread_local TCallInfo tCall;

QString Printable(const std::string& text)
{
    QString out;
    for (const QChar c : QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).left(80))
        out += (c.unicode() > 32 && c.unicode() < 127) ? c : QChar('?');
    return out.isEmpty() ? QStringLiteral("-") : out;
}

void SetJson(httplib::Response& res, int status, const QByteArray& body)
{
    res.status = status;
    res.set_content(body.constData(), static_cast<std::size_t>(body.size()), kJson);
}

TCallOutcome Outcome(int status, bool rpcFailed)
{
    if (status >= 500)
        return TCallOutcome::Failed;
    if (status >= 400)
        return TCallOutcome::Refused;
    return rpcFailed ? TCallOutcome::RpcError : TCallOutcome::Ok;
}

// The end of every call, whatever answered it: one access-log line (time, module,
// method, HTTP status, duration; never a body, never a header, since the token
// travels in one) and the call's metrics. Runs just before the answer goes out,
// so whoever has the answer finds its line in the log.
void FinishCall(const httplib::Response& res)
{
    const auto elapsed = tCall.Started ? std::chrono::steady_clock::now() - tCall.Start
                                       : std::chrono::steady_clock::duration::zero();
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    TServerMetrics::Instance().CountCall(tCall.KnownModule, tCall.KnownMethod, Outcome(res.status, tCall.RpcFailed),
                                         std::chrono::duration<double>(elapsed).count());
    TServerLog::Call(tCall.Started ? tCall.Module : QStringLiteral("-"), tCall.Started ? tCall.Method : QStringLiteral("-"),
                     res.status, ms);
    tCall = TCallInfo{};
}

// Compares without an early exit, so timing says nothing about the token.
bool SameText(const std::string& a, const std::string& b)
{
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

httplib::Server::HandlerResponse Refuse(httplib::Response& res, int status, const QString& message)
{
    TGuardedServer::CloseAfterResponse(res);
    SetJson(res, status, RpcErrorBody(RpcCode::InvalidRequest, message));
    return httplib::Server::HandlerResponse::Handled;
}

// What a request must look like before its body is read. Compressed bodies are
// refused (a few kilobytes could inflate to gigabytes), so are bodies of unknown
// length and any announced length above the limit.
httplib::Server::HandlerResponse CheckRequestShape(const httplib::Request& req, httplib::Response& res,
                                                   std::size_t maxBody)
{
    if (req.method != "GET" && req.method != "HEAD" && req.method != "POST")
        return Refuse(res, 405, QStringLiteral("Método HTTP não suportado: use GET ou POST."));
    const std::string encoding = req.get_header_value("Content-Encoding");
    if (!encoding.empty() && encoding != "identity")
        return Refuse(res, 415, QStringLiteral("Corpo da requisição comprimido não é aceito."));
    if (req.get_header_value("Content-Type").rfind("multipart/", 0) == 0)
        return Refuse(res, 415, QStringLiteral("Tipo de conteúdo não aceito: use application/json."));

    const bool chunked = req.has_header("Transfer-Encoding");
    const bool hasLength = req.has_header("Content-Length");
    std::size_t length = 0;
    if (chunked && (hasLength || req.get_header_value("Transfer-Encoding") != "chunked"))
        return Refuse(res, 400, QStringLiteral("Requisição HTTP inválida."));
    if (hasLength) {
        const std::string text = req.get_header_value("Content-Length");
        if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
            return Refuse(res, 400, QStringLiteral("Requisição HTTP inválida."));
        length = std::stoull(text);
        if (length > maxBody)
            return Refuse(res, 413,
                          QStringLiteral("Requisição excede o tamanho máximo permitido (%1 bytes).").arg(maxBody));
    } else if (req.method == "POST" && !chunked) {
        return Refuse(res, 411, QStringLiteral("Requisição sem Content-Length."));
    }
    // The chunk framing comes on top of the body; the body itself is counted
    // where it is read.
    TGuardedServer::AllowBody(chunked ? 2 * maxBody + 65536 : length);
    // A body on a GET is never read: it cannot stay on the connection.
    if (req.method != "POST" && (chunked || length > 0))
        TGuardedServer::CloseAfterResponse(res);
    return httplib::Server::HandlerResponse::Unhandled;
}

} // namespace

TAppServer::TAppServer(const TServerSettings& settings, const TModuleRegistry& registry)
    : FSettings(settings), FRegistry(registry)
{
    if (!settings.Token.isEmpty())
        FExpectedAuth = "Bearer " + settings.Token.toStdString();

    // Hundreds of workers would each get a malloc arena of their own, and every
    // arena keeps what it once held: a burst of large requests then stays in the
    // resident size for good. A few shared arenas keep memory near what is in use.
    mallopt(M_ARENA_MAX, 8);

    const std::size_t threads = static_cast<std::size_t>(settings.Threads);
    FServer.new_task_queue = [threads] { return new TTaskPool(threads); };
    FServer.set_tcp_nodelay(true);
    FServer.set_keep_alive_timeout(settings.KeepAliveSec);
    FServer.set_keep_alive_max_count(100000);
    FServer.set_read_timeout(settings.ReadTimeoutSec, 0);
    FServer.set_write_timeout(settings.WriteTimeoutSec, 0);
    FServer.set_payload_max_length(static_cast<std::size_t>(settings.MaxBodyBytes));
    // Keep the listening socket: Bind() widens its backlog. The library's own
    // backlog is tiny, and under a burst of connections the kernel then drops the
    // handshakes it cannot queue, so new clients wait seconds for a retry.
    FServer.set_socket_options([this](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        FListenSocket = sock;
    });

    // Runs once the request line and headers are in, before any byte of the body
    // is read: what cannot be served is refused here, and the body gets its budget.
    const std::size_t maxBody = static_cast<std::size_t>(settings.MaxBodyBytes);
    FServer.set_pre_routing_handler([maxBody](const httplib::Request& req, httplib::Response& res) {
        tCall = TCallInfo{};
        tCall.Start = std::chrono::steady_clock::now();
        tCall.Started = true;
        tCall.Module = Printable(req.path.size() > 1 ? req.path.substr(1) : req.path);
        tCall.Method = req.method == "POST" ? QStringLiteral("-") : Printable(req.method);
        return CheckRequestShape(req, res, maxBody);
    });
    FServer.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { HandleGet(req, res); });
    FServer.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { HandlePost(req, res, nullptr); });
    FServer.Post(".*", [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        HandlePost(req, res, &reader);
    });

    // Whatever the library refuses by itself (oversized or unreadable requests,
    // unknown verbs) still gets a JSON-RPC error body.
    FServer.set_error_handler([maxBody](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty())
            return;
        // The library refused the request: what follows it on the wire is unknown.
        TGuardedServer::CloseAfterResponse(res);
        if (TGuardedServer::TimedOut())
            res.status = 408;
        int code = RpcCode::InvalidRequest;
        QString message;
        switch (res.status) {
        case 413:
            message = QStringLiteral("Requisição excede o tamanho máximo permitido (%1 bytes).").arg(maxBody);
            break;
        case 404:
            code = RpcCode::MethodNotFound;
            message = QStringLiteral("Recurso não encontrado.");
            break;
        case 400:
            message = QStringLiteral("Requisição HTTP inválida.");
            break;
        case 408:
            message = QStringLiteral("Tempo esgotado aguardando a requisição completa.");
            break;
        default:
            code = RpcCode::ServerError;
            message = QStringLiteral("Requisição recusada pelo servidor (HTTP %1).").arg(res.status);
        }
        const QByteArray body = RpcErrorBody(code, message);
        res.set_content(body.constData(), static_cast<std::size_t>(body.size()), kJson);
    });
    FServer.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        SetJson(res, 500, RpcErrorBody(RpcCode::ServerError, QStringLiteral("Falha interna no servidor.")));
    });

    FServer.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) { FinishCall(res); });
}

int TAppServer::Bind()
{
    const std::string host = FSettings.Host.toStdString();
    const int port = FSettings.Port == 0 ? FServer.bind_to_any_port(host)
                                         : (FServer.bind_to_port(host, FSettings.Port) ? FSettings.Port : -1);
    if (port > 0 && FListenSocket >= 0)
        ::listen(FListenSocket, 4096);
    return port;
}

bool TAppServer::Run()
{
    return FServer.listen_after_bind();
}

void TAppServer::Stop()
{
    FServer.stop();
}

bool TAppServer::Authorized(const httplib::Request& req) const
{
    return FExpectedAuth.empty() || SameText(req.get_header_value("Authorization"), FExpectedAuth);
}

void TAppServer::HandleGet(const httplib::Request& req, httplib::Response& res)
{
    tCall.KnownMethod = QStringLiteral("GET");
    if (req.path == "/health") {
        tCall.KnownModule = QStringLiteral("health");
        SetJson(res, 200, QByteArrayLiteral("{\"status\":\"ok\"}"));
        return;
    }
    // A probe like /health: it tells nothing a token would protect.
    if (req.path == "/ready") {
        tCall.KnownModule = QStringLiteral("ready");
        const TReadiness& readiness = TReadiness::Instance();
        if (readiness.IsReady())
            SetJson(res, 200, QByteArrayLiteral("{\"status\":\"ready\"}"));
        else
            SetJson(res, 503,
                    QJsonDocument(QJsonObject{{QStringLiteral("status"), QStringLiteral("unavailable")},
                                              {QStringLiteral("reason"), readiness.Reason()}})
                        .toJson(QJsonDocument::Compact));
        return;
    }
    if (!Authorized(req)) {
        res.set_header("WWW-Authenticate", "Bearer");
        SetJson(res, 401, RpcErrorBody(RpcCode::Unauthorized,
                                       QStringLiteral("Acesso não autorizado: token de acesso ausente ou inválido.")));
        return;
    }
    if (req.path == "/metrics") {
        tCall.KnownModule = QStringLiteral("metrics");
        res.status = 200;
        res.set_content(TServerMetrics::Instance().Scrape(), "text/plain; version=0.0.4; charset=utf-8");
        return;
    }
    const QString name = QString::fromStdString(req.path.substr(1));
    const TRemoteModule* module = FRegistry.Find(name);
    if (!module) {
        SetJson(res, 404, RpcErrorBody(RpcCode::MethodNotFound,
                                       QStringLiteral("Servidor remoto não encontrado: %1").arg(name)));
        return;
    }
    tCall.KnownModule = module->GetName();
    const QJsonObject about{{QStringLiteral("name"), module->GetName()},
                            {QStringLiteral("methods"), QJsonArray::fromStringList(module->GetMethodNames())}};
    SetJson(res, 200, QJsonDocument(about).toJson(QJsonDocument::Compact));
}

void TAppServer::HandlePost(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader)
{
    // Authorisation and the module come first: a body nobody may send is never read.
    if (!Authorized(req)) {
        TGuardedServer::CloseAfterResponse(res);
        res.set_header("WWW-Authenticate", "Bearer");
        SetJson(res, 401, RpcErrorBody(RpcCode::Unauthorized,
                                       QStringLiteral("Acesso não autorizado: token de acesso ausente ou inválido.")));
        return;
    }
    const QString name = QString::fromStdString(req.path.substr(1));
    const TRemoteModule* module = FRegistry.Find(name);
    if (!module) {
        if (reader)
            TGuardedServer::CloseAfterResponse(res);
        SetJson(res, 404, RpcErrorBody(RpcCode::MethodNotFound,
                                       QStringLiteral("Servidor remoto não encontrado: %1").arg(name)));
        return;
    }
    tCall.KnownModule = module->GetName();
    std::string streamed;
    if (reader) {
        const std::size_t maxBody = static_cast<std::size_t>(FSettings.MaxBodyBytes);
        bool tooLarge = false;
        const bool complete = (*reader)([&](const char* data, std::size_t size) {
            if (streamed.size() + size > maxBody) {
                tooLarge = true;
                return false;
            }
            streamed.append(data, size);
            return true;
        });
        if (!complete) {
            TGuardedServer::CloseAfterResponse(res);
            const int status = tooLarge ? 413 : TGuardedServer::TimedOut() ? 408 : 400;
            const QString message =
                tooLarge ? QStringLiteral("Requisição excede o tamanho máximo permitido (%1 bytes).").arg(maxBody)
                : status == 408 ? QStringLiteral("Tempo esgotado aguardando a requisição completa.")
                                : QStringLiteral("Requisição HTTP inválida.");
            SetJson(res, status, RpcErrorBody(RpcCode::InvalidRequest, message));
            return;
        }
    }
    const std::string& body = reader ? streamed : req.body;
    const TRpcReply reply =
        DispatchRpc(*module, QByteArray::fromRawData(body.data(), static_cast<qsizetype>(body.size())));
    tCall.Method = reply.Method;
    tCall.KnownMethod = reply.Label;
    tCall.RpcFailed = reply.Failed;
    if (reply.Body.isEmpty()) {
        res.status = 204;
        return;
    }
    SetJson(res, 200, reply.Body);
}

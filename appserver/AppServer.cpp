#include "appserver/AppServer.h"
#include "appserver/CallContext.h"
#include "appserver/CallOutcome.h"
#include "appserver/JsonRpc.h"
#include "appserver/Readiness.h"
#include "appserver/ServerLog.h"
#include "appserver/ServerMetrics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <malloc.h>

#include <chrono>

namespace {

const char* const kJson = "application/json; charset=utf-8";
// Long polls of the feed: how often the feed's newest version is read while any
// wait, and the longest wait a client may ask (appserver/Limits.h).
constexpr int kFeedCheckMs = ServerLimits::kFeedCheckMs;
constexpr int kFeedMaxWaitMs = ServerLimits::kFeedMaxWaitMs;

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
// method, the call's outcome as an HTTP status, duration; never a body, never a header, since the token
// travels in one) and the call's metrics. Runs just before the answer goes out,
// so whoever has the answer finds its line in the log.
void FinishCall(const httplib::Response& res)
{
    const auto elapsed = tCall.Started ? std::chrono::steady_clock::now() - tCall.Start
                                       : std::chrono::steady_clock::duration::zero();
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    const int status = CallOutcome::LoggedStatus(res.status);
    TServerMetrics::Instance().CountCall(tCall.KnownModule, tCall.KnownMethod, Outcome(status, tCall.RpcFailed),
                                         std::chrono::duration<double>(elapsed).count());
    TServerLog::Call(tCall.Started ? tCall.Module : QStringLiteral("-"), tCall.Started ? tCall.Method : QStringLiteral("-"),
                     status, ms, res.status);
    tCall = TCallInfo{};
}

// The same for what the listener answers before any route runs (refusals,
// time-outs): no module or method is known.
void FinishRefusal(const QString& module, int status, long long ms)
{
    TServerMetrics::Instance().CountCall(QStringLiteral("-"), QStringLiteral("-"), Outcome(status, false),
                                         static_cast<double>(ms) / 1000.0);
    TServerLog::Call(module, QStringLiteral("-"), status, ms);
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
    // A body on a GET is never read: it cannot stay on the connection.
    if (req.method != "POST" && (chunked || length > 0))
        TGuardedServer::CloseAfterResponse(res);
    return httplib::Server::HandlerResponse::Unhandled;
}

// The local copy a caller holds, from its request's headers; a version that is
// not a plain number asks for nothing.
TCallContext CallContextOf(const httplib::Request& req)
{
    TCallContext context;
    const std::string db = req.get_header_value("X-Qvr-Cache-Db");
    const std::string version = req.get_header_value("X-Qvr-Cache-Version");
    if (db.empty() || db.size() > 64 || version.empty() || version.size() > 18 ||
        version.find_first_not_of("0123456789") != std::string::npos)
        return context;
    context.CacheDb = QString::fromLatin1(db.data(), static_cast<qsizetype>(db.size()));
    context.CacheVersion = std::stoll(version);
    return context;
}

} // namespace

TAppServer::TAppServer(const TServerSettings& settings, const TModuleRegistry& registry)
    : FSettings(settings), FRegistry(registry), FBudget(static_cast<std::size_t>(settings.MemoryBudgetBytes))
{
    if (!settings.Token.isEmpty())
        FExpectedAuth = "Bearer " + settings.Token.toStdString();
    if (!settings.ClientToken.isEmpty())
        FClientAuth = "Bearer " + settings.ClientToken.toStdString();
    FLimits.MaxBatchCalls = settings.MaxBatchCalls;
    FLimits.MaxAnswerBytes = static_cast<qsizetype>(settings.MaxAnswerBytes);

    // Many workers would each get a malloc arena of their own, and every arena
    // keeps what it once held: a burst of large requests then stays in the
    // resident size for good. A few shared arenas keep memory near what is in use.
    mallopt(M_ARENA_MAX, 8);

    // What the answers say about keeping the connection (the listener keeps it).
    FServer.set_keep_alive_timeout(settings.KeepAliveSec);
    FServer.set_keep_alive_max_count(100000);
    FServer.set_payload_max_length(static_cast<std::size_t>(settings.MaxBodyBytes));

    // Runs once the request line and headers are in, before any byte of the body
    // is read: what cannot be served is refused here.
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

    TListenerConfig listener;
    listener.Head.MaxBodyBytes = static_cast<std::size_t>(settings.MaxBodyBytes);
    listener.HeadTimeoutMs = settings.HeadTimeoutSec * 1000;
    listener.RequestTimeoutMs = settings.ReadTimeoutSec * 1000;
    listener.KeepAliveMs = settings.KeepAliveSec * 1000;
    listener.WriteTimeoutMs = settings.WriteTimeoutSec * 1000;
    listener.MaxConnections = settings.MaxConnections;
    listener.MaxConnectionsPerClient = settings.MaxConnectionsPerClient;
    listener.Workers = settings.Threads;
    listener.Budget = &FBudget;
    FListener = std::make_unique<TEventListener>(
        listener,
        [this](const TListenerRequest& rq) {
            TGuardedServer::TServed served = FServer.Serve(rq.Bytes, rq.BodyHeld ? &rq.Body : nullptr, rq.PeerIp,
                                                           rq.PeerPort, rq.LocalIp, rq.LocalPort);
            // A call to a module may have committed to the feed: the waiting long
            // polls learn it now rather than at the next check.
            const bool feedMayMove = rq.Head.Method == "POST" && rq.Head.Path() != "/Cache";
            return TListenerAnswer{std::move(served.Bytes), served.Close, feedMayMove, served.Start};
        },
        [this](const THttpHead& head) { return EarlyCheck(head); },
        [](const std::string& path, int status, long long ms) {
            FinishRefusal(path.empty() ? QStringLiteral("-") : Printable(path.size() > 1 ? path.substr(1) : path),
                          status, ms);
        });
}

int TAppServer::Bind()
{
    return FListener->Bind(FSettings.Host.toStdString(), FSettings.Port);
}

bool TAppServer::Run()
{
    return FListener->Run();
}

void TAppServer::FollowFeed(std::function<long long()> read)
{
    FListener->FollowFeed(std::move(read), kFeedCheckMs, kFeedMaxWaitMs);
}

void TAppServer::Stop()
{
    FListener->Stop();
}

bool TAppServer::Authorized(const httplib::Request& req, TAccess access) const
{
    if (FExpectedAuth.empty())
        return true;
    // Both comparisons run, so timing does not tell which token was near.
    const std::string given = req.get_header_value("Authorization");
    const bool admin = SameText(given, FExpectedAuth);
    const bool desk = !FClientAuth.empty() && SameText(given, FClientAuth);
    return admin || (access == TAccess::Desk && desk);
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
    const bool metrics = req.path == "/metrics";
    if (!Authorized(req, metrics ? TAccess::Admin : TAccess::Desk)) {
        res.set_header("WWW-Authenticate", "Bearer");
        SetJson(res, 401, RpcErrorBody(RpcCode::Unauthorized,
                                       metrics ? QStringLiteral("Acesso não autorizado: /metrics exige o token do "
                                                                "servidor (Token), não o das estações.")
                                               : QStringLiteral("Acesso não autorizado: token de acesso ausente ou "
                                                                "inválido.")));
        return;
    }
    if (metrics) {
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

bool TAppServer::RefuseBeforeBody(const httplib::Request& req, httplib::Response& res, bool bodyFollows) const
{
    if (!Authorized(req, TAccess::Desk)) {
        TGuardedServer::CloseAfterResponse(res);
        res.set_header("WWW-Authenticate", "Bearer");
        SetJson(res, 401, RpcErrorBody(RpcCode::Unauthorized,
                                       QStringLiteral("Acesso não autorizado: token de acesso ausente ou inválido.")));
        return true;
    }
    const QString name = QString::fromStdString(req.path.substr(1));
    if (!FRegistry.Find(name)) {
        if (bodyFollows)
            TGuardedServer::CloseAfterResponse(res);
        SetJson(res, 404, RpcErrorBody(RpcCode::MethodNotFound,
                                       QStringLiteral("Servidor remoto não encontrado: %1").arg(name)));
        return true;
    }
    return false;
}

std::optional<TListenerAnswer> TAppServer::EarlyCheck(const THttpHead& head) const
{
    httplib::Request req;
    req.method = head.Method;
    req.path = httplib::detail::decode_url(head.Path(), false);
    for (const auto& [name, value] : head.Headers)
        req.headers.emplace(name, value);
    httplib::Response res;
    bool refused = CheckRequestShape(req, res, static_cast<std::size_t>(FSettings.MaxBodyBytes)) ==
                   httplib::Server::HandlerResponse::Handled;
    if (!refused && req.method == "POST")
        refused = RefuseBeforeBody(req, res, true);
    if (!refused)
        return std::nullopt;
    FinishRefusal(Printable(req.path.size() > 1 ? req.path.substr(1) : req.path), res.status, 0);
    std::string extra;
    for (const auto& [name, value] : res.headers)
        if (name != "Content-Type" && name != "Connection" && name != "Content-Length")
            extra += name + ": " + value + "\r\n";
    return TListenerAnswer{TEventListener::AnswerText(res.status, extra, res.body, true), true};
}

void TAppServer::HandlePost(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader)
{
    // Authorisation and the module come first: a body nobody may send is never read.
    if (RefuseBeforeBody(req, res, reader != nullptr))
        return;
    const TRemoteModule* module = FRegistry.Find(QString::fromStdString(req.path.substr(1)));
    tCall.KnownModule = module->GetName();
    // The listener holds a body that came with its length whole: it is read there,
    // not copied off the stream again.
    const std::string_view* held = TGuardedServer::HeldBody();
    std::string streamed;
    if (reader && !held) {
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
            const int status = tooLarge ? 413 : 400;
            const QString message =
                tooLarge ? QStringLiteral("Requisição excede o tamanho máximo permitido (%1 bytes).").arg(maxBody)
                         : QStringLiteral("Requisição HTTP inválida.");
            SetJson(res, status, RpcErrorBody(RpcCode::InvalidRequest, message));
            return;
        }
    }
    const std::string_view body = held ? *held : reader ? std::string_view(streamed) : std::string_view(req.body);
    const TCallContext::TScope context(CallContextOf(req));
    TRpcReply reply =
        DispatchRpc(*module, QByteArray::fromRawData(body.data(), static_cast<qsizetype>(body.size())), FLimits);
    tCall.Method = reply.Method;
    tCall.KnownMethod = reply.Label;
    tCall.RpcFailed = reply.Failed;
    if (reply.Body.Empty()) {
        res.status = 204;
        return;
    }
    res.status = 200;
    TGuardedServer::SetBody(res, std::move(reply.Body), kJson);
}

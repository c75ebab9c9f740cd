#include "appserver/routes/Routes.h"
#include "appserver/ops/Readiness.h"
#include "appserver/ops/ServerMetrics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

bool IsGet(const THttpHead& head)
{
    return head.Method == "GET" || head.Method == "HEAD";
}

// The server name a module route names: its path without the slash.
QString ModuleName(const THttpHead& head)
{
    return QString::fromStdString(head.Path.substr(1));
}

// A name from the request as an answer may echo it: a few dozen characters.
QString EchoName(const QString& name)
{
    return name.size() > 40 ? name.left(40) + QStringLiteral("…") : name;
}

// The local copy a caller holds, from its request's headers; a version that is
// not a plain number asks for nothing.
void ReadCacheHeaders(const THttpHead& head, TCallContext& call)
{
    const std::string_view db = head.Value("X-Qvr-Cache-Db");
    const std::string_view version = head.Value("X-Qvr-Cache-Version");
    if (db.empty() || db.size() > 64 || version.empty() || version.size() > 18 ||
        version.find_first_not_of("0123456789") != std::string_view::npos)
        return;
    call.CacheDb = QString::fromLatin1(db.data(), static_cast<qsizetype>(db.size()));
    call.CacheVersion = std::stoll(std::string(version));
}

// The sign-in calls: open to every caller, session or none.
constexpr std::string_view kAuthPath = "/Auth";

constexpr std::string_view kBearer = "Bearer ";

} // namespace

TRoutes::TRoutes(const TServerSettings& settings, const TModuleRegistry& registry, TCallerGate* gate)
    : FRegistry(registry), FTokens(settings.Token.toStdString(), settings.ClientToken.toStdString()), FGate(gate),
      FTrustedProxies(settings.TrustedProxies)
{
    FLimits.MaxBatchCalls = settings.MaxBatchCalls;
    FLimits.MaxAnswerBytes = static_cast<qsizetype>(settings.MaxAnswerBytes);
}

std::optional<TRefusal> TRoutes::Admit(TRequestScope& request) const
{
    const THttpHead& head = request.Head;
    const bool post = head.Method == "POST";
    request.Call.Module = TCallRecord::Printable(
        head.Path.size() > 1 ? std::string_view(head.Path).substr(1) : head.Path, 80);
    if (!post)
        request.Call.Method = TCallRecord::Printable(head.Method, 80);

    // Its form. Compressed bodies are refused (a few kilobytes could inflate to
    // gigabytes), so are bodies of unknown length; the head parser has refused
    // ambiguous framing and lengths above the limit.
    if (!post && !IsGet(head))
        return TRefusal{TRefusalKind::MethodNotAllowed, {}};
    const std::string_view encoding = head.Value("Content-Encoding");
    if (!encoding.empty() && encoding != "identity")
        return TRefusal{TRefusalKind::Compressed, {}};
    if (head.Value("Content-Type").starts_with("multipart/"))
        return TRefusal{TRefusalKind::NotJson, {}};
    if (post && !head.HasLength && !head.Chunked)
        return TRefusal{TRefusalKind::LengthRequired, {}};
    // A body on a GET is never read: it cannot stay on the connection.
    if (!post && (head.Chunked || head.Length > 0))
        request.Close = true;

    // Who asks, and for what: the probes need no token. This is the one check of
    // who calls: the listener goes by its word (Authorised) for the connection's
    // pool, before any body is read, any 100 Continue sent or any poll parked.
    const std::string_view authorization = head.Value("Authorization");
    if (!post && (head.Path == "/health" || head.Path == "/ready")) {
        request.Authorised = FTokens.Required() && !authorization.empty() &&
                             FTokens.Allows(authorization, TBearerTokens::TAccess::Desk);
        request.Probe = true;
        return std::nullopt;
    }
    const bool metrics = !post && head.Path == "/metrics";
    const bool signIn = head.Path == kAuthPath;
    const bool sessions = !metrics && FGate && FGate->RequiredCached();
    if (sessions) {
        // A session is looked up once the call is served; here only whether one is
        // named, and whether this server knows it live already: only then, or with
        // the server's token, is the connection the desks' (signing in is not).
        if (!signIn && !authorization.starts_with(kBearer))
            return TRefusal{TRefusalKind::Unauthenticated, {}};
        request.Authorised = FTokens.IsServerToken(authorization) ||
                             (authorization.starts_with(kBearer) &&
                              FGate->IsLive(authorization.substr(kBearer.size())));
    } else if (signIn) {
        request.Authorised = FTokens.Allows(authorization, TBearerTokens::TAccess::Desk);
    } else {
        if (!FTokens.Allows(authorization, metrics ? TBearerTokens::TAccess::Admin : TBearerTokens::TAccess::Desk))
            return TRefusal{metrics ? TRefusalKind::AdminOnly : TRefusalKind::Unauthorized, {}};
        // Without a token the metrics are for this machine alone.
        if (metrics && !FTokens.Required() && !request.FromLoopback)
            return TRefusal{TRefusalKind::MetricsLocalOnly, {}};
        request.Authorised = true;
    }
    if (metrics)
        return std::nullopt;
    const QString name = ModuleName(head);
    if (!FRegistry.Find(name))
        return TRefusal{TRefusalKind::UnknownModule, EchoName(name)};
    return std::nullopt;
}

THttpAnswer TRoutes::Serve(TRequestScope& request) const
{
    const std::string& path = request.Head.Path;
    if (request.Head.Method != "POST" && (path == "/health" || path == "/ready" || path == "/metrics"))
        return ServeGet(request);
    TCaller caller;
    if (const std::optional<TRefusal> refusal = Identify(request, caller))
        return THttpAnswer::Refused(*refusal);
    return request.Head.Method == "POST" ? ServeCall(request, caller) : ServeGet(request);
}

QString TRoutes::ClientAddress(const TRequestScope& request) const
{
    QString peer = QString::fromStdString(request.PeerIp);
    if (!FTrustedProxies.contains(peer))
        return peer;
    std::string_view forwarded = request.Head.Value("X-Forwarded-For");
    const std::size_t comma = forwarded.rfind(',');
    if (comma != std::string_view::npos)
        forwarded.remove_prefix(comma + 1);
    while (!forwarded.empty() && forwarded.front() == ' ')
        forwarded.remove_prefix(1);
    while (!forwarded.empty() && forwarded.back() == ' ')
        forwarded.remove_suffix(1);
    // An address, nothing else: a header the balancer passed on is not trusted further.
    if (forwarded.empty() || forwarded.size() > 45 ||
        forwarded.find_first_not_of("0123456789abcdefABCDEF.:") != std::string_view::npos)
        return peer;
    return QString::fromLatin1(forwarded.data(), static_cast<qsizetype>(forwarded.size()));
}

std::optional<TRefusal> TRoutes::Identify(const TRequestScope& request, TCaller& caller) const
{
    const QString address = ClientAddress(request);
    caller = TCaller::Open(address);
    if (!FGate || !FGate->Required() || request.Head.Path == kAuthPath)
        return std::nullopt;
    const std::string_view authorization = request.Head.Value("Authorization");
    if (FTokens.IsServerToken(authorization)) {
        caller = TCaller::Machine(address);
        return std::nullopt;
    }
    std::optional<TCaller> user;
    if (authorization.starts_with(kBearer))
        user = FGate->Identify(authorization.substr(kBearer.size()), address,
                               request.Head.Value("X-Qvr-Feed-Since").empty());
    if (!user)
        return TRefusal{TRefusalKind::Unauthenticated, {}};
    caller = *user;
    return std::nullopt;
}

THttpAnswer TRoutes::ServeGet(TRequestScope& request) const
{
    const std::string& path = request.Head.Path;
    TCallRecord& record = request.Call;
    record.KnownMethod = QStringLiteral("GET");
    if (path == "/health") {
        record.KnownModule = QStringLiteral("health");
        return THttpAnswer::Json(200, QByteArrayLiteral("{\"status\":\"ok\"}"));
    }
    // A probe like /health: it tells nothing a token would protect.
    if (path == "/ready") {
        record.KnownModule = QStringLiteral("ready");
        const TReadiness& readiness = TReadiness::Instance();
        if (readiness.IsReady())
            return THttpAnswer::Json(200, QByteArrayLiteral("{\"status\":\"ready\"}"));
        return THttpAnswer::Json(503,
                                 QJsonDocument(QJsonObject{{QStringLiteral("status"), QStringLiteral("unavailable")},
                                                           {QStringLiteral("reason"), readiness.Reason()}})
                                     .toJson(QJsonDocument::Compact));
    }
    if (path == "/metrics") {
        record.KnownModule = QStringLiteral("metrics");
        THttpAnswer answer;
        answer.ContentType = "text/plain; version=0.0.4; charset=utf-8";
        answer.Body = TAnswerText::Copy(TServerMetrics::Instance().Scrape());
        return answer;
    }
    const TRemoteModule* module = FRegistry.Find(ModuleName(request.Head));
    if (!module)
        return THttpAnswer::Refused(TRefusal{TRefusalKind::UnknownModule, EchoName(ModuleName(request.Head))});
    record.KnownModule = module->GetName();
    const QJsonObject about{{QStringLiteral("name"), module->GetName()},
                            {QStringLiteral("methods"), QJsonArray::fromStringList(module->GetMethodNames())}};
    return THttpAnswer::Json(200, QJsonDocument(about).toJson(QJsonDocument::Compact));
}

THttpAnswer TRoutes::ServeCall(TRequestScope& request, const TCaller& caller) const
{
    const TRemoteModule* module = FRegistry.Find(ModuleName(request.Head));
    if (!module)
        return THttpAnswer::Refused(TRefusal{TRefusalKind::UnknownModule, EchoName(ModuleName(request.Head))});
    TCallRecord& record = request.Call;
    record.KnownModule = module->GetName();
    TCallContext call;
    call.RequestId = request.Id;
    call.WokenPoll = request.Woken;
    call.Caller = caller;
    const std::string_view authorization = request.Head.Value("Authorization");
    if (authorization.starts_with(kBearer))
        call.SessionToken = QString::fromLatin1(authorization.substr(kBearer.size()));
    ReadCacheHeaders(request.Head, call);
    const std::string_view body = request.Body;
    TRpcReply reply = DispatchRpc(*module, QByteArray::fromRawData(body.data(), static_cast<qsizetype>(body.size())),
                                  call, FLimits, &request.Work);
    record.Method = reply.Method;
    record.KnownMethod = reply.Label;
    record.RpcFailed = reply.Failed;
    record.FaultStatus = call.FaultStatus();
    THttpAnswer answer;
    // A call to a module may have committed to the feed: the waiting long polls
    // learn it once the answer is out rather than at their next check.
    answer.FeedMayMove = request.Head.Path != "/Cache";
    if (reply.Body.Empty()) {
        answer.Status = 204;
        return answer;
    }
    answer.Body = std::move(reply.Body);
    return answer;
}

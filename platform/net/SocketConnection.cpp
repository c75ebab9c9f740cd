/*
 * Carries named calls to the application server as JSON-RPC over HTTP, and turns each way they can
 * fail into an exception. TAppServerProxy::Call() goes to Invoke(), which runs Connect() first
 * when there is no connection, builds the request, sends it through TTransport and checks the
 * answer before handing on its result. Settings are only stored by their setters; Connect() passes
 * those of the transport on through Configure(). An "unauthenticated" error is special:
 * SignedInAgain() drops the connection and, if the user signs in, the loops in Call() and
 * SetConnected() try again.
 */
#include "platform/net/SocketConnection.h"
#include "platform/app/Application.h"
#include "platform/codec/JsonDocument.h"
#include "platform/codec/Packet.h"
#include "platform/codec/Utf8Text.h"

#include "platform/net/HttpChannel.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>

namespace {

// Percent-encoding covers '/' too, so the name stays a single path segment: "Dados/1" becomes
// "/Dados%2F1".
std::string PathFor(const String& serverName)
{
    const QByteArray path = '/' + QUrl::toPercentEncoding(serverName);
    return path.toStdString();
}

// The "error" member of a JSON-RPC answer, when the body is one: its message and
// the code its "data" carries (None when it carries none).
bool RpcErrorMessage(const QJsonObject& body, String& message, TWireCode& code)
{
    // When this returns false, message and code keep what the caller put in them. An answer
    // without a text message does not count as an error report.
    const QJsonValue err = body.value(QStringLiteral("error"));
    if (!err.isObject())
        return false;
    const QJsonValue m = err.toObject().value(QStringLiteral("message"));
    if (!m.isString())
        return false;
    message = m.toString();
    const QJsonValue data = err.toObject().value(QLatin1String(WireCodes::kErrorData.data()));
    code = WireCodes::FromText(data.toObject().value(QLatin1String(WireCodes::kCode.data())).toString().toStdString());
    return true;
}

// The same, read from a parsed answer.
bool RpcErrorMessage(const rapidjson::Value& body, String& message, TWireCode& code)
{
    // FindMember needs an object, so the caller must have checked that body is one.
    const auto err = body.FindMember("error");
    if (err == body.MemberEnd() || !err->value.IsObject())
        return false;
    const auto m = err->value.FindMember("message");
    if (m == err->value.MemberEnd() || !m->value.IsString())
        return false;
    // The length is passed along because a JSON string may contain a null character, at which a
    // plain C string would end.
    message = QString::fromUtf8(m->value.GetString(), static_cast<qsizetype>(m->value.GetStringLength()));
    code = TWireCode::None;
    const auto data = err->value.FindMember(WireCodes::kErrorData.data());
    if (data != err->value.MemberEnd() && data->value.IsObject()) {
        const auto c = data->value.FindMember(WireCodes::kCode.data());
        if (c != data->value.MemberEnd() && c->value.IsString())
            code = WireCodes::FromText(std::string_view(c->value.GetString(), c->value.GetStringLength()));
    }
    return true;
}

// Gives an empty object when the text is not valid JSON or its top level is something else, so a
// lookup in the result simply finds nothing.
QJsonObject ParseObject(const std::string& body, bool& ok)
{
    QJsonParseError pe{};
    const QJsonDocument doc = JsonFromUtf8(QByteArray::fromStdString(body), &pe);
    ok = pe.error == QJsonParseError::NoError && doc.isObject();
    return ok ? doc.object() : QJsonObject();
}

// A 401: a server that wants a sign-in (again) says so in its body; any other is a
// token it does not take.
[[noreturn]] void RaiseUnauthorized(const std::string& body, const String& advisedDenial)
{
    bool ok = false;
    String message;
    TWireCode code = TWireCode::None;
    if (RpcErrorMessage(ParseObject(body, ok), message, code) && code == TWireCode::Unauthenticated)
        throw ESocketConnectionError(message, code);
    // Forbidden, unlike Unauthenticated, is not taken up by SignedInAgain(), so a refused token
    // ends the attempt instead of asking for a sign-in.
    throw ESocketConnectionError(advisedDenial, TWireCode::Forbidden);
}

} // namespace

// Wraps the HTTP channel with the limits of the current settings, and translates its failure kinds
// into exceptions with a message for the user. Configure() must run before Send(), which Connect()
// sees to.
class TSocketConnection::TTransport {
public:
    struct TAnswer {
        int Status = 0;
        std::string Body;
    };

    void Configure(const String& host, int port, bool tls, const String& caFile, int connectMs, int readMs,
                   const String& token, qint64 maxAnswerBytes)
    {
        FChannel.SetEndpoint({host.toStdString(), port, tls, caFile.toStdString()});
        FChannel.SetToken(token.toStdString());
        // Limits of zero or less are raised to 1, which also keeps a negative answer cap from
        // turning into a huge unsigned one.
        FLimits.ConnectMs = std::max(1, connectMs);
        FLimits.ExchangeMs = std::max(1, readMs);
        FLimits.MaxAnswerBytes = static_cast<std::size_t>(std::max<qint64>(1, maxAnswerBytes));
        FMaxAnswerBytes = maxAnswerBytes;
    }

    // One request (THttpChannel resends it once when a kept-alive socket turned out
    // closed). A failure raises with its message; a POST whose request went out
    // whole raises EOutcomeUnknown: the server may have acted on it.
    TAnswer Send(const std::string& method, const std::string& path, const std::string& body, const String& address,
                 const THeaders& extra = {})
    {
        THttpRequest request{method, path, method == "GET" ? std::string() : body, extra};
        THttpResult r = FChannel.Exchange(request, FLimits);
        // Recorded before anything is thrown, because the callers' catch blocks read it to tell an
        // unreachable server from an exchange that broke later.
        FLastWasConnectFailure = r.Failure == THttpFailure::Connect;
        switch (r.Failure) {
        case THttpFailure::None: return TAnswer{r.Status, std::move(r.Body)};
        case THttpFailure::Connect: throw ESocketConnectionError(ConnectFailed(address));
        case THttpFailure::Tls:
            throw ESocketConnectionError(
                QStringLiteral("A conexão segura com o servidor de aplicação em %1 foi recusada: %2.")
                    .arg(address, QString::fromStdString(r.TlsReason)));
        default: break;
        }
        String message = Broken(address);
        if (r.Failure == THttpFailure::TooLarge)
            message = QStringLiteral("A resposta do servidor de aplicação em %1 excede o tamanho máximo (%2 MiB).")
                          .arg(address)
                          .arg(FMaxAnswerBytes / (1024 * 1024));
        else if (r.Failure == THttpFailure::TimedOut)
            message = QStringLiteral("O servidor de aplicação em %1 não respondeu no tempo limite.").arg(address);
        // Only a POST can leave the outcome open here; the GET used by the connection check just
        // asks, so its failure is an ordinary one.
        if (r.RequestSent && method == "POST")
            throw EOutcomeUnknown(message);
        throw ESocketConnectionError(message);
    }

    void Close() { FChannel.Close(); }

    int OpenCount() const { return FChannel.OpenCount(); }
    bool LastWasConnectFailure() const { return FLastWasConnectFailure; }

    static String ConnectFailed(const String& address)
    {
        return QStringLiteral("Não foi possível conectar ao servidor de aplicação em %1.").arg(address);
    }
    static String Broken(const String& address)
    {
        return QStringLiteral("A conexão com o servidor de aplicação em %1 foi interrompida.").arg(address);
    }

private:
    THttpChannel FChannel;
    THttpLimits FLimits;
    qint64 FMaxAnswerBytes = 0;
    bool FLastWasConnectFailure = false;
};

// ---------------------------------------------------------------------------

Variant TAppServerProxy::Call(const String& name, const QVariantList& args)
{
    // A call refused for want of a session was refused before anything was done:
    // once the user signed in again it goes out again, as it was.
    for (;;) {
        try {
            // Each retry goes through Invoke() from the start, so it reconnects and takes a new
            // request id while name and args stay the same.
            return FConnection.Invoke(name, args);
        } catch (const ESocketConnectionError& E) {
            if (!FConnection.SignedInAgain(E))
                throw;
        }
    }
}

TSocketConnection::TSocketConnection(TComponent* AOwner)
    : TComponent(AOwner), FTransport(std::make_unique<TTransport>()), FAppServer(*this)
{
}

// Defined here because the unique_ptr needs the complete TTransport to delete it, and the header
// only declares that class.
TSocketConnection::~TSocketConnection() = default;

void TSocketConnection::SetHost(const String& host)
{
    FHost = host;
}
void TSocketConnection::SetPort(int port)
{
    FPort = port;
}
// Unlike the host and port, which wait for the next Connect(), the name is read at each call to
// form the path.
void TSocketConnection::SetServerName(const String& name)
{
    FServerName = name;
}
void TSocketConnection::SetConnectTimeoutMs(int ms)
{
    FConnectTimeoutMs = ms;
}
void TSocketConnection::SetReadTimeoutMs(int ms)
{
    FReadTimeoutMs = ms;
}
// The token reaches the channel through Configure(), so a change takes effect at the next
// Connect().
void TSocketConnection::SetToken(const String& token)
{
    FToken = token;
}
void TSocketConnection::SetMaxAnswerBytes(qint64 bytes)
{
    FMaxAnswerBytes = bytes;
}
void TSocketConnection::SetTls(bool tls, const String& caFile)
{
    FTls = tls;
    FCaFile = caFile;
}

int TSocketConnection::GetSocketOpenCount() const
{
    return FTransport->OpenCount();
}

String TSocketConnection::Address() const
{
    return QStringLiteral("%1:%2").arg(FHost).arg(FPort);
}

void TSocketConnection::DoBeforeConnect()
{
    if (BeforeConnect)
        BeforeConnect(this);
}

String TSocketConnection::Advised(const String& message, bool accessDenied) const
{
    const String advice = FailureAdvice(accessDenied);
    return advice.isEmpty() ? message : message + QLatin1Char(' ') + advice;
}

// An override may return instead of raising; SetConnected(true) then returns normally, and
// GetConnected() tells whether there is a connection.
void TSocketConnection::DoConnectFailed(const Exception& E)
{
    throw ESocketConnectionError(E.Message());
}

TSocketConnection::THeaders TSocketConnection::CallHeaders(const String&)
{
    return {};
}

void TSocketConnection::DoAfterCall(const String&, const Variant&) {}

// Returns false at once for other errors and leaves the connection alone. For an unauthenticated
// one the socket is closed even if the user then declines to sign in.
bool TSocketConnection::SignedInAgain(const ESocketConnectionError& E)
{
    if (E.Code() != TWireCode::Unauthenticated)
        return false;
    // The next attempt connects afresh, with the credentials of the new session.
    FConnected = false;
    FTransport->Close();
    return DoSignInAgain(E);
}

void TSocketConnection::SetConnected(bool connected)
{
    if (connected) {
        if (FConnected)
            return;
        // The inner try repeats the attempt after a new sign-in. What it rethrows lands in the
        // outer catch, so DoConnectFailed() runs once, for the final failure only.
        try {
            for (;;) {
                try {
                    Connect();
                    break;
                } catch (const ESocketConnectionError& E) {
                    if (!SignedInAgain(E))
                        throw;
                }
            }
        } catch (const ESocketConnectionError& E) {
            DoConnectFailed(E);
        }
        return;
    }
    if (!FConnected)
        return;
    // Cleared before AfterDisconnect runs, so the handler already sees the connection as closed.
    FConnected = false;
    FTransport->Close();
    if (AfterDisconnect)
        AfterDisconnect(this);
}

void TSocketConnection::Connect()
{
    // Must come first: BeforeConnect handlers and overrides may change the settings that
    // Configure() and Address() read next.
    DoBeforeConnect();
    FTransport->Configure(FHost, FPort, FTls, FCaFile, FConnectTimeoutMs, FReadTimeoutMs, FToken, FMaxAnswerBytes);
    const String address = Address();
    if (!FChecksServer) {
        // Set before AfterConnect, here and at the end of the method: a handler that makes a call
        // would otherwise find no connection and enter Connect() again.
        FConnected = true;
        if (AfterConnect)
            AfterConnect(this);
        return;
    }
    // The server answers for the names it serves; anything else is not our server.
    DoBeforeExchange();
    TTransport::TAnswer a;
    try {
        a = FTransport->Send("GET", PathFor(FServerName), std::string(), address);
    } catch (const ESocketConnectionError& E) {
        if (!FTransport->LastWasConnectFailure()) {
            DoAfterExchange(&E);
            throw;
        }
        // Advice on the settings is added only when no connection could be made. The hook receives
        // the same advised error that the caller will get.
        const ESocketConnectionError advised(Advised(E.Message(), false));
        DoAfterExchange(&advised);
        throw advised;
    }
    DoAfterExchange(nullptr);
    if (a.Status != 200)
        FTransport->Close(); // not our server (or not for us): keep no socket to it
    if (a.Status == 401)
        RaiseUnauthorized(
            a.Body, Advised(QStringLiteral("Acesso negado pelo servidor de aplicação em %1.").arg(address), true));
    // A JSON-RPC error in the body is the server's own explanation and is preferred; without one
    // the message says that the name is not served.
    if (a.Status != 200) {
        bool ok = false;
        String message;
        TWireCode code = TWireCode::None;
        if (RpcErrorMessage(ParseObject(a.Body, ok), message, code))
            throw ESocketConnectionError(message, code);
        throw ESocketConnectionError(
            QStringLiteral("O servidor de aplicação em %1 não atende \"%2\".").arg(address, FServerName));
    }
    FConnected = true;
    if (AfterConnect)
        AfterConnect(this);
}

Variant TSocketConnection::Invoke(const String& method, const QVariantList& args)
{
    // Calls Connect() directly rather than SetConnected(true), so a failure reaches the caller
    // without passing through DoConnectFailed().
    if (!FConnected)
        Connect();
    const String address = Address();

    const qint64 id = FNextId++;
    // The text is put together by hand. For id 7, method Ping and no arguments it reads
    // {"id":7,"jsonrpc":"2.0","method":"Ping","params":[]}.
    std::string body = "{\"id\":" + std::to_string(id) + ",\"jsonrpc\":\"2.0\",\"method\":";
    JsonDocument::AppendText(QJsonValue(method), body);
    body += ",\"params\":[";
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (i > 0)
            body += ',';
        JsonDocument::AppendText(args[i], body);
    }
    body += "]}";

    // Kept outside the try: if this hook raises, nothing is sent and DoAfterExchange() does not
    // run.
    DoBeforeExchange();
    TTransport::TAnswer a;
    try {
        a = FTransport->Send("POST", PathFor(FServerName), body, address, CallHeaders(method));
    } catch (const ESocketConnectionError& E) {
        // No server at all: the next call goes through the whole connect again,
        // so the host and port are read afresh.
        if (!FTransport->LastWasConnectFailure()) {
            DoAfterExchange(&E);
            throw; // as it is: an unknown outcome stays one
        }
        // Other failures leave FConnected set, so the call after them skips Connect() and its
        // check of the server.
        FConnected = false;
        const ESocketConnectionError advised(Advised(E.Message(), false));
        DoAfterExchange(&advised);
        throw advised;
    }
    DoAfterExchange(nullptr);

    if (a.Status == 401)
        RaiseUnauthorized(
            a.Body, Advised(QStringLiteral("Acesso negado pelo servidor de aplicação em %1.").arg(address), true));
    // The answer is parsed once; objects in its result (envelopes, packets) are
    // handed on as handles into the parsed document, not copied.
    const auto answer = JsonDocument::Parse(std::move(a.Body));
    const bool parsed = answer && answer->Doc.IsObject();
    String message;
    TWireCode code = TWireCode::None;
    // Looked at before the status, so an error reported with, say, status 500 still reaches the
    // caller with its own message and code.
    if (parsed && RpcErrorMessage(answer->Doc, message, code))
        throw ESocketConnectionError(message, code);
    const String invalid = QStringLiteral("Resposta inválida do servidor de aplicação em %1.").arg(address);
    if (a.Status != 200 || !parsed)
        throw ESocketConnectionError(invalid);
    const auto result = answer->Doc.FindMember("result");
    if (result == answer->Doc.MemberEnd())
        throw ESocketConnectionError(invalid);
    const auto answerId = answer->Doc.FindMember("id");
    // The id ties the answer to this request; a missing, textual or different one is refused.
    // Going through double is exact for ids up to 2^53.
    if (answerId == answer->Doc.MemberEnd() || !answerId->value.IsNumber() ||
        static_cast<qint64>(answerId->value.GetDouble()) != id)
        throw ESocketConnectionError(invalid);
    Variant value = JsonDocument::ToVariant(answer, result->value);
    // Runs before the caller sees the value; raising here fails a call that the server has already
    // carried out.
    DoAfterCall(method, value);
    return value;
}

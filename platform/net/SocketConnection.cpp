#include "platform/net/SocketConnection.h"
#include "platform/app/Application.h"
#include "platform/codec/JsonDocument.h"
#include "platform/codec/Packet.h"
#include "platform/codec/Utf8Text.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <httplib.h>
#include <optional>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// One exchange on the socket under one deadline for the whole of it and a cap on
// the bytes the answer may take. The library's own read time-out bounds each wait
// for a byte, so a server trickling its answer kept a call going far past it, and
// an answer of any size was taken into memory.
class TCallStream final : public httplib::Stream {
public:
    TCallStream(int sock, Clock::time_point deadline, std::size_t maxBytes)
        : FSock(sock), FDeadline(deadline), FMaxBytes(maxBytes)
    {
    }

    bool is_readable() const override { return FStart < FEnd || Wait(POLLIN); }
    bool is_writable() const override { return Wait(POLLOUT); }

    ssize_t read(char* ptr, size_t size) override
    {
        if (FStart == FEnd) {
            if (FTaken >= FMaxBytes) {
                FTooLarge = true;
                return -1;
            }
            if (!Wait(POLLIN))
                return -1;
            ssize_t n;
            do {
                n = ::recv(FSock, FBuffer.data(), std::min(FBuffer.size(), FMaxBytes - FTaken), 0);
            } while (n < 0 && errno == EINTR);
            if (n <= 0)
                return n;
            FTaken += static_cast<std::size_t>(n);
            FStart = 0;
            FEnd = static_cast<std::size_t>(n);
        }
        const std::size_t n = std::min(size, FEnd - FStart);
        std::copy_n(FBuffer.data() + FStart, n, ptr);
        FStart += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (!Wait(POLLOUT))
            return -1;
        ssize_t n;
        do {
            n = ::send(FSock, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        ip.clear();
        port = -1;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        ip.clear();
        port = -1;
    }
    socket_t socket() const override { return FSock; }

    bool TimedOut() const { return FTimedOut; }
    bool TooLarge() const { return FTooLarge; }

private:
    bool Wait(short events) const
    {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(FDeadline - Clock::now()).count();
            if (left <= 0) {
                FTimedOut = true;
                return false;
            }
            const int rc = TApplication::PollOutside(FSock, events, static_cast<int>(std::min<long long>(left, 1000)));
            if (rc > 0)
                return true;
            if (rc < 0 && errno != EINTR)
                return false;
        }
    }

    int FSock;
    Clock::time_point FDeadline;
    std::size_t FMaxBytes;
    std::size_t FTaken = 0;
    mutable bool FTimedOut = false;
    bool FTooLarge = false;
    std::array<char, 65536> FBuffer; // left unset: zeroing it cost every call 64 KiB of writes
    std::size_t FStart = 0;
    std::size_t FEnd = 0;
};

// The plain-HTTP client of the HTTP library, opened up just enough to see its
// kept-alive socket (to drop it when the server has closed it), to count the
// sockets it opens and to run each exchange under the call's deadline and cap.
class TKeepAliveClient final : public httplib::ClientImpl {
public:
    TKeepAliveClient(const std::string& host, int port) : httplib::ClientImpl(host, port) {}

    // For the exchanges that follow: the time each may take and the bytes its answer may.
    void LimitCalls(int callMs, std::size_t maxAnswerBytes)
    {
        FCallMs = callMs;
        FMaxAnswerBytes = maxAnswerBytes;
    }
    // How the last exchange ended, when it failed.
    bool LastTimedOut() const { return FTimedOut; }
    bool LastTooLarge() const { return FTooLarge; }

    // Closes the pooled socket when the server has already closed its end (or sent
    // anything while idle); returns whether an open socket is left to reuse.
    bool KeepOnlyLiveSocket()
    {
        std::lock_guard<std::mutex> guard(socket_mutex_);
        if (!socket_.is_open())
            return false;
        pollfd p{};
        p.fd = socket_.sock;
        p.events = POLLIN;
        if (::poll(&p, 1, 0) == 0)
            return true; // idle and nothing pending: still usable
        shutdown_socket(socket_);
        close_socket(socket_);
        return false;
    }

    void CloseSocket()
    {
        std::lock_guard<std::mutex> guard(socket_mutex_);
        if (socket_.is_open()) {
            shutdown_socket(socket_);
            close_socket(socket_);
        }
    }

    int OpenCount = 0;

protected:
    bool create_and_connect_socket(Socket& socket, httplib::Error& error) override
    {
        ++OpenCount;
        return httplib::ClientImpl::create_and_connect_socket(socket, error);
    }

private:
    bool process_socket(const Socket& socket, std::function<bool(httplib::Stream& strm)> callback) override
    {
        TCallStream strm(socket.sock, Clock::now() + std::chrono::milliseconds(FCallMs), FMaxAnswerBytes);
        const bool ok = callback(strm);
        FTimedOut = strm.TimedOut();
        FTooLarge = strm.TooLarge();
        return ok;
    }

    int FCallMs = 30000;
    std::size_t FMaxAnswerBytes = 0;
    bool FTimedOut = false;
    bool FTooLarge = false;
};

void SetTimeout(int ms, const std::function<void(time_t, time_t)>& set)
{
    const int v = ms > 0 ? ms : 1;
    set(static_cast<time_t>(v / 1000), static_cast<time_t>((v % 1000) * 1000));
}

std::string PathFor(const String& serverName)
{
    const QByteArray path = '/' + QUrl::toPercentEncoding(serverName);
    return path.toStdString();
}

// The "error" member of a JSON-RPC answer, when the body is one: its message and
// the code its "data" carries (None when it carries none).
bool RpcErrorMessage(const QJsonObject& body, String& message, TWireCode& code)
{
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
    const auto err = body.FindMember("error");
    if (err == body.MemberEnd() || !err->value.IsObject())
        return false;
    const auto m = err->value.FindMember("message");
    if (m == err->value.MemberEnd() || !m->value.IsString())
        return false;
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
    throw ESocketConnectionError(advisedDenial, TWireCode::Forbidden);
}

} // namespace

class TSocketConnection::TTransport {
public:
    struct TAnswer {
        int Status = 0;
        std::string Body;
    };

    void Configure(const String& host, int port, int connectMs, int readMs, const String& token, qint64 maxAnswerBytes)
    {
        const std::string h = host.toStdString();
        if (!FClient || h != FHostKey || port != FPortKey) {
            if (FClient)
                FOpenedBefore += FClient->OpenCount;
            FClient = std::make_unique<TKeepAliveClient>(h, port);
            FHostKey = h;
            FPortKey = port;
            FClient->set_keep_alive(true);
            FClient->set_tcp_nodelay(true);
            FClient->set_url_encode(false); // paths are encoded here
            FClient->set_follow_location(false);
            // A compressed answer could grow far past the cap once inflated; our
            // server sends none.
            FClient->set_decompress(false);
            FClient->set_default_headers({{"Accept", "application/json"}});
        }
        SetTimeout(connectMs, [this](time_t s, time_t us) { FClient->set_connection_timeout(s, us); });
        SetTimeout(readMs, [this](time_t s, time_t us) {
            FClient->set_read_timeout(s, us);
            FClient->set_write_timeout(s, us);
        });
        FClient->set_bearer_token_auth(token.toStdString());
        FClient->LimitCalls(std::max(1, readMs), static_cast<std::size_t>(std::max<qint64>(1, maxAnswerBytes)));
        FMaxAnswerBytes = maxAnswerBytes;
    }

    // One request. Resent on a fresh socket only when it went out on a kept-alive
    // socket and failed while being written: the server then never got all of it.
    TAnswer Send(const std::string& method, const std::string& path, const std::string& body, const String& address,
                 const THeaders& extra = {})
    {
        httplib::Headers headers;
        for (const auto& [name, value] : extra)
            headers.emplace(name, value);
        if (!FClient)
            throw ESocketConnectionError(ConnectFailed(address));
        for (int attempt = 0;; ++attempt) {
            const bool reused = FClient->KeepOnlyLiveSocket();
            httplib::Request req;
            req.method = method;
            req.path = path;
            req.headers = headers;
            if (method != "GET") {
                req.headers.emplace("Content-Type", "application/json");
                req.body = body;
            }
            // The answer goes into one buffer of the size the server announces (within
            // the cap), with room for the parser's end marks: grown piece by piece, a
            // large answer left its outgrown copies behind in the memory of the thread
            // that waited, all still held while the answer was read.
            std::string received;
            req.response_handler = [&](const httplib::Response& head) {
                const std::size_t announced = head.get_header_value<std::uint64_t>("Content-Length");
                received.reserve(
                    std::min<std::size_t>(announced, static_cast<std::size_t>(std::max<qint64>(0, FMaxAnswerBytes))) +
                    JsonDocument::kEndMarks);
                return true;
            };
            req.content_receiver = [&](const char* data, std::size_t n, std::uint64_t, std::uint64_t) {
                received.append(data, n);
                return true;
            };
            httplib::Response res;
            httplib::Error err = httplib::Error::Success;
            bool ok = false;
            const auto exchange = [&] { ok = FClient->send(req, res, err); };
            // On an open socket every wait of the exchange is a poll of that socket,
            // kept on this thread; a connect (name lookup, handshake) waits on the
            // helper thread.
            if (reused)
                TApplication::WaitHere(exchange);
            else
                TApplication::WaitOutside(exchange);
            if (ok)
                return TAnswer{res.status, std::move(received)};
            FClient->CloseSocket();
            if (err == httplib::Error::Write && reused && attempt == 0 && !FClient->LastTimedOut())
                continue;
            FLastWasConnectFailure = false;
            String message = Broken(address);
            if (FClient->LastTooLarge())
                message = QStringLiteral("A resposta do servidor de aplicação em %1 excede o tamanho máximo (%2 MiB).")
                              .arg(address)
                              .arg(FMaxAnswerBytes / (1024 * 1024));
            else if (FClient->LastTimedOut())
                message = QStringLiteral("O servidor de aplicação em %1 não respondeu no tempo limite.").arg(address);
            switch (err) {
            case httplib::Error::Connection:
            case httplib::Error::ConnectionTimeout:
            case httplib::Error::BindIPAddress:
                FLastWasConnectFailure = true;
                throw ESocketConnectionError(ConnectFailed(address));
            case httplib::Error::Read:
                // The request went out whole: the server may have acted on it.
                if (method == "POST")
                    throw EOutcomeUnknown(message);
                throw ESocketConnectionError(message);
            default: throw ESocketConnectionError(message);
            }
        }
    }

    void Close()
    {
        if (FClient)
            FClient->CloseSocket();
    }

    int OpenCount() const { return FOpenedBefore + (FClient ? FClient->OpenCount : 0); }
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
    std::unique_ptr<TKeepAliveClient> FClient;
    std::string FHostKey;
    int FPortKey = 0;
    qint64 FMaxAnswerBytes = 0;
    int FOpenedBefore = 0;
    bool FLastWasConnectFailure = false;
};

// ---------------------------------------------------------------------------

Variant TAppServerProxy::Call(const String& name, const QVariantList& args)
{
    // A call refused for want of a session was refused before anything was done:
    // once the user signed in again it goes out again, as it was.
    for (;;) {
        try {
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

TSocketConnection::~TSocketConnection() = default;

void TSocketConnection::SetHost(const String& host)
{
    FHost = host;
}
void TSocketConnection::SetPort(int port)
{
    FPort = port;
}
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
void TSocketConnection::SetToken(const String& token)
{
    FToken = token;
}
void TSocketConnection::SetMaxAnswerBytes(qint64 bytes)
{
    FMaxAnswerBytes = bytes;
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

void TSocketConnection::DoConnectFailed(const Exception& E)
{
    throw ESocketConnectionError(E.Message());
}

TSocketConnection::THeaders TSocketConnection::CallHeaders(const String&)
{
    return {};
}

void TSocketConnection::DoAfterCall(const String&, const Variant&) {}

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
    FConnected = false;
    FTransport->Close();
    if (AfterDisconnect)
        AfterDisconnect(this);
}

void TSocketConnection::Connect()
{
    DoBeforeConnect();
    FTransport->Configure(FHost, FPort, FConnectTimeoutMs, FReadTimeoutMs, FToken, FMaxAnswerBytes);
    const String address = Address();
    if (!FChecksServer) {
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
    if (!FConnected)
        Connect();
    const String address = Address();

    const qint64 id = FNextId++;
    std::string body = "{\"id\":" + std::to_string(id) + ",\"jsonrpc\":\"2.0\",\"method\":";
    JsonDocument::AppendText(QJsonValue(method), body);
    body += ",\"params\":[";
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (i > 0)
            body += ',';
        JsonDocument::AppendText(args[i], body);
    }
    body += "]}";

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
    if (parsed && RpcErrorMessage(answer->Doc, message, code))
        throw ESocketConnectionError(message, code);
    const String invalid = QStringLiteral("Resposta inválida do servidor de aplicação em %1.").arg(address);
    if (a.Status != 200 || !parsed)
        throw ESocketConnectionError(invalid);
    const auto result = answer->Doc.FindMember("result");
    if (result == answer->Doc.MemberEnd())
        throw ESocketConnectionError(invalid);
    const auto answerId = answer->Doc.FindMember("id");
    if (answerId == answer->Doc.MemberEnd() || !answerId->value.IsNumber() ||
        static_cast<qint64>(answerId->value.GetDouble()) != id)
        throw ESocketConnectionError(invalid);
    const Variant value = JsonDocument::ToVariant(answer, result->value);
    DoAfterCall(method, value);
    return value;
}

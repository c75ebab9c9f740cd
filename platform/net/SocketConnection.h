#pragma once
// Connection to the application server: one remote data module (ServerName) on
// one host and port, reached by synchronous JSON-RPC 2.0 calls over a persistent
// HTTP/1.1 connection (THttpChannel), plain or TLS. Calls block their caller;
// time-outs bound them: the connect time-out the connection, the read time-out
// each whole exchange (request out, whole answer in), however the server trickles
// it. On the UI thread the windows keep painting while a call waits, and nothing
// else runs (TApplication::WaitOutside).
#include "platform/codec/WireLimits.h"
#include "platform/core/Component.h"
#include "platform/core/Exceptions.h"
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TSocketConnection;

// The connection's application-server object: operations are called late-bound,
// by name, with positional arguments; each returns one variant (objects such as
// packets and envelopes stay opaque: a TJsonRef into the parsed answer, see
// platform/codec/JsonDocument.h, that converts to a QJsonObject on demand).
class TAppServerProxy {
public:
    explicit TAppServerProxy(TSocketConnection& connection) : FConnection(connection) {}
    Variant Call(const String& name, const QVariantList& args = {});

private:
    TSocketConnection& FConnection;
};

class TSocketConnection : public TComponent {
public:
    explicit TSocketConnection(TComponent* AOwner);
    ~TSocketConnection() override;

    void SetHost(const String& host);
    const String& GetHost() const { return FHost; }
    void SetPort(int port);
    int GetPort() const { return FPort; }
    void SetServerName(const String& name);
    const String& GetServerName() const { return FServerName; }
    void SetConnectTimeoutMs(int ms);
    int GetConnectTimeoutMs() const { return FConnectTimeoutMs; }
    void SetReadTimeoutMs(int ms);
    int GetReadTimeoutMs() const { return FReadTimeoutMs; }
    // Sent as "Authorization: Bearer <token>"; empty sends none. Never logged or shown.
    void SetToken(const String& token);
    // The most an answer may bring; a larger one ends the call with an error.
    void SetMaxAnswerBytes(qint64 bytes);
    // false: connecting asks the server nothing (a server that answers nothing
    // before a sign-in, as the sign-in's own); the first call is the first exchange.
    void SetChecksServer(bool checks) { FChecksServer = checks; }
    // TLS with the server verified: against caFile (PEM) when named, else the
    // system's trust store. A server that fails it is never spoken to in plain HTTP.
    void SetTls(bool tls, const String& caFile = String());
    bool GetTls() const { return FTls; }

    // true: runs BeforeConnect, then asks the server whether it serves ServerName;
    // a failure goes to DoConnectFailed. false: closes the connection.
    // A call made while not connected connects first and raises when that fails.
    void SetConnected(bool connected);
    bool GetConnected() const { return FConnected; }

    TAppServerProxy& GetAppServer() { return FAppServer; }

    TNotifyEvent BeforeConnect, AfterConnect, AfterDisconnect;

    // Number of TCP connections opened so far (reconnects included); for diagnostics.
    int GetSocketOpenCount() const;

protected:
    // Runs at every connection attempt, before anything is sent; the default runs
    // BeforeConnect. Derived connections pick up their settings here.
    virtual void DoBeforeConnect();
    // A failed SetConnected(true); the default raises the failure.
    virtual void DoConnectFailed(const Exception& E);
    // Headers a call's request carries beyond the standard ones (none by default).
    using THeaders = std::vector<std::pair<std::string, std::string>>;
    virtual THeaders CallHeaders(const String& method);
    // Sees each call's result before the caller gets it (nothing by default).
    virtual void DoAfterCall(const String& method, const Variant& result);
    // Around every exchange with the server (the connection's check, each call):
    // before it, where raising fails it at once, and after it, with the transport's
    // failure when no answer came (null when one did, whatever it said).
    virtual void DoBeforeExchange() {}
    virtual void DoAfterExchange(const ESocketConnectionError* Failure) { (void)Failure; }
    // The server wants a sign-in (again): "unauthenticated", refused before anything
    // was done. true when the user signed in again: the connection or the call is
    // tried once more, on a new connection. The default gives up (false).
    virtual bool DoSignInAgain(const ESocketConnectionError& E)
    {
        (void)E;
        return false;
    }
    // What the application adds to the message of a server that could not be
    // reached (accessDenied false) or that refused the token (true): the settings
    // to check and where they come from. None by default.
    virtual String FailureAdvice(bool accessDenied) const
    {
        (void)accessDenied;
        return String();
    }

private:
    friend class TAppServerProxy;
    class TTransport;

    void Connect();
    bool SignedInAgain(const ESocketConnectionError& E);
    Variant Invoke(const String& method, const QVariantList& args);
    String Address() const;
    // message with the application's advice (FailureAdvice).
    String Advised(const String& message, bool accessDenied) const;

    String FHost = QStringLiteral("127.0.0.1");
    int FPort = 8211;
    String FServerName;
    int FConnectTimeoutMs = 5000;
    int FReadTimeoutMs = 30000;
    qint64 FMaxAnswerBytes = WireLimits::kMaxAnswerBytes;
    String FToken;
    bool FTls = false;
    String FCaFile;
    bool FConnected = false;
    bool FChecksServer = true;
    qint64 FNextId = 1;
    std::unique_ptr<TTransport> FTransport;
    TAppServerProxy FAppServer;
};

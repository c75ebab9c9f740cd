#pragma once
// The host's server connection: a socket connection that takes its time-outs and
// token from the host settings at every connection attempt and that, with
// ThrowException false, lets a failed connect pass quietly (the connection stays
// closed and the next call tries again, raising then). A server that did not
// answer is not waited for again in the same action of the user's (ServerInUse).
#include "platform/net/SocketConnection.h"

class TNetConnection : public TSocketConnection {
public:
    explicit TNetConnection(TComponent* AOwner) : TSocketConnection(AOwner) {}

    void SetThrowException(bool value) { FThrowException = value; }
    bool GetThrowException() const { return FThrowException; }
    // Whether its connection attempts tell the host which server is in use
    // (ServerInUse): a screen's do; the local cache's follows them instead.
    void SetAnnouncesServer(bool value) { FAnnouncesServer = value; }
    // Whether its calls name the host's local copy (X-Qvr-Cache-Db and
    // X-Qvr-Cache-Version), so that a save's answer brings the copy's changes with
    // it (applied before the caller gets the result): a screen's do; the local
    // cache's own connection asks for changes instead.
    void SetCarriesCache(bool value) { FCarriesCache = value; }
    // Whether a call the server refuses for want of a session asks the user to sign
    // in again and then goes out again (host/services/Sessao): all but the
    // sign-in's own connection do.
    void SetSignsInAgain(bool value) { FSignsInAgain = value; }

protected:
    void DoBeforeConnect() override;
    void DoConnectFailed(const Exception& E) override;
    THeaders CallHeaders(const String& method) override;
    void DoAfterCall(const String& method, const Variant& result) override;
    void DoBeforeExchange() override;
    void DoAfterExchange(const ESocketConnectionError* Failure) override;
    bool DoSignInAgain(const ESocketConnectionError& E) override;
    // The settings to check, where they come from, and the log file.
    String FailureAdvice(bool accessDenied) const override;

private:
    bool FThrowException = true;
    bool FAnnouncesServer = true;
    bool FCarriesCache = true;
    bool FSignsInAgain = true;
    quint64 FSessao = 0;      // the session (Sessao::Serial) its last connection carried
    qint64 FSentVersion = -1; // the version the call under way named; -1: none
};

#pragma once
// The host's server connection: a socket connection that takes its time-outs and
// token from the host settings at every connection attempt and that, with
// ThrowException false, lets a failed connect pass quietly (the connection stays
// closed and the next call tries again, raising then).
#include "platform/SocketConnection.h"

class TNetConnection : public TSocketConnection {
public:
    explicit TNetConnection(TComponent* AOwner) : TSocketConnection(AOwner) {}

    void SetThrowException(bool value) { FThrowException = value; }
    bool GetThrowException() const { return FThrowException; }
    // Whether its connection attempts tell the host which server is in use
    // (ServerInUse): a screen's do; the local cache's follows them instead.
    void SetAnnouncesServer(bool value) { FAnnouncesServer = value; }

protected:
    void DoBeforeConnect() override;
    void DoConnectFailed(const Exception& E) override;

private:
    bool FThrowException = true;
    bool FAnnouncesServer = true;
};

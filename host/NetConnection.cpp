/*
 * Applies the settings afresh before each connect, announces the server chosen, and passes a
 * failed connect to the base class or just logs it.
 */
#include "host/NetConnection.h"
#include "host/ServerInUse.h"
#include "host/Settings.h"

#include <QDebug>

void TNetConnection::DoBeforeConnect()
{
    SetConnectTimeoutMs(HostSettings::ConnectTimeoutMs());
    SetReadTimeoutMs(HostSettings::ReadTimeoutMs());
    SetToken(HostSettings::Token());
    // The screen's handler runs last: it sets host and port.
    TSocketConnection::DoBeforeConnect();
    // Announced after the handler above, since host and port are not final before it.
    if (FAnnouncesServer)
        ServerInUse::Announce(GetHost(), GetPort());
}

void TNetConnection::DoConnectFailed(const Exception& E)
{
    if (FThrowException)
        TSocketConnection::DoConnectFailed(E);
    qWarning().noquote() << E.Message();
}

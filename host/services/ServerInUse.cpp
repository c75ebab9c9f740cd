#include "host/services/ServerInUse.h"
#include "platform/app/Application.h"
#include "platform/core/Exceptions.h"

namespace {

struct TServerInUse {
    String Host;
    int Port = 0;
    quint64 Serial = 0;
    // The last server that did not answer, and in which action of the user's.
    String FailedHost;
    int FailedPort = 0;
    String FailedMessage;
    quint64 FailedAction = 0;
    bool Failed = false;
    std::function<void(bool)> Listener;
};

TServerInUse& State()
{
    static TServerInUse s;
    return s;
}

} // namespace

namespace ServerInUse {

void Announce(const String& host, int port)
{
    TServerInUse& s = State();
    s.Host = host;
    s.Port = port;
    ++s.Serial;
}

quint64 Serial()
{
    return State().Serial;
}
String Host()
{
    return State().Host;
}
int Port()
{
    return State().Port;
}

void Unreachable(const String& host, int port, const String& message)
{
    // Actions are the user's: without a user interface every call tries again.
    if (!Application)
        return;
    TServerInUse& s = State();
    s.FailedHost = host;
    s.FailedPort = port;
    s.FailedMessage = message;
    s.FailedAction = Application->GetUserActionSerial();
    s.Failed = true;
}

void ThrowIfUnreachable(const String& host, int port)
{
    const TServerInUse& s = State();
    if (s.Failed && Application && s.FailedAction == Application->GetUserActionSerial() && s.FailedPort == port &&
        s.FailedHost == host)
        throw ESocketConnectionError(s.FailedMessage);
}

void SetExchangeListener(std::function<void(bool)> listener)
{
    State().Listener = std::move(listener);
}

void Exchanged(bool answered)
{
    // A copy of the listener: it may be replaced while it runs.
    if (const auto listener = State().Listener)
        listener(answered);
}

} // namespace ServerInUse

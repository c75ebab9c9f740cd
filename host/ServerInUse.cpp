/*
 * Keeps one process-wide record of the announced server address plus a counter, so a follower can
 * detect a new announcement by comparing serials.
 */
#include "host/ServerInUse.h"

namespace {

struct TServerInUse {
    String Host;
    int Port = 0;
    quint64 Serial = 0;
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
    // The serial goes up even when host and port are unchanged, so a reconnection to the same
    // server also counts.
    TServerInUse& s = State();
    s.Host = host;
    s.Port = port;
    ++s.Serial;
}

quint64 Serial() { return State().Serial; }
String Host() { return State().Host; }
int Port() { return State().Port; }

} // namespace ServerInUse

#pragma once
// The application server the host is using, as every connection of the host sees it:
// - its address: what the screens' connections read from the settings at their
//   last connection attempt; the local cache's connection follows it, so the copy
//   the screens' rules read comes from the server the screens talk to;
// - a server that did not answer (not reached, or no answer in time) stays so for
//   the rest of the user's action: the attempts that follow fail at once with the
//   same message instead of waiting again;
// - the local copy's keeper is told how each exchange of a screen went.
#include "platform/core/Variant.h"
#include <functional>

namespace ServerInUse {

// A screen's connection read host and port from the settings.
void Announce(const String& host, int port);
// Counts the announcements: a change means a screen connected (again) since.
quint64 Serial();
String Host();
int Port();

// A call to host:port ended without an answer, with this message.
void Unreachable(const String& host, int port, const String& message);
// Raises again the failure of host:port recorded in this action of the user's.
void ThrowIfUnreachable(const String& host, int port);

// Told after every exchange of a screen's connection whether an answer came.
void SetExchangeListener(std::function<void(bool answered)> listener);
void Exchanged(bool answered);

} // namespace ServerInUse

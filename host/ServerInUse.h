#pragma once
// The application server the host is using: the address its screens' connections
// read from the settings at their last connection attempt. The local cache's
// connection follows it, so the copy the screens' rules read comes from the
// server the screens talk to.
#include "platform/Variant.h"

namespace ServerInUse {

// A screen's connection read host and port from the settings.
void Announce(const String& host, int port);
// Counts the announcements: a change means a screen connected (again) since.
quint64 Serial();
String Host();
int Port();

} // namespace ServerInUse

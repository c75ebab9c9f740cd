#pragma once
// The host's settings: one INI file ([Servidor], [Cache]), overridden by the
// environment (QVR_WEBURL, QVR_WEBPORT, QVR_TOKEN, QVR_CACHE_PATH) and by the
// command line (--server HOST:PORT, --config FILE). Every read goes to the file
// again, so a change shows at the next connection attempt.
#include "platform/Exceptions.h"

// A setting whose value cannot be used; the message names it and where it came from.
class ESettingsError : public Exception {
public:
    using Exception::Exception;
};

namespace HostSettings {

// The INI file: the one set here (--config), else $QVR_HOST_CONFIG, else
// ~/.config/qvr/qvr-host.ini. An empty path goes back to that default.
void SetConfigFile(const String& path);
String ConfigFile();

// --server HOST:PORT; an empty host clears the override.
void SetServerOverride(const String& host, int port);
void ClearServerOverride();
// Reads --config FILE and --server HOST:PORT; returns false (with a Portuguese
// message) when one of them is malformed. Other arguments are left alone.
bool ApplyCommandLine(const QStringList& args, String* error = nullptr);

// Every setting read once: the first that cannot be used, as a message, or an
// empty text. The host checks this at start-up and stops on a problem.
String Check();

// The readers below raise ESettingsError for a value that cannot be used.
String ServerHost();   // [Servidor] WebURL, default 127.0.0.1
int ServerPort();      // [Servidor] WebPort, default 8211
// On a local network a server answers a connection within milliseconds and a call
// within a second (a list of 100 000 reasons included): a user should not wait
// more than a few seconds to learn that the server is away, nor a quarter minute
// for an answer that is not coming.
int ConnectTimeoutMs(); // [Servidor] ConnectTimeoutMs, default 3000
int ReadTimeoutMs();   // [Servidor] ReadTimeoutMs, default 15000
String Token();        // [Servidor] Token; never log or show it
String CachePath();    // [Cache] Path, default ~/.local/share/qvr/cache-<user>.sqlite

} // namespace HostSettings

// The application server's address, as the screens read it at every connection attempt.
String WebURL();
int WebPort();

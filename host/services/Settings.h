#pragma once
// The host's settings: INI files ([Servidor], [Cache]), overridden by the
// environment (QVR_WEBURL, QVR_WEBPORT, QVR_TOKEN, QVR_CACHE_PATH) and by the
// command line (--server HOST:PORT, --config FILE). The user's file
// ($XDG_CONFIG_HOME/qvr/qvr-host.ini, else ~/.config/qvr/qvr-host.ini) goes
// before the machine's (/etc/qvr/qvr-host.ini, which the package installs for
// every desk), key by key; a file named with --config or QVR_HOST_CONFIG is
// read alone. Every read goes to the files again, so a change shows at the next
// connection attempt. One table in Settings.cpp names every section and key: a
// name it does not know stops the host, and --help lists it.
#include "platform/core/Exceptions.h"

// A setting whose value cannot be used; the message names it and where it came from.
class ESettingsError : public Exception {
public:
    using Exception::Exception;
};

namespace HostSettings {

// The INI file: the one set here (--config), else $QVR_HOST_CONFIG, else the
// user's. An empty path goes back to that default.
void SetConfigFile(const String& path);
String ConfigFile();
// The machine's file, read below the user's: $QVR_HOST_SYSTEM_CONFIG, else
// /etc/qvr/qvr-host.ini. Empty while a file was named (--config, QVR_HOST_CONFIG).
String SystemConfigFile();
// The files read, the first one winning.
QStringList ConfigFiles();
// Every setting as "[Section] Key (VARIABLE)", for --help and the documents.
QStringList SettingNames();
// Where a setting's value comes from now, for messages: "[Servidor] WebURL em
// FILE", "QVR_WEBURL (variável de ambiente)", "--server", or "o padrão".
String SourceOf(const char* key);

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
String ServerHost(); // [Servidor] WebURL (its host; "https://" asks for TLS), default 127.0.0.1
int ServerPort();    // [Servidor] WebPort, default 8211
// TLS to the server, verified: "https://" in WebURL or [Servidor] Tls=true (an
// "http://" WebURL with Tls=true is refused as a conflict). Default false.
bool Tls();
// [Servidor] CaFile: the CA (PEM) to trust instead of the system's store; empty: the system's.
String CaFile();
// On a local network a server answers a connection within milliseconds and a call
// within a second (a list of 100 000 reasons included): a user should not wait
// more than a few seconds to learn that the server is away, nor a quarter minute
// for an answer that is not coming.
int ConnectTimeoutMs(); // [Servidor] ConnectTimeoutMs, default HostLimits::kConnectTimeoutMs
int ReadTimeoutMs();    // [Servidor] ReadTimeoutMs, default HostLimits::kReadTimeoutMs
String Token();         // [Servidor] Token; never log or show it
String CachePath();     // [Cache] Path, default ~/.local/share/qvr/cache-<user>.sqlite
// [Servidor] UltimoLogin: the login last signed in, offered at the next sign-in
// (never a password). Written into the user's file (or the one --config names),
// whose other lines stay as they are.
String UltimoLogin();
void GuardaUltimoLogin(const String& login);

} // namespace HostSettings

// The application server's address, as the screens read it at every connection attempt.
String WebURL();
int WebPort();

#pragma once
// qvr-appserver's settings. Each value comes from the first of: command line,
// environment, INI file ([Servidor] section), built-in default. One table in
// ServerSettings.cpp names them all: it reads them, writes --help, and the tests
// hold the manual page and the README to it.
#include "appserver/Limits.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <stdexcept>
#include <thread>
#include <vector>

// What the process was asked to do: serve, load master data and end, or manage
// the users (qvr-appserver user ...: its own arguments, read by appserver/auth).
enum class TServerCommand { Serve, ImportLots, ImportReasons, User };

// [Autenticacao]: how users sign in. With no active user in USUARIO and the local
// mode, nobody is asked to.
struct TAuthSettings {
    bool Pam = false;                                     // Modo=pam: passwords checked by the system's PAM stack
    QString PamService = QStringLiteral("qvr-appserver"); // ServicoPam
    QString PamDir;                                       // PastaPam: the service files' folder; empty: the system's
    int IdleSec = 1800;                                   // SessaoOciosaSeg: a session unused this long ends
    int LifetimeSec = 12 * 3600;                          // SessaoMaximaSeg: a session ends this long after sign-in
    int LoginAttempts = 5;         // TentativasPorLogin: failed sign-ins of one login before the lockout
    int AddressAttempts = 50;      // TentativasPorEndereco: of one address (a balancer counts as one)
    int LockMinutes = 15;          // BloqueioMin: how long a lockout lasts, and the window failures count in
    qint64 HashOps = 2;            // SenhaOps: Argon2id passes for new hashes (libsodium's interactive level)
    qint64 HashMemKiB = 64 * 1024; // SenhaMemoriaKiB: Argon2id memory for new hashes
};

struct TServerSettings {
    TServerCommand Command = TServerCommand::Serve;
    QString ImportFile; // the CSV file of import-lots / import-reasons
    QStringList UserArgs; // user ...: the subcommand and its arguments, as given
    QString Host = QStringLiteral("127.0.0.1");
    int Port = 8211;
    QString Db = QStringLiteral("qvr-appserver.sqlite");
    bool DemoData = false;
    QString Token;                   // the server's own (admin) token; empty: no authentication
    QString ClientToken;             // the desks' token: module and cache calls only
    bool TokenOnCommandLine = false; // given with --token, where every local user can read it
    // The defaults are ServerLimits' (appserver/Limits.h), which the listener shares.
    qint64 MaxBodyBytes = ServerLimits::kMaxBodyBytes;  // a body may take kBodyCost times this in memory while served
    int ReadTimeoutSec = ServerLimits::kReadTimeoutSec; // a whole request, from its first byte
    int HeadTimeoutSec = ServerLimits::kHeadTimeoutSec; // its request line and headers
    int WriteTimeoutSec = ServerLimits::kWriteTimeoutSec;
    int KeepAliveSec = ServerLimits::kKeepAliveSec;
    int Threads = ServerLimits::kThreads;               // workers, each serving one whole request at a time
    int MaxConnections = ServerLimits::kMaxConnections; // open at once (below the process's descriptor limit)
    int MaxConnectionsPerClient = ServerLimits::kMaxConnectionsPerClient; // from one client address, not yet authorised
    qint64 MemoryBudgetBytes = ServerLimits::kMemoryBudgetBytes; // request bodies and answers held at once
    int MinBodyBytesPerSec = ServerLimits::kMinBodyBytesPerSec;  // a body slower than this is refused; 0: never
    QStringList TrustedProxies; // balancers' addresses: their connections are not capped as one client's
    int MaxBatchCalls = ServerLimits::kMaxBatchCalls;            // calls in one JSON-RPC batch
    qint64 MaxAnswerBytes = ServerLimits::kMaxAnswerBytes;       // one answer (1 000 000 reasons: about 130 MB)
    // The read pool's connections, one per core by default.
    int DbConnections = ServerLimits::DbConnectionsFor(static_cast<int>(std::thread::hardware_concurrency()));
    qint64 CacheRetain = ServerLimits::kCacheRetain; // change-feed entries kept for incremental refreshes
    int DrainSec = 0;            // after SIGTERM: seconds of /ready 503 while still serving
    bool LogJson = false;        // --log-format json: one JSON object per log line
    TAuthSettings Auth;
    // [TLS]: the certificate chain and key (PEM); both empty: plain HTTP, which
    // beyond loopback needs AllowPlainHttp (a balancer terminating TLS on the host).
    QString TlsCertFile;
    QString TlsKeyFile;
    bool AllowPlainHttp = false;
    bool AllowPlainPostgres = false; // a PostgreSQL beyond loopback without sslmode=require or stronger
    bool ShowHelp = false;
    bool ShowVersion = false;
};

// Bad arguments or values: the message names the setting, where it came from
// and why it cannot be used; the process exits with 2.
class TSettingsError : public std::runtime_error {
public:
    explicit TSettingsError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

TServerSettings LoadServerSettings(const QStringList& args, const QProcessEnvironment& env);

bool IsLoopbackHost(const QString& host);

QString ServerUsage();

// One setting as the table names it, for the documents that list them.
struct TServerSettingName {
    QString Key;    // in [Servidor]; empty for a command-line option alone
    QString Option; // e.g. "--listen"; empty when there is none
    QString Env;    // e.g. "QVR_LISTEN"; empty when there is none
};
std::vector<TServerSettingName> ServerSettingNames();

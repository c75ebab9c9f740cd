#pragma once
// qvr-appserver's settings. Each value comes from the first of: command line,
// environment, INI file ([Servidor] section), built-in default.
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <stdexcept>

struct TServerSettings {
    QString Host = QStringLiteral("127.0.0.1");
    int Port = 8211;
    QString Db = QStringLiteral("qvr-appserver.sqlite");
    bool DemoData = false;
    QString Token;                       // empty: no authentication
    bool TokenOnCommandLine = false;     // given with --token, where every local user can read it
    qint64 MaxBodyBytes = 64LL * 1024 * 1024;
    int ReadTimeoutSec = 30;
    int WriteTimeoutSec = 30;
    int KeepAliveSec = 5;
    int Threads = 768;                   // one per open connection, idle keep-alive ones included
    int DbConnections = 8;
    qint64 CacheRetain = 100000;         // change-feed entries kept for incremental refreshes
    bool LogJson = false;                // --log-format json: one JSON object per log line
    bool ShowHelp = false;
};

// Bad arguments or values: the message says what and the process exits with 2.
class TSettingsError : public std::runtime_error {
public:
    explicit TSettingsError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

TServerSettings LoadServerSettings(const QStringList& args, const QProcessEnvironment& env);

bool IsLoopbackHost(const QString& host);

QString ServerUsage();

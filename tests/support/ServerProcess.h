#pragma once
// Runs the real qvr-appserver for a test: started from $QVR_BIN_DIR (else the test
// executable's own folder, where the build puts every binary) with the given
// arguments (on 127.0.0.1 port 0 unless --listen is among them), ready once it
// printed its listening line, stopped with SIGTERM (SIGKILL after a grace time).
// Its stderr (the access log) goes to a file that AccessLog() reads.
// With QVR_TEST_DB_KIND=postgres its --db paths stand for PostgreSQL databases
// (PgTestSupport.h).
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Variables named in env are set for the server; QVR_LISTEN, QVR_DB, QVR_TOKEN and
    // QVR_CONFIG of the test's own environment are never passed on.
    bool Start(const QStringList& args, const QMap<QString, QString>& env = {}, int timeoutMs = 30000);
    // SIGTERM, then SIGKILL after graceMs. Returns the exit code, -1 when it had to be killed
    // or crashed, -2 when it was not running.
    int Stop(int graceMs = 15000);
    bool IsRunning() const;

    QString Host() const { return FHost; }
    int Port() const { return FPort; }
    QString Address() const { return QStringLiteral("%1:%2").arg(FHost).arg(FPort); }
    QString LastError() const { return FError; }
    // The line the server printed once it was ready.
    QString ReadyLine() const { return FReadyLine; }
    QString AccessLog() const;

    static QString BinDir();
    static QString ServerPath();
    // Runs the server to its end (for start-up failures): exit code, -1 on time-out.
    static int RunToExit(const QStringList& args, const QMap<QString, QString>& env, QString* stdErr,
                         int timeoutMs = 30000, QString* stdOut = nullptr);

private:
    static QProcessEnvironment Environment(const QMap<QString, QString>& env);

    std::unique_ptr<QProcess> FProcess;
    std::unique_ptr<QTemporaryDir> FLogDir;
    QString FLogPath;
    QString FHost;
    int FPort = 0;
    QString FError;
    QString FReadyLine;
};

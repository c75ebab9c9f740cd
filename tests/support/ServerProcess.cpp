/*
 * Launches the server as a child process, learns its address from its standard output and turns
 * its end into an exit code. Start clears the previous run, prepares arguments and environment,
 * then reads lines until one announces a usable port. Stop works on the same process object and is
 * also the clean-up path for a failed Start and for destruction. The log directory belongs to the
 * object, not to the process, so the log can still be read after Stop until the next Start
 * replaces it.
 */
#include "ServerProcess.h"
#include "PgTestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
// "Servidor de aplicação (<database>) escutando em HOST:PORT"
const QString kReadyPrefix = QStringLiteral("Servidor de aplicação (");
const QString kReadyWords = QStringLiteral(") escutando em ");
} // namespace

ServerProcess::~ServerProcess()
{
    Stop(5000);
}

QString ServerProcess::BinDir()
{
    const QString dir = qEnvironmentVariable("QVR_BIN_DIR");
    if (!dir.isEmpty())
        return dir;
    // Test executables are built into the same folder as the server.
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(QLatin1Char('/'), 0, -2);
}

QString ServerProcess::ServerPath()
{
    return QDir(BinDir()).filePath(QStringLiteral("qvr-appserver"));
}

QProcessEnvironment ServerProcess::Environment(const QMap<QString, QString>& env)
{
    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    // Removed before env is applied, so a test that names QVR_DB itself still gets its own value
    // through.
    for (const char* name : {"QVR_LISTEN", "QVR_DB", "QVR_TOKEN", "QVR_CONFIG"})
        pe.remove(QString::fromLatin1(name));
    for (auto it = env.begin(); it != env.end(); ++it)
        pe.insert(it.key(), it.value());
    return pe;
}

bool ServerProcess::Start(const QStringList& args, const QMap<QString, QString>& env, int timeoutMs)
{
    Stop(5000);
    FError.clear();
    FHost.clear();
    FPort = 0;
    FLogDir = std::make_unique<QTemporaryDir>();
    FLogPath = FLogDir->filePath(QStringLiteral("stderr.log"));

    QStringList fullArgs = args;
    QMap<QString, QString> fullEnv = env;
    if (pgtest::ServersOnPostgres())
        pgtest::MapToPostgres(fullArgs, fullEnv);
    // Tests the caller's own args and env. Port 0 lets the system pick a free port, which is then
    // known only from the ready line.
    if (!args.contains(QStringLiteral("--listen")) && !env.contains(QStringLiteral("QVR_LISTEN")))
        fullArgs << QStringLiteral("--listen") << QStringLiteral("127.0.0.1:0");

    FProcess = std::make_unique<QProcess>();
    FProcess->setProcessEnvironment(Environment(fullEnv));
    // A file, not a pipe: nobody drains a pipe while a test blocks in a call.
    FProcess->setStandardErrorFile(FLogPath);
    FProcess->start(ServerPath(), fullArgs);
    if (!FProcess->waitForStarted(timeoutMs)) {
        FError = QStringLiteral("não iniciou %1: %2").arg(ServerPath(), FProcess->errorString());
        FProcess.reset();
        return false;
    }

    QDeadlineTimer deadline(timeoutMs);
    QByteArray out;
    while (!deadline.hasExpired()) {
        // Lines already buffered are taken first, since waitForReadyRead waits for new data. The
        // 200 ms slices let the loop notice an early exit or the deadline.
        if (!FProcess->canReadLine() && !FProcess->waitForReadyRead(200)) {
            if (FProcess->state() == QProcess::NotRunning)
                break;
            continue;
        }
        while (FProcess->canReadLine()) {
            const QString line = QString::fromUtf8(FProcess->readLine()).trimmed();
            if (!line.startsWith(kReadyPrefix) || !line.contains(kReadyWords))
                continue;
            FReadyLine = line;
            const QString address = line.section(QLatin1Char(' '), -1);
            const int colon = address.lastIndexOf(QLatin1Char(':'));
            FHost = address.left(colon);
            FPort = address.mid(colon + 1).toInt();
            if (FPort > 0)
                return true;
        }
    }
    FError = QStringLiteral("o servidor não ficou pronto; stderr: %1").arg(AccessLog());
    Stop(2000);
    return false;
}

int ServerProcess::Stop(int graceMs)
{
    if (!FProcess)
        return -2;
    int code = -2;
    // A process that has already ended by itself skips the signals, and its real exit code is
    // still returned below; -2 is left for having no process object.
    if (FProcess->state() != QProcess::NotRunning) {
        FProcess->terminate();
        if (!FProcess->waitForFinished(graceMs)) {
            FProcess->kill();
            FProcess->waitForFinished(5000);
            code = -1;
        }
    }
    if (code != -1 && FProcess->exitStatus() == QProcess::NormalExit)
        code = FProcess->exitCode();
    else
        code = -1;
    FProcess.reset();
    return code;
}

bool ServerProcess::IsRunning() const
{
    return FProcess && FProcess->state() != QProcess::NotRunning;
}

QString ServerProcess::AccessLog() const
{
    QFile f(FLogPath);
    if (FLogPath.isEmpty() || !f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

int ServerProcess::RunToExit(const QStringList& args, const QMap<QString, QString>& env, QString* stdErr, int timeoutMs,
                             QString* stdOut)
{
    // Independent of any server held by an object: no listen address is added and no database path
    // is mapped. On a time-out or a failed launch it returns -1 and leaves stdErr and stdOut
    // untouched; a crash also gives -1, but with both filled.
    QProcess p;
    p.setProcessEnvironment(Environment(env));
    p.start(ServerPath(), args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        return -1;
    }
    if (stdErr)
        *stdErr = QString::fromUtf8(p.readAllStandardError());
    if (stdOut)
        *stdOut = QString::fromUtf8(p.readAllStandardOutput());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

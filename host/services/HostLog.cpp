#include "host/services/HostLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace {

QtMessageHandler GPrevious = nullptr;
std::mutex GMutex;
std::atomic<const char*> GFatalSentence{nullptr};

// Warnings Qt gives about the session rather than about the program (a runtime
// folder missing, no program to open a file with): the user can do nothing
// with them in English on the terminal; the log keeps them.
bool LogOnly(const QString& message)
{
    return message.startsWith(QLatin1String("QStandardPaths: ")) ||
           message.startsWith(QLatin1String("Unable to detect a launcher"));
}

const char* Level(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "DEPURAÇÃO";
    case QtInfoMsg: return "INFO";
    case QtWarningMsg: return "AVISO";
    case QtCriticalMsg: return "ERRO";
    case QtFatalMsg: return "FATAL";
    }
    return "AVISO";
}

void Write(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtDebugMsg) {
        const QByteArray line = QStringLiteral("%1 %2 %3\n")
                                    .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs),
                                         QString::fromUtf8(Level(type)), message)
                                    .toUtf8();
        // Opened for each line: failures are rare, and the file may be moved away
        // while the host runs.
        std::lock_guard<std::mutex> guard(GMutex);
        const String path = HostLog::Path();
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (f.open(QIODevice::Append | QIODevice::WriteOnly))
            f.write(line);
    }
    const char* fatal = GFatalSentence.load();
    if (type == QtFatalMsg && fatal) {
        std::fprintf(stderr, "qvr-host: %s\n", fatal);
        std::fflush(stderr);
        ::_exit(2);
    }
    // While the window system opens, what it says in English is for the log only:
    // a failure there is told by the sentence above.
    if (GPrevious && !LogOnly(message) && !fatal)
        GPrevious(type, context, message);
}

} // namespace

namespace HostLog {

String Path()
{
    const String path = qEnvironmentVariable("QVR_HOST_LOG");
    if (!path.isEmpty())
        return path;
    String state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty())
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/qvr/qvr-host.log");
}

void SetFatalSentence(const char* sentence)
{
    GFatalSentence.store(sentence);
}

void Install()
{
    static std::once_flag once;
    std::call_once(once, [] { GPrevious = qInstallMessageHandler(Write); });
}

} // namespace HostLog

#pragma once
// Reaching the server process a test started, to freeze and kill it mid-call.
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace servercontrol {

// The newest live qvr-appserver that is a child of this process.
inline qint64 ServerPid()
{
    qint64 best = 0;
    qint64 bestStart = -1;
    const QString self = QString::number(::getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString stat = QString::fromLatin1(f.readAll());
        const int open = stat.indexOf(QLatin1Char('('));
        const int close = stat.lastIndexOf(QLatin1Char(')'));
        if (open < 0 || close < 0 || !stat.mid(open + 1).startsWith(QLatin1String("qvr-appserver")))
            continue;
        // After "(comm)": state, ppid, ... start time (field 22 of the line).
        const QStringList rest = stat.mid(close + 2).split(QLatin1Char(' '));
        if (rest.size() < 20 || rest.at(1) != self || rest.at(0) == QLatin1String("Z"))
            continue;
        const qint64 start = rest.at(19).toLongLong();
        if (start > bestStart) {
            bestStart = start;
            best = entry.toLongLong();
        }
    }
    return best;
}

// A stop takes effect asynchronously: true once every thread is seen stopped.
inline bool WaitUntilStopped(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (int i = 0; i < 500; ++i) {
        bool all = true;
        for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile f(tasks.filePath(tid + QStringLiteral("/stat")));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QString stat = QString::fromLatin1(f.readAll());
            const int close = stat.lastIndexOf(QLatin1Char(')'));
            all = all && close > 0 && stat.mid(close + 2, 1) == QLatin1String("T");
        }
        if (all)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Whether a loopback connection to port holds bytes its server has not read: a
// frozen server's socket, once a call has been sent to it.
inline bool RequestWaitsAt(int port)
{
    QFile f(QStringLiteral("/proc/net/tcp"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QString local = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    // Read whole: a file of /proc has no size to read up to.
    const QStringList lines = QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // sl local_address rem_address st tx_queue:rx_queue ... (after a line of column names)
        const QStringList cols = line.simplified().split(QLatin1Char(' '));
        if (cols.size() < 5 || !cols.at(1).endsWith(local) || cols.at(3) != QLatin1String("01"))
            continue;
        if (cols.at(4).section(QLatin1Char(':'), 1).toLongLong(nullptr, 16) > 0)
            return true;
    }
    return false;
}

// Waits for RequestWaitsAt(port), up to timeoutMs; false when it never came.
inline bool WaitUntilRequestWaits(int port, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!RequestWaitsAt(port)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace servercontrol

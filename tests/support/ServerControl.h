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

} // namespace servercontrol

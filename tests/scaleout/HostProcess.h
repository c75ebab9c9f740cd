#pragma once
// The real qvr-host with the maintenance screen open (Qt's offscreen platform), its
// settings and local copy in a folder of its own, read back through its probe.
#include "ServerProcess.h"
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

namespace scaleout {

class HostProcess {
public:
    ~HostProcess()
    {
        if (FHost.state() != QProcess::NotRunning) {
            FHost.terminate();
            if (!FHost.waitForFinished(10000))
                FHost.kill();
            FHost.waitForFinished(5000);
        }
    }

    // Starts it against host:port; true once the screen has loaded its list.
    bool Start(const QString& address)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QVR_HOST_PROBE", FDir.filePath("probe.sock"));
        env.insert("QVR_CACHE_PATH", FDir.filePath("cache.sqlite"));
        env.insert("QVR_HOST_CONFIG", FDir.filePath("host.ini"));
        env.insert("QVR_HOST_LOG", FDir.filePath("host.log"));
        env.insert("XDG_RUNTIME_DIR", FDir.path());
        FHost.setProcessEnvironment(env);
        FHost.setProcessChannelMode(QProcess::MergedChannels);
        FHost.start(QDir(ServerProcess::BinDir()).filePath("qvr-host"),
                    {"--server", address, "--open", "pkg_Qvr73000"});
        return FHost.waitForStarted(10000) &&
               WaitFor([](const QJsonObject& list) { return list["state"].toInt() == 1; });
    }

    // The screen's list: {"state", "records", "recno", "current"} of cdsMotivoDev.
    QJsonObject List()
    {
        QLocalSocket probe;
        probe.connectToServer(FDir.filePath("probe.sock"));
        if (!probe.waitForConnected(1000))
            return {};
        probe.write("state\n");
        QByteArray line;
        while (!line.endsWith('\n') && probe.waitForReadyRead(2000))
            line += probe.readAll();
        for (const QJsonValue form : QJsonDocument::fromJson(line).object()["forms"].toArray())
            if (form["name"].toString() == "frmMotivoDev")
                return form["datasets"]["cdsMotivoDev"].toObject();
        return {};
    }

    // Waits (bounded) until the list satisfies the condition; the time taken in ms, -1 when it never did.
    template <class F>
    qint64 WaitFor(F&& condition, int timeoutMs = 20000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs && FHost.state() == QProcess::Running) {
            if (condition(List()))
                return clock.elapsed();
            QThread::msleep(20);
        }
        return -1;
    }

    QString Output() { return QString::fromUtf8(FHost.readAll()); }

private:
    QTemporaryDir FDir;
    QProcess FHost;
};

} // namespace scaleout

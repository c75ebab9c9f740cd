#pragma once
// The environment that preloads the fault-injecting file system (FaultVfs.cpp)
// into a qvr-appserver under test: while the file trigger names exists, every
// sync of the database's log fails with an I/O error.
#include "ServerProcess.h"

#include <QDir>
#include <QMap>
#include <QString>

inline QMap<QString, QString> FaultVfsEnvironment(const QString& trigger)
{
    QString asan = qEnvironmentVariable("ASAN_OPTIONS");
    // The preloaded module comes before the sanitizer's runtime in the load order.
    asan += asan.isEmpty() ? QStringLiteral("verify_asan_link_order=0") : QStringLiteral(":verify_asan_link_order=0");
    return {{QStringLiteral("LD_PRELOAD"), QDir(ServerProcess::BinDir()).filePath(QStringLiteral("qvr_fault_vfs.so"))},
            {QStringLiteral("QVR_FAULT_SYNC_FILE"), trigger},
            {QStringLiteral("ASAN_OPTIONS"), asan}};
}

/*
 * Holds the process's one readiness state and words its reason.
 */
#include "appserver/ops/Readiness.h"

TReadiness& TReadiness::Instance()
{
    static TReadiness readiness;
    return readiness;
}

QString TReadiness::Reason() const
{
    // Shutdown is reported first, even when the database is unreachable too.
    if (FShuttingDown.load())
        return QStringLiteral("servidor encerrando");
    if (!FDatabaseReachable.load())
        return QStringLiteral("banco de dados inacessível");
    return {};
}

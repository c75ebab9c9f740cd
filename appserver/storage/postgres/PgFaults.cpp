// What a failed libpq call means for the caller, and its text.
#include "appserver/storage/postgres/PgFaults.h"

QString ErrorText(const PGresult* res, PGconn* conn)
{
    const char* primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    QString text = QString::fromUtf8(primary ? primary : conn ? PQerrorMessage(conn) : "").simplified();
    return text.isEmpty() ? QStringLiteral("erro desconhecido") : text;
}

TStorageFault Classify(const PGresult* res, PGconn* conn)
{
    const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    const std::string sqlState = state ? state : "";
    // Class 23: a key, uniqueness or check rule refused the change.
    if (sqlState.rfind("23", 0) == 0)
        return TStorageFault::Constraint;
    // A lock not granted in time, a deadlock, a serialisation conflict.
    if (sqlState == "55P03" || sqlState == "40P01" || sqlState == "40001")
        return TStorageFault::Busy;
    // A statement cancelled by its time-out.
    if (sqlState == "57014")
        return TStorageFault::NoAnswer;
    // A connection lost or refused, the database shutting down.
    if (sqlState.rfind("08", 0) == 0 || sqlState.rfind("57P", 0) == 0 || PQstatus(conn) == CONNECTION_BAD)
        return TStorageFault::NoConnection;
    return TStorageFault::Failure;
}

[[noreturn]] void Fail(const PGresult* res, PGconn* conn, const char* what)
{
    ThrowStorageFault(Classify(res, conn), what, ErrorText(res, conn));
}

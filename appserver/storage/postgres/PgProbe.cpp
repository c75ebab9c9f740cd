// The readiness probe's own PostgreSQL connection.
#include "appserver/storage/postgres/PgProbe.h"
#include "appserver/storage/postgres/PgLimits.h"
#include <poll.h>

// Sends one query on a connection kept from run to run and polls its socket until the answer is in
// or 1.5 s have passed. A missing or broken connection is opened first; a failure closes it, so
// the next Run starts with a new one.
bool TPgProbe::Run(QString& why)
{
    if (!FConn || PQstatus(FConn) != CONNECTION_OK) {
        PQfinish(FConn);
        const char* keys[] = {"connect_timeout", "tcp_user_timeout", "application_name", "dbname", nullptr};
        const char* values[] = {"2", "1500", "qvr-appserver-probe", FUrl.c_str(), nullptr};
        // The final 1 lets libpq expand dbname as a connection string; as it stands last, settings
        // in the URL override those before it.
        FConn = PQconnectdbParams(keys, values, 1);
        if (!FConn || PQstatus(FConn) != CONNECTION_OK)
            return Failed(why);
        PQsetNoticeProcessor(
            FConn, [](void*, const char*) {}, nullptr);
    }
    if (!PQsendQuery(FConn, "SELECT 1"))
        return Failed(why);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (PQisBusy(FConn)) {
        // Rounded up: 0.4 ms left waits 1 ms, where 0 would count as the deadline passed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd wait{PQsocket(FConn), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
            PQfinish(FConn);
            FConn = nullptr;
            why = QStringLiteral("sem resposta do banco de dados em 1,5 s");
            return false;
        }
        if (!PQconsumeInput(FConn))
            return Failed(why);
    }
    bool ok = false;
    // libpq takes no new query until PQgetResult has returned null.
    while (PGresult* res = PQgetResult(FConn)) {
        ok = ok || PQresultStatus(res) == PGRES_TUPLES_OK;
        PQclear(res);
    }
    return ok || Failed(why);
}

bool TPgProbe::Failed(QString& why)
{
    // Read before PQfinish, which frees the message with the connection.
    why = FConn ? QString::fromUtf8(PQerrorMessage(FConn)).simplified() : QStringLiteral("sem memória");
    if (why.isEmpty())
        why = QStringLiteral("erro desconhecido");
    PQfinish(FConn);
    FConn = nullptr;
    return false;
}

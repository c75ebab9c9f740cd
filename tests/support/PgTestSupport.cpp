/*
 * Creates throwaway PostgreSQL databases and queries them through libpq for the tests. Each helper
 * that needs the cluster opens a connection, does its work and closes it again, so none is shared
 * between calls or threads. Failures of these helpers are reported to GoogleTest where they
 * happen, and the caller gets an empty or false result. A map from SQLite path to database URL
 * lets a server's arguments be rewritten consistently, and an exit handler works off the list of
 * created names.
 */
#include "PgTestSupport.h"

#include <libpq-fe.h>

#include <QUrl>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

namespace pgtest {
namespace {

// Guards GByPath and GCreated. It is not recursive and NewDatabase takes it, so DatabaseForPath
// must not hold it across that call.
std::mutex GMutex;
std::map<QString, QString> GByPath;
QStringList GCreated;

QString WithDatabase(const QString& url, const QString& name)
{
    QUrl u(url);
    u.setPath(QLatin1Char('/') + name);
    return u.toString();
}

// One connection for one helper call; nullptr (and a test failure) when it fails.
PGconn* Connect(const QString& url)
{
    const QByteArray text = url.toUtf8();
    PGconn* conn = PQconnectdb(text.constData());
    if (PQstatus(conn) != CONNECTION_OK) {
        ADD_FAILURE() << "sem conexão com " << text.constData() << ": " << PQerrorMessage(conn);
        PQfinish(conn);
        return nullptr;
    }
    PQclear(PQexec(conn, "SET client_encoding = 'UTF8'"));
    return conn;
}

// Runs sql with its "?" placeholders numbered; the result or nullptr after a test failure.
PGresult* Run(PGconn* conn, const char* sql, const std::vector<QVariant>& params)
{
    std::string text;
    int n = 0;
    // "a = ? AND b = ?" becomes "a = $1 AND b = $2". Each question mark counts, one inside a
    // quoted literal too, so a value containing one belongs in params.
    for (const char* p = sql; *p; ++p) {
        if (*p == '?')
            text += '$' + std::to_string(++n);
        else
            text += *p;
    }
    // Owns the bytes the pointers refer to until PQexecParams returns. Growing the vector moves
    // the QByteArray objects but not their heap data, so earlier pointers stay valid.
    std::vector<QByteArray> values;
    std::vector<const char*> pointers;
    for (const QVariant& v : params) {
        values.push_back(v.isNull() ? QByteArray() : v.toString().toUtf8());
        pointers.push_back(v.isNull() ? nullptr : values.back().constData());
    }
    // With no types given the server infers them; lengths are not needed for text parameters, and
    // the final 0 asks for text results.
    PGresult* res = PQexecParams(conn, text.c_str(), static_cast<int>(params.size()), nullptr, pointers.data(), nullptr,
                                 nullptr, 0);
    const ExecStatusType st = PQresultStatus(res);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        ADD_FAILURE() << sql << ": " << PQresultErrorMessage(res);
        PQclear(res);
        return nullptr;
    }
    return res;
}

// Connects directly, since Connect would report a test failure after the tests are over. FORCE
// ends sessions still open on a database, which would otherwise block the drop.
void DropCreated()
{
    const QString base = BaseUrl();
    if (base.isEmpty() || GCreated.isEmpty())
        return;
    const QByteArray text = base.toUtf8();
    PGconn* conn = PQconnectdb(text.constData());
    if (PQstatus(conn) == CONNECTION_OK)
        for (const QString& name : GCreated)
            PQclear(
                PQexec(conn, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name).toUtf8().constData()));
    PQfinish(conn);
}

} // namespace

QString BaseUrl()
{
    return qEnvironmentVariable("QVR_TEST_PG_URL");
}

bool ServersOnPostgres()
{
    return qEnvironmentVariable("QVR_TEST_DB_KIND") == QLatin1String("postgres") && !BaseUrl().isEmpty();
}

QString NewDatabase()
{
    // The process id keeps test programs running in parallel apart, the counter the databases of
    // one program: process 4321 makes qvr_t4321_1, then qvr_t4321_2.
    static std::atomic<int> counter{0};
    // Names made here from digits only: safe to put into the statement.
    const QString name = QStringLiteral("qvr_t%1_%2").arg(::getpid()).arg(++counter);
    PGconn* conn = Connect(BaseUrl());
    if (!conn)
        return QString();
    PGresult* res = Run(conn, QStringLiteral("CREATE DATABASE %1").arg(name).toUtf8().constData(), {});
    const bool ok = res != nullptr;
    PQclear(res);
    PQfinish(conn);
    if (!ok)
        return QString();
    std::lock_guard lock(GMutex);
    // Registered at the first database only. Exit handlers run before the destruction of statics
    // built earlier, so GCreated still exists in DropCreated.
    if (GCreated.isEmpty())
        std::atexit(DropCreated);
    GCreated << name;
    return WithDatabase(BaseUrl(), name);
}

QString DatabaseForPath(const QString& path)
{
    {
        std::lock_guard lock(GMutex);
        auto it = GByPath.find(path);
        if (it != GByPath.end())
            return it->second;
    }
    const QString url = NewDatabase();
    std::lock_guard lock(GMutex);
    // If another thread has mapped the path meanwhile, emplace keeps its entry and both callers
    // get that URL; the extra database is dropped at exit.
    return GByPath.emplace(path, url).first->second;
}

void MapToPostgres(QStringList& args, QMap<QString, QString>& env)
{
    auto mapped = [](const QString& db) { return db.startsWith(QLatin1String("postgres")) ? db : DatabaseForPath(db); };
    // Handles both "--db PATH" and "--db=PATH", whose prefix is 5 characters. A last "--db"
    // without a value is left alone.
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--db") && i + 1 < args.size())
            args[i + 1] = mapped(args[i + 1]);
        else if (args[i].startsWith(QLatin1String("--db=")))
            args[i] = QStringLiteral("--db=") + mapped(args[i].mid(5));
    }
    if (env.contains(QStringLiteral("QVR_DB")))
        env[QStringLiteral("QVR_DB")] = mapped(env[QStringLiteral("QVR_DB")]);
}

// No rows and a failure both give an empty list; only the recorded test failure tells them apart.
std::vector<QStringList> RowCells(const QString& url, const char* sql, const std::vector<QVariant>& params)
{
    std::vector<QStringList> rows;
    PGconn* conn = Connect(url);
    if (!conn)
        return rows;
    if (PGresult* res = Run(conn, sql, params)) {
        for (int r = 0; r < PQntuples(res); ++r) {
            QStringList cells;
            for (int c = 0; c < PQnfields(res); ++c)
                cells << (PQgetisnull(res, r, c) ? QStringLiteral("<null>")
                                                 : QString::fromUtf8(PQgetvalue(res, r, c), PQgetlength(res, r, c)));
            rows.push_back(cells);
        }
        PQclear(res);
    }
    PQfinish(conn);
    return rows;
}

QStringList Rows(const QString& url, const char* sql, const std::vector<QVariant>& params)
{
    QStringList rows;
    for (const QStringList& cells : RowCells(url, sql, params))
        rows << cells.join(QLatin1Char('|'));
    return rows;
}

bool Execute(const QString& url, const char* sql, const std::vector<QVariant>& params)
{
    PGconn* conn = Connect(url);
    if (!conn)
        return false;
    PGresult* res = Run(conn, sql, params);
    const bool ok = res != nullptr;
    PQclear(res);
    PQfinish(conn);
    return ok;
}

} // namespace pgtest

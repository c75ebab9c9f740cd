// PostgreSQL storage. The modules' SQL is written once for both engines ("?"
// placeholders); here it is prepared with PostgreSQL's numbered ones. The writers
// of every server sharing the database commit at once: two servers racing on the
// same rows meet on the rows' own locks (an update re-checks its conditions on
// the row another one committed), and the change feed orders what committed by
// transaction (appserver/feed/FeedSql.h), so a client never skips a version that
// committed late.
#include "appserver/storage/postgres/PostgresStorage.h"
#include "appserver/storage/postgres/PgStorage.h"

#include <libpq-fe.h>

#include <QUrl>
#include <QUrlQuery>

#include <memory>

bool IsPostgresUrl(const QString& db)
{
    return db.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) ||
           db.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

QString RedactedPostgresUrl(const QString& url)
{
    QUrl u(url);
    if (!u.isValid())
        return QStringLiteral("postgresql://…");
    if (!u.password().isEmpty())
        u.setPassword(QStringLiteral("xxxxx"));
    QUrlQuery query(u);
    if (query.hasQueryItem(QStringLiteral("password"))) {
        query.removeAllQueryItems(QStringLiteral("password"));
        query.addQueryItem(QStringLiteral("password"), QStringLiteral("xxxxx"));
        u.setQuery(query);
    }
    return u.toString();
}

QString PostgresPlace(const QString& url)
{
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.toUtf8().constData(), &error);
    if (!options) {
        PQfreemem(error);
        return QStringLiteral("(URL inválida)");
    }
    QString host, hostaddr, port, dbname, user;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        const QString value = o->val ? QString::fromUtf8(o->val) : QString();
        const QString key = QString::fromLatin1(o->keyword);
        if (key == QLatin1String("host"))
            host = value;
        else if (key == QLatin1String("hostaddr"))
            hostaddr = value;
        else if (key == QLatin1String("port"))
            port = value;
        else if (key == QLatin1String("dbname"))
            dbname = value;
        else if (key == QLatin1String("user"))
            user = value;
    }
    PQconninfoFree(options);
    // What the URL leaves out libpq takes from PGHOST, PGPORT, PGDATABASE and PGUSER,
    // else the local socket, port 5432 and a database named after the user.
    const auto orEnv = [](const QString& v, const char* name) { return v.isEmpty() ? qEnvironmentVariable(name) : v; };
    host = orEnv(host.isEmpty() ? hostaddr : host, "PGHOST");
    if (host.isEmpty())
        host = QStringLiteral("soquete local");
    port = orEnv(port, "PGPORT");
    if (port.isEmpty())
        port = QStringLiteral("5432");
    dbname = orEnv(dbname, "PGDATABASE");
    if (dbname.isEmpty())
        dbname = orEnv(orEnv(user, "PGUSER"), "USER");
    return QStringLiteral("banco %1 em %2:%3").arg(dbname, host, port);
}

std::unique_ptr<TStorage> OpenPostgresStorage(const QString& url, int poolSize)
{
    return std::make_unique<TPgStorage>(url, poolSize);
}

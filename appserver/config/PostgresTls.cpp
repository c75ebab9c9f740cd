/*
 * Decides from a libpq connection string and the environment whether the database traffic could
 * cross the network unencrypted, and words the refusal. Values in the string win over the PG*
 * variables; the hosts left after that are sorted into local and remote, and sslmode matters once
 * one is remote.
 */
#include "appserver/config/PostgresTls.h"
#include "appserver/config/ServerSettings.h"

#include <libpq-fe.h>

#include <QStringList>

namespace {

bool IsLocalPgHost(const QString& host)
{
    // Empty: libpq's default Unix socket; a path (or an abstract name): a socket too.
    return host.isEmpty() || host.startsWith(QLatin1Char('/')) || host.startsWith(QLatin1Char('@')) ||
           IsLoopbackHost(host);
}

} // namespace

QString PlainPostgresRefusal(const QString& url, const QProcessEnvironment& env)
{
    // The parser leaves options the string does not give as null, without consulting the
    // environment; hence the fallbacks below.
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.toUtf8().constData(), &error);
    if (!options) {
        PQfreemem(error);
        return QString(); // the storage says what is wrong with it
    }
    QString host, hostaddr, sslmode;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        const QString value = o->val ? QString::fromUtf8(o->val) : QString();
        if (qstrcmp(o->keyword, "host") == 0)
            host = value;
        else if (qstrcmp(o->keyword, "hostaddr") == 0)
            hostaddr = value;
        else if (qstrcmp(o->keyword, "sslmode") == 0)
            sslmode = value;
    }
    PQconninfoFree(options);
    if (host.isEmpty())
        host = env.value(QStringLiteral("PGHOST"));
    if (hostaddr.isEmpty())
        hostaddr = env.value(QStringLiteral("PGHOSTADDR"));
    if (sslmode.isEmpty())
        sslmode = env.value(QStringLiteral("PGSSLMODE"));
    QStringList remote;
    for (const QString& h : (hostaddr.isEmpty() ? host : hostaddr).split(QLatin1Char(',')))
        if (!IsLocalPgHost(h.trimmed()))
            remote << h.trimmed();
    static const QStringList kStrong{QStringLiteral("require"), QStringLiteral("verify-ca"),
                                     QStringLiteral("verify-full")};
    // disable, allow and prefer can all end in a plain connection, as can an empty mode, which
    // libpq takes as prefer.
    if (remote.isEmpty() || kStrong.contains(sslmode))
        return QString();
    return QStringLiteral("recusado usar o PostgreSQL em %1 sem TLS (sslmode=%2): fora da máquina local use "
                          "sslmode=verify-full com sslrootcert=<a CA do servidor do banco> na URL "
                          "(?sslmode=verify-full&sslrootcert=/etc/qvr/pg-ca.pem), ou, numa rede isolada, "
                          "[TLS] AllowPlainPostgres=true.")
        .arg(remote.join(QStringLiteral(", ")), sslmode.isEmpty() ? QStringLiteral("prefer") : sslmode);
}

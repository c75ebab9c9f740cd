#pragma once
// Whether a PostgreSQL connection string leaves the machine without TLS: a host
// beyond loopback (a Unix socket is local) with an sslmode weaker than require,
// libpq's defaults and PGHOST / PGSSLMODE included. Empty when it is fine, else
// the Portuguese sentence that refuses it.
#include <QProcessEnvironment>
#include <QString>

QString PlainPostgresRefusal(const QString& url, const QProcessEnvironment& env);

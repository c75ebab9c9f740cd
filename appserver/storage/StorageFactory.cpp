// The storage --db names: a PostgreSQL connection URL, or else a SQLite file path.
#include "appserver/storage/Storage.h"
#include "appserver/storage/postgres/PostgresStorage.h"

#include <QFileInfo>

std::unique_ptr<TStorage> OpenStorage(const QString& db, int poolSize)
{
    if (IsPostgresUrl(db))
        return OpenPostgresStorage(db, poolSize);
    return OpenSqliteStorage(db, poolSize);
}

QString DescribeDatabase(const QString& db)
{
    if (IsPostgresUrl(db))
        return QStringLiteral("PostgreSQL, %1").arg(PostgresPlace(db));
    return QStringLiteral("SQLite %1").arg(QFileInfo(db).absoluteFilePath());
}

// The storage --db names: a PostgreSQL connection URL, or else a SQLite file path.
#include "appserver/PostgresStorage.h"
#include "appserver/Storage.h"

std::unique_ptr<TStorage> OpenStorage(const QString& db, int poolSize)
{
    if (IsPostgresUrl(db))
        return OpenPostgresStorage(db, poolSize);
    return OpenSqliteStorage(db, poolSize);
}

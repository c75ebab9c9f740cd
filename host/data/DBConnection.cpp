/*
 * Works out the kind and state of a Qt SQL connection, looked up by name at each call, and runs
 * transactions on it. The transaction keeps one flag, set by StartTransaction and cleared by
 * Commit or Rollback.
 */
#include "host/data/DBConnection.h"
#include "host/data/FalhaBancoLocal.h"
#include "platform/core/Exceptions.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>

namespace {

QSqlDatabase Open(const TDBConnection* c)
{
    if (!c)
        throw EDatabaseError(QStringLiteral("Transação sem banco de dados associado."));
    // The false keeps Qt from opening a closed database during the lookup, so the check below can
    // raise.
    QSqlDatabase db = QSqlDatabase::database(c->GetConnectionName(), false);
    if (!db.isValid() || !db.isOpen())
        throw EDatabaseError(QStringLiteral("O banco de dados local não está aberto."));
    return db;
}

} // namespace

TDBKind TDBConnection::GetKind() const
{
    const QSqlDatabase db = QSqlDatabase::database(FConnectionName, false);
    const String driver = db.driverName();
    if (driver == QLatin1String("QSQLITE"))
        return dbkSQLite;
    if (driver == QLatin1String("QOCI"))
        return dbkOracle;
    if (driver == QLatin1String("QODBC") || driver == QLatin1String("QTDS"))
        return dbkMSSQL;
    // An unregistered connection name also ends here, since its driver name is empty.
    return dbkOther;
}

bool TDBConnection::GetConnected() const
{
    const QSqlDatabase db = QSqlDatabase::database(FConnectionName, false);
    return db.isValid() && db.isOpen();
}

void TDBTransaction::StartTransaction()
{
    if (FActive)
        throw EDatabaseError(QStringLiteral("Já existe uma transação ativa."));
    QSqlDatabase db = Open(FDataBase);
    if (!db.transaction())
        FalhaBancoLocal(QStringLiteral("iniciar a transação no banco de dados local"), db.lastError(),
                        db.databaseName());
    FActive = true;
}

void TDBTransaction::Commit()
{
    if (!FActive)
        throw EDatabaseError(QStringLiteral("Não há transação ativa."));
    // Looked up before the flag is cleared: if this raises, the transaction still counts as
    // active.
    QSqlDatabase db = Open(FDataBase);
    FActive = false;
    if (!db.commit())
        FalhaBancoLocal(QStringLiteral("confirmar a transação no banco de dados local"), db.lastError(),
                        db.databaseName());
}

void TDBTransaction::Rollback()
{
    // Unlike Commit, does nothing without an active transaction, so cleanup code may call it
    // unconditionally.
    if (!FActive)
        return;
    FActive = false;
    QSqlDatabase db = Open(FDataBase);
    db.rollback();
}

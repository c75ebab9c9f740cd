/*
 * Decides whether a database may be used by this server and marks it when it carries no mark yet.
 * StampDatabase opens one write transaction and hands over to the SQLite or the PostgreSQL branch.
 * Each branch looks for the mark first and settles on it alone when there is one; only an unmarked
 * database has its table names compared with the server's own. The mark is written last, so a
 * refusal, thrown as TForeignDatabase, leaves the transaction to be rolled back with nothing in
 * it.
 */
#include "appserver/storage/DatabaseStamp.h"

namespace {

// "QVR7" read as a big-endian number, as SQLite stores it in the file's header.
constexpr std::int64_t kApplicationId = 0x51565237;
// The newest schema accepted: a database marked with a higher number is refused, one with an equal
// or lower number passes and its mark is left as it is.
constexpr std::int64_t kSchemaVersion = 1;
const char* const kApplication = "qvr-appserver";

QStringList Tables(TStorageSession& session, bool postgres)
{
    QStringList tables;
    const char* sql = postgres
                          ? "SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema()"
                          : "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'";
    session.Query(sql, {}, [&](const TSqlRow& row) { tables << row.Text(0); });
    tables.sort();
    return tables;
}

// Names are compared without regard to case because PostgreSQL folds unquoted names to lower case:
// CACHE_BANCO comes back from the catalogue as cache_banco.
QStringList Foreign(const QStringList& tables, const QStringList& own)
{
    QStringList foreign;
    for (const QString& t : tables)
        if (!own.contains(t, Qt::CaseInsensitive))
            foreign << t;
    return foreign;
}

[[noreturn]] void Refuse(const QString& what, const QString& why)
{
    throw TForeignDatabase(QStringLiteral("o banco de dados %1 não é deste servidor: %2; nada foi gravado nele. Dê "
                                          "outro banco em --db ou [Servidor] Db (um arquivo SQLite novo é criado "
                                          "vazio).")
                               .arg(what, why));
}

QString Listed(const QStringList& names)
{
    // With seven names the first five are listed and an ellipsis follows; with five or fewer all
    // appear and none is added.
    const QStringList some = names.mid(0, 5);
    return some.join(QStringLiteral(", ")) + (names.size() > 5 ? QStringLiteral("…") : QString());
}

void StampSqlite(TStorageSession& session, const QString& what, const QStringList& own)
{
    const std::int64_t id = session.QueryInteger("PRAGMA application_id", {}, 0);
    const std::int64_t version = session.QueryInteger("PRAGMA user_version", {}, 0);
    if (id == kApplicationId) {
        if (version > kSchemaVersion)
            Refuse(what, QStringLiteral("foi feito por uma versão mais nova do qvr-appserver (esquema %1; esta "
                                        "versão conhece até o %2)")
                             .arg(version)
                             .arg(kSchemaVersion));
        return;
    }
    // SQLite gives 0 for a file whose application_id was never set, so 0 means unmarked and any
    // other number left here belongs to another program.
    if (id != 0)
        Refuse(what, QStringLiteral("tem a marca de outro programa (application_id %1)").arg(id));
    const QStringList foreign = Foreign(Tables(session, false), own);
    if (!foreign.isEmpty())
        Refuse(what, QStringLiteral("tem as tabelas %1, que não são do qvr-appserver, e não tem a sua marca")
                         .arg(Listed(foreign)));
    session.Execute("PRAGMA application_id = 1364611639");
    session.Execute("PRAGMA user_version = 1");
    static_assert(kApplicationId == 1364611639 && kSchemaVersion == 1, "the PRAGMAs above write these numbers");
}

void StampPostgres(TStorageSession& session, const QString& what, const QStringList& own)
{
    const QStringList tables = Tables(session, true);
    // Looked up in the list rather than by trying the SELECT: in PostgreSQL a failed statement
    // aborts the whole transaction.
    if (tables.contains(QStringLiteral("QVR_ESQUEMA"), Qt::CaseInsensitive)) {
        QString application;
        std::int64_t version = 0;
        session.Query("SELECT APLICACAO, VERSAO FROM QVR_ESQUEMA", {}, [&](const TSqlRow& row) {
            application = row.Text(0);
            version = row.Integer(1);
        });
        // An empty table leaves application empty, which differs from kApplication and is refused
        // too.
        if (application != QLatin1String(kApplication))
            Refuse(what, QStringLiteral("a tabela QVR_ESQUEMA diz que ele é de \"%1\"").arg(application));
        if (version > kSchemaVersion)
            Refuse(what,
                   QStringLiteral("foi feito por uma versão mais nova do qvr-appserver (esquema %1)").arg(version));
        return;
    }
    const QStringList foreign = Foreign(tables, own);
    if (!foreign.isEmpty())
        Refuse(what, QStringLiteral("tem as tabelas %1, que não são do qvr-appserver, e não tem a sua marca (a "
                                    "tabela QVR_ESQUEMA)")
                         .arg(Listed(foreign)));
    session.ExecuteScript("CREATE TABLE IF NOT EXISTS QVR_ESQUEMA (APLICACAO TEXT NOT NULL, VERSAO INTEGER NOT NULL)");
    session.Execute("INSERT INTO QVR_ESQUEMA (APLICACAO, VERSAO) VALUES (?, ?)",
                    {QString::fromLatin1(kApplication), QVariant::fromValue<qlonglong>(kSchemaVersion)});
}

} // namespace

QStringList ServerTables(const QStringList& moduleTables)
{
    return QStringList{QStringLiteral("CACHE_BANCO"), QStringLiteral("CACHE_CHANGES"), QStringLiteral("CACHE_CONTROLE"),
                       QStringLiteral("QVR_ESQUEMA")} +
           moduleTables;
}

void StampDatabase(TStorageSession& session, bool postgres, const QString& what, const QStringList& moduleTables)
{
    const QStringList own = ServerTables(moduleTables);
    // In a writing transaction: servers starting together on one database stamp
    // it once.
    TTransaction tx(session, TTransaction::Write);
    if (postgres)
        StampPostgres(session, what, own);
    else
        StampSqlite(session, what, own);
    tx.Commit();
}

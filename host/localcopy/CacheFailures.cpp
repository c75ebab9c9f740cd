// How the local copy fails: the user reads what failed and what to do.
#include "host/localcopy/CacheFailures.h"
#include "host/data/FalhaBancoLocal.h"

namespace LocalCopy {

String NotAllowed(const String& table)
{
    return QStringLiteral("Tabela não disponível para o cache local: %1").arg(table);
}

[[noreturn]] void Fail(const String& table, const String& why)
{
    throw EDatabaseError(QStringLiteral("Falha ao atualizar o cache local da tabela %1: %2").arg(table, why));
}

[[noreturn]] void FailDb(sqlite3* db, const String& table, const char* why)
{
    // The table of versions is the copy's own: the user knows only the copy.
    const String acao = table == QLatin1String(KMeta)
                            ? QStringLiteral("preparar a cópia local dos dados")
                            : QStringLiteral("atualizar a cópia local da tabela %1").arg(table);
    FalhaBancoLocal(acao, sqlite3_extended_errcode(db), QString::fromUtf8(why ? why : sqlite3_errmsg(db)),
                    QString::fromUtf8(sqlite3_db_filename(db, "main")));
}

[[noreturn]] void BadAnswer(const String& table)
{
    Fail(table, QStringLiteral("resposta inválida do servidor de aplicação."));
}

} // namespace LocalCopy

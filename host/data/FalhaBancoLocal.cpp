/*
 * Turns a failed SQLite operation on the local copy into a Portuguese sentence for the user and an
 * entry in the host's log. The overload taking a Qt error only extracts the SQLite code and hands
 * over to the other one, which logs the original text first and then throws. The sentence is built
 * apart from both, from the result code alone, so it can be had without logging or throwing.
 */
#include "host/data/FalhaBancoLocal.h"
#include "host/services/HostLog.h"

#include <QSqlError>
#include <sqlite3.h>

String TextoFalhaBancoLocal(const String& Acao, int CodigoSqlite, const String& Arquivo)
{
    const String arquivo = Arquivo.isEmpty() ? QStringLiteral("da cópia local") : Arquivo;
    String porque;
    // Extended codes keep the primary code in their low byte, so one case covers a whole family:
    // SQLITE_IOERR_READ is 266, and 266 & 0xff gives 10, SQLITE_IOERR.
    switch (CodigoSqlite & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        porque = QStringLiteral("O banco de dados local está em uso por outra janela ou programa. Tente de novo em "
                                "alguns instantes.");
        break;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        porque = QStringLiteral("O arquivo %1 não pode ser gravado. Verifique a permissão do arquivo e da sua pasta.")
                     .arg(arquivo);
        break;
    case SQLITE_CANTOPEN:
        porque = QStringLiteral("O arquivo %1 não pôde ser aberto. Verifique se a pasta existe e se o usuário pode "
                                "gravar nela (configuração [Cache] Path).")
                     .arg(arquivo);
        break;
    case SQLITE_FULL:
        porque =
            QStringLiteral("Não há espaço livre no disco do arquivo %1. Libere espaço e tente de novo.").arg(arquivo);
        break;
    case SQLITE_IOERR:
        porque = QStringLiteral("Houve um erro de leitura ou gravação no disco do arquivo %1. Tente de novo; se o erro "
                                "continuar, verifique o disco.")
                     .arg(arquivo);
        break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        porque = QStringLiteral("O arquivo %1 está danificado. Feche o programa e apague o arquivo: a cópia local é "
                                "refeita a partir do servidor.")
                     .arg(arquivo);
        break;
    default:
        porque = QStringLiteral("Atualize a tela (F5) e tente de novo; se o erro continuar, feche e abra o programa "
                                "e, persistindo, informe o suporte.");
        break;
    }
    // A single arg call with three texts fills the markers in one pass, so a "%1" inside a path
    // already placed in porque is left as it is.
    return QStringLiteral("Não foi possível %1. %2 Detalhes no registro do programa (%3).")
        .arg(Acao, porque, HostLog::Path());
}

void FalhaBancoLocal(const String& Acao, int CodigoSqlite, const String& Detalhe, const String& Arquivo)
{
    LogDetail(QStringLiteral("Não foi possível %1 (código SQLite %2)").arg(Acao).arg(CodigoSqlite), Detalhe);
    throw EDatabaseError(TextoFalhaBancoLocal(Acao, CodigoSqlite, Arquivo));
}

void FalhaBancoLocal(const String& Acao, const QSqlError& Erro, const String& Arquivo)
{
    bool ok = false;
    const int codigo = Erro.nativeErrorCode().toInt(&ok);
    // The driver gives its code as text; when that is not a number, SQLITE_ERROR stands in and
    // leads to the general advice of the default case.
    FalhaBancoLocal(Acao, ok ? codigo : SQLITE_ERROR, Erro.text(), Arquivo);
}

/*
 * Turns a start-up error into text an operator can act on: a sentence with the likely cause and
 * its remedy, and the raw system or driver message as detail. A database failure is explained from
 * the driver's words for a PostgreSQL URL, or from the error code and a look at the file system
 * for a SQLite path. A listening failure is explained from the resolver's code or from errno.
 * Causes are tried in order and the first match wins, so moving a test can change the advice
 * given; a general sentence closes each list.
 */
#include "appserver/app/StartupFailure.h"
#include "appserver/storage/Storage.h"
#include "appserver/storage/postgres/PostgresStorage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <netdb.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Spliced into the middle of other sentences, so it starts in lower case and has no full stop. The
// causes below end without one too, since the functions that use them add it.
const char* const kDbSetting = "corrija --db ou [Servidor] Db";

QString User()
{
    const QString user = qEnvironmentVariable("USER");
    // USER may be missing, as it can be for a service; the message then names the effective uid,
    // for example "uid 998".
    return user.isEmpty() ? QStringLiteral("uid %1").arg(::geteuid()) : user;
}

// False for a missing path as well as a forbidden one, which is why SqliteCause pairs it with
// exists().
bool Writable(const QString& path)
{
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

// Why a SQLite file cannot be opened, from its code and from the file system.
QString SqliteCause(const QString& path, const TStorageError& e)
{
    const QFileInfo file(path);
    const QString folder = file.absolutePath();
    // Drops the extended part of the code: SQLITE_CANTOPEN_ISDIR, 526, & 0xff gives 14,
    // SQLITE_CANTOPEN.
    const int primary = e.Code() & 0xff;
    // The codes tested first already name the cause by themselves. The file system is asked only
    // after them, and the vaguer codes are left for last.
    if (primary == SQLITE_NOTADB)
        return QStringLiteral("o arquivo não é um banco de dados SQLite (é de outro programa, ou está danificado); %1 "
                              "com o caminho de um arquivo do qvr-appserver ou de um arquivo novo")
            .arg(QLatin1String(kDbSetting));
    if (primary == SQLITE_CORRUPT)
        return QStringLiteral("o arquivo está danificado; restaure a última cópia de segurança");
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        return QStringLiteral("o banco está em uso por outro processo que o mantém trancado; pare esse processo ou "
                              "%1")
            .arg(QLatin1String(kDbSetting));
    if (file.isDir())
        return QStringLiteral("o caminho é uma pasta, não um arquivo; %1 com o nome de um arquivo dentro dela")
            .arg(QLatin1String(kDbSetting));
    // Tested before the permission checks: a missing folder is not writable either, and would be
    // reported as a lack of permission.
    if (!QFileInfo(folder).exists())
        return QStringLiteral("a pasta %1 não existe; crie a pasta ou %2").arg(folder, QLatin1String(kDbSetting));
    if (!file.exists() && !Writable(folder))
        return QStringLiteral("o usuário %1 não tem permissão para criar arquivos na pasta %2; dê a ele permissão de "
                              "escrita na pasta ou %3")
            .arg(User(), folder, QLatin1String(kDbSetting));
    if (file.exists() && !Writable(path))
        return QStringLiteral("o usuário %1 não tem permissão de escrita no arquivo; dê a ele permissão de leitura e "
                              "escrita no arquivo (e na pasta %2, onde ficam o -wal e o -shm)")
            .arg(User(), folder);
    // A writable file is not enough: in WAL mode SQLite creates the -wal and -shm files beside it,
    // so the folder has to be writable too.
    if (file.exists() && !Writable(folder))
        return QStringLiteral("o usuário %1 não pode criar na pasta %2 os arquivos -wal e -shm que acompanham o "
                              "banco; dê a ele permissão de escrita na pasta")
            .arg(User(), folder);
    if (primary == SQLITE_FULL)
        return QStringLiteral("o disco está cheio; libere espaço");
    // Reached only when the checks above found nothing wrong with the path, so the advice can be
    // no more precise than the code.
    if (primary == SQLITE_READONLY || primary == SQLITE_PERM || primary == SQLITE_CANTOPEN)
        return QStringLiteral("o sistema recusou o acesso ao arquivo; confira as permissões e o espaço em disco");
    return QStringLiteral("falha do SQLite; confira o arquivo, as permissões e o espaço em disco");
}

// Why PostgreSQL refused, from libpq's text (the server runs in the C locale,
// where libpq writes English) and from whether the host name resolves.
QString PostgresCause(const QString& url, const TStorageError& e)
{
    const QString& text = e.DriverText();
    // Ignores case and looks anywhere in the text, because libpq puts its own words, such as the
    // host and port it tried, around the reason.
    const auto has = [&](const char* words) { return text.contains(QLatin1String(words), Qt::CaseInsensitive); };
    if (has("could not translate host name") || has("Name or service not known") ||
        has("Temporary failure in name resolution"))
        return QStringLiteral("o nome da máquina do banco é desconhecido (não resolve no DNS nem em /etc/hosts); "
                              "corrija a máquina na URL de --db ou [Servidor] Db");
    if (has("Connection refused"))
        return QStringLiteral("a máquina recusou a conexão: o PostgreSQL não está rodando ou não escuta nesse "
                              "endereço e porta; inicie-o (systemctl start postgresql) ou corrija a URL");
    if (has("password authentication failed") || has("no password supplied") || has("authentication failed"))
        return QStringLiteral("o usuário ou a senha foram recusados; confira o usuário e a senha da URL (ou o "
                              "arquivo ~/.pgpass do usuário do serviço)");
    if (has("no pg_hba.conf entry"))
        return QStringLiteral("o pg_hba.conf do PostgreSQL não admite esta máquina, usuário ou banco; acrescente uma "
                              "linha para eles e recarregue o PostgreSQL");
    // Two separate searches, because the name stands between the words: database "vendas" does not
    // exist.
    if (has("database") && has("does not exist"))
        return QStringLiteral("o banco não existe; crie-o (createdb -O USUÁRIO BANCO) ou corrija o nome na URL");
    if (has("role") && has("does not exist"))
        return QStringLiteral("o usuário não existe no PostgreSQL; crie-o (createuser) ou corrija a URL");
    // The fault kind catches a database that stopped answering even when the driver's text lacks
    // these words.
    if (has("timeout expired") || e.Fault() == TStorageFault::NoAnswer)
        return QStringLiteral("o banco não respondeu a tempo; confira a rede e a máquina do banco");
    if (has("too many connections") || has("remaining connection slots"))
        return QStringLiteral("o PostgreSQL não aceita mais conexões; aumente max_connections ou reduza "
                              "DbConnections dos servidores");
    if (has("permission denied"))
        return QStringLiteral("o usuário não tem permissão para criar as tabelas do servidor no banco; dê a ele "
                              "permissão (GRANT CREATE) ou use o dono do banco");
    Q_UNUSED(url);
    return QStringLiteral("falha do PostgreSQL; confira a URL e o servidor do banco");
}

} // namespace

// Gives one line, or two when there is a detail to show under the sentence.
QStringList TStartupFailure::Lines() const
{
    QStringList lines{Sentence};
    if (!Detail.isEmpty())
        lines << QStringLiteral("detalhe: %1").arg(Detail);
    return lines;
}

TStartupFailure DatabaseFailure(const QString& db, const TStorageError& e)
{
    // The three values go in with a single arg call, which replaces them in one pass: a percent
    // sequence inside the URL is not taken for a placeholder, as it could be with chained calls.
    if (IsPostgresUrl(db))
        return {QStringLiteral("não foi possível usar o banco de dados PostgreSQL %1 (%2): %3.")
                    .arg(RedactedPostgresUrl(db), PostgresPlace(db), PostgresCause(db, e)),
                e.DriverText().simplified()};
    // A relative path is made absolute, so the message shows which folder was really used:
    // "a.sqlite" started from /srv becomes /srv/a.sqlite. SqliteCause then checks that same path.
    const QString path = QFileInfo(db).absoluteFilePath();
    // simplified() folds the line breaks of the driver's text into spaces, keeping the detail on
    // one line.
    return {QStringLiteral("não foi possível abrir o banco de dados SQLite %1: %2.").arg(path, SqliteCause(path, e)),
            e.DriverText().simplified()};
}

TStartupFailure ListenFailure(const QString& host, int port, const TEventListener::TBindFailure& why)
{
    const QString address = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2").arg(host).arg(port)
                                                            : QStringLiteral("%1:%2").arg(host).arg(port);
    const QString head = QStringLiteral("não foi possível escutar em %1").arg(address);
    // A name that does not resolve is answered first and apart: its code belongs to getaddrinfo,
    // has its own numbering and is read with gai_strerror, not strerror.
    if (why.ResolveError != 0)
        return {QStringLiteral("%1: o nome %2 é desconhecido (não resolve no DNS nem em /etc/hosts); use um endereço "
                               "desta máquina em --listen ou [Servidor] Listen (por exemplo 0.0.0.0:%3).")
                    .arg(head, host)
                    .arg(port),
                QString::fromUtf8(::gai_strerror(why.ResolveError))};
    QString cause;
    switch (why.Errno) {
    case EADDRINUSE:
        cause = QStringLiteral("a porta %1 já está em uso por outro processo (outro qvr-appserver?); pare-o (ss -ltnp "
                               "mostra qual é) ou escolha outra porta em --listen ou [Servidor] Listen")
                    .arg(port);
        break;
    case EACCES:
        // The same errno has two explanations, split by port: 80 gets the advice on privileged
        // ports, while 1024 or 8211 points to the service's security rules.
        cause = port < 1024
                    ? QStringLiteral("portas abaixo de 1024 são privilegiadas e este usuário não pode abri-las; "
                                     "use uma porta de 1024 em diante (o padrão é 8211) e, se os clientes "
                                     "precisarem da %1, ponha o nginx na frente")
                          .arg(port)
                    : QStringLiteral("o sistema negou a permissão; confira as regras de segurança do serviço");
        break;
    case EADDRNOTAVAIL:
        cause = QStringLiteral("o endereço %1 não pertence a esta máquina; use um endereço dela, 127.0.0.1 ou 0.0.0.0")
                    .arg(host);
        break;
    default: cause = QStringLiteral("o sistema recusou; confira o endereço em --listen ou [Servidor] Listen");
    }
    // With no errno the detail stays empty, and Lines then leaves its line out.
    return {QStringLiteral("%1: %2.").arg(head, cause),
            why.Errno ? QStringLiteral("%1 (errno %2)").arg(QString::fromUtf8(std::strerror(why.Errno))).arg(why.Errno)
                      : QString()};
}

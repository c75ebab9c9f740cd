/*
 * Builds the server's settings from defaults, an INI file, environment variables and the command
 * line, each later source overriding the earlier ones. The command line is read first, because it
 * may name the INI file or ask for help, but its values are applied last. Small parsers turn text
 * into checked values and report a bad one as a TSettingsError that names where it came from.
 * Checks that depend on the final result, such as body size against memory budget, run once the
 * sources have been merged.
 */
#include "appserver/ServerSettings.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <limits>
#include <map>

namespace {

// "Configuração inválida: <where> = "<text>": <why>."
[[noreturn]] void Invalid(const QString& where, const QString& text, const QString& why)
{
    throw TSettingsError(QStringLiteral("configuração inválida: %1 = \"%2\": %3.").arg(where, text, why));
}

// Splits at the last colon so that IPv6 addresses work: "[::1]:8211" gives port 8211 and, once the
// brackets are removed, host "::1". The settings are written after the checks, so refused text
// leaves them unchanged.
void ParseListen(const QString& where, const QString& text, TServerSettings& s)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    // Position 0 is refused too, since ":8211" has no host.
    if (colon <= 0)
        Invalid(where, text, QStringLiteral("use HOST:PORTA (por exemplo 127.0.0.1:8211)"));
    bool ok = false;
    const int port = text.mid(colon + 1).toInt(&ok);
    if (!ok || port < 0 || port > 65535)
        Invalid(where, text, QStringLiteral("a porta deve ser um número de 0 a 65535 (0 escolhe uma livre)"));
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    s.Host = host;
    s.Port = port;
}

// Sizes and counts that are not held in an int.
constexpr qint64 kBytes = std::numeric_limits<qint64>::max();

// The default upper limit is the largest int, which is what lets callers cast the result to int
// without loss. Callers that pass kBytes must store it in a 64-bit field.
qint64 ParseNumber(const QString& where, const QString& text, qint64 min,
                   qint64 max = std::numeric_limits<int>::max())
{
    bool ok = false;
    // Surrounding blanks are accepted, but the rest must be a whole number: " 30 " gives 30 and
    // "10MB" is refused.
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (!ok || v < min || v > max)
        Invalid(where, text, QStringLiteral("use um número inteiro de %1 a %2").arg(min).arg(max));
    return v;
}

// Letter case and outer blanks do not matter. Empty text means false, so a bare "DemoData=" in the
// INI file turns the option off; an unknown word is an error, not a false.
bool ParseBool(const QString& where, const QString& text)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("sim") || t == QLatin1String("yes"))
        return true;
    if (t == QLatin1String("0") || t == QLatin1String("false") || t == QLatin1String("nao") ||
        t == QLatin1String("não") || t == QLatin1String("no") || t.isEmpty())
        return false;
    Invalid(where, text, QStringLiteral("use sim ou não (true ou false)"));
}

QString EnvName(const char* name)
{
    return QStringLiteral("%1 (variável de ambiente)").arg(QLatin1String(name));
}

// True means JSON. Unlike ParseBool, the match is exact, so "JSON" in capitals is refused.
bool ParseLogFormat(const QString& where, const QString& text)
{
    if (text == QLatin1String("json"))
        return true;
    if (text == QLatin1String("text"))
        return false;
    Invalid(where, text, QStringLiteral("use text ou json"));
}

// The first line of the file, without its line end and surrounding blanks.
QString ReadTokenFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw TSettingsError(QStringLiteral("arquivo de token ilegível: %1 (de --token-file).").arg(path));
    // At most 4096 bytes are read, and whatever follows the first line is ignored.
    const QString token = QString::fromUtf8(f.readLine(4096)).trimmed();
    // A blank first line stops the start-up with an error instead of going on with an empty token.
    if (token.isEmpty())
        throw TSettingsError(QStringLiteral("arquivo de token vazio: %1 (de --token-file).").arg(path));
    return token;
}

} // namespace

// The marker in the text receives the absolute path that the default database name has in the
// current working directory. Another numbered marker added to the text would need its own
// argument.
QString ServerUsage()
{
    return QStringLiteral(
               "Uso: qvr-appserver [opções]\n"
               "  --listen HOST:PORTA   endereço de escuta (padrão 127.0.0.1:8211; porta 0 escolhe uma livre)\n"
               "  --db ARQUIVO|URL      banco SQLite (arquivo) ou PostgreSQL (postgresql://usuário@máquina:porta/banco);\n"
               "                        o esquema é criado quando não existe. Sem --db: o arquivo SQLite\n"
               "                        qvr-appserver.sqlite na pasta de trabalho (agora %1)\n"
               "  --demo-data           preenche LOTENVITOL com os lotes de demonstração quando vazia\n"
               "  --config ARQUIVO.ini  arquivo de configuração (seção [Servidor])\n"
               "  --token-file ARQUIVO  exige \"Authorization: Bearer TOKEN\" em toda chamada, com o TOKEN lido\n"
               "                        da primeira linha do ARQUIVO\n"
               "  --token TOKEN         o mesmo, com o token na linha de comando (visível a outros usuários;\n"
               "                        prefira --token-file, QVR_TOKEN ou [Servidor] Token)\n"
               "  --log-format FORMATO  text (padrão) ou json: um objeto JSON por linha do log\n"
               "  --version             mostra a versão e termina\n"
               "Variáveis de ambiente: QVR_LISTEN, QVR_DB, QVR_TOKEN, QVR_CONFIG.\n")
        .arg(QFileInfo(TServerSettings().Db).absoluteFilePath());
}

bool IsLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    if (host == QLatin1String("::1"))
        return true;
    // IPv4 127.0.0.0/8, written as four decimal parts.
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const int v = parts.at(i).toInt(&ok);
        if (!ok || v < 0 || v > 255 || (i == 0 && v != 127))
            return false;
    }
    return true;
}

// Throws TSettingsError at the first problem found, so a caller gets either complete settings or
// none. With a Token in the INI file, QVR_TOKEN set and --token given, the value from --token is
// the one returned.
TServerSettings LoadServerSettings(const QStringList& args, const QProcessEnvironment& env)
{
    // Command line first, collected by key.
    std::map<QString, QString> cli;
    bool demoFlag = false;
    bool help = false;
    bool version = false;
    // Starts at index 0, so args must come without the program name, which would be refused as an
    // unknown option.
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        QString key = a;
        QString value;
        bool inlineValue = false;
        const int eq = a.indexOf(QLatin1Char('='));
        if (a.startsWith(QLatin1String("--")) && eq > 0) {
            key = a.left(eq);
            value = a.mid(eq + 1);
            inlineValue = true;
        }
        if (key == QLatin1String("--demo-data")) {
            demoFlag = true;
        } else if (key == QLatin1String("--help") || key == QLatin1String("-h")) {
            help = true;
        } else if (key == QLatin1String("--version")) {
            version = true;
        } else if (key == QLatin1String("--listen") || key == QLatin1String("--db") ||
                   key == QLatin1String("--config") || key == QLatin1String("--token") ||
                   key == QLatin1String("--log-format") || key == QLatin1String("--token-file")) {
            if (!inlineValue) {
                if (i + 1 >= args.size())
                    throw TSettingsError(QStringLiteral("falta o valor de %1.").arg(key));
                // Advancing i here keeps the loop from reading the value as an option of its own.
                value = args.at(++i);
            }
            // When an option is repeated, the last value replaces the earlier one.
            cli[key] = value;
        } else {
            throw TSettingsError(QStringLiteral("opção desconhecida: %1.").arg(a));
        }
    }

    TServerSettings s;
    s.ShowHelp = help;
    s.ShowVersion = version;
    // Returning before the file and the environment are read lets help and version work even when
    // the configuration is broken. The other settings keep their defaults.
    if (help || version)
        return s;
    // Updated along with s.Db at each source, so the error for an empty database can name the
    // place that set it.
    QString dbFrom = QStringLiteral("o padrão");

    const bool cliConfig = cli.count(QStringLiteral("--config")) > 0;
    const QString configPath = cliConfig ? cli[QStringLiteral("--config")] : env.value(QStringLiteral("QVR_CONFIG"));
    // A --config option has to lead to a file even when its value is empty, while an empty
    // QVR_CONFIG counts as not given.
    if (cliConfig || !configPath.isEmpty()) {
        const QString from = cliConfig ? QStringLiteral("--config") : EnvName("QVR_CONFIG");
        const QFileInfo info(configPath);
        if (!info.isFile())
            throw TSettingsError(
                QStringLiteral("arquivo de configuração não encontrado: %1 (de %2).").arg(configPath, from));
        // Opening the file directly first gives a permission problem its own message, apart from
        // the format error reported through status() below.
        QFile probe(configPath);
        if (!probe.open(QIODevice::ReadOnly))
            throw TSettingsError(QStringLiteral("arquivo de configuração sem permissão de leitura: %1 (de %2).")
                                     .arg(configPath, from));
        QSettings ini(configPath, QSettings::IniFormat);
        if (ini.status() != QSettings::NoError)
            throw TSettingsError(
                QStringLiteral("arquivo de configuração ilegível (formato INI inválido): %1.").arg(configPath));
        ini.beginGroup(QStringLiteral("Servidor"));
        auto text = [&](const char* key) { return ini.value(QLatin1String(key)).toString(); };
        auto has = [&](const char* key) { return ini.contains(QLatin1String(key)); };
        // Names the key and the file for error messages, so a bad value can be found without
        // searching.
        auto where = [&](const char* key) {
            return QStringLiteral("[Servidor] %1 em %2").arg(QLatin1String(key), configPath);
        };
        // Each key is applied only when present, so one left out keeps its default from
        // TServerSettings.
        if (has("Listen"))
            ParseListen(where("Listen"), text("Listen"), s);
        if (has("Db")) {
            s.Db = text("Db");
            dbFrom = where("Db");
        }
        if (has("DemoData"))
            s.DemoData = ParseBool(where("DemoData"), text("DemoData"));
        if (has("Token"))
            s.Token = text("Token");
        // Passing kBytes lifts the int limit, so sizes above 2 GiB are accepted; the same goes for
        // the other values read with it.
        if (has("MaxBodyBytes"))
            s.MaxBodyBytes = ParseNumber(where("MaxBodyBytes"), text("MaxBodyBytes"), 1024, kBytes);
        if (has("ReadTimeoutSec"))
            s.ReadTimeoutSec = static_cast<int>(ParseNumber(where("ReadTimeoutSec"), text("ReadTimeoutSec"), 1));
        if (has("WriteTimeoutSec"))
            s.WriteTimeoutSec = static_cast<int>(ParseNumber(where("WriteTimeoutSec"), text("WriteTimeoutSec"), 1));
        if (has("KeepAliveSec"))
            s.KeepAliveSec = static_cast<int>(ParseNumber(where("KeepAliveSec"), text("KeepAliveSec"), 1));
        if (has("HeadTimeoutSec"))
            s.HeadTimeoutSec = static_cast<int>(ParseNumber(where("HeadTimeoutSec"), text("HeadTimeoutSec"), 1));
        if (has("MaxConnections"))
            s.MaxConnections = static_cast<int>(ParseNumber(where("MaxConnections"), text("MaxConnections"), 1));
        if (has("MaxConnectionsPerClient"))
            s.MaxConnectionsPerClient = static_cast<int>(
                ParseNumber(where("MaxConnectionsPerClient"), text("MaxConnectionsPerClient"), 1));
        if (has("MemoryBudgetBytes"))
            s.MemoryBudgetBytes =
                ParseNumber(where("MemoryBudgetBytes"), text("MemoryBudgetBytes"), 1024 * 1024, kBytes);
        if (has("MaxBatchCalls"))
            s.MaxBatchCalls = static_cast<int>(ParseNumber(where("MaxBatchCalls"), text("MaxBatchCalls"), 1));
        if (has("MaxAnswerBytes"))
            s.MaxAnswerBytes = ParseNumber(where("MaxAnswerBytes"), text("MaxAnswerBytes"), 1024, kBytes);
        if (has("Threads"))
            s.Threads = static_cast<int>(ParseNumber(where("Threads"), text("Threads"), 2));
        if (has("DbConnections"))
            s.DbConnections = static_cast<int>(ParseNumber(where("DbConnections"), text("DbConnections"), 1));
        // The one number here that may be 0; the upper limit of 3600 is also tighter than the
        // default.
        if (has("DrainSec"))
            s.DrainSec = static_cast<int>(ParseNumber(where("DrainSec"), text("DrainSec"), 0, 3600));
        if (has("LogFormat"))
            s.LogJson = ParseLogFormat(where("LogFormat"), text("LogFormat"));
        if (has("CacheRetain"))
            s.CacheRetain = ParseNumber(where("CacheRetain"), text("CacheRetain"), 1, kBytes);
        ini.endGroup();
    }

    // Presence decides, not content: a variable that is set but empty still overrides the file. An
    // empty QVR_LISTEN is therefore an error, and an empty QVR_DB reaches the check below unless
    // --db replaces it.
    if (env.contains(QStringLiteral("QVR_LISTEN")))
        ParseListen(EnvName("QVR_LISTEN"), env.value(QStringLiteral("QVR_LISTEN")), s);
    if (env.contains(QStringLiteral("QVR_DB"))) {
        s.Db = env.value(QStringLiteral("QVR_DB"));
        dbFrom = EnvName("QVR_DB");
    }
    if (env.contains(QStringLiteral("QVR_TOKEN")))
        s.Token = env.value(QStringLiteral("QVR_TOKEN"));

    if (cli.count(QStringLiteral("--listen")))
        ParseListen(QStringLiteral("--listen"), cli[QStringLiteral("--listen")], s);
    if (cli.count(QStringLiteral("--db"))) {
        s.Db = cli[QStringLiteral("--db")];
        dbFrom = QStringLiteral("--db");
    }
    // Refused outright, because otherwise the file's token would silently replace the other one.
    if (cli.count(QStringLiteral("--token")) && cli.count(QStringLiteral("--token-file")))
        throw TSettingsError(QStringLiteral("use --token ou --token-file, não os dois."));
    if (cli.count(QStringLiteral("--token"))) {
        s.Token = cli[QStringLiteral("--token")];
        // Set for this source alone, so the caller can tell it from a token read from a file or
        // the environment.
        s.TokenOnCommandLine = true;
    }
    if (cli.count(QStringLiteral("--token-file")))
        s.Token = ReadTokenFile(cli[QStringLiteral("--token-file")]);
    if (cli.count(QStringLiteral("--log-format")))
        s.LogJson = ParseLogFormat(QStringLiteral("--log-format"), cli[QStringLiteral("--log-format")]);
    // The flag can turn demo data on but not off; without it the INI value stands.
    if (demoFlag)
        s.DemoData = true;

    // Checked after the merge, so an empty value from one source does no harm when a later one
    // supplies a database.
    if (s.Db.trimmed().isEmpty())
        throw TSettingsError(QStringLiteral("configuração inválida: o banco de dados (%1) está vazio; dê o caminho "
                                            "de um arquivo SQLite ou uma URL postgresql://.")
                                 .arg(dbFrom));
    // A body takes up to 12 times its size in memory while it is served.
    if (s.MaxBodyBytes > s.MemoryBudgetBytes / 12)
        throw TSettingsError(QStringLiteral("configuração inválida: MaxBodyBytes (%1) passa de um doze avos de "
                                            "MemoryBudgetBytes (%2): um corpo desse tamanho nunca caberia na memória "
                                            "reservada às requisições.")
                                 .arg(s.MaxBodyBytes)
                                 .arg(s.MemoryBudgetBytes));
    return s;
}

#include "appserver/ServerSettings.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <map>

namespace {

void ParseListen(const QString& text, TServerSettings& s)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const int port = colon > 0 ? text.mid(colon + 1).toInt(&ok) : 0;
    if (colon <= 0 || !ok || port < 0 || port > 65535)
        throw TSettingsError(QStringLiteral("Endereço de escuta inválido: \"%1\" (use HOST:PORTA).").arg(text));
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    s.Host = host;
    s.Port = port;
}

qint64 ParseNumber(const QString& key, const QString& text, qint64 min)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (!ok || v < min)
        throw TSettingsError(QStringLiteral("Valor inválido para %1: \"%2\".").arg(key, text));
    return v;
}

bool ParseBool(const QString& key, const QString& text)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("sim") || t == QLatin1String("yes"))
        return true;
    if (t == QLatin1String("0") || t == QLatin1String("false") || t == QLatin1String("nao") ||
        t == QLatin1String("não") || t == QLatin1String("no") || t.isEmpty())
        return false;
    throw TSettingsError(QStringLiteral("Valor inválido para %1: \"%2\".").arg(key, text));
}

bool ParseLogFormat(const QString& text)
{
    if (text == QLatin1String("json"))
        return true;
    if (text == QLatin1String("text"))
        return false;
    throw TSettingsError(QStringLiteral("Formato de log inválido: \"%1\" (use text ou json).").arg(text));
}

// The first line of the file, without its line end and surrounding blanks.
QString ReadTokenFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw TSettingsError(QStringLiteral("Arquivo de token ilegível: %1").arg(path));
    const QString token = QString::fromUtf8(f.readLine(4096)).trimmed();
    if (token.isEmpty())
        throw TSettingsError(QStringLiteral("Arquivo de token vazio: %1").arg(path));
    return token;
}

} // namespace

QString ServerUsage()
{
    return QStringLiteral(
        "Uso: qvr-appserver [opções]\n"
        "  --listen HOST:PORTA   endereço de escuta (padrão 127.0.0.1:8211; porta 0 escolhe uma livre)\n"
        "  --db ARQUIVO|URL      banco SQLite (arquivo) ou PostgreSQL (postgresql://usuário@máquina:porta/banco);\n"
        "                        o esquema é criado quando não existe\n"
        "  --demo-data           preenche LOTENVITOL com os lotes de demonstração quando vazia\n"
        "  --config ARQUIVO.ini  arquivo de configuração (seção [Servidor])\n"
        "  --token-file ARQUIVO  exige \"Authorization: Bearer TOKEN\" em toda chamada, com o TOKEN lido\n"
        "                        da primeira linha do ARQUIVO\n"
        "  --token TOKEN         o mesmo, com o token na linha de comando (visível a outros usuários;\n"
        "                        prefira --token-file, QVR_TOKEN ou [Servidor] Token)\n"
        "  --log-format FORMATO  text (padrão) ou json: um objeto JSON por linha do log\n"
        "Variáveis de ambiente: QVR_LISTEN, QVR_DB, QVR_TOKEN, QVR_CONFIG.\n");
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

TServerSettings LoadServerSettings(const QStringList& args, const QProcessEnvironment& env)
{
    // Command line first, collected by key.
    std::map<QString, QString> cli;
    bool demoFlag = false;
    bool help = false;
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
        } else if (key == QLatin1String("--listen") || key == QLatin1String("--db") ||
                   key == QLatin1String("--config") || key == QLatin1String("--token") ||
                   key == QLatin1String("--log-format") || key == QLatin1String("--token-file")) {
            if (!inlineValue) {
                if (i + 1 >= args.size())
                    throw TSettingsError(QStringLiteral("Falta o valor de %1.").arg(key));
                value = args.at(++i);
            }
            cli[key] = value;
        } else {
            throw TSettingsError(QStringLiteral("Opção desconhecida: %1").arg(a));
        }
    }

    TServerSettings s;
    s.ShowHelp = help;

    QString configPath = cli.count(QStringLiteral("--config")) ? cli[QStringLiteral("--config")]
                                                              : env.value(QStringLiteral("QVR_CONFIG"));
    if (!configPath.isEmpty()) {
        if (!QFileInfo(configPath).isFile())
            throw TSettingsError(QStringLiteral("Arquivo de configuração não encontrado: %1").arg(configPath));
        QSettings ini(configPath, QSettings::IniFormat);
        if (ini.status() != QSettings::NoError)
            throw TSettingsError(QStringLiteral("Arquivo de configuração ilegível: %1").arg(configPath));
        ini.beginGroup(QStringLiteral("Servidor"));
        auto text = [&](const char* key) { return ini.value(QLatin1String(key)).toString(); };
        auto has = [&](const char* key) { return ini.contains(QLatin1String(key)); };
        if (has("Listen"))
            ParseListen(text("Listen"), s);
        if (has("Db"))
            s.Db = text("Db");
        if (has("DemoData"))
            s.DemoData = ParseBool(QStringLiteral("DemoData"), text("DemoData"));
        if (has("Token"))
            s.Token = text("Token");
        if (has("MaxBodyBytes"))
            s.MaxBodyBytes = ParseNumber(QStringLiteral("MaxBodyBytes"), text("MaxBodyBytes"), 1024);
        if (has("ReadTimeoutSec"))
            s.ReadTimeoutSec = static_cast<int>(ParseNumber(QStringLiteral("ReadTimeoutSec"), text("ReadTimeoutSec"), 1));
        if (has("WriteTimeoutSec"))
            s.WriteTimeoutSec =
                static_cast<int>(ParseNumber(QStringLiteral("WriteTimeoutSec"), text("WriteTimeoutSec"), 1));
        if (has("KeepAliveSec"))
            s.KeepAliveSec = static_cast<int>(ParseNumber(QStringLiteral("KeepAliveSec"), text("KeepAliveSec"), 1));
        if (has("HeadTimeoutSec"))
            s.HeadTimeoutSec = static_cast<int>(ParseNumber(QStringLiteral("HeadTimeoutSec"), text("HeadTimeoutSec"), 1));
        if (has("MaxConnections"))
            s.MaxConnections = static_cast<int>(ParseNumber(QStringLiteral("MaxConnections"), text("MaxConnections"), 1));
        if (has("MaxConnectionsPerClient"))
            s.MaxConnectionsPerClient = static_cast<int>(
                ParseNumber(QStringLiteral("MaxConnectionsPerClient"), text("MaxConnectionsPerClient"), 1));
        if (has("MemoryBudgetBytes"))
            s.MemoryBudgetBytes =
                ParseNumber(QStringLiteral("MemoryBudgetBytes"), text("MemoryBudgetBytes"), 1024 * 1024);
        if (has("MaxBatchCalls"))
            s.MaxBatchCalls = static_cast<int>(ParseNumber(QStringLiteral("MaxBatchCalls"), text("MaxBatchCalls"), 1));
        if (has("MaxAnswerBytes"))
            s.MaxAnswerBytes = ParseNumber(QStringLiteral("MaxAnswerBytes"), text("MaxAnswerBytes"), 1024);
        if (has("Threads"))
            s.Threads = static_cast<int>(ParseNumber(QStringLiteral("Threads"), text("Threads"), 2));
        if (has("DbConnections"))
            s.DbConnections = static_cast<int>(ParseNumber(QStringLiteral("DbConnections"), text("DbConnections"), 1));
        if (has("LogFormat"))
            s.LogJson = ParseLogFormat(text("LogFormat"));
        if (has("CacheRetain"))
            s.CacheRetain = ParseNumber(QStringLiteral("CacheRetain"), text("CacheRetain"), 1);
        ini.endGroup();
    }

    if (env.contains(QStringLiteral("QVR_LISTEN")))
        ParseListen(env.value(QStringLiteral("QVR_LISTEN")), s);
    if (env.contains(QStringLiteral("QVR_DB")))
        s.Db = env.value(QStringLiteral("QVR_DB"));
    if (env.contains(QStringLiteral("QVR_TOKEN")))
        s.Token = env.value(QStringLiteral("QVR_TOKEN"));

    if (cli.count(QStringLiteral("--listen")))
        ParseListen(cli[QStringLiteral("--listen")], s);
    if (cli.count(QStringLiteral("--db")))
        s.Db = cli[QStringLiteral("--db")];
    if (cli.count(QStringLiteral("--token")) && cli.count(QStringLiteral("--token-file")))
        throw TSettingsError(QStringLiteral("Use --token ou --token-file, não os dois."));
    if (cli.count(QStringLiteral("--token"))) {
        s.Token = cli[QStringLiteral("--token")];
        s.TokenOnCommandLine = true;
    }
    if (cli.count(QStringLiteral("--token-file")))
        s.Token = ReadTokenFile(cli[QStringLiteral("--token-file")]);
    if (cli.count(QStringLiteral("--log-format")))
        s.LogJson = ParseLogFormat(cli[QStringLiteral("--log-format")]);
    if (demoFlag)
        s.DemoData = true;

    if (s.Db.isEmpty())
        throw TSettingsError(QStringLiteral("Caminho do banco de dados vazio."));
    // A body takes up to 12 times its size in memory while it is served.
    if (s.MaxBodyBytes > s.MemoryBudgetBytes / 12)
        throw TSettingsError(QStringLiteral("MaxBodyBytes (%1) passa de um doze avos de MemoryBudgetBytes (%2): um corpo "
                                            "desse tamanho nunca caberia na memória reservada às requisições.")
                                 .arg(s.MaxBodyBytes)
                                 .arg(s.MemoryBudgetBytes));
    return s;
}

/*
 * Merges the INI file, the environment and the command line into one TServerSettings, and throws
 * TSettingsError for a value it cannot use, naming the place the value came from. Two tables tie a
 * setting's names to its help text and to the function that parses it; the loader, the help and
 * the list of names walk these same tables, so a new row reaches them all. Sources are applied
 * from weakest to strongest, INI, environment, command line, each overwriting the one before.
 * Rules that join several settings are checked after that, on the merged values.
 */
#include "appserver/config/ServerSettings.h"
#include "appserver/config/TimeBudget.h"
#include "platform/codec/IniNames.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <arpa/inet.h>
#include <limits>
#include <map>

namespace {

// "Configuração inválida: <where> = "<text>": <why>."
[[noreturn]] void Invalid(const QString& where, const QString& text, const QString& why)
{
    // The three-argument arg() fills the places in one pass, so a "%3" inside the user's text is
    // printed as it is. Since this function does not return, the parsers below can end on a call
    // to it without a return value.
    throw TSettingsError(QStringLiteral("configuração inválida: %1 = \"%2\": %3.").arg(where, text, why));
}

void ParseListen(const QString& where, const QString& text, TServerSettings& s)
{
    // The last colon separates the port, because an IPv6 host has colons of its own: "[::1]:8211"
    // splits into "[::1]" and 8211. The test for colon <= 0 refuses both a text without a colon
    // (-1) and one without a host, such as ":8211" (0).
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        Invalid(where, text, QStringLiteral("use HOST:PORTA (por exemplo 127.0.0.1:8211)"));
    bool ok = false;
    const int port = text.mid(colon + 1).toInt(&ok);
    if (!ok || port < 0 || port > 65535)
        Invalid(where, text, QStringLiteral("a porta deve ser um número de 0 a 65535 (0 escolhe uma livre)"));
    QString host = text.left(colon);
    // The brackets serve to set an IPv6 address apart from the port; Host keeps the bare address,
    // "::1", which is also the form IsLoopbackHost compares with.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    // Host and Port are written after the checks have passed, so a refused text leaves both as
    // they were.
    s.Host = host;
    s.Port = port;
}

// Sizes and counts that are not held in an int.
constexpr qint64 kBytes = std::numeric_limits<qint64>::max();
// The default ceiling of ParseNumber, so that a caller who names no maximum gets a value that fits
// an int. Settings held in 64 bits pass kBytes instead.
constexpr qint64 kInt = std::numeric_limits<int>::max();

qint64 ParseNumber(const QString& where, const QString& text, qint64 min, qint64 max = kInt)
{
    bool ok = false;
    // Blanks around the number are allowed, but a unit is not: "64k" fails, as does an empty text
    // or a number too large for 64 bits. Both limits are inclusive.
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (!ok || v < min || v > max)
        Invalid(where, text, QStringLiteral("use um número inteiro de %1 a %2").arg(min).arg(max));
    return v;
}

int ParseInt(const QString& where, const QString& text, int min, int max = std::numeric_limits<int>::max())
{
    // The cast loses nothing, because max is itself an int and ParseNumber has already refused
    // what lies outside min to max.
    return static_cast<int>(ParseNumber(where, text, min, max));
}

bool ParseBool(const QString& where, const QString& text)
{
    // Lower-casing first makes "SIM" and "True" count as well.
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("sim") || t == QLatin1String("yes"))
        return true;
    // An empty text is a plain false, so a key written in the INI file with nothing after the
    // equals sign switches the setting off and is not an error.
    if (t == QLatin1String("0") || t == QLatin1String("false") || t == QLatin1String("nao") ||
        t == QLatin1String("não") || t == QLatin1String("no") || t.isEmpty())
        return false;
    Invalid(where, text, QStringLiteral("use sim ou não (true ou false)"));
}

// Numeric IP addresses, comma-separated, in the form the listener prints a peer's.
QStringList ParseAddresses(const QString& where, const QString& text)
{
    // An empty text gives an empty list, and empty parts are skipped, so a trailing comma does no
    // harm. One bad address refuses the whole list.
    QStringList out;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString a = part.trimmed();
        const QByteArray ascii = a.toLatin1();
        // Sized for an IPv6 address, the larger of the two; an IPv4 address fills the first four
        // bytes.
        unsigned char raw[sizeof(in6_addr)] = {};
        char back[INET6_ADDRSTRLEN] = {};
        const int family = a.contains(QLatin1Char(':')) ? AF_INET6 : AF_INET;
        // Converting to binary and back checks the address and gives it one spelling:
        // "2001:DB8:0:0::1" becomes "2001:db8::1". Without this, a later comparison of texts would
        // miss the same address written another way. Host names fail here, since inet_pton does no
        // lookup.
        if (::inet_pton(family, ascii.constData(), raw) != 1 || !::inet_ntop(family, raw, back, sizeof back))
            Invalid(where, text, QStringLiteral("use endereços IP separados por vírgula (por exemplo 10.0.0.10)"));
        out << QString::fromLatin1(back);
    }
    return out;
}

bool ParseLogFormat(const QString& where, const QString& text)
{
    // Compared exactly, without trimming or lower-casing: "JSON" is refused.
    if (text == QLatin1String("json"))
        return true;
    if (text == QLatin1String("text"))
        return false;
    Invalid(where, text, QStringLiteral("use text ou json"));
}

// The first line of the file, without its line end and surrounding blanks.
QString ReadTokenFile(const QString& where, const QString& path)
{
    // A missing file gets its own message, apart from one that exists but cannot be read, so the
    // administrator knows whether to correct the path or the permissions. A directory falls into
    // the second case.
    const QFileInfo info(path);
    if (!info.exists())
        throw TSettingsError(QStringLiteral("o arquivo de token %1 (de %2) não existe.").arg(path, where));
    QFile f(path);
    if (!info.isFile() || !f.open(QIODevice::ReadOnly))
        throw TSettingsError(
            QStringLiteral("o arquivo de token %1 (de %2) não pode ser lido: sem permissão de leitura para este "
                           "usuário, ou não é um arquivo.")
                .arg(path, where));
    // Reads at most 4096 bytes, and trimming drops the line end with the blanks. If the first line
    // is blank the file counts as empty, even when a token follows further down. The messages name
    // the path and the place it was given, not the token.
    QString token = QString::fromUtf8(f.readLine(4096)).trimmed();
    if (token.isEmpty())
        throw TSettingsError(QStringLiteral("o arquivo de token %1 (de %2) está vazio.").arg(path, where));
    return token;
}

void ParseDb(const QString& where, const QString& text, TServerSettings& s)
{
    // Just an empty or blank text is refused here; whether the file or server can be opened is not
    // tried.
    if (text.trimmed().isEmpty())
        throw TSettingsError(QStringLiteral("configuração inválida: o banco de dados (%1) está vazio; dê o caminho "
                                            "de um arquivo SQLite ou uma URL postgresql://.")
                                 .arg(where));
    // Kept as written, blanks included, because trimming served the test above alone.
    s.Db = text;
}

using TApply = void (*)(const QString& where, const QString& text, TServerSettings& s);

// One setting: where it may be given, what --help says of it, how its text is read.
struct TSettingDef {
    const char* Key;    // in [Servidor]; nullptr: command line only
    const char* Option; // nullptr: not on the command line
    const char* Env;    // nullptr: not in the environment
    const char* Arg;    // the value's name for --help; nullptr: a flag that takes none
    const char* Help;   // "%1": the default, when there is one
    TApply Apply;
    // The default as --help shows it, from the settings' own (ServerLimits').
    QString (*Default)(const TServerSettings& defaults) = nullptr;
};

// Makes a Default function out of a pointer to a numeric member, so the number shown by --help is
// the one TServerSettings starts with and cannot drift from it.
template <auto Member>
QString DefaultOf(const TServerSettings& d)
{
    return QString::number(d.*Member);
}

// Rows are applied in this order within one source, which matters where two write the same field:
// with both Token and TokenFile in the INI file, TokenFile comes later and wins; the same holds
// for the ClientToken pair. A row without an Option needs an Arg, since ServerUsage prints it
// after the equals sign, and a "%1" in Help needs a Default to fill it.
const TSettingDef kSettings[] = {
    {"Listen", "--listen", "QVR_LISTEN", "HOST:PORTA", "endereço de escuta (padrão %1; porta 0 escolhe uma livre)",
     [](const QString& w, const QString& t, TServerSettings& s) { ParseListen(w, t, s); },
     [](const TServerSettings& d) { return QStringLiteral("%1:%2").arg(d.Host).arg(d.Port); }},
    {"Db", "--db", "QVR_DB", "ARQUIVO|URL",
     "banco SQLite (arquivo) ou PostgreSQL (postgresql://usuário@máquina:porta/banco); o esquema é criado quando "
     "não existe. Padrão: o arquivo SQLite qvr-appserver.sqlite na pasta de trabalho (agora %1)",
     [](const QString& w, const QString& t, TServerSettings& s) { ParseDb(w, t, s); },
     [](const TServerSettings& d) { return QFileInfo(d.Db).absoluteFilePath(); }},
    {"DemoData", "--demo-data", nullptr, nullptr, "preenche LOTENVITOL com os lotes de demonstração quando vazia",
     [](const QString& w, const QString& t, TServerSettings& s) { s.DemoData = ParseBool(w, t); }},
    {"Token", "--token", "QVR_TOKEN", "TOKEN",
     "o token do servidor: exige \"Authorization: Bearer TOKEN\" em toda chamada, menos /health e /ready. Na linha "
     "de comando fica visível a outros usuários; prefira --token-file",
     [](const QString&, const QString& t, TServerSettings& s) { s.Token = t; }},
    {"TokenFile", "--token-file", nullptr, "ARQUIVO", "o mesmo, com o token lido da primeira linha do ARQUIVO",
     [](const QString& w, const QString& t, TServerSettings& s) { s.Token = ReadTokenFile(w, t); }},
    {"ClientToken", nullptr, "QVR_CLIENT_TOKEN", "TOKEN",
     "o token das estações (o qvr-host): aceito nas chamadas aos módulos e à cópia local, não em /metrics; exige "
     "Token, diferente dele",
     [](const QString&, const QString& t, TServerSettings& s) { s.ClientToken = t; }},
    {"ClientTokenFile", "--client-token-file", nullptr, "ARQUIVO",
     "o mesmo, com o token das estações lido da primeira linha do ARQUIVO",
     [](const QString& w, const QString& t, TServerSettings& s) { s.ClientToken = ReadTokenFile(w, t); }},
    {"LogFormat", "--log-format", nullptr, "FORMATO", "text (padrão) ou json: um objeto JSON por linha do log",
     [](const QString& w, const QString& t, TServerSettings& s) { s.LogJson = ParseLogFormat(w, t); }},
    {"MaxBodyBytes", nullptr, nullptr, "BYTES", "tamanho máximo do corpo de uma requisição (padrão %1)",
     [](const QString& w, const QString& t, TServerSettings& s) { s.MaxBodyBytes = ParseNumber(w, t, 1024, kBytes); },
     [](const TServerSettings& d) {
         // The ceiling is stated as a fraction because it depends on another setting, which may
         // come later in the table or from a stronger source. ParseNumber can therefore check the
         // floor of 1024 here, while LoadServerSettings checks the ceiling at the end.
         return QStringLiteral("%1; no máximo MemoryBudgetBytes/%2").arg(d.MaxBodyBytes).arg(ServerLimits::kBodyCost);
     }},
    {"HeadTimeoutSec", nullptr, nullptr, "SEGUNDOS", "prazo da linha de requisição e dos cabeçalhos (padrão %1)",
     [](const QString& w, const QString& t, TServerSettings& s) { s.HeadTimeoutSec = ParseInt(w, t, 1); },
     DefaultOf<&TServerSettings::HeadTimeoutSec>},
    {"ReadTimeoutSec", nullptr, nullptr, "SEGUNDOS", "prazo da requisição inteira (padrão %1)",
     [](const QString& w, const QString& t, TServerSettings& s) { s.ReadTimeoutSec = ParseInt(w, t, 1); },
     DefaultOf<&TServerSettings::ReadTimeoutSec>},
    {"WriteTimeoutSec", nullptr, nullptr, "SEGUNDOS", "prazo para enviar uma resposta (padrão %1)",
     [](const QString& w, const QString& t, TServerSettings& s) { s.WriteTimeoutSec = ParseInt(w, t, 1); },
     DefaultOf<&TServerSettings::WriteTimeoutSec>},
    {"KeepAliveSec", nullptr, nullptr, "SEGUNDOS", "quanto uma conexão ociosa fica aberta (padrão %1)",
     [](const QString& w, const QString& t, TServerSettings& s) { s.KeepAliveSec = ParseInt(w, t, 1); },
     DefaultOf<&TServerSettings::KeepAliveSec>},
    {"Threads", nullptr, nullptr, "N", "threads de atendimento (padrão %1; no mínimo 2)",
     [](const QString& w, const QString& t, TServerSettings& s) { s.Threads = ParseInt(w, t, 2); },
     DefaultOf<&TServerSettings::Threads>},
    {"MaxConnections", nullptr, nullptr, "N", "conexões abertas ao mesmo tempo (padrão %1)",
     [](const QString& w, const QString& t, TServerSettings& s) { s.MaxConnections = ParseInt(w, t, 1); },
     DefaultOf<&TServerSettings::MaxConnections>},
    {"MaxConnectionsPerClient", nullptr, nullptr, "N",
     "conexões de um mesmo endereço de cliente que ainda não mostraram o token (padrão %1)",
     [](const QString& w, const QString& t, TServerSettings& s) { s.MaxConnectionsPerClient = ParseInt(w, t, 1); },
     DefaultOf<&TServerSettings::MaxConnectionsPerClient>},
    {"MemoryBudgetBytes", nullptr, nullptr, "BYTES", "memória para corpos e respostas ao mesmo tempo (padrão %1)",
     [](const QString& w, const QString& t, TServerSettings& s) {
         // The floor is 1 MiB, 1048576 bytes. With a budget that small, MaxBodyBytes may be at
         // most 1048576 / 12 = 87381.
         s.MemoryBudgetBytes = ParseNumber(w, t, 1024 * 1024, kBytes);
     },
     DefaultOf<&TServerSettings::MemoryBudgetBytes>},
    {"MinBodyBytesPerSec", nullptr, nullptr, "BYTES",
     "vazão mínima do corpo de uma requisição depois do primeiro segundo; abaixo dela a requisição é recusada "
     "(padrão %1; 0 desliga)",
     [](const QString& w, const QString& t, TServerSettings& s) { s.MinBodyBytesPerSec = ParseInt(w, t, 0); },
     DefaultOf<&TServerSettings::MinBodyBytesPerSec>},
    {"TrustedProxies", nullptr, nullptr, "ENDEREÇOS",
     "endereços IP dos balanceadores, separados por vírgula: as conexões deles não contam como de um só cliente "
     "em MaxConnectionsPerClient nem na parte da memória de cada endereço (padrão %1)",
     [](const QString& w, const QString& t, TServerSettings& s) { s.TrustedProxies = ParseAddresses(w, t); },
     [](const TServerSettings&) { return QStringLiteral("nenhum"); }},
    {"MaxBatchCalls", nullptr, nullptr, "N", "chamadas num lote JSON-RPC (padrão %1)",
     [](const QString& w, const QString& t, TServerSettings& s) { s.MaxBatchCalls = ParseInt(w, t, 1); },
     DefaultOf<&TServerSettings::MaxBatchCalls>},
    {"MaxAnswerBytes", nullptr, nullptr, "BYTES", "tamanho máximo de uma resposta (padrão %1)",
     [](const QString& w, const QString& t, TServerSettings& s) { s.MaxAnswerBytes = ParseNumber(w, t, 1024, kBytes); },
     DefaultOf<&TServerSettings::MaxAnswerBytes>},
    {"DbConnections", nullptr, nullptr, "N", "conexões ao banco de dados para as leituras (padrão %1)",
     [](const QString& w, const QString& t, TServerSettings& s) { s.DbConnections = ParseInt(w, t, 1); },
     DefaultOf<&TServerSettings::DbConnections>},
    {"CacheRetain", nullptr, nullptr, "N",
     "alterações guardadas para as cópias locais se atualizarem aos poucos (padrão %1)",
     [](const QString& w, const QString& t, TServerSettings& s) { s.CacheRetain = ParseNumber(w, t, 1, kBytes); },
     DefaultOf<&TServerSettings::CacheRetain>},
    {"TLS/CertFile", "--tls-cert", "QVR_TLS_CERT", "ARQUIVO",
     "certificado do servidor em PEM (a cadeia depois dele); com KeyFile o servidor só fala HTTPS (TLS 1.2 e 1.3). "
     "SIGHUP relê o certificado e a chave sem derrubar conexões",
     [](const QString&, const QString& t, TServerSettings& s) { s.TlsCertFile = t; }},
    {"TLS/KeyFile", "--tls-key", "QVR_TLS_KEY", "ARQUIVO", "a chave privada do certificado, em PEM, sem senha",
     [](const QString&, const QString& t, TServerSettings& s) { s.TlsKeyFile = t; }},
    {"TLS/AllowPlainHttp", "--allow-plain-http", nullptr, nullptr,
     "permite HTTP sem TLS fora da máquina local (um balanceador que termina o TLS na mesma máquina); fica um aviso "
     "no log",
     [](const QString& w, const QString& t, TServerSettings& s) { s.AllowPlainHttp = ParseBool(w, t); }},
    {"TLS/AllowPlainPostgres", nullptr, nullptr, "sim|não",
     "permite um PostgreSQL fora da máquina local sem sslmode=require (ou verify-ca, verify-full) na URL",
     [](const QString& w, const QString& t, TServerSettings& s) { s.AllowPlainPostgres = ParseBool(w, t); }},
    {"DrainSec", nullptr, nullptr, "SEGUNDOS",
     "depois de SIGTERM, segundos atendendo com /ready em 503 (padrão %1; no máximo 3600)",
     [](const QString& w, const QString& t, TServerSettings& s) { s.DrainSec = ParseInt(w, t, 0, 3600); },
     DefaultOf<&TServerSettings::DrainSec>},
};

// The section for keys in the table above that carry no slash.
const char* const kSection = "Servidor";

// [Autenticacao]: INI only; each applies its text to the settings.
struct TAuthDef {
    const char* Key;
    const char* Arg;
    const char* Help;
    TApply Apply;
};

// True stands for pam, as the result goes straight into Auth.Pam. The word must match exactly, in
// lower case.
bool ParseAuthMode(const QString& where, const QString& text)
{
    if (text == QLatin1String("pam"))
        return true;
    if (text == QLatin1String("local"))
        return false;
    Invalid(where, text, QStringLiteral("use local ou pam"));
}

// These rows have no place for an option or a variable, so the INI file is their one source. Their
// defaults are written into the help text by hand, unlike those of kSettings: whoever changes a
// default in TAuthSettings must change the sentence here too.
const TAuthDef kAuthSettings[] = {
    {"Modo", "local|pam",
     "local (padrão): senhas guardadas em USUARIO (Argon2id); pam: senhas conferidas pelo PAM do sistema (o "
     "usuário precisa também de uma linha em USUARIO, que dá o perfil)",
     [](const QString& w, const QString& t, TServerSettings& s) { s.Auth.Pam = ParseAuthMode(w, t); }},
    {"ServicoPam", "NOME", "o serviço PAM (padrão qvr-appserver: /etc/pam.d/qvr-appserver)",
     [](const QString&, const QString& t, TServerSettings& s) { s.Auth.PamService = t; }},
    {"PastaPam", "PASTA", "a pasta dos arquivos de serviço PAM (padrão: a do sistema, /etc/pam.d)",
     [](const QString&, const QString& t, TServerSettings& s) { s.Auth.PamDir = t; }},
    {"SessaoOciosaSeg", "SEGUNDOS", "uma sessão sem uso por este tempo termina (padrão 1800)",
     [](const QString& w, const QString& t, TServerSettings& s) { s.Auth.IdleSec = ParseInt(w, t, 1); }},
    {"SessaoMaximaSeg", "SEGUNDOS", "uma sessão termina este tempo depois da entrada (padrão 43200)",
     [](const QString& w, const QString& t, TServerSettings& s) { s.Auth.LifetimeSec = ParseInt(w, t, 1); }},
    {"TentativasPorLogin", "N", "entradas sem sucesso de um login antes do bloqueio (padrão 5)",
     [](const QString& w, const QString& t, TServerSettings& s) { s.Auth.LoginAttempts = ParseInt(w, t, 1); }},
    {"TentativasPorEndereco", "N", "entradas sem sucesso de um endereço antes do bloqueio (padrão 50)",
     [](const QString& w, const QString& t, TServerSettings& s) { s.Auth.AddressAttempts = ParseInt(w, t, 1); }},
    {"BloqueioMin", "MINUTOS", "duração do bloqueio, e a janela em que as tentativas contam (padrão 15)",
     [](const QString& w, const QString& t, TServerSettings& s) { s.Auth.LockMinutes = ParseInt(w, t, 1, 1440); }},
    {"SenhaOps", "N", "passadas do Argon2id nas senhas novas (padrão 2; no mínimo 1)",
     [](const QString& w, const QString& t, TServerSettings& s) { s.Auth.HashOps = ParseNumber(w, t, 1, 64); }},
    {"SenhaMemoriaKiB", "KIB", "memória do Argon2id nas senhas novas (padrão 65536; no mínimo 8)",
     [](const QString& w, const QString& t, TServerSettings& s) {
         // The ceiling is 4 * 1024 * 1024 = 4194304 KiB, which is 4 GiB.
         s.Auth.HashMemKiB = ParseNumber(w, t, 8, 4 * 1024 * 1024);
     }},
};
const char* const kAuthSection = "Autenticacao";

// A key is in [Servidor] unless it names its section ("TLS/CertFile").
QString SectionOf(const TSettingDef& d)
{
    // "TLS/CertFile" gives "TLS", and "Threads", having no slash, gives "Servidor".
    const QString key = QLatin1String(d.Key);
    return key.contains(QLatin1Char('/')) ? key.section(QLatin1Char('/'), 0, 0) : QLatin1String(kSection);
}

QString NameOf(const TSettingDef& d)
{
    // The last part between slashes: "CertFile" from "TLS/CertFile". A key without a slash comes
    // back whole.
    return QString::fromLatin1(d.Key).section(QLatin1Char('/'), -1);
}

// Builds the "where" text of error messages for values that come from the environment.
QString EnvName(const char* name)
{
    return QStringLiteral("%1 (variável de ambiente)").arg(QLatin1String(name));
}

// Expects the bare option, with any "=value" already cut off. The result points into the static
// table and is nullptr for an unknown option. "--config" has no row, so callers test for it
// separately.
const TSettingDef* ByOption(const QString& option)
{
    for (const TSettingDef& d : kSettings)
        if (d.Option && option == QLatin1String(d.Option))
            return &d;
    return nullptr;
}

// The INI file's values, each applied with the place it came from named.
void ApplyIniFile(const QString& configPath, const QString& from, TServerSettings& s)
{
    // By the time this runs a file was asked for by name, so a missing one is an error and does
    // not fall back to the defaults.
    const QFileInfo info(configPath);
    if (!info.isFile())
        throw TSettingsError(
            QStringLiteral("arquivo de configuração não encontrado: %1 (de %2).").arg(configPath, from));
    // Opened just to learn whether it can be read, so that lack of permission gets its own
    // sentence and is not reported as a malformed file.
    QFile probe(configPath);
    if (!probe.open(QIODevice::ReadOnly))
        throw TSettingsError(
            QStringLiteral("arquivo de configuração sem permissão de leitura: %1 (de %2).").arg(configPath, from));
    // The accepted names come from the same tables that are applied below, so a key cannot be
    // accepted here and then have no row. Keys with a slash make a section of their own, such as
    // [TLS].
    TIniLayout layout;
    for (const TSettingDef& d : kSettings)
        if (d.Key)
            layout[SectionOf(d)] << NameOf(d);
    for (const TAuthDef& d : kAuthSettings)
        layout[QLatin1String(kAuthSection)] << QLatin1String(d.Key);
    // Checked before the first value is applied: a misspelt key stops the start instead of
    // silently leaving its setting at the default.
    const QString unknown = UnknownIniName(configPath, layout);
    if (!unknown.isEmpty())
        throw TSettingsError(QStringLiteral("configuração desconhecida em %1").arg(unknown));
    QSettings ini(configPath, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        throw TSettingsError(
            QStringLiteral("arquivo de configuração ilegível (formato INI inválido): %1.").arg(configPath));
    // A key that is absent leaves the field alone, while one present with an empty value is still
    // applied: that clears a Token but is refused for Threads. The place passed on reads like
    // "[TLS] CertFile em /etc/qvr/server.ini".
    for (const TSettingDef& d : kSettings) {
        const QString path = SectionOf(d) + QLatin1Char('/') + NameOf(d);
        if (d.Key && ini.contains(path))
            d.Apply(QStringLiteral("[%1] %2 em %3").arg(SectionOf(d), NameOf(d), configPath),
                    ini.value(path).toString(), s);
    }
    // Inside the group the keys are looked up by their bare names.
    ini.beginGroup(QLatin1String(kAuthSection));
    for (const TAuthDef& d : kAuthSettings)
        if (ini.contains(QLatin1String(d.Key)))
            d.Apply(QStringLiteral("[%1] %2 em %3").arg(QLatin1String(kAuthSection), QLatin1String(d.Key), configPath),
                    ini.value(QLatin1String(d.Key)).toString(), s);
    ini.endGroup();
}

// An option of the settings (--db, --config, ...), where the user command's own
// arguments end.
bool IsSettingOption(const QString& arg)
{
    // Cuts at the first equals sign, so "--db=lotes.sqlite" is recognised as well as "--db".
    const QString key = arg.section(QLatin1Char('='), 0, 0);
    return key == QLatin1String("--config") || ByOption(key) != nullptr;
}

// The user command's options that take the next argument as their value.
bool IsUserValueOption(const QString& arg)
{
    // Matches the separate form alone; in "--name=X" the value is already part of the same
    // argument, and the next one must not be swallowed.
    return arg == QLatin1String("--name") || arg == QLatin1String("--role") || arg == QLatin1String("--password-fd");
}

} // namespace

// Builds the help from the tables, using default-constructed settings: the defaults shown are the
// built-in ones, whatever the INI file or the environment says.
QString ServerUsage()
{
    QString text = QStringLiteral("Uso: qvr-appserver [opções]\n"
                                  "     qvr-appserver import-lots ARQUIVO.csv [opções]\n"
                                  "     qvr-appserver import-reasons ARQUIVO.csv [opções]\n"
                                  "     qvr-appserver user add LOGIN --name NOME --role PERFIL [--password-fd N] "
                                  "[opções]\n"
                                  "     qvr-appserver user passwd|role|disable|enable|list ... [opções]\n"
                                  "import-lots e import-reasons carregam lotes (código;nome) ou motivos de um arquivo "
                                  "CSV no banco, tudo ou nada, e terminam. user administra os usuários (qvr-appserver "
                                  "user --help).\n"
                                  "Opções (e o nome de cada uma no arquivo INI, seção [Servidor]):\n");
    // The two-argument arg() replaces both places at once, so a percent sign in a help text or in
    // a default path is left untouched.
    const auto line = [&](const QString& head, const QString& help) {
        text += QStringLiteral("  %1\n      %2\n").arg(head, help);
    };
    line(QStringLiteral("--config ARQUIVO.ini"), QStringLiteral("arquivo de configuração (seção [Servidor]); "
                                                                "também QVR_CONFIG"));
    for (const TSettingDef& d : kSettings) {
        // A setting with an option is headed by it, as in "--listen HOST:PORTA" or the bare
        // "--demo-data"; one without is headed by its INI form, "[Servidor] Threads=N".
        QString head = d.Option ? QString::fromLatin1(d.Option)
                                : QStringLiteral("[%1] %2").arg(SectionOf(d), NameOf(d));
        if (d.Option && d.Arg)
            head += QLatin1Char(' ') + QString::fromUtf8(d.Arg);
        else if (!d.Option)
            head += QStringLiteral("=%1").arg(QString::fromUtf8(d.Arg));
        // The other places where the setting may be given. For --listen that is "[Servidor]
        // Listen, QVR_LISTEN"; an INI-only setting such as Threads has none, and the parenthesis
        // is left out.
        QStringList also;
        if (d.Option && d.Key)
            also << QStringLiteral("[%1] %2").arg(SectionOf(d), NameOf(d));
        if (d.Env)
            also << QLatin1String(d.Env);
        // Help and Arg hold accented UTF-8 text, so they are decoded with fromUtf8; the ASCII
        // option names do not need it.
        QString help = QString::fromUtf8(d.Help);
        if (d.Default)
            help = help.arg(d.Default(TServerSettings()));
        if (!also.isEmpty())
            help += QStringLiteral(" (também %1)").arg(also.join(QStringLiteral(", ")));
        line(head, help);
    }
    text += QStringLiteral("Entrada dos usuários (arquivo INI, seção [Autenticacao]):\n");
    for (const TAuthDef& d : kAuthSettings)
        line(QStringLiteral("[Autenticacao] %1=%2").arg(QLatin1String(d.Key), QString::fromUtf8(d.Arg)),
             QString::fromUtf8(d.Help));
    line(QStringLiteral("--help"), QStringLiteral("mostra esta ajuda e termina"));
    line(QStringLiteral("--version"), QStringLiteral("mostra a versão e termina"));
    text += QStringLiteral("Uma chave desconhecida no arquivo INI, ou um valor que não pode ser usado, faz o programa "
                           "terminar com o código 2.\n");
    return text;
}

// Gives one entry for each table row plus one for --config; an empty string means the setting
// cannot be given that way. Names lose their section, so "TLS/CertFile" is listed as "CertFile".
std::vector<TServerSettingName> ServerSettingNames()
{
    std::vector<TServerSettingName> names;
    for (const TSettingDef& d : kSettings)
        names.push_back({d.Key ? NameOf(d) : QString(), d.Option ? QString::fromLatin1(d.Option) : QString(),
                         d.Env ? QString::fromLatin1(d.Env) : QString()});
    for (const TAuthDef& d : kAuthSettings)
        names.push_back({QString::fromLatin1(d.Key), QString(), QString()});
    // Added by hand, because --config and QVR_CONFIG choose the INI file and so cannot be rows of
    // a table that the file itself feeds.
    names.push_back({QString(), QStringLiteral("--config"), QStringLiteral("QVR_CONFIG")});
    return names;
}

// Judges the text alone and resolves no names, so another name that happens to point to this
// machine counts as remote. PostgresTls.cpp relies on this as well when it sorts database hosts.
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

// Takes the command and its arguments off the front, collects the options without applying them,
// then applies the INI file, the environment and the options in that order. Collecting first is
// necessary because --config may stand anywhere among the options, yet its file must be applied
// before them.
TServerSettings LoadServerSettings(const QStringList& argsIn, const QProcessEnvironment& env)
{
    TServerSettings s;
    QStringList args = argsIn;
    // A command first, with its file: "import-lots lotes.csv --db ...".
    if (!args.isEmpty() && !args.first().startsWith(QLatin1Char('-'))) {
        const QString command = args.takeFirst();
        if (command == QLatin1String("user")) {
            // Its own arguments go to the user command; the settings' options follow them.
            s.Command = TServerCommand::User;
            // In "user add caixa --name Caixa --db x.sqlite" the loop moves the words up to
            // "Caixa" into UserArgs and stops at --db, leaving that for the option loop. Since
            // --help is not a setting, "user --help" goes to the user command and does not set
            // ShowHelp.
            while (!args.isEmpty() && !IsSettingOption(args.first())) {
                s.UserArgs << args.takeFirst();
                // The value is taken without looking at it; otherwise a name that looks like a
                // setting's option would end the user's arguments too early.
                if (IsUserValueOption(s.UserArgs.last()) && !args.isEmpty())
                    s.UserArgs << args.takeFirst();
            }
        } else if (command == QLatin1String("import-lots"))
            s.Command = TServerCommand::ImportLots;
        else if (command == QLatin1String("import-reasons"))
            s.Command = TServerCommand::ImportReasons;
        else
            throw TSettingsError(QStringLiteral("comando desconhecido: %1 (os comandos são import-lots, "
                                                "import-reasons e user).")
                                     .arg(command));
        // The import commands need their file directly after the command, so an option in that
        // place means the file is missing.
        if (s.Command != TServerCommand::User) {
            if (args.isEmpty() || args.first().startsWith(QLatin1Char('-')))
                throw TSettingsError(QStringLiteral("falta o arquivo CSV de %1.").arg(command));
            s.ImportFile = args.takeFirst();
        }
    }

    // Command line first, collected by option.
    std::map<QString, QString> cli;
    // Maps each option to its raw text; nothing is parsed yet. When an option is repeated, the
    // last value replaces the earlier one.
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        QString key = a;
        QString value;
        bool inlineValue = false;
        const qsizetype eq = a.indexOf(QLatin1Char('='));
        if (a.startsWith(QLatin1String("--")) && eq > 0) {
            key = a.left(eq);
            value = a.mid(eq + 1);
            inlineValue = true;
        }
        if (key == QLatin1String("--help") || key == QLatin1String("-h")) {
            // The loop goes on after this, so an unknown option further along is still reported
            // even when help was asked for.
            s.ShowHelp = true;
            continue;
        }
        if (key == QLatin1String("--version")) {
            s.ShowVersion = true;
            continue;
        }
        const TSettingDef* def = ByOption(key);
        if (!def && key != QLatin1String("--config"))
            throw TSettingsError(QStringLiteral("opção desconhecida: %1.").arg(a));
        // A flag takes no following argument. The text "true" lets it pass through the same
        // ParseBool that reads the INI value.
        if (def && !def->Arg) {
            cli[key] = QStringLiteral("true");
            continue;
        }
        // The next argument is the value whatever it looks like, even with a leading dash.
        if (!inlineValue) {
            if (i + 1 >= args.size())
                throw TSettingsError(QStringLiteral("falta o valor de %1.").arg(key));
            value = args.at(++i);
        }
        cli[key] = value;
    }
    // Returns before a file or variable is read, so help and version work even with a broken
    // configuration. The settings returned then hold the defaults, plus the command and its
    // arguments.
    if (s.ShowHelp || s.ShowVersion)
        return s;
    // Both fill the same field, and the table order would quietly let the file win. Across
    // different sources there is no such refusal: the stronger one replaces the weaker, so
    // QVR_TOKEN overrides a TokenFile from the INI file.
    if (cli.count(QStringLiteral("--token")) && cli.count(QStringLiteral("--token-file")))
        throw TSettingsError(QStringLiteral("use --token ou --token-file, não os dois."));

    // An empty QVR_CONFIG counts as not set, whereas an empty --config is passed on and fails as a
    // file not found.
    const bool cliConfig = cli.count(QStringLiteral("--config")) > 0;
    const QString configPath = cliConfig ? cli[QStringLiteral("--config")] : env.value(QStringLiteral("QVR_CONFIG"));
    if (cliConfig || !configPath.isEmpty())
        ApplyIniFile(configPath, cliConfig ? QStringLiteral("--config") : EnvName("QVR_CONFIG"), s);
    // A variable that is set but empty is still applied, unlike QVR_CONFIG: an empty QVR_TOKEN
    // clears the token from the INI file, and an empty QVR_DB is refused by ParseDb.
    for (const TSettingDef& d : kSettings)
        if (d.Env && env.contains(QLatin1String(d.Env)))
            d.Apply(EnvName(d.Env), env.value(QLatin1String(d.Env)), s);
    // Walks the table and not the map, so options take effect in table order, whatever order they
    // were typed in.
    for (const TSettingDef& d : kSettings)
        if (d.Option && cli.count(QLatin1String(d.Option)))
            d.Apply(QLatin1String(d.Option), cli[QLatin1String(d.Option)], s);
    // Set for --token alone; a token from a file, a variable or the INI does not count, as it does
    // not show in the process list.
    s.TokenOnCommandLine = cli.count(QStringLiteral("--token")) > 0;

    // A body takes up to kBodyCost times its size in memory while it is served.
    static_assert(ServerLimits::kBodyCost == 12, "the sentence below says a twelfth");
    // Divides the budget instead of multiplying the body size, because MaxBodyBytes may be as
    // large as a qint64 holds and the product would overflow. With a budget of 1048576, a limit of
    // 87381 passes and 87382 is refused.
    if (s.MaxBodyBytes > s.MemoryBudgetBytes / static_cast<qint64>(ServerLimits::kBodyCost))
        throw TSettingsError(QStringLiteral("configuração inválida: MaxBodyBytes (%1) passa de um doze avos de "
                                            "MemoryBudgetBytes (%2): um corpo desse tamanho nunca caberia na memória "
                                            "reservada às requisições.")
                                 .arg(s.MaxBodyBytes)
                                 .arg(s.MemoryBudgetBytes));
    // The two tokens may come from different sources, so this and the next test must wait until
    // everything is merged.
    if (!s.ClientToken.isEmpty() && s.Token.isEmpty())
        throw TSettingsError(QStringLiteral("configuração inválida: ClientToken (o token das estações) exige também "
                                            "Token, o token do servidor, para /metrics e a administração."));
    // With equal tokens a station could not be told from the administration, and the limits on the
    // station token would mean nothing.
    if (!s.ClientToken.isEmpty() && s.ClientToken == s.Token)
        throw TSettingsError(QStringLiteral("configuração inválida: ClientToken deve ser diferente de Token; gere um "
                                            "para as estações (por exemplo com: openssl rand -hex 24)."));
    CheckTimeBudget(s, env);
    // True when exactly one of the two is given; both or neither pass. The certificate may come
    // from the INI file and the key from a variable, since the merged values are compared.
    if (s.TlsCertFile.isEmpty() != s.TlsKeyFile.isEmpty())
        throw TSettingsError(
            QStringLiteral("configuração inválida: [TLS] CertFile e KeyFile vão juntos; falta %1.")
                .arg(s.TlsCertFile.isEmpty() ? QStringLiteral("CertFile") : QStringLiteral("KeyFile")));
    return s;
}

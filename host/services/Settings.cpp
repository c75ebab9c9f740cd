/*
 * Answers questions about the host's configuration by looking through layers: overrides kept in
 * one process-wide object, then environment variables, then one or two INI files, then built-in
 * defaults. The readers get a text together with its origin from Read, convert and check it where
 * the type or range matters, and throw ESettingsError naming that origin. Only the overrides stay
 * in memory, so the command line has to be applied before the first read: it decides which files
 * count. Check runs the readers that can refuse a value and turns the first failure into a
 * message. GuardaUltimoLogin is the one function that writes, changing a single line of the file.
 */
#include "host/services/Settings.h"
#include "host/Limits.h"
#include "platform/codec/IniNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>

namespace {

// Every setting the files may hold: parsing, the strict check and --help read it.
struct THostSettingDef {
    // Section and Key must match the "Section/Key" texts the readers below pass to Read. A key
    // that is read but has no row here would be reported as unknown by Check.
    const char* Section;
    const char* Key;
    // The readers pass their variable's name themselves; SettingNames and SourceOf take it from
    // here. Both places must agree, or the messages name the wrong source.
    const char* Env; // nullptr: files only
};
const THostSettingDef kSettings[] = {
    {"Servidor", "WebURL", "QVR_WEBURL"},
    {"Servidor", "WebPort", "QVR_WEBPORT"},
    {"Servidor", "ConnectTimeoutMs", nullptr},
    {"Servidor", "ReadTimeoutMs", nullptr},
    {"Servidor", "Token", "QVR_TOKEN"},
    {"Servidor", "UltimoLogin", nullptr},
    {"Servidor", "Tls", nullptr},
    {"Servidor", "CaFile", nullptr},
    {"Cache", "Path", "QVR_CACHE_PATH"},
};

// Groups the table by section for UnknownIniName: the first use of a section creates its entry,
// and later rows add their keys to it.
TIniLayout Layout()
{
    TIniLayout layout;
    for (const THostSettingDef& d : kSettings)
        layout[QLatin1String(d.Section)] << QLatin1String(d.Key);
    return layout;
}

// Values given for this run, ahead of environment and files. An empty text means "not given", and
// ServerPort counts only while ServerHost is not empty.
struct TOverrides {
    String ConfigFile;
    String ServerHost;
    int ServerPort = 0;
};

TOverrides& Overrides()
{
    // Created on the first call, so it is ready even for a caller that runs during static
    // initialisation.
    static TOverrides o;
    return o;
}

String Env(const char* name)
{
    return qEnvironmentVariable(name);
}

// A setting's text and where it came from, to name it when it cannot be used.
struct TSetting {
    String Text;
    String Source; // empty: not set anywhere
};

// The environment beats the files, the user's file the machine's; an unset or
// empty variable or key does not count.
TSetting Read(const char* envName, const char* key)
{
    // A null envName marks a setting that has no variable, and the search starts at the files.
    const String env = envName ? Env(envName) : String();
    if (!env.isEmpty())
        return {env, QStringLiteral("%1 (variável de ambiente)").arg(QString::fromLatin1(envName))};
    const String name = QString::fromLatin1(key);
    // The files come in order of precedence and the first non-empty value ends the search. An
    // empty key in the user's file therefore lets the machine's value through.
    for (const String& file : HostSettings::ConfigFiles()) {
        // Opened anew for each lookup, which is what makes an edited file count without a restart.
        // The "/" in the name separates the INI section from the key.
        const QSettings s(file, QSettings::IniFormat);
        const String v = s.value(name).toString();
        if (!v.isEmpty())
            return {v, QStringLiteral("[%1] %2 em %3").arg(name.section(u'/', 0, 0), name.section(u'/', 1), file)};
    }
    return {};
}

String Read(const char* envName, const char* key, const String& fallback)
{
    // Tests Source, not Text: an empty Source is the mark that no layer set the value.
    const TSetting v = Read(envName, key);
    return v.Source.isEmpty() ? fallback : v.Text;
}

// A number outside [min, max], or no number at all, stops the read with a message
// that names the setting; it never becomes the default unnoticed.
int ReadInt(const char* envName, const char* key, int fallback, int min, int max)
{
    // The fallback is returned without a range check, so the caller must pass one that fits. With
    // the range 1 to 65535, " 8211 " gives 8211, while "0", "70000" and "82x" throw.
    const TSetting v = Read(envName, key);
    if (v.Source.isEmpty())
        return fallback;
    bool ok = false;
    const int n = v.Text.trimmed().toInt(&ok);
    if (!ok || n < min || n > max)
        throw ESettingsError(QStringLiteral("Configuração inválida: %1 = \"%2\"; use um número inteiro de %3 a %4.")
                                 .arg(v.Source, v.Text)
                                 .arg(min)
                                 .arg(max));
    return n;
}

// Tries USER, then LOGNAME, then the name of the home directory. Letters of any alphabet and
// digits are kept: "ana maria" becomes "ana_maria", and a "/" cannot add a directory level to the
// cache path.
String UserName()
{
    String user = Env("USER");
    if (user.isEmpty())
        user = Env("LOGNAME");
    if (user.isEmpty())
        user = QDir::home().dirName();
    // Only file-name-safe characters go into the path.
    for (QChar& c : user)
        if (!c.isLetterOrNumber() && c != u'-' && c != u'_' && c != u'.')
            c = u'_';
    return user.isEmpty() ? QStringLiteral("usuario") : user;
}

// Splits at the last colon, so colons inside the host part stay there: "[::1]:8211" gives "[::1]"
// and 8211. Both "srv" (no colon) and ":8211" (no host) are refused. On failure host and port keep
// their former values.
bool ParseHostPort(const String& text, String& host, int& port)
{
    const int colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return false;
    bool ok = false;
    const int p = text.mid(colon + 1).toInt(&ok);
    if (!ok || p < 1 || p > 65535)
        return false;
    host = text.left(colon);
    port = p;
    return true;
}

} // namespace

namespace HostSettings {

void SetConfigFile(const String& path)
{
    // Stored as given; whether the file exists is for Check to say.
    Overrides().ConfigFile = path;
}

String ConfigFile()
{
    if (!Overrides().ConfigFile.isEmpty())
        return Overrides().ConfigFile;
    const String env = Env("QVR_HOST_CONFIG");
    if (!env.isEmpty())
        return env;
    // A relative XDG_CONFIG_HOME is to be ignored, as the base directory rules say.
    const String xdg = Env("XDG_CONFIG_HOME");
    // An unset variable gives an empty text, which is not absolute either, so it also ends in
    // ~/.config.
    const String base = QDir::isAbsolutePath(xdg) ? xdg : QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/qvr/qvr-host.ini");
}

String SystemConfigFile()
{
    // A file named explicitly stands alone; without this test the machine's values would fill the
    // keys it leaves out.
    if (!Overrides().ConfigFile.isEmpty() || !Env("QVR_HOST_CONFIG").isEmpty())
        return String();
    // Asks whether the variable is set, not whether it has text: set but empty, it returns an
    // empty path, and ConfigFiles then leaves the machine's file out.
    if (qEnvironmentVariableIsSet("QVR_HOST_SYSTEM_CONFIG"))
        return Env("QVR_HOST_SYSTEM_CONFIG");
    return QStringLiteral("/etc/qvr/qvr-host.ini");
}

QStringList ConfigFiles()
{
    QStringList files{ConfigFile()};
    const String system = SystemConfigFile();
    if (!system.isEmpty())
        files << system;
    return files;
}

QStringList SettingNames()
{
    QStringList names;
    for (const THostSettingDef& d : kSettings)
        names << (d.Env ? QStringLiteral("[%1] %2 (%3)")
                              .arg(QLatin1String(d.Section), QLatin1String(d.Key), QLatin1String(d.Env))
                        : QStringLiteral("[%1] %2").arg(QLatin1String(d.Section), QLatin1String(d.Key)));
    return names;
}

// Takes the bare key, such as "WebPort", and finds its section in the table. It repeats the lookup
// the reader would do but returns only the origin, so a message built from it does not show the
// value.
String SourceOf(const char* key)
{
    const String name = QString::fromLatin1(key);
    // The --server option replaces host and port together, so both keys name it as their source.
    if ((name == QLatin1String("WebURL") || name == QLatin1String("WebPort")) && !Overrides().ServerHost.isEmpty())
        return QStringLiteral("--server, na linha de comando");
    for (const THostSettingDef& d : kSettings) {
        if (name != QLatin1String(d.Key))
            continue;
        // The temporary byte array lives until the end of this full expression, so the pointer is
        // valid throughout the call to Read.
        const TSetting v = Read(d.Env,
                                QStringLiteral("%1/%2").arg(QLatin1String(d.Section), name).toLatin1().constData());
        if (!v.Source.isEmpty())
            return v.Source;
    }
    return QStringLiteral("%1: o padrão, nenhum arquivo o define (o do usuário é %2)").arg(name, ConfigFile());
}

void SetServerOverride(const String& host, int port)
{
    Overrides().ServerHost = host;
    // The port is dropped with the host, so a cleared override leaves no old port behind. Its
    // range is not checked here; ApplyCommandLine does that before calling.
    Overrides().ServerPort = host.isEmpty() ? 0 : port;
}

void ClearServerOverride()
{
    SetServerOverride(String(), 0);
}

// Options take effect as they are met: a repeated one replaces the earlier, and those before a
// malformed one stay applied when false is returned.
bool ApplyCommandLine(const QStringList& args, String* error)
{
    for (int i = 0; i < args.size(); ++i) {
        const String& a = args.at(i);
        String value;
        bool isConfig = false;
        if (a == QLatin1String("--config") || a == QLatin1String("--server")) {
            isConfig = a == QLatin1String("--config");
            if (i + 1 >= args.size()) {
                if (error)
                    *error = QStringLiteral("Falta o valor da opção %1.").arg(a);
                return false;
            }
            // Steps over the value too, so that it is not examined as an option on the next turn.
            value = args.at(++i);
        } else if (a.startsWith(QLatin1String("--config="))) {
            isConfig = true;
            // Both "--config=" and "--server=" are 9 characters long, so the value starts at index
            // 9.
            value = a.mid(9);
        } else if (a.startsWith(QLatin1String("--server="))) {
            value = a.mid(9);
        } else {
            continue;
        }
        if (isConfig) {
            SetConfigFile(value);
            continue;
        }
        String host;
        int port = 0;
        if (!ParseHostPort(value, host, port)) {
            if (error)
                *error = QStringLiteral(
                             "Endereço do servidor inválido em --server: \"%1\" (use HOST:PORTA, a porta de 1 "
                             "a 65535).")
                             .arg(value);
            return false;
        }
        SetServerOverride(host, port);
    }
    return true;
}

// WebURL as written: a host name or address, optionally after "http://" or
// "https://" (and with a "/" at the end).
TSetting WebUrlSetting()
{
    TSetting v = Read("QVR_WEBURL", "Servidor/WebURL");
    // Source stays empty for the default, which lets callers tell it from a configured address.
    if (v.Source.isEmpty())
        v.Text = QStringLiteral("127.0.0.1");
    v.Text = v.Text.trimmed();
    return v;
}

String Scheme(const String& url)
{
    const qsizetype sep = url.indexOf(QLatin1String("://"));
    return sep < 0 ? String() : url.left(sep).toLower();
}

String ServerHost()
{
    if (!Overrides().ServerHost.isEmpty())
        return Overrides().ServerHost;
    const TSetting v = WebUrlSetting();
    String host = v.Text;
    const String scheme = Scheme(host);
    if (!scheme.isEmpty()) {
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            throw ESettingsError(
                QStringLiteral("Configuração inválida: %1 = \"%2\"; use o nome ou o endereço do servidor, com "
                               "\"https://\" ou \"http://\" à frente se quiser.")
                    .arg(v.Source, v.Text));
        host = host.mid(scheme.size() + 3);
    }
    while (host.endsWith(u'/'))
        host.chop(1);
    if (host.isEmpty() || host.contains(u'/'))
        throw ESettingsError(QStringLiteral("Configuração inválida: %1 = \"%2\"; use o nome ou o endereço do "
                                            "servidor (a porta vai em WebPort).")
                                 .arg(v.Source, v.Text));
    return host;
}

bool Tls()
{
    const TSetting url = WebUrlSetting();
    // With --server in force the scheme in WebURL belongs to another address and is ignored; the
    // Tls key alone then decides.
    const String scheme = Overrides().ServerHost.isEmpty() ? Scheme(url.Text) : String();
    const TSetting v = Read(nullptr, "Servidor/Tls");
    bool tls = false;
    if (!v.Source.isEmpty()) {
        const String t = v.Text.trimmed().toLower();
        if (t == QLatin1String("true") || t == QLatin1String("1"))
            tls = true;
        else if (t != QLatin1String("false") && t != QLatin1String("0"))
            throw ESettingsError(
                QStringLiteral("Configuração inválida: %1 = \"%2\"; use true ou false.").arg(v.Source, v.Text));
    }
    if (scheme == QLatin1String("http") && tls)
        throw ESettingsError(QStringLiteral("Configuração em conflito: %1 pede TLS, mas %2 começa com \"http://\"; "
                                            "use \"https://\" ou retire o Tls.")
                                 .arg(v.Source, url.Source));
    return tls || scheme == QLatin1String("https");
}

String CaFile()
{
    const TSetting v = Read(nullptr, "Servidor/CaFile");
    // The file is tested at every call, so one removed after start-up makes the next read throw.
    // An unset key skips the test and returns an empty text.
    if (!v.Source.isEmpty() && !QFileInfo(v.Text).isReadable())
        throw ESettingsError(
            QStringLiteral("Configuração inválida: %1 = \"%2\"; o arquivo não existe ou não pode ser lido.")
                .arg(v.Source, v.Text));
    return v.Text;
}

int ServerPort()
{
    if (!Overrides().ServerHost.isEmpty())
        return Overrides().ServerPort;
    return ReadInt("QVR_WEBPORT", "Servidor/WebPort", 8211, 1, 65535);
}

int ConnectTimeoutMs()
{
    // Zero is outside the range, so it cannot be used to mean "no limit"; the top is one hour in
    // milliseconds.
    return ReadInt(nullptr, "Servidor/ConnectTimeoutMs", HostLimits::kConnectTimeoutMs, 1, 3600000);
}

int ReadTimeoutMs()
{
    return ReadInt(nullptr, "Servidor/ReadTimeoutMs", HostLimits::kReadTimeoutMs, 1, 3600000);
}

String Token()
{
    return Read("QVR_TOKEN", "Servidor/Token", String());
}

String Check()
{
    // A file named on the command line (--config) must be there; one named by
    // QVR_HOST_CONFIG, or the default one, may not exist yet (built-in defaults
    // then). A file that is there must be readable.
    const bool named = !Overrides().ConfigFile.isEmpty();
    // ConfigFile already returns the --config path when there is one, so this is the named file
    // whenever the next test applies.
    const QFileInfo given(ConfigFile());
    if (named && !given.isFile())
        return QStringLiteral("Arquivo de configuração não encontrado: %1.").arg(given.filePath());
    for (const String& path : ConfigFiles()) {
        const QFileInfo file(path);
        if (file.exists() && !file.isReadable())
            return QStringLiteral("Arquivo de configuração sem permissão de leitura: %1.").arg(file.filePath());
        // Constructing QSettings parses the file, and status then tells whether that succeeded.
        // This goes before the name check so that a broken file is reported as such.
        if (file.exists() && QSettings(file.filePath(), QSettings::IniFormat).status() != QSettings::NoError)
            return QStringLiteral("Arquivo de configuração ilegível (formato INI inválido): %1.").arg(file.filePath());
        // A misspelled name would leave its default in force unnoticed.
        const String unknown = UnknownIniName(file.filePath(), Layout());
        if (!unknown.isEmpty())
            return QStringLiteral("Configuração desconhecida em %1").arg(unknown);
    }
    // The results are dropped; the calls matter for what they throw. Token and UltimoLogin are
    // absent because they accept any text.
    try {
        ServerHost();
        ServerPort();
        Tls();
        CaFile();
        ConnectTimeoutMs();
        ReadTimeoutMs();
        CachePath();
    } catch (const ESettingsError& e) {
        return e.Message();
    }
    return String();
}

String UltimoLogin()
{
    return Read(nullptr, "Servidor/UltimoLogin", String());
}

void GuardaUltimoLogin(const String& login)
{
    // The line of the key is written in place: the rest of the user's file (its
    // comments among it) stays as it is.
    String value = login;
    // A line break inside the value would split the entry in two and damage the file.
    value.remove(u'\n').remove(u'\r');
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._@-]*$"));
    // Quotes keep a comma from being read as a list separator and a semicolon as the start of a
    // comment. Backslashes are doubled before quotes are escaped; the other way round, the
    // backslash added for each quote would be doubled as well.
    if (!plain.match(value).hasMatch())
        value = u'"' + value.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\"")) + u'"';
    const String path = ConfigFile();
    QFile in(path);
    QStringList lines;
    if (in.open(QIODevice::ReadOnly | QIODevice::Text))
        lines = String::fromUtf8(in.readAll()).split(u'\n');
    in.close();
    // Text ending in a line break splits into one extra empty item. Dropping it keeps the file
    // from growing by a blank line at each save, since the write adds the final break again.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    const String line = QStringLiteral("UltimoLogin=") + value;
    // Section is the index of the [Servidor] header, or -1, and end is the index of the next
    // header, or the line count. The key is looked for between them, so the same name in another
    // section is left alone.
    qsizetype section = -1, end = lines.size();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const String t = lines[i].trimmed();
        if (t.startsWith(u'[')) {
            if (section >= 0) {
                end = i;
                break;
            }
            if (t.compare(QLatin1String("[Servidor]"), Qt::CaseInsensitive) == 0)
                section = i;
        }
    }
    bool written = false;
    for (qsizetype i = section + 1; section >= 0 && i < end; ++i)
        if (lines[i].trimmed().section(u'=', 0, 0).trimmed() == QLatin1String("UltimoLogin")) {
            lines[i] = line;
            written = true;
            break;
        }
    if (!written) {
        if (section < 0) {
            lines << QStringLiteral("[Servidor]");
            end = lines.size();
        }
        // After the section's last setting, before the blank lines that part it from the next.
        qsizetype at = end;
        // For "[Servidor]", "WebURL=srv", "", "[Cache]" the section is 0 and end is 3; at steps
        // back from 3 to 2, and the new line lands right below WebURL. The header itself stops the
        // walk in an empty section.
        while (at > section + 1 && lines[at - 1].trimmed().isEmpty())
            --at;
        lines.insert(at, line);
    }
    // QSaveFile does not create directories, and on a first sign-in the user's may not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Writes to a temporary file that replaces the real one at commit, so a failed write leaves
    // the user's settings as they were.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text) || out.write((lines.join(u'\n') + u'\n').toUtf8()) < 0 ||
        !out.commit())
        throw ESettingsError(
            QStringLiteral("Não foi possível gravar o último usuário em %1: %2.").arg(path, out.errorString()));
}

String CachePath()
{
    return Read("QVR_CACHE_PATH", "Cache/Path",
                QDir::homePath() + QStringLiteral("/.local/share/qvr/cache-%1.sqlite").arg(UserName()));
}

} // namespace HostSettings

// Can throw ESettingsError, like the reader it calls, if the configured address has become
// unusable since start-up.
String WebURL()
{
    return HostSettings::ServerHost();
}
int WebPort()
{
    return HostSettings::ServerPort();
}

// Where the host's settings come from: file, environment, command line.
#include "host/services/Settings.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Sets an environment variable for one test and puts the old value back (empty counts as unset).
class ScopedEnv {
public:
    // FHad is taken in the initialiser list because the body overwrites the variable. The name is
    // kept as a pointer, so it must outlive the object, as the literals passed here do.
    ScopedEnv(const char* name, const QByteArray& value) : FName(name), FHad(qEnvironmentVariableIsSet(name))
    {
        FOld = qgetenv(name);
        qputenv(name, value);
    }
    // A variable that existed with an empty value goes back to empty, not away. So a ScopedEnv
    // nested in a test restores the blank that SetUp laid, and the fixture's own one then restores
    // what the process started with.
    ~ScopedEnv() { FHad ? qputenv(FName, FOld) : qunsetenv(FName); }

private:
    const char* FName;
    bool FHad;
    QByteArray FOld;
};

// Gives each test a private host.ini in a temporary directory, blanks five QVR_ variables and
// drops the command line override. HostSettings keeps its state outside the fixture, so TearDown
// has to clear the file name and the override, or they would reach the next test.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        for (const char* v : {"QVR_WEBURL", "QVR_WEBPORT", "QVR_TOKEN", "QVR_CACHE_PATH", "QVR_HOST_CONFIG"})
            Cleared.emplace_back(std::make_unique<ScopedEnv>(v, QByteArray()));
        // Only the name is set; the file comes into being with the first Write. Until then the
        // getters answer with defaults, while Check wants a named file to exist.
        HostSettings::SetConfigFile(Dir.filePath("host.ini"));
        HostSettings::ClearServerOverride();
    }
    void TearDown() override
    {
        HostSettings::SetConfigFile(QString());
        HostSettings::ClearServerOverride();
    }
    void Write(const QString& key, const QVariant& value)
    {
        // The object must stay local: its destructor writes the change to disk, so the getter
        // called next reads the new value. The part of the key before the slash becomes the
        // section, as in [Servidor].
        QSettings s(HostSettings::ConfigFile(), QSettings::IniFormat);
        s.setValue(key, value);
    }

    QTemporaryDir Dir;
    // Pointers, because a growing vector of plain ScopedEnv objects would destroy the old copies,
    // and each destructor would put its variable back too early.
    std::vector<std::unique_ptr<ScopedEnv>> Cleared;
};

} // namespace

TEST_F(SettingsTest, DefaultsWithoutAFile)
{
    EXPECT_EQ(WebURL(), "127.0.0.1");
    EXPECT_EQ(WebPort(), 8211);
    EXPECT_EQ(HostSettings::ConnectTimeoutMs(), 3000);
    EXPECT_EQ(HostSettings::ReadTimeoutMs(), 15000);
    EXPECT_TRUE(HostSettings::Token().isEmpty());
    EXPECT_TRUE(HostSettings::CachePath().startsWith(QDir::homePath() + "/.local/share/qvr/cache-"));
    EXPECT_TRUE(HostSettings::CachePath().endsWith(".sqlite"));
}

// Climbs the order of precedence with a different value at each step: the port goes from 9100 in
// the file to 9200 in the environment to 9300 on the command line. With distinct values a wrong
// source shows at once.
TEST_F(SettingsTest, FileThenEnvironmentThenCommandLine)
{
    Write("Servidor/WebURL", "10.0.0.5");
    Write("Servidor/WebPort", 9100);
    Write("Servidor/ReadTimeoutMs", 1500);
    Write("Servidor/Token", "t-arquivo");
    Write("Cache/Path", "/tmp/cache-arquivo.sqlite");
    // Read at every call: no restart needed.
    EXPECT_EQ(WebURL(), "10.0.0.5");
    EXPECT_EQ(WebPort(), 9100);
    EXPECT_EQ(HostSettings::ReadTimeoutMs(), 1500);
    EXPECT_EQ(HostSettings::Token(), "t-arquivo");
    EXPECT_EQ(HostSettings::CachePath(), "/tmp/cache-arquivo.sqlite");

    ScopedEnv url("QVR_WEBURL", "10.0.0.6"), port("QVR_WEBPORT", "9200"), token("QVR_TOKEN", "t-ambiente"),
        cache("QVR_CACHE_PATH", "/tmp/cache-ambiente.sqlite");
    EXPECT_EQ(WebURL(), "10.0.0.6");
    EXPECT_EQ(WebPort(), 9200);
    EXPECT_EQ(HostSettings::Token(), "t-ambiente");
    EXPECT_EQ(HostSettings::CachePath(), "/tmp/cache-ambiente.sqlite");

    ASSERT_TRUE(HostSettings::ApplyCommandLine({"qvr-host", "--server", "127.0.0.1:9300"}));
    EXPECT_EQ(WebURL(), "127.0.0.1");
    EXPECT_EQ(WebPort(), 9300);
    // Dropping the override uncovers the environment's 9200 again, not the file's 9100, because
    // the ScopedEnv objects above live to the end of the test.
    HostSettings::ClearServerOverride();
    EXPECT_EQ(WebPort(), 9200);
}

TEST_F(SettingsTest, ConfigFileFromEnvironmentOrCommandLine)
{
    const QString other = Dir.filePath("outro.ini");
    QSettings(other, QSettings::IniFormat).setValue("Servidor/WebPort", 9400);
    // Takes away the host.ini named in SetUp, so that the name can come from the variable.
    HostSettings::SetConfigFile(QString());
    {
        ScopedEnv cfg("QVR_HOST_CONFIG", other.toUtf8());
        EXPECT_EQ(HostSettings::ConfigFile(), other);
        EXPECT_EQ(WebPort(), 9400);
    }
    // The variable is blank again after the inner block, so 9400 can only come from the file named
    // by the argument.
    ASSERT_TRUE(HostSettings::ApplyCommandLine({"qvr-host", "--config=" + other}));
    EXPECT_EQ(WebPort(), 9400);
}

TEST_F(SettingsTest, MalformedValuesAreRefusedOrIgnored)
{
    // A missing value, an address without a port, and ports outside 1 to 65535 (0 and 70000), in
    // both the spaced and the "=" spelling.
    for (const QStringList& args : {QStringList{"--server"}, QStringList{"--server", "semporta"},
                                    QStringList{"--server", "h:0"}, QStringList{"--server=h:70000"}}) {
        String error;
        EXPECT_FALSE(HostSettings::ApplyCommandLine(args, &error)) << args.join(' ').toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
    // A refused argument leaves no override behind: the port is still the default.
    EXPECT_EQ(WebPort(), 8211);
    Write("Servidor/WebURL", "127.0.0.1"); // the file named exists
    EXPECT_EQ(HostSettings::Check(), String());

    // A value that cannot be used never becomes the default: it stops the read, naming the setting.
    struct {
        const char* Key;
        const char* Value;
        const char* Env; // set instead of the key when given
        const char* Said;
    } cases[] = {
        {"Servidor/WebPort", "oitenta", nullptr, "[Servidor] WebPort em "},
        {"Servidor/WebPort", "70000", nullptr, "\"70000\""},
        {"Servidor/WebPort", nullptr, "0", "QVR_WEBPORT (variável de ambiente)"},
        {"Servidor/ConnectTimeoutMs", "-5", nullptr, "[Servidor] ConnectTimeoutMs"},
        {"Servidor/ReadTimeoutMs", "30s", nullptr, "[Servidor] ReadTimeoutMs"},
        {"Servidor/Tls", "talvez", nullptr, "[Servidor] Tls"},
        {"Servidor/CaFile", "/nao/existe/ca.pem", nullptr, "[Servidor] CaFile"},
        {"Servidor/WebURL", "ftp://servidor", nullptr, "[Servidor] WebURL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Said);
        // Starts each case from a file holding just a good address, so a bad value of the case
        // before cannot be the one reported.
        QFile::remove(HostSettings::ConfigFile());
        Write("Servidor/WebURL", "127.0.0.1");
        if (c.Value)
            Write(c.Key, c.Value);
        // Declared outside the if so that the variable keeps its value until Check has run. Env
        // goes into QVR_WEBPORT whatever Key says, so a case for another variable needs more than
        // a new row.
        std::unique_ptr<ScopedEnv> env;
        if (c.Env)
            env = std::make_unique<ScopedEnv>("QVR_WEBPORT", c.Env);
        const String problem = HostSettings::Check();
        EXPECT_TRUE(problem.contains(QString::fromUtf8(c.Said))) << problem.toStdString();
        if (c.Value) {
            EXPECT_TRUE(problem.contains(HostSettings::ConfigFile())) << problem.toStdString();
        }
    }
    Write("Servidor/WebPort", "oitenta");
    // Check returns the problem as text, while the getter throws it.
    EXPECT_THROW(WebPort(), ESettingsError) << "read when a connection is made, too";

    // A file named on purpose must be there.
    HostSettings::SetConfigFile(Dir.filePath("nao-existe.ini"));
    EXPECT_TRUE(HostSettings::Check().contains("nao-existe.ini"));
}

// TLS is asked by "https://" in WebURL or by Tls=true; the scheme never reaches
// the host name, and "http://" with Tls=true is a conflict, not a guess.
TEST_F(SettingsTest, TlsFromTheAddressOrTheSetting)
{
    // The last row shows that https wins over Tls=false without a conflict, and the second that a
    // slash after the host is dropped too.
    struct {
        const char* Url;
        const char* Tls; // nullptr: not set
        const char* Host;
        bool Secure;
    } cases[] = {
        {"servidor.empresa", nullptr, "servidor.empresa", false},
        {"https://servidor.empresa/", nullptr, "servidor.empresa", true},
        {"HTTPS://servidor.empresa", nullptr, "servidor.empresa", true},
        {"http://10.0.0.5", nullptr, "10.0.0.5", false},
        {"servidor.empresa", "true", "servidor.empresa", true},
        {"https://servidor.empresa", "false", "servidor.empresa", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url);
        QFile::remove(HostSettings::ConfigFile());
        Write("Servidor/WebURL", c.Url);
        if (c.Tls)
            Write("Servidor/Tls", c.Tls);
        EXPECT_EQ(WebURL(), QString::fromUtf8(c.Host));
        EXPECT_EQ(HostSettings::Tls(), c.Secure);
        EXPECT_EQ(HostSettings::Check(), String());
    }
    QFile::remove(HostSettings::ConfigFile());
    Write("Servidor/WebURL", "http://servidor.empresa");
    Write("Servidor/Tls", "true");
    EXPECT_TRUE(HostSettings::Check().startsWith(QStringLiteral("Configuração em conflito: [Servidor] Tls em ")))
        << HostSettings::Check().toStdString();

    const QString ca = Dir.filePath("empresa-ca.pem");
    QFile file(ca);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    Write("Servidor/CaFile", ca);
    EXPECT_EQ(HostSettings::CaFile(), ca);
}

// Without a file named, the user's file goes before the machine's, key by key;
// XDG_CONFIG_HOME places the user's. A file named on purpose is read alone.
TEST_F(SettingsTest, UsersFileOverTheMachinesKeyByKey)
{
    const QString system = Dir.filePath("etc-qvr-host.ini");
    QSettings machine(system, QSettings::IniFormat);
    machine.setValue("Servidor/WebURL", "10.1.1.1");
    machine.setValue("Servidor/WebPort", 9500);
    // The object stays open to the end of the test, so an explicit sync puts its values on disk
    // before HostSettings reads them.
    machine.sync();
    const QString xdg = Dir.filePath("xdg");
    QDir().mkpath(xdg + "/qvr");
    QSettings user(xdg + "/qvr/qvr-host.ini", QSettings::IniFormat);
    user.setValue("Servidor/WebPort", 9600);
    user.sync();

    HostSettings::SetConfigFile(QString());
    ScopedEnv systemFile("QVR_HOST_SYSTEM_CONFIG", system.toUtf8()), config("XDG_CONFIG_HOME", xdg.toUtf8());
    EXPECT_EQ(HostSettings::ConfigFile(), xdg + "/qvr/qvr-host.ini");
    EXPECT_EQ(HostSettings::ConfigFiles(), (QStringList{xdg + "/qvr/qvr-host.ini", system}));
    // Only the machine's file has an address, so it shows through; both have a port, and the
    // user's 9600 hides 9500.
    EXPECT_EQ(WebURL(), "10.1.1.1");
    EXPECT_EQ(WebPort(), 9600);
    EXPECT_EQ(HostSettings::SourceOf("WebURL"), "[Servidor] WebURL em " + system);
    EXPECT_EQ(HostSettings::Check(), String());

    // A misspelled key in either file stops the host, naming the file, the line and the name meant.
    machine.setValue("Servidor/WebPrt", 1);
    machine.sync();
    const String problem = HostSettings::Check();
    EXPECT_TRUE(problem.contains(system)) << problem.toStdString();
    EXPECT_TRUE(problem.contains("você quis dizer WebPort?")) << problem.toStdString();
    EXPECT_TRUE(problem.contains(QRegularExpression("linha \\d"))) << problem.toStdString();

    // Both variables still point at their files here. Naming host.ini, which does not exist,
    // leaves them out, so the address is the default and not the machine's 10.1.1.1.
    HostSettings::SetConfigFile(Dir.filePath("host.ini"));
    EXPECT_EQ(HostSettings::ConfigFiles(), QStringList{Dir.filePath("host.ini")});
    EXPECT_EQ(WebURL(), "127.0.0.1");
}

// The last login goes into the user's file in place: its comments, its other
// settings and the machine's file stay as they were.
TEST_F(SettingsTest, TheLastLoginIsWrittenInPlace)
{
    // The four places a login can go: a new file, the end of an existing section (before the blank
    // line that parts it from the next), over the old value on its own line, and a new section at
    // the end of the file.
    const struct {
        const char* Before;
        const char* After;
    } cases[] = {
        {"", "[Servidor]\nUltimoLogin=maria\n"},
        {"; o servidor da filial\n[Servidor]\nWebURL=10.0.0.5\n\n[Cache]\nPath=/tmp/c.sqlite\n",
         "; o servidor da filial\n[Servidor]\nWebURL=10.0.0.5\nUltimoLogin=maria\n\n[Cache]\nPath=/tmp/c.sqlite\n"},
        {"[Servidor]\nUltimoLogin=joao\nWebPort=8300\n", "[Servidor]\nUltimoLogin=maria\nWebPort=8300\n"},
        {"[Cache]\nPath=/tmp/c.sqlite\n", "[Cache]\nPath=/tmp/c.sqlite\n[Servidor]\nUltimoLogin=maria\n"},
    };
    for (const auto& c : cases) {
        QFile::remove(HostSettings::ConfigFile());
        if (*c.Before) {
            QFile f(HostSettings::ConfigFile());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // Written as raw bytes, since QSettings would not keep the comment line, and closed
            // below before HostSettings opens the file.
            f.write(c.Before);
            f.close();
            // A file kept private (it may hold the token) stays so.
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        HostSettings::GuardaUltimoLogin(QStringLiteral("maria"));
        if (*c.Before) {
            const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                    QFileDevice::ReadOther | QFileDevice::WriteOther;
            EXPECT_FALSE(QFile::permissions(HostSettings::ConfigFile()) & others) << c.Before;
        }
        QFile f(HostSettings::ConfigFile());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(f.readAll()).toStdString(), c.After) << c.Before;
        EXPECT_EQ(HostSettings::UltimoLogin(), QStringLiteral("maria"));
        EXPECT_TRUE(HostSettings::Check().isEmpty()) << HostSettings::Check().toStdString();
    }
    // A login with characters the format quotes reads back as it was.
    HostSettings::GuardaUltimoLogin(QStringLiteral("EMPRESA\\maria; \"m\""));
    // In an INI value the backslash begins an escape, a bare semicolon a comment, and quotes
    // enclose text, so these must be escaped or quoted on writing and undone on reading.
    EXPECT_EQ(HostSettings::UltimoLogin(), QStringLiteral("EMPRESA\\maria; \"m\""));
}

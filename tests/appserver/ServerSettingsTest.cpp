// LoadServerSettings on its own: the defaults, which source wins, and the
// sentence each refusal says (the process tests check that a refusal ends the
// server with 2 before it makes anything).
#include "appserver/config/ServerSettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

namespace {

// Calls LoadServerSettings inside the test process, with arguments and an environment built for
// each case, so no server runs and the machine's own variables stay out. File writes the INI and
// token files a case refers to, Env turns a map into the environment, and Refusal turns a thrown
// TSettingsError into text that can be compared. Settings that are taken are checked field by
// field, refusals by their whole sentence or a telling part of it. The last two tests hold the
// help text and the PostgreSQL wait checks against the values in TServerSettings and ServerLimits.
class ServerSettingsTest : public ::testing::Test {
protected:
    // A file in the test's folder; its path.
    QString File(const QString& name, const QByteArray& text)
    {
        // WriteOnly empties a file of the same name, and f closes on return, so the text is on
        // disk by the time the path is used.
        QFile f(Dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    }

    static QProcessEnvironment Env(const QMap<QString, QString>& values)
    {
        // Starts empty rather than from the system's environment; a QVR_ variable set on the
        // machine would otherwise change the results.
        QProcessEnvironment env;
        for (auto it = values.begin(); it != values.end(); ++it)
            env.insert(it.key(), it.value());
        return env;
    }

    // The message of the refusal; nullopt when the settings were taken.
    static std::optional<QString> Refusal(const QStringList& args, const QMap<QString, QString>& env = {})
    {
        // Only TSettingsError counts as a refusal. Any other exception leaves here and fails the
        // test.
        try {
            LoadServerSettings(args, Env(env));
        } catch (const TSettingsError& e) {
            // Read as UTF-8, which the accented letters in the messages need to compare equal.
            return QString::fromStdString(e.what());
        }
        return std::nullopt;
    }

    // Made anew for each test and removed with it, so two tests may use the same file name.
    QTemporaryDir Dir;
};

TEST_F(ServerSettingsTest, NothingGivenIsTheBuiltInDefaults)
{
    const TServerSettings s = LoadServerSettings({}, QProcessEnvironment());
    // Stands for the defaults compared below by field, which may change without touching this
    // test. Those written as literals, such as port 8211, are pinned here.
    const TServerSettings d;
    EXPECT_EQ(s.Command, TServerCommand::Serve);
    EXPECT_EQ(s.Host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(s.Port, 8211);
    EXPECT_EQ(s.Db, QStringLiteral("qvr-appserver.sqlite"));
    EXPECT_TRUE(s.Token.isEmpty());
    EXPECT_TRUE(s.ClientToken.isEmpty());
    EXPECT_FALSE(s.TokenOnCommandLine);
    EXPECT_FALSE(s.DemoData);
    EXPECT_FALSE(s.LogJson);
    EXPECT_EQ(s.Threads, d.Threads);
    EXPECT_EQ(s.MaxBodyBytes, d.MaxBodyBytes);
    EXPECT_EQ(s.MemoryBudgetBytes, d.MemoryBudgetBytes);
    EXPECT_EQ(s.DbConnections, d.DbConnections);
    EXPECT_EQ(s.CacheRetain, d.CacheRetain);
    EXPECT_EQ(s.DrainSec, 0);
    // The shipped defaults hold together: a body of the largest size fits the budget.
    EXPECT_LE(d.MaxBodyBytes * 12, d.MemoryBudgetBytes);
}

// Each value from the first of: command line, environment, INI file (named by
// --config, else QVR_CONFIG), built-in default.
TEST_F(ServerSettingsTest, CommandLineOverEnvironmentOverIniFileOverDefault)
{
    // Each value differs from the built-in default, so a key that was not read shows up.
    // DemoData=sim also checks that the Portuguese word is taken as true.
    const QString ini = File("s.ini", "[Servidor]\nListen=127.0.0.2:7001\nDb=ini.sqlite\nToken=do-ini\nThreads=3\n"
                                      "LogFormat=json\nDemoData=sim\n");
    const QString other = File("outro.ini", "[Servidor]\nDb=outro.sqlite\n");
    // The space before the line break and the second line must both be dropped, leaving
    // do-arquivo.
    const QString tokenFile = File("token", "do-arquivo \n segunda linha\n");
    struct Case {
        const char* Name;
        QStringList Args;
        QMap<QString, QString> Env;
        // Each case checks the fields its sources touch, so the check is a function and not a
        // table of expected values.
        std::function<void(const TServerSettings&)> Check;
    };
    const Case cases[] = {
        {"the INI file through QVR_CONFIG",
         {},
         {{"QVR_CONFIG", ini}},
         [](const TServerSettings& s) {
             EXPECT_EQ(s.Host, QStringLiteral("127.0.0.2"));
             EXPECT_EQ(s.Port, 7001);
             EXPECT_EQ(s.Db, QStringLiteral("ini.sqlite"));
             EXPECT_EQ(s.Token, QStringLiteral("do-ini"));
             EXPECT_EQ(s.Threads, 3);
             EXPECT_TRUE(s.LogJson);
             EXPECT_TRUE(s.DemoData);
             EXPECT_FALSE(s.TokenOnCommandLine);
         }},
        {"the environment over the INI file",
         {},
         {{"QVR_CONFIG", ini}, {"QVR_LISTEN", "127.0.0.3:7002"}, {"QVR_DB", "env.sqlite"}, {"QVR_TOKEN", "do-env"}},
         [](const TServerSettings& s) {
             EXPECT_EQ(s.Host, QStringLiteral("127.0.0.3"));
             EXPECT_EQ(s.Port, 7002);
             EXPECT_EQ(s.Db, QStringLiteral("env.sqlite"));
             EXPECT_EQ(s.Token, QStringLiteral("do-env"));
             EXPECT_EQ(s.Threads, 3) << "what the environment does not name still comes from the file";
         }},
        {"the command line over both",
         {"--listen", "[::1]:7003", "--db=cli.sqlite", "--token", "da-linha", "--log-format", "text"},
         {{"QVR_CONFIG", ini}, {"QVR_LISTEN", "127.0.0.3:7002"}, {"QVR_DB", "env.sqlite"}, {"QVR_TOKEN", "do-env"}},
         [](const TServerSettings& s) {
             // The brackets only separate an IPv6 address from its port: [::1]:7003 gives host ::1
             // and port 7003.
             EXPECT_EQ(s.Host, QStringLiteral("::1"));
             EXPECT_EQ(s.Port, 7003);
             // Given as --db=cli.sqlite in one argument, while the other options here put the
             // value in the next one; both forms are read.
             EXPECT_EQ(s.Db, QStringLiteral("cli.sqlite"));
             EXPECT_EQ(s.Token, QStringLiteral("da-linha"));
             EXPECT_TRUE(s.TokenOnCommandLine);
             // The INI file says json, so false here can only come from --log-format text.
             EXPECT_FALSE(s.LogJson);
         }},
        {"--config over QVR_CONFIG",
         {"--config", other},
         {{"QVR_CONFIG", ini}},
         [](const TServerSettings& s) {
             EXPECT_EQ(s.Db, QStringLiteral("outro.sqlite"));
             // The default, and not the 3 of the other file: the two INI files are not merged.
             EXPECT_EQ(s.Threads, TServerSettings().Threads) << "the file QVR_CONFIG names is not read";
         }},
        {"a token from its file: the first line, trimmed",
         {"--token-file", tokenFile, "--demo-data"},
         {},
         [](const TServerSettings& s) {
             EXPECT_EQ(s.Token, QStringLiteral("do-arquivo"));
             // The flag is about the token's own text standing on the command line; a path to its
             // file does not set it.
             EXPECT_FALSE(s.TokenOnCommandLine);
             EXPECT_TRUE(s.DemoData);
         }},
        {"a command with its file before the options",
         {"import-reasons", "motivos.csv", "--db", "x.sqlite"},
         {},
         [](const TServerSettings& s) {
             EXPECT_EQ(s.Command, TServerCommand::ImportReasons);
             EXPECT_EQ(s.ImportFile, QStringLiteral("motivos.csv"));
             EXPECT_EQ(s.Db, QStringLiteral("x.sqlite"));
         }},
        {"--help ends the reading at once",
         {"--help", "--version"},
         {{"QVR_CONFIG", Dir.filePath("nenhum.ini")}},
         [](const TServerSettings& s) {
             // QVR_CONFIG names a file that does not exist, which would be refused in a normal
             // start. With --help it must not be, so that help is available however broken the
             // configuration is.
             EXPECT_TRUE(s.ShowHelp);
             // --version comes after --help and is still recorded, so the arguments are read past
             // the first of them.
             EXPECT_TRUE(s.ShowVersion);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A refusal is caught inside the loop, so it fails its own case and the remaining ones
        // still run.
        try {
            c.Check(LoadServerSettings(c.Args, Env(c.Env)));
        } catch (const TSettingsError& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

// Each refusal names the setting, where it came from and what would do.
TEST_F(ServerSettingsTest, RefusalsSayWhatWhereAndWhy)
{
    const QString badThreads = File("threads.ini", "[Servidor]\nThreads=muitas\n");
    const QString unknownKey = File("chave.ini", "[Servidor]\nThread=8\n");
    // A line break alone: the file exists, but its first line is empty.
    const QString emptyToken = File("vazio", "\n");
    const QString missing = Dir.filePath("nao-existe.ini");
    const QString absentToken = Dir.filePath("sem-token");
    // Threads has no upper bound of its own besides the range of int, and the message prints that
    // limit.
    const QString maxInt = QString::number(std::numeric_limits<int>::max());
    const QString badMode = File("modo.ini", "[Autenticacao]\nModo=ldap\n");
    // Zero is the first value below the accepted range of 1 to 1440.
    const QString badLock = File("bloqueio.ini", "[Autenticacao]\nBloqueioMin=0\n");
    struct Case {
        QStringList Args;
        QMap<QString, QString> Env;
        QString Said; // the whole message
    };
    // Messages open with the setting as its source spells it: the option, the variable marked as
    // such, or the section and key with the file's path. Some cases also fix the order of the
    // checks: --token together with an empty token file must be refused for giving both, not for
    // the empty file. 65536 is the first port number past the range.
    const Case cases[] = {
        {{"--listen", "127.0.0.1"},
         {},
         "configuração inválida: --listen = \"127.0.0.1\": use HOST:PORTA (por exemplo 127.0.0.1:8211)."},
        {{"--listen", "127.0.0.1:65536"},
         {},
         "configuração inválida: --listen = \"127.0.0.1:65536\": a porta deve ser um número de 0 a 65535 (0 escolhe "
         "uma livre)."},
        {{},
         {{"QVR_LISTEN", "127.0.0.1:http"}},
         "configuração inválida: QVR_LISTEN (variável de ambiente) = \"127.0.0.1:http\": a porta deve ser um número "
         "de 0 a 65535 (0 escolhe uma livre)."},
        {{"--config", badThreads},
         {},
         QStringLiteral(
             "configuração inválida: [Servidor] Threads em %1 = \"muitas\": use um número inteiro de 2 a %2.")
             .arg(badThreads, maxInt)},
        {{"--demo-data", "--log-format", "xml"},
         {},
         "configuração inválida: --log-format = \"xml\": use text ou json."},
        {{},
         {{"QVR_DB", " "}},
         "configuração inválida: o banco de dados (QVR_DB (variável de ambiente)) está vazio; dê o caminho de um "
         "arquivo SQLite ou uma URL postgresql://."},
        {{"--desconhecida"}, {}, "opção desconhecida: --desconhecida."},
        {{"--config", badMode},
         {},
         QStringLiteral("configuração inválida: [Autenticacao] Modo em %1 = \"ldap\": use local ou pam.").arg(badMode)},
        {{"--config", badLock},
         {},
         QStringLiteral("configuração inválida: [Autenticacao] BloqueioMin em %1 = \"0\": use um número inteiro de 1 "
                        "a 1440.")
             .arg(badLock)},
        {{"--db"}, {}, "falta o valor de --db."},
        {{"exportar"}, {}, "comando desconhecido: exportar (os comandos são import-lots, import-reasons e user)."},
        {{"import-lots", "--db", "x.sqlite"}, {}, "falta o arquivo CSV de import-lots."},
        {{"--token", "a", "--token-file", emptyToken}, {}, "use --token ou --token-file, não os dois."},
        {{"--token-file", absentToken},
         {},
         QStringLiteral("o arquivo de token %1 (de --token-file) não existe.").arg(absentToken)},
        {{"--token-file", emptyToken},
         {},
         QStringLiteral("o arquivo de token %1 (de --token-file) está vazio.").arg(emptyToken)},
        {{},
         {{"QVR_CONFIG", missing}},
         QStringLiteral("arquivo de configuração não encontrado: %1 (de QVR_CONFIG (variável de ambiente)).")
             .arg(missing)},
        {{},
         {{"QVR_CLIENT_TOKEN", "estacao"}},
         "configuração inválida: ClientToken (o token das estações) exige também Token, o token do servidor, para "
         "/metrics e a administração."},
        {{"--token", "igual"},
         {{"QVR_CLIENT_TOKEN", "igual"}},
         "configuração inválida: ClientToken deve ser diferente de Token; gere um para as estações (por exemplo com: "
         "openssl rand -hex 24)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.Args.join(' ') + ' ' + QStringList(c.Env.keys()).join(' ')).toStdString());
        // An accepted case becomes the text (aceito), so it fails as a plain mismatch and shows
        // what happened.
        EXPECT_EQ(Refusal(c.Args, c.Env).value_or(QStringLiteral("(aceito)")), c.Said);
    }

    // Messages built elsewhere: the name meant, and the bound a body breaks.
    const std::optional<QString> unknown = Refusal({"--config", unknownKey});
    // Ends the test here if nothing was refused, since the lines below dereference the value.
    ASSERT_TRUE(unknown.has_value());
    EXPECT_TRUE(unknown->startsWith(QStringLiteral("configuração desconhecida em %1, linha 2").arg(unknownKey)))
        << unknown->toStdString();
    // The key written was Thread, which does not contain Threads, so a match can only come from
    // the suggestion.
    EXPECT_TRUE(unknown->contains(QStringLiteral("Threads"))) << "the key meant is suggested";
    // Twelve times 2000000 is 24000000, above the budget of 20000000. The last check takes 1000000
    // with 12000000, where the product equals the budget, so the limit itself is allowed.
    const QString tooLarge = File("corpo.ini", "[Servidor]\nMaxBodyBytes=2000000\nMemoryBudgetBytes=20000000\n");
    const std::optional<QString> body = Refusal({"--config", tooLarge});
    ASSERT_TRUE(body.has_value());
    EXPECT_TRUE(body->contains(QStringLiteral("MaxBodyBytes (2000000)")) &&
                body->contains("MemoryBudgetBytes (20000000)"))
        << body->toStdString();
    EXPECT_FALSE(
        Refusal({"--config", File("cabe.ini", "[Servidor]\nMaxBodyBytes=1000000\nMemoryBudgetBytes=12000000\n")})
            .has_value())
        << "twelve times the body fits exactly";
}

// --help gives each default as the settings hold it, so the two never part.
TEST_F(ServerSettingsTest, HelpGivesTheDefaultsTheSettingsHold)
{
    const QString help = ServerUsage();
    const TServerSettings d;
    // Widened to qint64 so that fields of different integer types fit one table. A new numeric
    // setting is checked only once it is added here.
    const std::pair<const char*, qint64> defaults[] = {
        {"MaxBodyBytes", d.MaxBodyBytes},
        {"HeadTimeoutSec", d.HeadTimeoutSec},
        {"ReadTimeoutSec", d.ReadTimeoutSec},
        {"WriteTimeoutSec", d.WriteTimeoutSec},
        {"KeepAliveSec", d.KeepAliveSec},
        {"Threads", d.Threads},
        {"MaxConnections", d.MaxConnections},
        {"MaxConnectionsPerClient", d.MaxConnectionsPerClient},
        {"MemoryBudgetBytes", d.MemoryBudgetBytes},
        {"MaxBatchCalls", d.MaxBatchCalls},
        {"MaxAnswerBytes", d.MaxAnswerBytes},
        {"DbConnections", d.DbConnections},
        {"CacheRetain", d.CacheRetain},
        {"DrainSec", d.DrainSec},
    };
    for (const auto& [key, value] : defaults) {
        // The equals sign is needed: without it MaxConnections would also match at
        // MaxConnectionsPerClient.
        const QString head = QStringLiteral("[Servidor] %1=").arg(QLatin1String(key));
        // Takes what follows the key and then its second line, so the default must stand on the
        // line right below the key. If the key is not in the help the result is empty and the
        // check fails.
        const QString text = help.section(head, 1).section(u'\n', 1, 1);
        // The parenthesis is left open because more text may follow the number.
        EXPECT_TRUE(text.contains(QStringLiteral("(padrão %1").arg(value))) << key << ": " << text.toStdString();
    }
    EXPECT_TRUE(help.contains(QStringLiteral("(padrão %1:%2;").arg(d.Host).arg(d.Port)));
    // A placeholder left in the text would mean that a value was never filled in.
    EXPECT_FALSE(help.contains(QStringLiteral("%1")));
}

// A PostgreSQL URL that would let one wait outlast the server's time budget is
// refused; what stays within it is taken.
TEST_F(ServerSettingsTest, DatabaseWaitsAboveTheTimeBudgetAreRefused)
{
    const QString pg = QStringLiteral("postgresql://qvr@db.internal:5432/qvr");
    struct Case {
        QString Db;
        QMap<QString, QString> Env;
        QString Said; // a part of the refusal; empty: taken
    };
    // The connection wait counts once for each host: 10 s for one host is the 10000 ms in the
    // message, 2 s for two hosts makes 4 s and is taken, and 2 s for three makes 6 s and is
    // refused. Zero is refused because PostgreSQL reads it as no limit. In options, %20 is a space
    // and %3D an equals sign, and both the -c name=value and the --name=value forms are read. A
    // bare 120000 is in milliseconds, two minutes; PGOPTIONS holding it matters only when the
    // database is PostgreSQL, so the SQLite case is taken.
    const Case cases[] = {
        {pg, {}, {}},
        {pg + "?connect_timeout=3", {}, {}},
        {pg + "?sslmode=require&connect_timeout=4", {}, {}},
        {pg + "?connect_timeout=10",
         {},
         "pede connect_timeout=10 para 1 máquina(s): a conexão poderia esperar 10000 ms"},
        {pg + "?connect_timeout=0", {}, "pede connect_timeout=0: o PostgreSQL esperaria a conexão sem limite"},
        {"postgresql://qvr@db1:5432,db2:5432/qvr",
         {},
         QStringLiteral("pede connect_timeout=%1 para 2 máquina(s)").arg(ServerLimits::kPgConnectTimeoutSec)},
        {"postgresql://qvr@db1:5432,db2:5432/qvr?connect_timeout=2", {}, {}},
        {pg + "?host=db1,db2,db3&connect_timeout=2", {}, "para 3 máquina(s)"},
        {pg + "?options=-c%20statement_timeout%3D60s", {}, "pede statement_timeout=60s ao PostgreSQL"},
        {pg + "?options=-c%20statement_timeout%3D0", {}, "statement_timeout=0 ao PostgreSQL: o servidor usa no máximo"},
        {pg + "?options=--lock_timeout%3D1min", {}, "pede lock_timeout=1min"},
        {pg + "?options=-c%20statement_timeout%3D2s%20-c%20lock_timeout%3D500ms", {}, {}},
        {pg, {{"PGOPTIONS", "-c statement_timeout=120000"}}, "PGOPTIONS (variável de ambiente) pede statement_timeout"},
        {QStringLiteral("dados.sqlite"), {{"PGOPTIONS", "-c statement_timeout=120000"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Db.toStdString());
        const std::optional<QString> said = Refusal({"--db", c.Db}, c.Env);
        if (c.Said.isEmpty()) {
            // The streamed text is evaluated only when the expectation fails, and then said holds
            // a message; dereferencing it here is never done on an empty value.
            EXPECT_FALSE(said.has_value()) << said->toStdString();
            continue;
        }
        ASSERT_TRUE(said.has_value());
        EXPECT_TRUE(said->startsWith(QStringLiteral("configuração inválida: "))) << said->toStdString();
        EXPECT_TRUE(said->contains(c.Said)) << said->toStdString();
        // The constant is in milliseconds and the sentence in seconds. Building the text from it
        // keeps the test right when the budget changes.
        EXPECT_TRUE(said->contains(QStringLiteral("respondida em %1 s").arg(ServerLimits::kAnswerBudgetMs / 1000)))
            << said->toStdString();
    }
}

} // namespace

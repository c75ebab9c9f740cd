// What an operator meets around the server: strict settings, start-up failures
// told in one sentence, the database's mark, readiness that follows the
// database, the desks' token, and master data loaded from CSV files.
#include "AppServerFixture.h"
#include "appserver/config/ServerSettings.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& text)
{
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return f.fileName();
}

// Runs the server to its end with --db mapped as ServerProcess maps it.
int RunServer(QStringList args, QString* err, QString* out = nullptr)
{
    QMap<QString, QString> env;
    if (pgtest::ServersOnPostgres())
        pgtest::MapToPostgres(args, env);
    return ServerProcess::RunToExit(args, env, err, 30000, out);
}

// Makes a table in the database a --db path stands for, as another program would.
void CreateForeignTable(const QString& path)
{
    if (pgtest::ServersOnPostgres()) {
        pgtest::RowCells(pgtest::DatabaseForPath(path), "CREATE TABLE CLIENTES (ID INTEGER)");
        return;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE clientes (id INTEGER)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// Polls /ready until it answers want; the milliseconds it took, or -1.
long long MsUntilReady(RpcClient& client, int want, int limitMs)
{
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (client.Get("/ready").Status == want)
            return ms;
        if (ms > limitMs)
            return -1;
        QThread::msleep(20);
    }
}

} // namespace

// An unknown section or key stops the server (exit 2) naming the file, the line
// and the name meant; nothing is created.
TEST(ServerSettingsStrict, UnknownNamesStopTheServerWithTheNameMeant)
{
    QTemporaryDir dir;
    const QString db = dir.filePath("x.sqlite");
    struct {
        QByteArray Ini;
        QStringList Said;
    } cases[] = {
        {"[Server]\nListen=127.0.0.1:0\n", {"linha 1", "seção [Server]", "você quis dizer [Servidor]?"}},
        {"[Servidor]\nDb=x\nListne=127.0.0.1:0\n", {"linha 3", "Listne", "você quis dizer Listen?"}},
        {"; comentário\n[Servidor]\n\nReadTimeoutMS=5\n", {"linha 4", "você quis dizer ReadTimeoutSec?"}},
        {"Listen=127.0.0.1:0\n", {"linha 1", "fora de uma seção"}},
        {"[Servidor]\nCorDeFundo=azul\n", {"linha 2", "CorDeFundo desconhecida em [Servidor]."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Ini.toStdString());
        const QString ini = WriteFile(dir, "s.ini", c.Ini);
        QString err;
        EXPECT_EQ(ServerProcess::RunToExit({"--config", ini, "--db", db}, {}, &err), 2);
        EXPECT_TRUE(err.contains(ini)) << err.toStdString();
        for (const QString& said : c.Said)
            EXPECT_TRUE(err.contains(said)) << said.toStdString() << " in: " << err.toStdString();
    }
    // The settings the server knows are still taken.
    QString err;
    const QString good = WriteFile(dir, "bom.ini", "[Servidor]\nDbConnections=2\nCacheRetain=10\nDrainSec=0\n");
    EXPECT_EQ(ServerProcess::RunToExit({"--config", good, "--db", db, "--version"}, {}, &err), 0) << err.toStdString();
    EXPECT_FALSE(QFile::exists(db));

    // A token file that is not there is said to be missing; the refusal to listen
    // beyond loopback names the safe way to give a token.
    EXPECT_EQ(ServerProcess::RunToExit({"--token-file", dir.filePath("nada.token"), "--db", db}, {}, &err), 2);
    EXPECT_TRUE(err.contains("não existe")) << err.toStdString();
    EXPECT_EQ(ServerProcess::RunToExit({"--listen", "0.0.0.0:0", "--db", db}, {}, &err), 2);
    EXPECT_TRUE(err.contains("--token-file")) << err.toStdString();
    EXPECT_FALSE(QFile::exists(db));
}

// The settings' table, --help, the manual page and the README name the same settings.
TEST(ServerSettingsStrict, HelpManualAndReadmeNameEverySetting)
{
    QString help, err;
    ASSERT_EQ(ServerProcess::RunToExit({"--help"}, {}, &err, 30000, &help), 0);
    QFile man(QStringLiteral(QVR_SOURCE_DIR "/deploy/man/qvr-appserver.1"));
    QFile readme(QStringLiteral(QVR_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(man.open(QIODevice::ReadOnly) && readme.open(QIODevice::ReadOnly));
    const QString manText = QString::fromUtf8(man.readAll()).remove(QLatin1Char('\\'));
    QString row;
    for (const QString& line : QString::fromUtf8(readme.readAll()).split(u'\n'))
        if (line.startsWith(QLatin1String("| server |")))
            row = line;
    ASSERT_FALSE(row.isEmpty()) << "the README's settings table has a server row";
    QStringList keys;
    for (const TServerSettingName& s : ServerSettingNames()) {
        for (const QString& name : {s.Key, s.Option, s.Env}) {
            if (name.isEmpty())
                continue;
            EXPECT_TRUE(help.contains(name)) << name.toStdString() << " in --help";
            EXPECT_TRUE(manText.contains(name)) << name.toStdString() << " in the manual page";
            EXPECT_TRUE(row.contains(name)) << name.toStdString() << " in the README's table";
        }
        if (!s.Key.isEmpty())
            keys << s.Key;
    }
    // And the README lists no key the server does not know.
    const QString listed = row.section(QStringLiteral("[Servidor] "), 1).section(u'`', 0, 0);
    for (const QString& key : listed.split(QStringLiteral(", ")))
        EXPECT_TRUE(keys.contains(key.trimmed())) << key.toStdString() << " in the README but not in the table";
}

// Each failure is one sentence (what, why, what to do), then the system's text
// as detail; exit code 1.
TEST(ServerStartupFailure, EachFailureSaysWhatWhyAndWhatToDo)
{
    if (pgtest::ServersOnPostgres())
        GTEST_SKIP() << "SQLite files and ports; PostgreSQL's own are in the scale-out tests";
    QTemporaryDir dir;
    const QString notDb = WriteFile(dir, "texto.sqlite", QByteArray(4096, 'x'));
    const QString foreign = dir.filePath("outro.sqlite");
    CreateForeignTable(foreign);
    // A port held by a socket of the test's own.
    const int held = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(held, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(held, reinterpret_cast<sockaddr*>(&addr), &len);
    const QString busy = QStringLiteral("127.0.0.1:%1").arg(ntohs(addr.sin_port));
    const QString db = dir.filePath("bom.sqlite");
    struct {
        QStringList Args;
        QStringList Said;
        bool Detail;
    } cases[] = {
        {{"--db", dir.filePath("falta/x.sqlite")}, {dir.filePath("falta") + " não existe", "crie a pasta"}, true},
        {{"--db", notDb}, {notDb, "não é um banco de dados SQLite"}, true},
        {{"--db", dir.path()}, {"é uma pasta"}, true},
        {{"--db", foreign}, {foreign, "não é deste servidor", "clientes", "nada foi gravado"}, false},
        {{"--db", db, "--listen", busy}, {busy, "já está em uso", "Listen"}, true},
        {{"--db", db, "--listen", "nome-que-nao-existe.invalid:0", "--token", "t", "--allow-plain-http"},
         {"nome-que-nao-existe.invalid", "desconhecido"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args.join(' ').toStdString());
        QString err;
        EXPECT_EQ(ServerProcess::RunToExit(c.Args, {}, &err), 1);
        QStringList lines = err.split(u'\n', Qt::SkipEmptyParts);
        lines.removeIf([](const QString& l) {
            return l.contains(QLatin1String("aviso: o token")) || l.contains(QLatin1String("sem TLS"));
        });
        ASSERT_EQ(lines.size(), c.Detail ? 2 : 1) << err.toStdString();
        for (const QString& said : c.Said)
            EXPECT_TRUE(lines[0].contains(said)) << said.toStdString() << " in: " << err.toStdString();
        if (c.Detail) {
            EXPECT_TRUE(lines[1].startsWith("qvr-appserver: detalhe: ")) << err.toStdString();
        }
    }
    ::close(held);
    EXPECT_EQ(ServerDbRows(foreign, "SELECT name FROM sqlite_master ORDER BY name"),
              (std::vector<QStringList>{{"clientes"}}))
        << "nothing of the server's was written into another program's database";
}

// A database made by an earlier version (the server's tables, no mark) is taken
// as it is and marked; another program's is refused on either engine.
TEST(ServerDatabaseMark, EarlierVersionsDatabaseIsAdoptedAnotherProgramsRefused)
{
    QTemporaryDir dir;
    const QString old = dir.filePath("antigo.sqlite");
    if (!pgtest::ServersOnPostgres()) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(old.toUtf8().constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE LOTENVITOL (CDLOTENVITOL TEXT NOT NULL PRIMARY KEY, NMLOTENVITOL TEXT);"
                               "INSERT INTO LOTENVITOL VALUES ('0000000009', 'Lote guardado');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--db", old})) << server.LastError().toStdString();
    if (!pgtest::ServersOnPostgres()) {
        EXPECT_EQ(
            RpcClient(server.Host(), server.Port()).Motivo("GetLotePed", {"T"}).toObject()["rows"].toArray().size(), 1);
    }
    EXPECT_EQ(server.Stop(), 0);
    const char* mark = pgtest::ServersOnPostgres() ? "SELECT APLICACAO, VERSAO FROM QVR_ESQUEMA"
                                                   : "SELECT 'qvr-appserver', user_version FROM pragma_user_version";
    EXPECT_EQ(ServerDbRows(old, mark), (std::vector<QStringList>{{"qvr-appserver", "1"}}));
    if (!pgtest::ServersOnPostgres()) {
        EXPECT_EQ(ServerDbRows(old, "PRAGMA application_id"), (std::vector<QStringList>{{"1364611639"}}));
    }
    // Started again on it: the mark is its own.
    ASSERT_TRUE(server.Start({"--db", old})) << server.LastError().toStdString();
    EXPECT_EQ(server.Stop(), 0);

    const QString foreign = dir.filePath("alheio.sqlite");
    CreateForeignTable(foreign);
    QString err;
    EXPECT_EQ(RunServer({"--db", foreign}, &err), 1);
    EXPECT_TRUE(err.contains("não é deste servidor")) << err.toStdString();
    EXPECT_TRUE(err.contains("clientes", Qt::CaseInsensitive)) << err.toStdString();
}

// /ready follows the database without any call: a database file taken away
// turns it 503 within two seconds, and a call that meets the fault is logged as
// failed (503), not as the 200 its answer travels in.
TEST_F(AppServerTest, ReadinessFollowsTheDatabaseAndTheLogTellsTheOutcome)
{
    if (pgtest::ServersOnPostgres())
        GTEST_SKIP() << "a SQLite file taken away; check-packages stops a PostgreSQL cluster";
    EXPECT_EQ(Client->Get("/ready").Status, 200);
    ASSERT_TRUE(QFile::rename(DbPath, DbPath + ".movido"));
    const long long ms = MsUntilReady(*Client, 503, 5000);
    EXPECT_GE(ms, 0);
    EXPECT_LT(ms, 2000) << "the probe runs every half second";
    EXPECT_EQ(Client->Get("/ready").Object()["reason"].toString(), "banco de dados inacessível");
    // Reads go on through the files still open; a save is refused.
    EXPECT_FALSE(Save({Insert(Record("0000000001", "Avaria"))})["ok"].toBool());
    ASSERT_EQ(StopServer(), 0);
    const QString log = Server.AccessLog();
    EXPECT_TRUE(log.contains(" Qvr73000.rdmMotivoDev SetMotivoDev 503 ")) << log.toStdString();
}

// The desks' token makes module and cache calls; /metrics takes the server's own only.
TEST(ServerClientToken, DesksTokenCallsModulesButNotMetrics)
{
    QTemporaryDir dir;
    const QString tokenFile = WriteFile(dir, "mesas.token", "token-das-mesas-3a9\n");
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--db", dir.filePath("s.sqlite"), "--demo-data", "--token", "token-do-servidor-77",
                              "--client-token-file", tokenFile}))
        << server.LastError().toStdString();
    RpcClient desk(server.Host(), server.Port(), "token-das-mesas-3a9");
    RpcClient admin(server.Host(), server.Port(), "token-do-servidor-77");
    RpcClient nobody(server.Host(), server.Port(), "outro");
    EXPECT_EQ(desk.Motivo("GetLotePed", {"T"}).toObject()["rows"].toArray().size(), 5);
    EXPECT_EQ(desk.Get("/Cache").Status, 200);
    EXPECT_EQ(desk.Get("/metrics").Status, 401);
    EXPECT_EQ(admin.Get("/metrics").Status, 200);
    EXPECT_EQ(admin.Get(kMotivoServer).Status, 200);
    EXPECT_EQ(nobody.Get(kMotivoServer).Status, 401);
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_FALSE(server.AccessLog().contains("token-das-mesas")) << server.AccessLog().toStdString();

    QString err;
    EXPECT_EQ(ServerProcess::RunToExit({"--client-token-file", tokenFile}, {}, &err), 2);
    EXPECT_TRUE(err.contains("ClientToken")) << err.toStdString();
}

// import-lots and import-reasons load a file whole or nothing of it, with a report.
TEST(ServerImport, MasterDataLoadsWholeOrNotAtAll)
{
    QTemporaryDir dir;
    const QString db = dir.filePath("novo.sqlite");
    const QString badLots = WriteFile(dir, "lotes-ruins.csv",
                                      "CDLOTENVITOL;NMLOTENVITOL\n1;Lote da manhã\n00000000011;Longo\n1;De novo\n"
                                      "4;Um nome de lote longo demais para caber\n");
    QString err, out;
    EXPECT_EQ(RunServer({"import-lots", badLots, "--db", db}, &err, &out), 1);
    for (const char* said : {"nada foi carregado", "3 de 4 linhas recusadas", "linha 3:", "00000000011",
                             "linha 4: código 0000000001 repetido", "linha 5:", "o máximo é 30"})
        EXPECT_TRUE(err.contains(QString::fromUtf8(said))) << said << " in: " << err.toStdString();
    EXPECT_TRUE(DbRows(db, "SELECT * FROM LOTENVITOL").isEmpty()) << "nothing of a refused file is kept";

    const QString lots = WriteFile(dir, "lotes.csv",
                                   "\xEF\xBB\xBF"
                                   "codigo;nome\r\n1;Lote da manhã\r\n\"2\";\"Lote; tarde\"\r\n");
    EXPECT_EQ(RunServer({"import-lots", lots, "--db", db}, &err, &out), 0) << err.toStdString();
    EXPECT_TRUE(out.contains("2 lotes carregados (0000000001, 0000000002)")) << out.toStdString();
    EXPECT_EQ(DbRows(db, "SELECT * FROM LOTENVITOL ORDER BY 1"),
              (QStringList{"0000000001|Lote da manhã", "0000000002|Lote; tarde"}));
    // Loaded again: every code is there already, and nothing changes.
    EXPECT_EQ(RunServer({"import-lots", lots, "--db", db}, &err, &out), 1);
    EXPECT_TRUE(err.contains("linha 2: código 0000000001 já cadastrado")) << err.toStdString();

    const QString reasons = WriteFile(dir, "motivos.csv",
                                      "10;Avaria;S;N;S;1;;0830;\n"
                                      "11;Sem lote conhecido;N;N;N;7;;;\n"
                                      "12;Hora ruim;X;N;N;;;2561;\n");
    EXPECT_EQ(RunServer({"import-reasons", reasons, "--db", db}, &err, &out), 1);
    EXPECT_TRUE(err.contains("linha 2: lote 0000000007")) << err.toStdString();
    EXPECT_TRUE(err.contains("linha 3: IDSENHAAUTDEV deve ser S ou N")) << err.toStdString();
    EXPECT_TRUE(err.contains("DSHORALIMPRI \"2561\" não é um horário")) << err.toStdString();
    const QString good = WriteFile(dir, "motivos-bons.csv", "10;Avaria;S;N;S;1;;08:30;\n");
    EXPECT_EQ(RunServer({"import-reasons", good, "--db", db}, &err, &out), 0) << err.toStdString();
    EXPECT_EQ(MotivoTable(db), (QStringList{"0000000010|Avaria|S|N|S|0000000001|<null>|0830|<null>"}));
    // The hosts' local copies learn of them through the change feed.
    EXPECT_EQ(DbRows(db, "SELECT TABELA, CHAVE FROM CACHE_CHANGES"), (QStringList{"MOTIVODEV|0000000010"}));

    EXPECT_EQ(RunServer({"import-lots", dir.filePath("nao-ha.csv"), "--db", db}, &err, &out), 1);
    EXPECT_TRUE(err.contains("não existe")) << err.toStdString();
}

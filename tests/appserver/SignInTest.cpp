// Signing in, sessions, roles and the audit trail, against the real server on
// loopback, its users made with its own command line. Raw HTTP where what matters
// is that no request gets through, whatever it carries.
#include "AppServerFixture.h"
#include "tests/reliability/RawHttp.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <libpq-fe.h>

#include <cstdio>

namespace {

const char* const kAuth = "/Auth";
const QString kBadLogin = QStringLiteral("Usuário ou senha inválidos.");
const QString kNoSession = QStringLiteral("Sessão expirada ou inexistente. Entre novamente.");
const QString kPassword = QStringLiteral("senha-da-maria");

// Fast hashes for the tests: the parameters are the server's settings.
const char* const kFastHashes = "SenhaOps=1\nSenhaMemoriaKiB=1024\n";

std::string RpcBody(const QString& method, const QJsonArray& params = {})
{
    return QJsonDocument(QJsonObject{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}})
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

QJsonObject Json(const std::string& body)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

class SignInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        DbPath = Dir.filePath("server.sqlite");
        WriteIni({});
    }

    // The server's INI: [Autenticacao] with the fast hashes and lines.
    void WriteIni(const QString& lines)
    {
        IniPath = Dir.filePath("server.ini");
        QFile f(IniPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("[Autenticacao]\n") + kFastHashes + lines.toUtf8());
    }

    // qvr-appserver user ... on the test's database, the password (when given) on
    // descriptor 0; the exit code.
    int User(QStringList args, const QString& password = QString(), QString* out = nullptr, QString* err = nullptr)
    {
        args.prepend(QStringLiteral("user"));
        if (!password.isNull())
            args << "--password-fd"
                 << "0";
        args << "--db" << DbPath << "--config" << IniPath;
        QMap<QString, QString> env;
        if (pgtest::ServersOnPostgres())
            pgtest::MapToPostgres(args, env);
        QProcess p;
        QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QVR_LISTEN", "QVR_DB", "QVR_TOKEN", "QVR_CONFIG"})
            pe.remove(QString::fromLatin1(name));
        p.setProcessEnvironment(pe);
        if (!password.isNull()) {
            const QString file = Dir.filePath("senha.txt");
            QFile f(file);
            f.open(QIODevice::WriteOnly | QIODevice::Truncate);
            f.write(password.toUtf8() + '\n');
            f.close();
            p.setStandardInputFile(file);
        } else {
            p.setStandardInputFile(QProcess::nullDevice());
        }
        p.start(ServerProcess::ServerPath(), args);
        if (!p.waitForFinished(60000)) {
            p.kill();
            return -1;
        }
        if (out)
            *out = QString::fromUtf8(p.readAllStandardOutput());
        if (err)
            *err = QString::fromUtf8(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    void AddUsers()
    {
        ASSERT_EQ(User({"add", "maria", "--name", "Maria Souza", "--role", "cadastro"}, kPassword), 0);
        ASSERT_EQ(User({"add", "ana", "--name", "Ana Lima", "--role", "consulta"}, "senha-da-ana"), 0);
    }

    void Start(ServerProcess& server, const QStringList& extra = {}, const QMap<QString, QString>& env = {})
    {
        ASSERT_TRUE(server.Start(QStringList{"--db", DbPath, "--config", IniPath} + extra, env))
            << server.LastError().toStdString();
    }

    // The result of Auth.SignIn.
    static QJsonObject SignIn(RpcClient& client, const QString& login, const QString& password)
    {
        return client.Result(kAuth, "SignIn", {login, password}).toObject();
    }

    // A session of login's, or an empty text.
    QString SessionOf(const QString& login, const QString& password)
    {
        RpcClient client(Server.Host(), Server.Port());
        return SignIn(client, login, password)["data"].toObject()["session"].toString();
    }

    // A list read with session as the bearer: its HTTP status.
    int ListStatus(const ServerProcess& server, const QString& session)
    {
        RpcClient client(server.Host(), server.Port(), session);
        return client.Post(kMotivoServer, RpcBody("GetMotivoDev")).Status;
    }

    QTemporaryDir Dir;
    QString DbPath;
    QString IniPath;
    ServerProcess Server;
};

} // namespace

// No user and no PAM: the server asks no one, as before.
TEST_F(SignInTest, WithoutUsersNobodyIsAsked)
{
    Start(Server);
    RpcClient client(Server.Host(), Server.Port());
    EXPECT_EQ(client.Result(kAuth, "Status").toObject()["data"].toObject()["required"], false);
    EXPECT_EQ(client.Motivo("GetMotivoDev").toObject()["ok"], true);
    EXPECT_EQ(SignIn(client, "maria", "x")["message"], kBadLogin);
}

// With users, nothing but the probes and /Auth passes without a live session or
// the server's own token, whatever the request carries.
TEST_F(SignInTest, OnlyProbesAndSignInPassWithoutASession)
{
    AddUsers();
    const QString tokenFile = Dir.filePath("server.token");
    {
        QFile f(tokenFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("token-do-servidor\n");
    }
    Start(Server, {"--token-file", tokenFile}, {{"QVR_CLIENT_TOKEN", "token-das-estacoes"}});
    const std::string session = SessionOf("maria", kPassword).toStdString();
    ASSERT_EQ(session.size(), 64u);
    const std::string list = RpcBody("GetMotivoDev");
    const std::string save = RpcBody("SetMotivoDev", {Delta({Insert(Record("0000000001", "Avaria"))})});

    struct Case {
        const char* What;
        std::string Method, Path, Body, Authorization;
        int Status;
    };
    const std::string zeros(64, '0');
    const Case cases[] = {
        {"health", "GET", "/health", "", "", 200},
        {"ready", "GET", "/ready", "", "", 200},
        {"sign-in status", "POST", kAuth, RpcBody("Status"), "", 200},
        {"sign-in", "POST", kAuth, RpcBody("SignIn", {"maria", "errada"}), "", 200},
        {"list, no header", "POST", kMotivoServer, list, "", 401},
        {"save, no header", "POST", kMotivoServer, save, "", 401},
        {"module's methods", "GET", kMotivoServer, "", "", 401},
        {"cache", "POST", "/Cache", RpcBody("GetChanges", {"MOTIVODEV", 0}), "", 401},
        {"history", "POST", "/Audit", RpcBody("History", {"MOTIVODEV", QJsonArray{"0000000001"}}), "", 401},
        {"unknown server", "POST", "/Nada", list, "", 401},
        {"a session nobody opened", "POST", kMotivoServer, save, "Bearer " + zeros, 401},
        {"the desks' token", "POST", kMotivoServer, list, "Bearer token-das-estacoes", 401},
        {"not a session", "POST", kMotivoServer, list, "Bearer " + session.substr(1), 401},
        {"another scheme", "POST", kMotivoServer, list, "Basic " + session, 401},
        {"the session in upper case", "POST", kMotivoServer, list,
         "Bearer " + QString::fromStdString(session).toUpper().toStdString(), 401},
        {"metrics with a session", "GET", "/metrics", "", "Bearer " + session, 401},
        {"the server's token", "POST", kMotivoServer, list, "Bearer token-do-servidor", 200},
        {"the session", "POST", kMotivoServer, list, "Bearer " + session, 200},
    };
    for (const Case& c : cases) {
        rel::TRawHttp http;
        ASSERT_TRUE(http.Open(Server.Port()));
        const std::string headers = c.Authorization.empty() ? "" : "Authorization: " + c.Authorization + "\r\n";
        const rel::TRawReply reply = http.Exchange(rel::HttpRequest(c.Method, c.Path, c.Body, headers), 10000);
        EXPECT_EQ(reply.Status, c.Status) << c.What << ": " << reply.Body;
        if (c.Status == 401 && c.Path != "/metrics") {
            const QJsonObject error = Json(reply.Body)["error"].toObject();
            EXPECT_EQ(error["data"].toObject()["code"], "unauthenticated") << c.What;
            EXPECT_EQ(error["message"], kNoSession) << c.What;
        }
    }
    // None of the saves got through.
    EXPECT_TRUE(MotivoTable(DbPath).isEmpty());
}

// A sign-in answers the session and who it is; an unknown login, a wrong
// password and a disabled user are answered alike, and the log never holds a
// password.
TEST_F(SignInTest, SignInAnswersTheUserAndFailuresLookAlike)
{
    AddUsers();
    ASSERT_EQ(User({"add", "jose", "--name", "José", "--role", "cadastro"}, "senha-do-jose"), 0);
    ASSERT_EQ(User({"disable", "jose"}), 0);
    Start(Server);
    RpcClient client(Server.Host(), Server.Port());
    EXPECT_EQ(client.Result(kAuth, "Status").toObject()["data"].toObject()["required"], true);

    const QJsonObject in = SignIn(client, " Maria ", kPassword);
    ASSERT_EQ(in["ok"], true) << Text(in);
    const QJsonObject data = in["data"].toObject();
    EXPECT_EQ(data["login"], "maria");
    EXPECT_EQ(data["name"], "Maria Souza");
    EXPECT_EQ(data["role"], "cadastro");
    EXPECT_EQ(data["idleSeconds"], 1800);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(data["session"].toString()).hasMatch());
    const QDateTime expires = QDateTime::fromString(data["expiresAt"].toString(), Qt::ISODate);
    EXPECT_TRUE(data["expiresAt"].toString().endsWith('Z'));
    EXPECT_NEAR(QDateTime::currentDateTimeUtc().secsTo(expires), 12 * 3600, 60);

    const QJsonObject refused{{"ok", false}, {"code", "forbidden"}, {"message", kBadLogin}};
    const std::pair<const char*, const char*> failures[] = {
        {"maria", "senha-errada-1"}, {"ninguem", "senha-errada-2"}, {"jose", "senha-do-jose"}, {"", "x"}};
    for (const auto& [login, password] : failures) {
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(SignIn(client, login, password), refused) << login;
        std::printf("entrada recusada de \"%s\": %lld ms\n", login, static_cast<long long>(t.elapsed()));
    }
    const QString log = Server.AccessLog();
    EXPECT_TRUE(log.contains("entrada recusada: login maria de 127.0.0.1 (senha incorreta)")) << log.toStdString();
    // An unknown login is not written: it is as often a password in the wrong field.
    EXPECT_TRUE(log.contains("entrada recusada: login (desconhecido) de 127.0.0.1 (login desconhecido)"));
    EXPECT_FALSE(log.contains("ninguem"));
    EXPECT_TRUE(log.contains("(usuário desativado)"));
    for (const char* secret : {"senha-errada-1", "senha-errada-2", "senha-do-jose", "senha-da-maria"})
        EXPECT_FALSE(log.contains(secret)) << secret;
    // Only the hash of a session is kept.
    const QString session = data["session"].toString();
    EXPECT_TRUE(DbRows(DbPath, "SELECT HASH FROM SESSAO").size() == 1);
    EXPECT_FALSE(DbRows(DbPath, "SELECT HASH FROM SESSAO").contains(session));
}

// Past the failures allowed, a login is locked from every address and an address
// for every login; the lock says for how long.
TEST_F(SignInTest, FailuresLockTheLoginAndTheAddress)
{
    WriteIni("TentativasPorLogin=3\nTentativasPorEndereco=5\nBloqueioMin=1\n");
    AddUsers();
    Start(Server);
    RpcClient client(Server.Host(), Server.Port());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(SignIn(client, "maria", "errada")["code"], "forbidden");
    const QJsonObject locked{
        {"ok", false}, {"code", "locked"}, {"message", "Muitas tentativas sem sucesso. Tente novamente em 1 minuto."}};
    EXPECT_EQ(SignIn(client, "maria", kPassword), locked) << "the right password changes nothing now";
    EXPECT_EQ(SignIn(client, "ana", "senha-da-ana")["ok"], true) << "another login from the same address";

    // From another address the login stays locked, another user signs in.
    const auto signInFrom = [&](const char* address, const QString& login, const QString& password) {
        rel::TRawHttp http;
        EXPECT_TRUE(http.OpenFrom(Server.Port(), address));
        return Json(http.Exchange(rel::HttpRequest("POST", kAuth, RpcBody("SignIn", {login, password})), 10000).Body)
            .value("result")
            .toObject();
    };
    EXPECT_EQ(signInFrom("127.0.0.2", "maria", kPassword)["code"], "locked");

    // Two more failures (five from 127.0.0.1) lock the address for every login.
    EXPECT_EQ(SignIn(client, "ninguem", "x")["code"], "forbidden");
    EXPECT_EQ(SignIn(client, "outro", "y")["code"], "forbidden");
    EXPECT_EQ(SignIn(client, "ana", "senha-da-ana")["code"], "locked");
    EXPECT_EQ(signInFrom("127.0.0.3", "ana", "senha-da-ana")["ok"], true);
}

// A session ends when unused for the idle time (the live list's waits for
// changes are not a use), at its lifetime however used, and at its sign-out.
TEST_F(SignInTest, SessionsEndIdleAtTheirLifetimeAndAtSignOut)
{
    WriteIni("SessaoOciosaSeg=3\nSessaoMaximaSeg=6\n");
    AddUsers();
    Start(Server);
    const QString idle = SessionOf("maria", kPassword);
    const QString busy = SessionOf("maria", kPassword);
    const QString left = SessionOf("ana", "senha-da-ana");
    const QString watching = SessionOf("ana", "senha-da-ana");
    EXPECT_EQ(ListStatus(Server, idle), 200);
    EXPECT_EQ(ListStatus(Server, watching), 200);
    {
        RpcClient client(Server.Host(), Server.Port(), left);
        EXPECT_EQ(client.Result(kAuth, "SignOut").toObject()["ok"], true);
    }
    EXPECT_EQ(ListStatus(Server, left), 401) << "signed out";
    for (int second = 1; second <= 4; ++second) {
        QThread::msleep(1000);
        EXPECT_EQ(ListStatus(Server, busy), 200) << "used every second, at " << second << " s";
        // The live list's own questions, asked by the desk and not by its user.
        RpcClient feed(Server.Host(), Server.Port(), watching);
        feed.SetExtraHeaders({{"X-Qvr-Feed-Since", "0"}, {"X-Qvr-Feed-Wait", "0"}});
        feed.Post("/Cache", RpcBody("GetChanges", QJsonArray{"MOTIVODEV", 0}));
    }
    EXPECT_EQ(ListStatus(Server, idle), 401) << "unused for 4 s";
    EXPECT_EQ(ListStatus(Server, watching), 401) << "only the live list asked for 4 s";
    QThread::msleep(2500);
    EXPECT_EQ(ListStatus(Server, busy), 401) << "past its lifetime";
}

// consulta reads and cannot write by any request; cadastro writes; a role changed
// or a user disabled on the command line holds at once for open sessions too
// (within the few seconds a session is trusted before it is read again).
TEST_F(SignInTest, RolesAreEnforcedByTheServer)
{
    AddUsers();
    Start(Server);
    RpcClient ana(Server.Host(), Server.Port(), SessionOf("ana", "senha-da-ana"));
    RpcClient maria(Server.Host(), Server.Port(), SessionOf("maria", kPassword));
    const QJsonObject refused{
        {"ok", false}, {"code", "forbidden"}, {"message", "Seu perfil (consulta) não permite gravar alterações."}};
    const QJsonArray insert{Delta({Insert(Record("0000000001", "Avaria"))})};
    EXPECT_EQ(ana.Motivo("SetMotivoDev", insert), refused);
    EXPECT_EQ(ana.Motivo("setmotivodev", insert), refused) << "the method's name in any case";
    const HttpReply batch = ana.Post(kMotivoServer,
                                     "[" + RpcBody("GetMotivoDev") + "," + RpcBody("SETMOTIVODEV", insert) + "]");
    const QJsonArray answers = QJsonDocument::fromJson(QByteArray::fromStdString(batch.Body)).array();
    ASSERT_EQ(answers.size(), 2) << batch.Body;
    EXPECT_EQ(answers[0].toObject()["result"].toObject()["ok"], true);
    EXPECT_EQ(answers[1].toObject()["result"].toObject(), refused);
    EXPECT_TRUE(MotivoTable(DbPath).isEmpty());
    EXPECT_EQ(DbRows(DbPath, "SELECT COUNT(*) FROM AUDITORIA WHERE TABELA = 'MOTIVODEV'"), QStringList{"0"});
    EXPECT_EQ(ana.Result("/Audit", "History", {"MOTIVODEV", QJsonArray{"0000000001"}}).toObject()["ok"], true);
    EXPECT_EQ(ana.Result("/Audit", "History", {"USUARIO", QJsonArray{"ana"}}).toObject()["code"], "forbidden")
        << "the users' history is the administrators'";

    EXPECT_EQ(maria.Motivo("SetMotivoDev", insert).toObject()["ok"], true);
    EXPECT_EQ(MotivoTable(DbPath).size(), 1);

    ASSERT_EQ(User({"role", "ana", "cadastro"}), 0);
    ASSERT_EQ(User({"disable", "maria"}), 0);
    const QJsonArray another{Delta({Insert(Record("0000000002", "Extravio"))})};
    QElapsedTimer t;
    t.start();
    while (ana.Motivo("SetMotivoDev", another).toObject()["ok"] != true && t.elapsed() < 10000)
        QThread::msleep(250);
    EXPECT_LT(t.elapsed(), 10000) << "ana's open session took her new role";
    while (maria.Post(kMotivoServer, RpcBody("GetMotivoDev")).Status != 401 && t.elapsed() < 10000)
        QThread::msleep(250);
    EXPECT_LT(t.elapsed(), 10000) << "maria's session ended with her user";
}

// Every accepted save leaves its audit row: who, when, where, what, before and
// after; History answers them newest first; a conflict names the last writer;
// the database itself refuses to change or remove an audit row.
TEST_F(SignInTest, EverySaveHasItsAuditRowAndAConflictNamesItsWriter)
{
    AddUsers();
    ASSERT_EQ(User({"add", "joao", "--name", "João Lima", "--role", "cadastro"}, "senha-do-joao"), 0);
    Start(Server);
    RpcClient maria(Server.Host(), Server.Port(), SessionOf("maria", kPassword));
    RpcClient joao(Server.Host(), Server.Port(), SessionOf("joao", "senha-do-joao"));
    const QJsonArray first = Record("0000000010", "Avaria");
    const QJsonArray second = With(first, 1, "Avaria na entrega");
    const auto save = [](RpcClient& c, const QJsonArray& changes) {
        return c.Motivo("SetMotivoDev", {Delta(changes)}).toObject();
    };
    ASSERT_EQ(save(maria, {Insert(first)})["ok"], true);
    ASSERT_EQ(save(joao, {Update(first, second)})["ok"], true);

    // maria saves over what she read: João's version stands, and he is named.
    const QJsonObject conflict = save(maria, {Update(first, With(first, 2, "S"))});
    EXPECT_EQ(conflict["code"], "conflict");
    EXPECT_EQ(conflict["by"], "João Lima");
    ASSERT_EQ(save(maria, {Delete(second)})["ok"], true);

    const QJsonObject history =
        maria.Result("/Audit", "History", {"MOTIVODEV", QJsonArray{"0000000010"}}).toObject()["data"].toObject();
    QStringList fields;
    for (const QJsonValue f : history["fields"].toArray())
        fields << f.toObject()["name"].toString();
    EXPECT_EQ(fields, QStringList({"QUANDO", "LOGIN", "NOME", "ENDERECO", "OPERACAO", "ANTES", "DEPOIS"}));
    const QJsonArray rows = history["rows"].toArray();
    ASSERT_EQ(rows.size(), 3) << Text(history);
    const std::tuple<const char*, const char*, const char*> expected[] = {
        {"maria", "Maria Souza", "Exclusão"}, {"joao", "João Lima", "Alteração"}, {"maria", "Maria Souza", "Inclusão"}};
    for (int i = 0; i < 3; ++i) {
        const QJsonArray row = rows[i].toArray();
        EXPECT_TRUE(
            QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$").match(row[0].toString()).hasMatch());
        EXPECT_EQ(row[1], std::get<0>(expected[i]));
        EXPECT_EQ(row[2], std::get<1>(expected[i]));
        EXPECT_EQ(row[3], "127.0.0.1");
        EXPECT_EQ(row[4], std::get<2>(expected[i]));
    }
    EXPECT_EQ(conflict["at"], rows[1].toArray()[0]) << "the newest row at the conflict was João's";
    const auto object = [](const QJsonValue& v) { return QJsonDocument::fromJson(v.toString().toUtf8()).object(); };
    EXPECT_EQ(rows[2].toArray()[5], "") << "an insert has nothing before";
    EXPECT_EQ(object(rows[2].toArray()[6])["NMMOTIVODEV"], "Avaria");
    EXPECT_EQ(object(rows[1].toArray()[5])["NMMOTIVODEV"], "Avaria");
    EXPECT_EQ(object(rows[1].toArray()[6])["NMMOTIVODEV"], "Avaria na entrega");
    EXPECT_EQ(object(rows[1].toArray()[6])["CDLOTEENVPEDPRI"], QJsonValue::Null);
    EXPECT_EQ(object(rows[1].toArray()[6]).size(), 9) << "the record's own columns";
    EXPECT_EQ(object(rows[0].toArray()[5])["NMMOTIVODEV"], "Avaria na entrega");
    EXPECT_EQ(rows[0].toArray()[6], "") << "a delete has nothing after";

    // No statement changes the trail, whoever sends it.
    for (const char* sql : {"UPDATE AUDITORIA SET LOGIN = 'outro'", "DELETE FROM AUDITORIA"}) {
        bool refusedByDb = false;
        if (pgtest::ServersOnPostgres()) {
            PGconn* pg = PQconnectdb(pgtest::DatabaseForPath(DbPath).toUtf8().constData());
            PGresult* r = PQexec(pg, sql);
            refusedByDb = PQresultStatus(r) == PGRES_FATAL_ERROR;
            PQclear(r);
            PQfinish(pg);
        } else {
            sqlite3* db = nullptr;
            sqlite3_open(DbPath.toUtf8().constData(), &db);
            sqlite3_busy_timeout(db, 5000);
            refusedByDb = sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK;
            sqlite3_close(db);
        }
        EXPECT_TRUE(refusedByDb) << sql;
    }
    EXPECT_EQ(DbRows(DbPath, "SELECT COUNT(*) FROM AUDITORIA WHERE TABELA = 'MOTIVODEV'"), QStringList{"3"});
    EXPECT_EQ(DbRows(DbPath, "SELECT COUNT(*) FROM AUDITORIA WHERE LOGIN = 'outro'"), QStringList{"0"});
}

// A session opened on one server is taken by every server of the database, and
// its sign-out ends it on all of them.
TEST_F(SignInTest, ASessionHoldsOnEveryServerOfTheDatabase)
{
    AddUsers();
    Start(Server);
    ServerProcess other;
    Start(other);
    const QString session = SessionOf("maria", kPassword);
    EXPECT_EQ(ListStatus(other, session), 200);
    {
        RpcClient client(Server.Host(), Server.Port(), session);
        EXPECT_EQ(client.Result(kAuth, "SignOut").toObject()["ok"], true);
    }
    EXPECT_EQ(ListStatus(Server, session), 401);
    QElapsedTimer t;
    t.start();
    while (ListStatus(other, session) != 401 && t.elapsed() < 10000)
        QThread::msleep(250);
    EXPECT_LT(t.elapsed(), 10000);
}

// PAM checks the password through the configured service, in a folder of the
// test's own; the user still needs a USUARIO row for a role.
TEST_F(SignInTest, PamChecksThePasswordThroughItsService)
{
    if (!QFile::exists("/lib/x86_64-linux-gnu/security/pam_permit.so") &&
        !QFile::exists("/usr/lib/x86_64-linux-gnu/security/pam_permit.so"))
        GTEST_SKIP() << "pam_permit.so not installed";
    const QString pamDir = Dir.filePath("pam.d");
    QDir().mkpath(pamDir);
    for (const auto& [service, module] : {std::pair{"qvr-aceita", "pam_permit.so"}, {"qvr-recusa", "pam_deny.so"}}) {
        QFile f(pamDir + "/" + service);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("auth required ") + module + "\naccount required " + module + "\n");
    }
    WriteIni(QStringLiteral("Modo=pam\nServicoPam=qvr-aceita\nPastaPam=%1\n").arg(pamDir));
    ASSERT_EQ(User({"add", "maria", "--name", "Maria Souza", "--role", "cadastro"}), 0) << "no password asked";
    EXPECT_EQ(DbRows(DbPath, "SELECT SENHA FROM USUARIO"), QStringList{""});
    Start(Server);
    RpcClient client(Server.Host(), Server.Port());
    EXPECT_EQ(client.Result(kAuth, "Status").toObject()["data"].toObject()["required"], true);
    EXPECT_EQ(SignIn(client, "maria", "qualquer")["data"].toObject()["role"], "cadastro");
    EXPECT_EQ(SignIn(client, "pedro", "qualquer")["message"], kBadLogin) << "PAM lets him in; USUARIO does not";
    Server.Stop();

    WriteIni(QStringLiteral("Modo=pam\nServicoPam=qvr-recusa\nPastaPam=%1\n").arg(pamDir));
    Start(Server);
    RpcClient denied(Server.Host(), Server.Port());
    EXPECT_EQ(SignIn(denied, "maria", "qualquer")["message"], kBadLogin);
    EXPECT_TRUE(Server.AccessLog().contains("PAM recusou o login maria")) << Server.AccessLog().toStdString();
}

// Each user command is whole or changes nothing; passwords come from a
// descriptor here, never from the command line.
TEST_F(SignInTest, UserCommandsAreAllOrNothing)
{
    AddUsers();
    QString out, err;
    EXPECT_EQ(User({"add", "maria", "--name", "Outra", "--role", "admin"}, "senha-qualquer", nullptr, &err), 1);
    EXPECT_TRUE(err.contains("já está cadastrado")) << err.toStdString();
    EXPECT_EQ(User({"add", "pedro", "--name", "Pedro", "--role", "chefe"}, "senha-qualquer", nullptr, &err), 2);
    EXPECT_TRUE(err.contains("perfil inválido")) << err.toStdString();
    EXPECT_EQ(User({"add", "Pedro Alves", "--name", "Pedro", "--role", "admin"}, "senha-qualquer"), 2);
    EXPECT_EQ(User({"add", "pedro", "--name", "Pedro", "--role", "admin"}, "curta", nullptr, &err), 1);
    EXPECT_TRUE(err.contains("senha curta demais")) << err.toStdString();
    EXPECT_EQ(User({"add", "pedro", "--name", "Pedro", "--role", "admin"}, QString(), nullptr, &err), 2)
        << "no terminal and no descriptor";
    EXPECT_EQ(User({"passwd", "ninguem"}, "senha-qualquer", nullptr, &err), 1);
    EXPECT_EQ(User({"role", "ninguem", "admin"}), 1);
    EXPECT_EQ(DbRows(DbPath, "SELECT LOGIN, PERFIL, ATIVO FROM USUARIO ORDER BY LOGIN"),
              QStringList({"ana|consulta|1", "maria|cadastro|1"}));

    ASSERT_EQ(User({"list"}, QString(), &out), 0);
    EXPECT_TRUE(out.contains("maria\tcadastro\tativo\tMaria Souza\t")) << out.toStdString();
    EXPECT_FALSE(out.contains("argon2")) << "no hash on show";

    ASSERT_EQ(User({"passwd", "maria"}, "nova-senha-da-maria"), 0);
    // Each change of a user has its audit row; none holds a hash.
    EXPECT_EQ(DbRows(DbPath, "SELECT LOGIN, CHAVE, OPERACAO FROM AUDITORIA WHERE TABELA = 'USUARIO' ORDER BY ID"),
              QStringList({"(console)|[\"maria\"]|Inclusão", "(console)|[\"ana\"]|Inclusão",
                           "(console)|[\"maria\"]|Alteração"}));
    EXPECT_EQ(DbRows(DbPath, "SELECT COUNT(*) FROM AUDITORIA WHERE DEPOIS LIKE '%argon2%'"), QStringList{"0"});
    Start(Server);
    RpcClient client(Server.Host(), Server.Port());
    EXPECT_EQ(SignIn(client, "maria", kPassword)["ok"], false);
    EXPECT_EQ(SignIn(client, "maria", "nova-senha-da-maria")["ok"], true);
}

// A hash made with lower parameters than the server's is made again at the
// user's next sign-in.
TEST_F(SignInTest, AnOlderHashIsMadeAgainAtSignIn)
{
    AddUsers();
    const QString before = DbRows(DbPath, "SELECT SENHA FROM USUARIO WHERE LOGIN = 'maria'").value(0);
    EXPECT_TRUE(before.startsWith("$argon2id$")) << before.toStdString();
    EXPECT_TRUE(before.contains("m=1024,t=1,")) << before.toStdString();
    {
        QFile f(IniPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[Autenticacao]\nSenhaOps=2\nSenhaMemoriaKiB=2048\n");
    }
    Start(Server);
    RpcClient client(Server.Host(), Server.Port());
    ASSERT_EQ(SignIn(client, "maria", kPassword)["ok"], true);
    const QString after = DbRows(DbPath, "SELECT SENHA FROM USUARIO WHERE LOGIN = 'maria'").value(0);
    EXPECT_TRUE(after.contains("m=2048,t=2,")) << after.toStdString();
    EXPECT_EQ(SignIn(client, "maria", kPassword)["ok"], true);
}

// Behind a balancer named in TrustedProxies the client's address is the last
// entry of its X-Forwarded-For: the audit trail and the lockouts see the desk, not
// the balancer; from anywhere else the header changes nothing.
TEST_F(SignInTest, BehindATrustedBalancerTheAddressIsTheDesks)
{
    {
        QFile f(IniPath);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("[Servidor]\nTrustedProxies=127.0.0.2\n");
    }
    AddUsers();
    Start(Server);
    const std::string session = SessionOf("maria", kPassword).toStdString();
    const auto save = [&](const char* from, const char* code) {
        rel::TRawHttp http;
        EXPECT_TRUE(http.OpenFrom(Server.Port(), from));
        const std::string body = RpcBody("SetMotivoDev", {Delta({Insert(Record(code, "Avaria"))})});
        const rel::TRawReply reply = http.Exchange(
            rel::HttpRequest("POST", kMotivoServer, body,
                             "Authorization: Bearer " + session + "\r\nX-Forwarded-For: 203.0.113.9, 192.0.2.7\r\n"),
            10000);
        EXPECT_EQ(Json(reply.Body)["result"].toObject()["ok"], true) << reply.Body;
    };
    save("127.0.0.2", "0000000001");
    save("127.0.0.3", "0000000002");
    EXPECT_EQ(DbRows(DbPath, "SELECT CHAVE, ENDERECO FROM AUDITORIA WHERE TABELA = 'MOTIVODEV' ORDER BY ID"),
              QStringList({"[\"0000000001\"]|192.0.2.7", "[\"0000000002\"]|127.0.0.3"}));
}

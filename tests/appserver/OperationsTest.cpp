// What an operator watches: the metrics scrape and the readiness probe.
#include "AppServerFixture.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <sys/stat.h>

#include <map>

namespace {

const QString kToken = QStringLiteral("token-de-operacao-51c2");

// The value of one sample of a text exposition, found by name and labels (any
// order); -1 when absent.
double Sample(const std::string& text, const QString& name, const std::map<QString, QString>& labels = {})
{
    static const QRegularExpression line(R"(^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$)",
                                         QRegularExpression::MultilineOption);
    static const QRegularExpression label(R"re(([a-zA-Z_]\w*)="((?:[^"\\]|\\.)*)")re");
    auto lines = line.globalMatch(QString::fromStdString(text));
    while (lines.hasNext()) {
        const auto m = lines.next();
        if (m.captured(1) != name)
            continue;
        std::map<QString, QString> found;
        auto pairs = label.globalMatch(m.captured(2));
        while (pairs.hasNext()) {
            const auto p = pairs.next();
            found[p.captured(1)] = p.captured(2);
        }
        if (found == labels)
            return m.captured(3).toDouble();
    }
    return -1;
}

std::map<QString, QString> Call(const QString& module, const QString& method, const QString& outcome)
{
    return {{"module", module}, {"method", method}, {"outcome", outcome}};
}

} // namespace

class OperationsTest : public AppServerTest {
protected:
    QStringList ServerArgs() const override { return {"--db", DbPath, "--demo-data", "--token", kToken}; }
    void SetUp() override
    {
        AppServerTest::SetUp();
        Client = std::make_unique<RpcClient>(Server.Host(), Server.Port(), kToken);
    }
};

TEST_F(OperationsTest, MetricsNeedTheTokenAndReadinessDoesNot)
{
    RpcClient anonymous(Server.Host(), Server.Port());
    EXPECT_EQ(anonymous.Get("/metrics").Status, 401);
    const HttpReply ready = anonymous.Get("/ready");
    EXPECT_EQ(ready.Status, 200);
    EXPECT_EQ(ready.Object()["status"].toString(), "ready");
    EXPECT_EQ(anonymous.Get("/health").Status, 200);
    const HttpReply metrics = Client->Get("/metrics");
    EXPECT_EQ(metrics.Status, 200);
    EXPECT_NE(metrics.Body.find("# TYPE qvr_calls_total counter"), std::string::npos) << metrics.Body;
}

TEST_F(OperationsTest, MetricsFollowCallsWritesAndTheReusedList)
{
    const QString motivo = QStringLiteral("Qvr73000.rdmMotivoDev");
    Client->Motivo("GetMotivoDev");
    Client->Motivo("GetMotivoDev"); // nothing committed since: the last text again
    EXPECT_EQ(Save({Insert(Record("0000000001", "Avaria"))})["ok"].toBool(), true);
    Client->Call(kMotivoServer, "MetodoInventado", {});
    Client->Post("/Qvr73000.rdmInventado", "{}");
    RpcClient(Server.Host(), Server.Port(), "errado").Post(kMotivoServer, "{}");

    const std::string text = Client->Get("/metrics").Body;
    EXPECT_EQ(Sample(text, "qvr_calls_total", Call(motivo, "GetMotivoDev", "ok")), 2) << text;
    EXPECT_EQ(Sample(text, "qvr_calls_total", Call(motivo, "SetMotivoDev", "ok")), 1);
    // Names a client made up never become labels.
    EXPECT_EQ(Sample(text, "qvr_calls_total", Call(motivo, "-", "rpc_error")), 1);
    EXPECT_EQ(Sample(text, "qvr_calls_total", Call("-", "-", "refused")), 2);
    EXPECT_EQ(text.find("Inventado"), std::string::npos);
    EXPECT_EQ(Sample(text, "qvr_call_duration_seconds_count", {{"module", motivo}, {"method", "GetMotivoDev"}}), 2);
    EXPECT_GE(Sample(text, "qvr_writer_batch_units_count"), 1);
    EXPECT_GE(Sample(text, "qvr_writer_commit_duration_seconds_count"), 1);
    EXPECT_GT(Sample(text, "qvr_writer_commit_duration_seconds_sum"), 0);
    // SQLite answers an unchanged list again from its last text; on PostgreSQL every list is read.
    EXPECT_EQ(Sample(text, "qvr_list_answers_reused_total"), pgtest::ServersOnPostgres() ? 0 : 1);
    // Between calls no session stays lent and nothing waits for the writer; this scrape's own connection is open.
    EXPECT_EQ(Sample(text, "qvr_storage_sessions_in_use"), 0);
    EXPECT_EQ(Sample(text, "qvr_writer_units_queued"), 0);
    EXPECT_GE(Sample(text, "qvr_connections_open"), 1);
}

TEST_F(AppServerTest, JsonLogHasOneObjectPerCall)
{
    Client.reset();
    ASSERT_TRUE(Server.Start({"--db", DbPath, "--demo-data", "--log-format", "json"}))
        << Server.LastError().toStdString();
    Client = std::make_unique<RpcClient>(Server.Host(), Server.Port());
    Client->Motivo("GetLotePed", {"T"});
    Client->Get("/health");
    ASSERT_EQ(StopServer(), 0);
    const QStringList lines = Server.AccessLog().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << Server.AccessLog().toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(lines[2].toUtf8()).object()["message"].toString(),
              "servidor parado; as chamadas em andamento terminaram.");
    const QJsonObject call = QJsonDocument::fromJson(lines[0].toUtf8()).object();
    EXPECT_EQ(call["module"].toString(), "Qvr73000.rdmMotivoDev");
    EXPECT_EQ(call["method"].toString(), "GetLotePed");
    EXPECT_EQ(call["status"].toInt(), 200);
    EXPECT_EQ(call["level"].toString(), "info");
    EXPECT_TRUE(call["duration_ms"].isDouble());
    EXPECT_GT(call["request"].toInteger(), 0) << "the request's number, as the lines about a failure name it";
    EXPECT_FALSE(call["time"].toString().isEmpty());
    EXPECT_FALSE(lines[0].contains("Lote tarde")) << "no payloads in the log";
    EXPECT_EQ(QJsonDocument::fromJson(lines[1].toUtf8()).object()["module"].toString(), "health");
}

// The server as a process of the test's own, for what ServerProcess does not
// give: a stderr chosen beforehand, signals sent while calls go on.
struct RawServer {
    QProcess Process;
    int Port = 0;

    bool Start(const QStringList& args, const QString& stderrPath, const QMap<QString, QString>& vars = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QVR_TOKEN");
        env.remove("QVR_CONFIG");
        for (auto it = vars.begin(); it != vars.end(); ++it)
            env.insert(it.key(), it.value());
        Process.setProcessEnvironment(env);
        Process.setStandardErrorFile(stderrPath, QIODevice::Append);
        Process.start(ServerProcess::ServerPath(), QStringList{"--listen", "127.0.0.1:0"} + args);
        if (!Process.waitForReadyRead(30000))
            return false;
        Port = QString::fromUtf8(Process.readAllStandardOutput()).trimmed().section(':', -1).toInt();
        return Port > 0;
    }
    void Signal(int sig) { ::kill(static_cast<pid_t>(Process.processId()), sig); }
    int Finish()
    {
        if (!Process.waitForFinished(30000))
            return -1;
        return Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
    }
};

// Under systemd stderr is the journal's stream, named by JOURNAL_STREAM; each
// line then carries its syslog level for the journal, and no time of its own.
TEST(ServerJournal, LinesCarryTheirLevelWhenStderrIsTheJournal)
{
    QTemporaryDir dir;
    const QString logPath = dir.filePath("journal.log");
    QFile(logPath).open(QIODevice::WriteOnly);
    struct stat st {};
    ASSERT_EQ(::stat(logPath.toLocal8Bit().constData(), &st), 0);
    const QString stream = QStringLiteral("%1:%2").arg(st.st_dev).arg(st.st_ino);

    RawServer server;
    ASSERT_TRUE(server.Start({"--db", dir.filePath("s.sqlite")}, logPath, {{"JOURNAL_STREAM", stream}}));
    EXPECT_EQ(RpcClient("127.0.0.1", server.Port).Get("/health").Status, 200);
    EXPECT_EQ(RpcClient("127.0.0.1", server.Port).Get("/nao-existe").Status, 404);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Finish(), 0);

    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith("<6>health GET 200 ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("<6>nao-existe GET 404 ")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith("<5>qvr-appserver: servidor parado")) << lines[2].toStdString();

    // Outside the journal a start-up failure is a plain line on stderr.
    QString err;
    EXPECT_EQ(ServerProcess::RunToExit({"--db", dir.path()}, {{"JOURNAL_STREAM", stream}}, &err), 1);
    EXPECT_TRUE(err.startsWith("qvr-appserver: ")) << err.toStdString();
}

// With DrainSec set, SIGTERM first turns /ready to 503 while calls are still
// answered, so a balancer that polls it turns away before the listener closes;
// a second signal ends the wait at once.
TEST(ServerShutdown, ReadinessFailsWhileTheServerDrainsAndCallsGoOn)
{
    QTemporaryDir dir;
    QFile ini(dir.filePath("s.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Servidor]\nDrainSec=600\n");
    ini.close();
    RawServer server;
    ASSERT_TRUE(server.Start({"--db", dir.filePath("s.sqlite"), "--demo-data", "--config", ini.fileName()},
                             dir.filePath("err.log")));
    {
        RpcClient client("127.0.0.1", server.Port);
        EXPECT_EQ(client.Get("/ready").Status, 200);
        server.Signal(SIGTERM);
        HttpReply ready;
        for (int i = 0; i < 500 && ready.Status != 503; ++i) {
            ready = client.Get("/ready");
            QThread::msleep(10);
        }
        EXPECT_EQ(ready.Status, 503);
        EXPECT_EQ(ready.Object()["reason"].toString(), "servidor encerrando");
        EXPECT_EQ(client.Get("/health").Status, 200);
        EXPECT_EQ(client.Motivo("GetLotePed", {"T"}).toObject()["rows"].toArray().size(), 5);
    }
    EXPECT_EQ(server.Process.state(), QProcess::Running);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Finish(), 0);
}

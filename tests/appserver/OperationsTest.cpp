// What an operator watches: the metrics scrape and the readiness probe.
#include "AppServerFixture.h"

#include <QRegularExpression>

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
    EXPECT_EQ(Sample(text, "qvr_list_answers_reused_total"), 1);
    // Between calls no session stays lent; this scrape's own connection is open.
    EXPECT_EQ(Sample(text, "qvr_storage_sessions_in_use"), 0);
    EXPECT_GE(Sample(text, "qvr_connections_open"), 1);
}

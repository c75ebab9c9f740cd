// PostgreSQL ends every connection of a running server while they sit idle (a
// restart of the database, an idle cut, an operator): the calls that follow are
// answered as if nothing had happened, the writer's and the reads' alike, and the
// database ends as the acknowledged saves say.
#include "StorageFaultSupport.h"

#include <thread>

using namespace rel;

namespace {

// Ends the server's connections to url and waits until the database has let them go.
void CutServerConnections(const QString& url)
{
    ASSERT_TRUE(pgtest::Execute(url, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                     " WHERE datname = current_database() AND application_name = 'qvr-appserver'"));
    for (int i = 0; i < 500; ++i) {
        const auto left = pgtest::RowCells(
            url, "SELECT COUNT(*) FROM pg_stat_activity"
                 " WHERE datname = current_database() AND application_name = 'qvr-appserver'");
        if (!left.empty() && left.front().at(0) == QLatin1String("0"))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the server's connections are still there";
}

} // namespace

TEST(PostgresDropped, ConnectionsEndedWhileIdleCostTheNextCallsNothing)
{
    if (pgtest::BaseUrl().isEmpty())
        GTEST_SKIP() << "QVR_TEST_PG_URL not set: PostgreSQL not wanted here";
    const QString url = pgtest::NewDatabase();
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--db", url})) << server.LastError().toStdString();
    auto c = Connect(server);
    const auto call = [&](const QString& method, const QVariantList& params) {
        return Envelope(c->GetAppServer().Call(method, params));
    };
    const TPacketRow first = Motivo(QStringLiteral("0000000001"), QStringLiteral("Avaria"));
    const TPacketRow second = Motivo(QStringLiteral("0000000002"), QStringLiteral("Recusa"));
    const TPacketRow renamed = Motivo(QStringLiteral("0000000001"), QStringLiteral("Avaria na entrega"));
    ASSERT_TRUE(call(QStringLiteral("SetMotivoDev"), {Delta({Insert(first)})}).Ok);
    ASSERT_TRUE(call(QStringLiteral("GetMotivoDev"), {}).Ok);

    // Each time the writer meets its connection gone first, then a read.
    CutServerConnections(url);
    TEnvelope e = call(QStringLiteral("SetMotivoDev"), {Delta({Insert(second)})});
    EXPECT_TRUE(e.Ok) << e.Message.toStdString();
    e = call(QStringLiteral("GetMotivoDev"), {});
    EXPECT_TRUE(e.Ok) << e.Message.toStdString();
    EXPECT_EQ(e.Data.value(QStringLiteral("rows")).toArray().size(), 2);

    CutServerConnections(url);
    e = call(QStringLiteral("SetMotivoDev"), {Delta({Update(first, renamed), Delete(second)})});
    EXPECT_TRUE(e.Ok) << e.Message.toStdString();
    // The update matched nothing now: refused as ever, on a connection just opened.
    CutServerConnections(url);
    e = call(QStringLiteral("SetMotivoDev"), {Delta({Update(first, renamed)})});
    EXPECT_FALSE(e.Ok);
    EXPECT_EQ(e.Message, kConflict);

    EXPECT_EQ(pgtest::Rows(url, "SELECT CDMOTIVODEV, NMMOTIVODEV FROM MOTIVODEV ORDER BY 1"),
              QStringList{QStringLiteral("0000000001|Avaria na entrega")});
}

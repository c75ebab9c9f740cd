// Long polls of the change feed: a question that names the version it holds and a
// wait is held by the listener, without a worker, until the feed moves past that
// version (a save through this server) or the wait ends; every other question is
// answered as before.
#include "AppServerFixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <future>

namespace {

struct HeldAnswer {
    QJsonObject Result;
    qint64 Ms = 0;
};

// One question on a connection of its own, held up to waitMs.
HeldAnswer AskHeld(const QString& host, int port, qint64 since, int waitMs)
{
    RpcClient client(host, port);
    client.SetExtraHeaders({{"X-Qvr-Feed-Since", std::to_string(since)}, {"X-Qvr-Feed-Wait", std::to_string(waitMs)}});
    QElapsedTimer t;
    t.start();
    HeldAnswer a;
    a.Result = client.Result("/Cache", "GetChanges", {"MOTIVODEV", since}).toObject();
    a.Ms = t.elapsed();
    return a;
}

} // namespace

class FeedWaitTest : public AppServerTest {
protected:
    // Two workers only: held questions beyond them must not keep other calls waiting.
    QStringList ServerArgs() const override
    {
        QFile ini(Dir.filePath("espera.ini"));
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Servidor]\nThreads=2\n");
        ini.close();
        return {"--db", DbPath, "--demo-data", "--config", Dir.filePath("espera.ini")};
    }

    qint64 Version()
    {
        return Client->Result("/Cache", "GetChanges", {"MOTIVODEV", 0}).toObject()["version"].toInteger();
    }
};

TEST_F(FeedWaitTest, HeldQuestionsAreAnsweredByTheNextSaveAndHoldNoWorker)
{
    ASSERT_TRUE(Save({Insert(Record("0000000001", "Avaria"))})["ok"].toBool());
    const qint64 held = Version();

    std::vector<std::future<HeldAnswer>> waiting;
    for (int k = 0; k < 4; ++k)
        waiting.push_back(std::async(std::launch::async, AskHeld, Server.Host(), Server.Port(), held, 20000));
    // More questions held than workers, and the server still answers at once.
    for (auto& w : waiting)
        EXPECT_EQ(w.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(MotivoRows().size(), 1);

    ASSERT_TRUE(Save({Insert(Record("0000000002", "Recusa"))})["ok"].toBool());
    for (auto& w : waiting) {
        const HeldAnswer a = w.get();
        EXPECT_GT(a.Result["version"].toInteger(), held);
        ASSERT_EQ(a.Result["rows"].toArray().size(), 1);
        EXPECT_EQ(a.Result["rows"].toArray()[0].toArray()[0].toString(), "0000000002");
        EXPECT_LT(a.Ms, 15000) << "answered by the save, not by the end of its wait";
    }
}

TEST_F(FeedWaitTest, TheWaitEndsWithAnEmptyAnswerAndABehindClientIsAnsweredAtOnce)
{
    ASSERT_TRUE(Save({Insert(Record("0000000001", "Avaria"))})["ok"].toBool());
    const qint64 now = Version();

    const HeldAnswer quiet = AskHeld(Server.Host(), Server.Port(), now, 700);
    EXPECT_GE(quiet.Ms, 600) << "held while nothing changed";
    EXPECT_EQ(quiet.Result["version"].toInteger(), now);
    EXPECT_TRUE(quiet.Result["rows"].toArray().isEmpty());
    EXPECT_TRUE(quiet.Result["deleted"].toArray().isEmpty());

    const HeldAnswer behind = AskHeld(Server.Host(), Server.Port(), 0, 20000);
    EXPECT_LT(behind.Ms, 15000) << "the feed is already past its version";
    EXPECT_EQ(behind.Result["rows"].toArray().size(), 1);
}

// Headers that do not make a valid wait leave the question as any other: answered at once.
TEST_F(FeedWaitTest, AnInvalidWaitIsAnsweredAtOnce)
{
    const qint64 now = Version();
    const std::vector<httplib::Headers> cases = {
        {{"X-Qvr-Feed-Since", std::to_string(now)}},
        {{"X-Qvr-Feed-Wait", "20000"}},
        {{"X-Qvr-Feed-Since", "dez"}, {"X-Qvr-Feed-Wait", "20000"}},
        {{"X-Qvr-Feed-Since", std::to_string(now)}, {"X-Qvr-Feed-Wait", "0"}},
        {{"X-Qvr-Feed-Since", "-1"}, {"X-Qvr-Feed-Wait", "20000"}},
    };
    for (const auto& headers : cases) {
        RpcClient client(Server.Host(), Server.Port());
        client.SetExtraHeaders(headers);
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(client.Result("/Cache", "GetChanges", {"MOTIVODEV", now}).toObject()["version"].toInteger(), now);
        EXPECT_LT(t.elapsed(), 10000) << headers.begin()->first << ": " << headers.begin()->second;
    }
}

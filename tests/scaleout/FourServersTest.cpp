// Four servers on one PostgreSQL database under load, committing at once: every
// acknowledged delta is kept whole, a refused one leaves nothing, and readers that
// follow the change feed through any server see each delta whole, never a
// version going back, and end with exactly the table.
#include "ScaleOutFixture.h"

#include <QHash>
#include <QSet>

#include <mutex>

using namespace scaleout;

namespace {

constexpr int kServers = 4;
constexpr int kWritersPerServer = 3;
constexpr int kDeltasPerWriter = 40;

// The two codes one delta writes together.
QString PairCode(int writer, int delta, int half)
{
    return Code(1000000 + writer * 10000 + delta * 2 + half);
}

// A reader's copy of MOTIVODEV built from the feed alone: code -> name.
struct TFollower {
    qint64 Version = 0;
    QHash<QString, QString> Rows;
    std::vector<std::string> Faults;

    void Apply(const QJsonObject& answer)
    {
        const qint64 version = answer["version"].toInteger();
        if (version < Version)
            Faults.push_back("version went back from " + std::to_string(Version) + " to " + std::to_string(version));
        if (answer["reset"].toBool())
            Rows.clear();
        for (const QJsonValue& key : answer["deleted"].toArray())
            Rows.remove(key.toArray()[0].toString());
        for (const QJsonValue& row : answer["rows"].toArray())
            Rows.insert(row.toArray()[0].toString(), row.toArray()[1].toString());
        Version = version;
    }

    // Both codes of every delta, or neither, with the same name.
    void CheckWhole()
    {
        for (auto it = Rows.cbegin(); it != Rows.cend(); ++it) {
            const qint64 n = it.key().toLongLong();
            if (n < 1000000)
                continue;
            const QString partner = Code(static_cast<int>(n % 2 ? n - 1 : n + 1));
            if (!Rows.contains(partner) || Rows.value(partner) != it.value())
                Faults.push_back("half a delta: " + it.key().toStdString() + " without its pair as " +
                                 it.value().toStdString());
        }
    }
};

} // namespace

class FourServersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (pgtest::BaseUrl().isEmpty())
            GTEST_SKIP() << "QVR_TEST_PG_URL não definida (scripts/pg-test-cluster.sh)";
        Url = pgtest::NewDatabase();
        ASSERT_FALSE(Url.isEmpty());
        for (ServerProcess& s : Servers)
            ASSERT_TRUE(s.Start({"--db", Url})) << s.LastError().toStdString();
    }

    QString Url;
    ServerProcess Servers[kServers];
};

TEST_F(FourServersTest, LoadKeepsEveryDeltaWholeAndEveryReaderInStep)
{
    std::atomic<int> writersLeft{kServers * kWritersPerServer};
    std::mutex mutex;
    QSet<QString> acknowledged; // codes of deltas the servers said were kept
    QSet<QString> updated;      // codes whose second delta (the rename) was kept
    int refused = 0;
    std::vector<std::thread> threads;
    for (int w = 0; w < kServers * kWritersPerServer; ++w) {
        threads.emplace_back([&, w] {
            const ServerProcess& s = Servers[w % kServers];
            RpcClient client(s.Host(), s.Port());
            for (int d = 0; d < kDeltasPerWriter; ++d) {
                const QJsonArray a = Record(PairCode(w, d, 0), "v1"), b = Record(PairCode(w, d, 1), "v1");
                // Every fifth delta also takes the pair another writer inserts:
                // refused whole (a duplicate) unless it came first.
                QJsonArray changes{Insert(a), Insert(b)};
                QStringList codes{a[0].toString(), b[0].toString()};
                if (d % 5 == 4 && w > 0) {
                    codes << PairCode(w - 1, d, 0) << PairCode(w - 1, d, 1);
                    changes.append(Insert(Record(codes[2], "v1")));
                    changes.append(Insert(Record(codes[3], "v1")));
                }
                const bool ok = SaveThrough(client, changes)["ok"].toBool();
                bool renamed = false;
                if (ok)
                    renamed =
                        SaveThrough(client, {Update(a, With(a, 1, "v2")), Update(b, With(b, 1, "v2"))})["ok"].toBool();
                std::lock_guard lock(mutex);
                if (ok) {
                    for (const QString& code : codes)
                        acknowledged << code;
                    if (renamed)
                        updated << a[0].toString() << b[0].toString();
                } else {
                    ++refused;
                }
            }
            --writersLeft;
        });
    }
    // One follower per server, asking again and again while the writers write.
    std::vector<TFollower> followers(kServers);
    for (int f = 0; f < kServers; ++f) {
        threads.emplace_back([&, f] {
            RpcClient client(Servers[f].Host(), Servers[f].Port());
            TFollower& me = followers[static_cast<std::size_t>(f)];
            for (int round = 0; round < 20000; ++round) {
                const bool last = writersLeft == 0;
                me.Apply(client.Result("/Cache", "GetChanges", {"MOTIVODEV", me.Version}).toObject());
                me.CheckWhole();
                if (last)
                    break;
            }
        });
    }
    for (auto& t : threads)
        t.join();

    // What the database holds: every acknowledged code, nothing else.
    QHash<QString, QString> table;
    for (const QStringList& row : pgtest::RowCells(Url, "SELECT CDMOTIVODEV, NMMOTIVODEV FROM MOTIVODEV"))
        table.insert(row.at(0), row.at(1));
    EXPECT_GT(refused, 0) << "the clashes were refused";
    EXPECT_EQ(table.size(), acknowledged.size());
    for (const QString& code : acknowledged)
        EXPECT_EQ(table.value(code), updated.contains(code) ? "v2" : "v1") << code.toStdString();

    // Caught up once more after the load: each follower holds exactly the table.
    for (int f = 0; f < kServers; ++f) {
        TFollower& me = followers[static_cast<std::size_t>(f)];
        RpcClient client(Servers[f].Host(), Servers[f].Port());
        me.Apply(client.Result("/Cache", "GetChanges", {"MOTIVODEV", me.Version}).toObject());
        EXPECT_EQ(me.Faults, std::vector<std::string>{}) << "server " << f;
        EXPECT_EQ(me.Rows, table) << "server " << f;
    }
    // One feed entry per code, none of the refused deltas.
    EXPECT_EQ(pgtest::Rows(Url, "SELECT COUNT(*) FROM CACHE_CHANGES"),
              QStringList{QString::number(acknowledged.size())});
}

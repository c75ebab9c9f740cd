#pragma once
// Two real qvr-appserver processes on one new PostgreSQL database, and the race
// that several clients run against whichever servers they are given.
#include "tests/appserver/AppServerFixture.h"

#include <QMap>
#include <QString>
#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace scaleout {

inline const QString kConflict = QString::fromUtf8("O registro foi alterado ou excluído por outro usuário.");
inline const QString kDuplicate = QString::fromUtf8("Código já cadastrado.");

struct TAddress {
    QString Host;
    int Port = 0;
};

inline QString Code(int n)
{
    return QString::number(n).rightJustified(10, QLatin1Char('0'));
}

inline QJsonObject SaveThrough(RpcClient& client, const QJsonArray& changes)
{
    return client.Motivo("SetMotivoDev", {Delta(changes)}).toObject();
}

inline QJsonArray ListThrough(RpcClient& client)
{
    return client.Motivo("GetMotivoDev").toObject()["data"].toObject()["rows"].toArray();
}

// What every client got for one code of the race.
struct TRaceCode {
    int Inserted = 0, Duplicates = 0, Updated = 0, Conflicts = 0, Other = 0;
    int Winner = -1; // the client whose update went through
};

// Each client (one thread, its own kept-alive connection to its address) inserts
// the same codes, then updates each of them from the same original: exactly one
// insert and one update per code may succeed, whatever server a client went to.
inline std::vector<TRaceCode> Race(const std::vector<TAddress>& clients, int codes, int firstCode)
{
    std::vector<std::vector<QJsonObject>> inserts(clients.size()), updates(clients.size());
    std::latch start(static_cast<std::ptrdiff_t>(clients.size()));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < clients.size(); ++t) {
        threads.emplace_back([&, t] {
            RpcClient client(clients[t].Host, clients[t].Port);
            start.arrive_and_wait();
            for (int i = 0; i < codes; ++i)
                inserts[t].push_back(SaveThrough(client, {Insert(Record(Code(firstCode + i), "Original"))}));
            for (int i = 0; i < codes; ++i) {
                const QJsonArray original = Record(Code(firstCode + i), "Original");
                updates[t].push_back(
                    SaveThrough(client, {Update(original, With(original, 1, QStringLiteral("Cliente %1").arg(t)))}));
            }
        });
    }
    for (auto& th : threads)
        th.join();

    std::vector<TRaceCode> out(static_cast<std::size_t>(codes));
    for (std::size_t t = 0; t < clients.size(); ++t) {
        for (int i = 0; i < codes; ++i) {
            TRaceCode& c = out[static_cast<std::size_t>(i)];
            const QJsonObject& ins = inserts[t].at(static_cast<std::size_t>(i));
            const QJsonObject& upd = updates[t].at(static_cast<std::size_t>(i));
            if (ins["ok"].toBool())
                ++c.Inserted;
            else if (ins["message"].toString() == kDuplicate)
                ++c.Duplicates;
            else
                ++c.Other;
            if (upd["ok"].toBool()) {
                ++c.Updated;
                c.Winner = static_cast<int>(t);
            } else if (upd["message"].toString() == kConflict) {
                ++c.Conflicts;
            } else {
                ++c.Other;
            }
        }
    }
    return out;
}

// Checks the race's outcome against the database as both servers list it.
inline void ExpectOneWinnerPerCode(const std::vector<TRaceCode>& race, int clients, int firstCode,
                                   const QJsonArray& rows)
{
    ASSERT_EQ(rows.size(), static_cast<int>(race.size()));
    for (std::size_t i = 0; i < race.size(); ++i) {
        const TRaceCode& c = race[i];
        EXPECT_EQ(c.Inserted, 1) << "code " << i;
        EXPECT_EQ(c.Duplicates, clients - 1) << "code " << i;
        EXPECT_EQ(c.Updated, 1) << "code " << i;
        EXPECT_EQ(c.Conflicts, clients - 1) << "code " << i;
        EXPECT_EQ(c.Other, 0) << "code " << i;
        const QJsonArray row = rows[static_cast<int>(i)].toArray();
        EXPECT_EQ(row[0].toString(), Code(firstCode + static_cast<int>(i)));
        EXPECT_EQ(row[1].toString(), QStringLiteral("Cliente %1").arg(c.Winner))
            << "the winner's update is the one kept";
    }
}

class TwoServersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (pgtest::BaseUrl().isEmpty())
            GTEST_SKIP() << "QVR_TEST_PG_URL não definida (scripts/pg-test-cluster.sh)";
        Url = pgtest::NewDatabase();
        ASSERT_FALSE(Url.isEmpty());
        for (ServerProcess* s : {&One, &Two})
            ASSERT_TRUE(s->Start({"--db", Url, "--demo-data"})) << s->LastError().toStdString();
        ClientOne = std::make_unique<RpcClient>(One.Host(), One.Port());
        ClientTwo = std::make_unique<RpcClient>(Two.Host(), Two.Port());
    }

    void TearDown() override
    {
        // Idle kept-alive connections would hold up the servers' shutdown.
        ClientOne.reset();
        ClientTwo.reset();
    }

    QStringList Table() { return pgtest::Rows(Url, "SELECT * FROM MOTIVODEV ORDER BY CDMOTIVODEV"); }

    QString Url;
    ServerProcess One, Two;
    std::unique_ptr<RpcClient> ClientOne, ClientTwo;
};

} // namespace scaleout

// Many clients saving into one server at once, each through its own connection
// of the real client transport: conflicting updates and deletes of the same
// reasons, racing inserts of one code. The database must end exactly as the
// acknowledged saves say, and every save that was not applied must have been
// refused with its reason.
#include "ReliabilitySupport.h"

#include <QTemporaryDir>

#include <atomic>
#include <barrier>
#include <iostream>
#include <random>
#include <set>
#include <thread>

using namespace rel;

namespace {

constexpr int kClients = 50;
constexpr int kOpsPerClient = 200;
constexpr int kHotCodes = 30;
// At these steps every client inserts the same new code at the same moment.
const std::set<int> kRaceSteps{50, 100, 150};

enum class TOutcome { Acked, Conflict, Duplicate, Failed };

struct TOp {
    QVector<TDeltaChange> Changes;
    TOutcome Outcome = TOutcome::Failed;
    QString Detail;
    bool Race = false;
};

class TClient {
public:
    TClient(const ServerProcess& server, int index) : FIndex(index), FRandom(7919u * static_cast<unsigned>(index) + 1)
    {
        FConn = Connect(server);
    }

    void Run(std::barrier<>& race, std::vector<TOp>& ops, std::atomic<int>& reads)
    {
        Refresh(reads);
        for (int step = 0; step < kOpsPerClient; ++step) {
            TOp op;
            const QString tag = QStringLiteral("c%1 p%2").arg(FIndex).arg(step);
            if (kRaceSteps.count(step)) {
                race.arrive_and_wait();
                op.Race = true;
                op.Changes = {Insert(Motivo(QStringLiteral("R%1").arg(step), tag))};
            } else {
                op.Changes = Choose(tag);
            }
            try {
                const TEnvelope e = Envelope(
                    FConn->GetAppServer().Call(QStringLiteral("SetMotivoDev"), {Delta(op.Changes)}));
                op.Outcome = e.Ok                      ? TOutcome::Acked
                             : e.Message == kConflict  ? TOutcome::Conflict
                             : e.Message == kDuplicate ? TOutcome::Duplicate
                                                       : TOutcome::Failed;
                op.Detail = e.Message;
            } catch (const Exception& e) {
                op.Detail = e.Message();
            }
            // Everyone's racing insert is answered before anyone goes on, so the
            // winner's row cannot be deleted and inserted again within the race.
            if (op.Race)
                race.arrive_and_wait();
            if (op.Outcome == TOutcome::Acked) {
                for (const TDeltaChange& c : op.Changes) {
                    if (c.Op == TChangeOp::Delete)
                        FView.erase(c.Old.at(0).toString());
                    else
                        FView[c.New.at(0).toString()] = c.New;
                }
            }
            ops.push_back(op);
            // A refusal means the view is stale; now and then it is refreshed anyway.
            if (op.Outcome != TOutcome::Acked || step % 25 == 24)
                Refresh(reads);
        }
        FConn->SetConnected(false);
    }

private:
    void Refresh(std::atomic<int>& reads)
    {
        try {
            const TEnvelope e = Envelope(FConn->GetAppServer().Call(QStringLiteral("GetMotivoDev")));
            ASSERT_TRUE(e.Ok) << e.Message.toStdString();
            FView.clear();
            for (const TPacketRow& row : PacketCodec::DecodePacket(e.Data).Rows)
                FView[row.at(0).toString()] = row;
            ++reads;
        } catch (const Exception& e) {
            ADD_FAILURE() << "list read failed: " << e.Message().toStdString();
        }
    }

    QString AnyPresent()
    {
        auto it = FView.begin();
        std::advance(it, static_cast<long>(FRandom() % FView.size()));
        return it->first;
    }

    QString Flag() { return FRandom() % 2 ? QStringLiteral("S") : QStringLiteral("N"); }

    QVector<TDeltaChange> Choose(const QString& tag)
    {
        const unsigned dice = FRandom() % 100;
        if (FView.size() < 2 || dice < 30) {
            // Some inserts aim at a code already there on purpose.
            const QString code = dice < 8 && !FView.empty()
                                     ? AnyPresent()
                                     : QStringLiteral("C%1").arg(FRandom() % kHotCodes, 2, 10, QLatin1Char('0'));
            return {Insert(Motivo(code, tag, Flag()))};
        }
        const QString code = AnyPresent();
        const TPacketRow& old = FView.at(code);
        if (dice < 70)
            return {Update(old, Motivo(code, tag, Flag()))};
        if (dice < 85)
            return {Delete(old)};
        // Two reasons changed together: both or neither.
        QString other = AnyPresent();
        while (other == code)
            other = AnyPresent();
        return {Update(old, Motivo(code, tag + QStringLiteral(" a"), Flag())),
                Update(FView.at(other), Motivo(other, tag + QStringLiteral(" b"), Flag()))};
    }

    int FIndex;
    std::mt19937 FRandom;
    std::unique_ptr<TSocketConnection> FConn;
    std::map<QString, TPacketRow> FView;
};

} // namespace

TEST(Concurrency, DatabaseEndsAsTheAcknowledgedSavesSay)
{
    QTemporaryDir dir;
    const QString db = dir.filePath("concorrencia.sqlite");
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--db", db, "--demo-data"})) << server.LastError().toStdString();

    std::vector<std::vector<TOp>> perClient(kClients);
    std::atomic<int> reads{0};
    {
        std::barrier<> race(kClients);
        std::vector<std::unique_ptr<TClient>> clients;
        for (int i = 0; i < kClients; ++i)
            clients.push_back(std::make_unique<TClient>(server, i));
        std::vector<std::thread> threads;
        for (int i = 0; i < kClients; ++i)
            threads.emplace_back([&, i] { clients[i]->Run(race, perClient[i], reads); });
        for (auto& t : threads)
            t.join();
    }
    ASSERT_EQ(server.Stop(), 0);

    // The model: per code, the values created by acknowledged changes and the ones
    // acknowledged changes took as their starting point. Every description is unique,
    // so the acknowledged changes of one code form one chain.
    std::map<QString, std::map<QString, QStringList>> created; // code -> description -> row
    std::map<QString, std::multiset<QString>> consumed;        // code -> descriptions replaced or deleted
    std::set<QString> refusedDescriptions;
    int acked = 0, conflicts = 0, duplicates = 0, raceWinners = 0;
    std::map<QString, int> raceAcks;
    for (const auto& ops : perClient) {
        ASSERT_EQ(ops.size(), static_cast<std::size_t>(kOpsPerClient));
        for (const TOp& op : ops) {
            switch (op.Outcome) {
            case TOutcome::Acked: ++acked; break;
            case TOutcome::Conflict: ++conflicts; break;
            case TOutcome::Duplicate: ++duplicates; break;
            case TOutcome::Failed:
                ADD_FAILURE() << "neither applied nor refused with a reason: " << op.Detail.toStdString();
                break;
            }
            if (op.Race && op.Outcome == TOutcome::Acked)
                ++raceAcks[op.Changes.first().New.at(0).toString()];
            for (const TDeltaChange& c : op.Changes) {
                const QString code = (c.Op == TChangeOp::Delete ? c.Old : c.New).at(0).toString();
                if (op.Outcome != TOutcome::Acked) {
                    if (c.Op != TChangeOp::Delete)
                        refusedDescriptions.insert(c.New.at(1).toString());
                    continue;
                }
                if (c.Op != TChangeOp::Delete)
                    created[code][c.New.at(1).toString()] = OwnCells(c.New);
                if (c.Op != TChangeOp::Insert)
                    consumed[code].insert(c.Old.at(1).toString());
            }
        }
    }
    for (const auto& [code, n] : raceAcks) {
        EXPECT_EQ(n, 1) << code.toStdString();
        raceWinners += n;
    }
    EXPECT_EQ(raceAcks.size(), kRaceSteps.size()) << "each racing insert of one code has exactly one winner";

    std::map<QString, QStringList> model;
    for (const auto& [code, values] : created) {
        std::vector<QString> left;
        for (const auto& [description, row] : values)
            if (!consumed[code].count(description))
                left.push_back(description);
        for (const QString& d : consumed[code]) {
            EXPECT_TRUE(values.count(d)) << code.toStdString()
                                         << ": changed from a value never saved: " << d.toStdString();
            EXPECT_EQ(consumed[code].count(d), 1u)
                << code.toStdString() << ": one value replaced twice: " << d.toStdString();
        }
        ASSERT_LE(left.size(), 1u) << code.toStdString() << ": acknowledged changes do not form one chain";
        if (!left.empty())
            model[code] = values.at(left.front());
    }

    const std::map<QString, QStringList> table = MotivoTable(db);
    EXPECT_EQ(table.size(), model.size());
    for (const auto& [code, row] : model) {
        const auto it = table.find(code);
        ASSERT_NE(it, table.end()) << code.toStdString() << " missing";
        EXPECT_EQ(it->second.join('|').toStdString(), row.join('|').toStdString());
    }
    for (const auto& [code, row] : table)
        EXPECT_FALSE(refusedDescriptions.count(row.at(1))) << "a refused save left " << row.join('|').toStdString();

    EXPECT_TRUE(Sql(db, "SELECT CDMOTIVODEV FROM MOTIVODEV GROUP BY CDMOTIVODEV HAVING COUNT(*) > 1").empty());
    if (!pgtest::ServersOnPostgres()) { // a check of the SQLite file itself
        EXPECT_EQ(IntegrityCheck(db), "ok");
    }
    EXPECT_GT(conflicts, 0);
    EXPECT_GT(duplicates, 0);

    std::cout << "concurrency: clients=" << kClients << " ops=" << kClients * kOpsPerClient << " acked=" << acked
              << " conflicts=" << conflicts << " duplicates_refused=" << duplicates << " race_winners=" << raceWinners
              << "/" << kRaceSteps.size() << " reads=" << reads.load() << " final_rows=" << table.size()
              << " integrity=ok" << std::endl;
}

// The batch writer over an engine in memory that can drop its transaction or
// refuse a commit on demand: what each caller is told, and what is kept, when a
// batch meets the faults a real engine meets only on a failing disk or a lost
// connection.
#include "appserver/storage/BatchWriter.h"
#include "appserver/storage/StorageFault.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// What a unit writes, by its name: a row of that name; "falha" fails inside a
// transaction that stays; "perde" makes the engine drop the transaction whole.
const std::string kFails = "falha";
const std::string kDrops = "perde";

class TMemoryEngine;

// The session the units write through: each statement adds its text as a row.
class TMemorySession final : public TStorageSession {
public:
    explicit TMemorySession(TMemoryEngine& engine) : FEngine(engine) {}
    std::int64_t Execute(const char* sql, const TSqlParams& params = {}) override;
    void BeginRead() override { throw std::logic_error("a unit opens no transaction"); }
    void BeginWrite() override { throw std::logic_error("a unit opens no transaction"); }
    void Commit() override { throw std::logic_error("a unit ends no transaction"); }
    void Rollback() noexcept override {}
    void Query(const char*, const TSqlParams&, const TRowCallback&) override {}
    void ExecuteScript(const char*) override { throw std::logic_error("no script in a unit"); }

private:
    TMemoryEngine& FEngine;
};

class TMemoryEngine final : public TBatchEngine {
public:
    void Begin(std::chrono::steady_clock::time_point) override
    {
        EXPECT_FALSE(FOpen) << "a transaction begun over another";
        FOpen = true;
        FRows.clear();
    }
    void Commit() override
    {
        EXPECT_TRUE(FOpen) << "a commit without a transaction";
        FOpen = false;
        if (++FCommitsAsked == FailCommitNumber) {
            FRows.clear();
            throw TStorageError(TStorageFault::OutcomeUnknown, QStringLiteral("disco cheio"));
        }
        Transactions.push_back(FRows);
    }
    void Rollback() noexcept override
    {
        FOpen = false;
        FRows.clear();
    }
    bool InTransaction() const override { return FOpen; }
    void Savepoint() override
    {
        EXPECT_TRUE(FOpen);
        FMark = FRows.size();
    }
    void ReleaseSavepoint() override {}
    void RollbackToSavepoint() override { FRows.resize(FMark); }
    TStorageSession& Session() override { return FSession; }

    // Rows of one unit's statement.
    void Add(const std::string& row)
    {
        if (!FOpen) {
            ++WrittenOutside;
            throw std::logic_error("written outside a transaction");
        }
        if (row == kDrops) {
            Rollback(); // as an engine does on an I/O fault or a lost connection
            throw TStorageError(TStorageFault::NoConnection, QStringLiteral("conexão perdida"));
        }
        if (row == kFails)
            throw std::runtime_error("unidade recusada");
        FRows.push_back(row);
    }

    std::vector<std::vector<std::string>> Transactions; // each one committed, in order
    int FailCommitNumber = 0;                           // the commit (from 1) that fails; 0: none
    int WrittenOutside = 0;

private:
    TMemorySession FSession{*this};
    bool FOpen = false;
    std::vector<std::string> FRows;
    std::size_t FMark = 0;
    int FCommitsAsked = 0;
};

std::int64_t TMemorySession::Execute(const char* sql, const TSqlParams&)
{
    FEngine.Add(sql);
    return 1;
}

TWriteWork Unit(const std::string& name)
{
    return [name](TStorageSession& session) { session.Execute(name.c_str()); };
}

// Writes every unit in one batch of the writer and returns what each caller was
// told ("" when written; a storage fault by its detail). A first caller holds the writer in a batch of its own
// until the others have all queued behind it.
std::vector<std::string> WriteTogether(TBatchWriter& writer, const std::vector<std::string>& units)
{
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::thread first([&] {
        writer.Write([&](TStorageSession& session) {
            holding = true;
            while (!release)
                std::this_thread::yield();
            session.Execute("primeira");
        });
    });
    while (!holding)
        std::this_thread::yield();

    std::vector<std::string> told(units.size());
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < units.size(); ++i)
        callers.emplace_back([&, i] {
            try {
                writer.Write(Unit(units[i]));
            } catch (const TStorageError& e) {
                told[i] = e.Detail().toStdString();
            } catch (const std::exception& e) {
                told[i] = e.what();
            }
        });
    while (writer.Queued() < units.size())
        std::this_thread::yield();
    release = true;
    first.join();
    for (std::thread& t : callers)
        t.join();
    return told;
}

std::multiset<std::string> Rows(const std::vector<std::string>& rows)
{
    return {rows.begin(), rows.end()};
}

struct TDropCase {
    const char* Name;
    std::vector<std::string> Units;
    std::vector<std::string> Kept; // the batch's one commit; empty: no commit
};

class BatchWriterDrops : public ::testing::TestWithParam<TDropCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchWriterDrops,
    ::testing::Values(TDropCase{"InTheMiddle", {"a", "b", kDrops, "c"}, {"a", "b", "c"}},
                      TDropCase{"First", {kDrops, "a", "b"}, {"a", "b"}},
                      TDropCase{"TwiceBesideARefusedUnit", {"a", kDrops, "b", kFails, kDrops, "c"}, {"a", "b", "c"}},
                      TDropCase{"ByEveryUnit", {kDrops, kDrops}, {}}),
    [](const auto& param) { return std::string(param.param.Name); });

// The engine drops the whole transaction under one unit: that unit is told why,
// the units applied before it are applied again in a new transaction, and every
// other unit is kept exactly once, in one commit.
TEST_P(BatchWriterDrops, TheUnitsAppliedBeforeAreAppliedAgainAndKeptOnce)
{
    const TDropCase& c = GetParam();
    TMemoryEngine engine;
    TBatchWriter writer(engine);
    const std::vector<std::string> told = WriteTogether(writer, c.Units);

    for (std::size_t i = 0; i < c.Units.size(); ++i) {
        const std::string expected = c.Units[i] == kDrops   ? "conexão perdida"
                                     : c.Units[i] == kFails ? "unidade recusada"
                                                            : "";
        EXPECT_EQ(told[i], expected) << "unit " << i << " (" << c.Units[i] << ")";
    }
    ASSERT_GE(engine.Transactions.size(), 1u);
    EXPECT_EQ(engine.Transactions.front(), std::vector<std::string>{"primeira"});
    if (c.Kept.empty()) {
        EXPECT_EQ(engine.Transactions.size(), 1u) << "nothing left to commit";
    } else {
        ASSERT_EQ(engine.Transactions.size(), 2u) << "one commit for the whole batch";
        EXPECT_EQ(Rows(engine.Transactions.back()), Rows(c.Kept));
    }
    EXPECT_EQ(engine.WrittenOutside, 0);
    EXPECT_FALSE(engine.InTransaction());
}

// A refused commit: every unit it held is told the commit's reason (a unit
// already refused keeps its own), nothing of the batch is kept, and the writer
// takes the next unit as if nothing had happened.
TEST(BatchWriter, ARefusedCommitIsToldToEveryUnitOfItsBatchAndTheNextWriteGoesThrough)
{
    const struct {
        const char* Name;
        std::vector<std::string> Units;
    } cases[] = {
        {"applied whole", {"a", "b", "c"}},
        {"applied unit by unit after a refused one", {"a", kFails, "b"}},
        {"applied again after a dropped transaction", {"a", kDrops, "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryEngine engine;
        engine.FailCommitNumber = 2; // the holding caller's commit goes through, the batch's does not
        TBatchWriter writer(engine);
        const std::vector<std::string> told = WriteTogether(writer, c.Units);
        for (std::size_t i = 0; i < c.Units.size(); ++i) {
            const std::string expected = c.Units[i] == kDrops   ? "conexão perdida"
                                         : c.Units[i] == kFails ? "unidade recusada"
                                                                : "disco cheio";
            EXPECT_EQ(told[i], expected) << "unit " << i << " (" << c.Units[i] << ")";
        }
        ASSERT_EQ(engine.Transactions.size(), 1u) << "only the holding caller's transaction";
        EXPECT_FALSE(engine.InTransaction());

        writer.Write(Unit("depois"));
        ASSERT_EQ(engine.Transactions.size(), 2u);
        EXPECT_EQ(engine.Transactions.back(), std::vector<std::string>{"depois"});
        EXPECT_EQ(engine.WrittenOutside, 0);
    }
}

} // namespace

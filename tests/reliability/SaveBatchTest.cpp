// Saves that arrive together share one commit, yet each delta stays or goes on
// its own and gets its own answer. The saves queue up while the write lock of the
// file is held from outside (as another server on the same file would hold it),
// so they reach the writer together once it is released.
#include "ReliabilitySupport.h"

#include <QTemporaryDir>
#include <httplib.h>

#include <chrono>
#include <set>
#include <thread>

using namespace rel;

namespace {

// The SQLite write lock, held by a connection of this process until Release().
class TOutsideWriter {
public:
    explicit TOutsideWriter(const QString& path)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &FDb, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(FDb, 10000);
            FHeld = sqlite3_exec(FDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        }
    }
    ~TOutsideWriter()
    {
        Release();
        sqlite3_close(FDb);
    }
    TOutsideWriter(const TOutsideWriter&) = delete;
    TOutsideWriter& operator=(const TOutsideWriter&) = delete;

    bool Held() const { return FHeld; }
    void Release()
    {
        if (FHeld)
            sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
        FHeld = false;
    }

private:
    sqlite3* FDb = nullptr;
    bool FHeld = false;
};

struct TSave {
    QVector<TDeltaChange> Changes;
    QString Expected; // empty: applied
    TEnvelope Answer;
    QString Fault;
};

// Sorted and joined, so a difference reads as text.
std::string Joined(const std::set<QString>& values)
{
    QStringList list(values.begin(), values.end());
    return list.join(QLatin1Char(' ')).toStdString();
}

// A sample of the server's metrics without labels; -1 when it cannot be read.
double Metric(const ServerProcess& server, const std::string& name)
{
    httplib::Client client(server.Host().toStdString(), server.Port());
    const auto reply = client.Get("/metrics");
    if (!reply || reply->status != 200)
        return -1;
    const std::string start = "\n" + name + " ";
    const std::size_t at = reply->body.find(start);
    return at == std::string::npos ? -1 : std::stod(reply->body.substr(at + start.size()));
}

std::string Column(const QString& db, const char* sql)
{
    std::set<QString> out;
    for (const QStringList& r : Sql(db, sql))
        out.insert(r.at(0));
    return Joined(out);
}

} // namespace

TEST(SaveBatch, AFailingDeltaIsRefusedToItsOwnCallerAndTheOthersCommit)
{
    QTemporaryDir dir;
    const QString db = dir.filePath("lote.sqlite");
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--db", db, "--demo-data"})) << server.LastError().toStdString();

    const TPacketRow kept = Motivo(QStringLiteral("X"), QStringLiteral("antes"));
    auto reader = Connect(server, 10000);
    ASSERT_TRUE(Envelope(reader->GetAppServer().Call(QStringLiteral("SetMotivoDev"), {Delta({Insert(kept)})})).Ok);

    // Each failing delta first writes something that must go with it.
    std::vector<TSave> saves;
    for (int i = 0; i < 20; ++i)
        saves.push_back({{Insert(Motivo(QStringLiteral("B%1").arg(i, 2, 10, QLatin1Char('0')), "lote"))}, {}, {}, {}});
    saves.insert(saves.begin() + 5,
                 {{Insert(Motivo(QStringLiteral("F1"), "conflito")),
                   Update(Motivo(QStringLiteral("X"), "outro valor"), Motivo(QStringLiteral("X"), "conflito"))},
                  kConflict,
                  {},
                  {}});
    saves.insert(saves.begin() + 12,
                 {{Insert(Motivo(QStringLiteral("F2"), "duplicado")), Insert(Motivo(QStringLiteral("X"), "duplicado"))},
                  kDuplicate,
                  {},
                  {}});
    saves.insert(saves.begin() + 17,
                 {{Delete(Motivo(QStringLiteral("B03"), "lote")), Delete(Motivo(QStringLiteral("NENHUM"), "x"))},
                  kConflict,
                  {},
                  {}});

    std::vector<std::unique_ptr<TSocketConnection>> conns;
    for (std::size_t i = 0; i < saves.size(); ++i)
        conns.push_back(Connect(server));

    TOutsideWriter lock(db);
    if (pgtest::ServersOnPostgres())
        lock.Release();
    else
        ASSERT_TRUE(lock.Held());

    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < saves.size(); ++i)
        threads.emplace_back([&, i] {
            try {
                saves[i].Answer = Envelope(
                    conns[i]->GetAppServer().Call(QStringLiteral("SetMotivoDev"), {Delta(saves[i].Changes)}));
            } catch (const Exception& e) {
                saves[i].Fault = e.Message();
            }
        });

    // More saves wait than the server has pooled connections: the list is still
    // read, and none of the waiting saves is in it yet.
    const TEnvelope list = Envelope(reader->GetAppServer().Call(QStringLiteral("GetMotivoDev")));
    ASSERT_TRUE(list.Ok) << list.Message.toStdString();
    if (lock.Held()) {
        EXPECT_EQ(PacketCodec::DecodePacket(list.Data).Rows.size(), 1);
    }

    // Every save reaches the writer before the lock goes: the first is in its
    // batch, waiting for the lock; the others queue behind it and share the next
    // batch.
    if (lock.Held()) {
        const double waiting = static_cast<double>(saves.size() - 1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (Metric(server, "qvr_writer_units_queued") < waiting && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(Metric(server, "qvr_writer_units_queued"), waiting);
    }
    lock.Release();
    for (auto& t : threads)
        t.join();

    std::set<QString> expectedCodes{QStringLiteral("X")};
    for (const TSave& s : saves) {
        const QString what = s.Changes.first().Op == TChangeOp::Delete ? s.Changes.first().Old.at(0).toString()
                                                                       : s.Changes.first().New.at(0).toString();
        ASSERT_TRUE(s.Fault.isEmpty()) << what.toStdString() << ": " << s.Fault.toStdString();
        EXPECT_EQ(s.Answer.Ok, s.Expected.isEmpty()) << what.toStdString() << ": " << s.Answer.Message.toStdString();
        EXPECT_EQ(s.Answer.Message, s.Expected) << what.toStdString();
        if (s.Expected.isEmpty())
            expectedCodes.insert(what);
    }

    // Only the applied deltas are in the table and in the change feed; the failing
    // ones left nothing, not even their first change.
    const std::map<QString, QStringList> table = MotivoTable(db);
    std::set<QString> codes;
    for (const auto& [code, row] : table)
        codes.insert(code);
    EXPECT_EQ(Joined(codes), Joined(expectedCodes));
    ASSERT_TRUE(table.count(QStringLiteral("X")));
    EXPECT_EQ(table.at(QStringLiteral("X")), OwnCells(kept));
    EXPECT_EQ(Column(db, "SELECT CHAVE FROM CACHE_CHANGES WHERE TABELA = 'MOTIVODEV'"), Joined(expectedCodes));
    if (!pgtest::ServersOnPostgres()) {
        // The kept record's save, the first of the others alone, then all the rest in one.
        EXPECT_EQ(Metric(server, "qvr_writer_batch_units_count"), 3);
    }
    EXPECT_EQ(server.Stop(), 0);
}

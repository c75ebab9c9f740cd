// The server killed with SIGKILL while several callers save, then read as it was
// left: each record's newest audit row says exactly what the table holds (its
// values after the change, or the record gone after a deletion), so no change was
// kept without its audit row and no audit row without its change.
#include "ReliabilitySupport.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <httplib.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <random>
#include <thread>

using namespace rel;

namespace {

constexpr int kRounds = 5;
constexpr int kCallers = 4;

const char* const kColumns[kOwnColumns] = {"CDMOTIVODEV",     "NMMOTIVODEV",  "IDSENHAAUTDEV",
                                           "IDGERAOCORATE",   "IDGERAPEDOL",  "CDLOTEENVPEDPRI",
                                           "CDLOTEENVPEDSEG", "DSHORALIMPRI", "DSHORALIMSEG"};

std::string SaveBody(const QVector<TDeltaChange>& changes)
{
    const QJsonObject request{{"jsonrpc", "2.0"},
                              {"id", 1},
                              {"method", "SetMotivoDev"},
                              {"params", QJsonArray{JsonVariant::ToJson(Delta(changes))}}};
    return QJsonDocument(request).toJson(QJsonDocument::Compact).toStdString();
}

// One caller's work until the server dies: each of its records inserted, changed
// twice and deleted, one save after another.
void Save(int port, const QString& prefix, std::atomic<int>& acknowledged)
{
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_read_timeout(10, 0);
    for (int k = 0;; ++k) {
        const QString code = QStringLiteral("%1%2").arg(prefix).arg(k, 4, 10, QLatin1Char('0'));
        const TPacketRow v0 = Motivo(code, QStringLiteral("inclusão"));
        const TPacketRow v1 = Motivo(code, QStringLiteral("alteração 1"), QStringLiteral("S"));
        const TPacketRow v2 = Motivo(code, QStringLiteral("alteração 2"));
        for (const QVector<TDeltaChange>& changes :
             {QVector<TDeltaChange>{Insert(v0)}, {Update(v0, v1)}, {Update(v1, v2)}, {Delete(v2)}}) {
            const auto res = client.Post(("/" + kModule).toStdString(), SaveBody(changes), "application/json");
            if (!res || res->status != 200)
                return;
            ++acknowledged;
        }
    }
}

} // namespace

TEST(AuditCrashSafety, KilledDuringSavesEveryChangeHasItsAuditRowAndNoOther)
{
    QTemporaryDir dir;
    const QString db = dir.filePath("auditoria.sqlite");
    ServerProcess server;
    std::mt19937 random(20270103);
    int audited = 0;
    int saves = 0;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(server.Start({"--db", db})) << server.LastError().toStdString();
        const qint64 pid = ServerPid();
        ASSERT_GT(pid, 0);
        std::atomic<int> acknowledged{0};
        std::vector<std::thread> callers;
        for (int t = 0; t < kCallers; ++t)
            callers.emplace_back(Save, server.Port(), QStringLiteral("R%1T%2").arg(round).arg(t),
                                 std::ref(acknowledged));
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 400));
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        for (std::thread& t : callers)
            t.join();
        server.Stop();
        saves += acknowledged;

        // The table as the newest audit row of each record says it must be.
        std::map<QString, QStringList> expected;
        for (const QStringList& r :
             Sql(db, "SELECT a.CHAVE, a.OPERACAO, a.DEPOIS FROM AUDITORIA a WHERE a.ID = "
                     "(SELECT MAX(b.ID) FROM AUDITORIA b WHERE b.TABELA = a.TABELA AND b.CHAVE = a.CHAVE) "
                     "AND a.TABELA = 'MOTIVODEV'")) {
            if (r.at(1) == QStringLiteral("Exclusão"))
                continue;
            const QJsonObject after = QJsonDocument::fromJson(r.at(2).toUtf8()).object();
            QStringList cells;
            for (const char* column : kColumns) {
                const QJsonValue v = after.value(QLatin1String(column));
                cells << (v.isNull() ? QStringLiteral("<null>") : v.toString());
            }
            expected[cells.first()] = cells;
        }
        std::map<QString, QStringList> table;
        for (const QStringList& r : Sql(db, "SELECT * FROM MOTIVODEV"))
            table[r.first()] = r;
        ASSERT_EQ(table, expected) << "after kill " << round + 1;
        audited = Sql(db, "SELECT COUNT(*) FROM AUDITORIA").at(0).at(0).toInt();
        ASSERT_GE(audited, saves) << "an acknowledged save without its audit row";
    }
    std::cout << "audit crash: kills=" << kRounds << " callers=" << kCallers << " acknowledged_saves=" << saves
              << " audit_rows=" << audited << " mismatches=0" << std::endl;
}

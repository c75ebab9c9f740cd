// The change feed on PostgreSQL: every statement reads it through an index, on a
// feed of real size with fresh statistics (its cost never depends on the
// planner's mood: a sequential scan of the feed flips in as it grows), and what
// runs in the cluster's other databases never holds it back.
#include "ScaleOutFixture.h"

#include "appserver/feed/FeedSql.h"

#include <libpq-fe.h>

using namespace scaleout;

namespace {

// The statement with its "?" bound to the texts given, as EXPLAIN takes it.
QString Bound(QString sql, const QStringList& values)
{
    for (const QString& v : values)
        sql.replace(sql.indexOf(QLatin1Char('?')), 1, v);
    return sql;
}

} // namespace

TEST(FeedPlan, EveryFeedStatementUsesAnIndex)
{
    if (pgtest::BaseUrl().isEmpty())
        GTEST_SKIP() << "QVR_TEST_PG_URL não definida (scripts/pg-test-cluster.sh)";
    const QString url = pgtest::NewDatabase();
    {
        ServerProcess server; // makes the schema
        ASSERT_TRUE(server.Start({"--db", url})) << server.LastError().toStdString();
    }
    ASSERT_TRUE(pgtest::Execute(url,
                                "INSERT INTO CACHE_CHANGES (TABELA, CHAVE, VERSAO) SELECT 'MOTIVODEV',"
                                " lpad(n::text, 10, '0'), (1000::bigint << 24) + n FROM generate_series(1, 200000) n"));
    ASSERT_TRUE(pgtest::Execute(url, "INSERT INTO CACHE_LOTES (VERSAO) SELECT (n::bigint << 24) + 16777215"
                                     " FROM generate_series(1, 200000) n"));
    ASSERT_TRUE(pgtest::Execute(url, "ANALYZE CACHE_CHANGES"));
    ASSERT_TRUE(pgtest::Execute(url, "ANALYZE CACHE_LOTES"));
    const QString recent = QString::number((1000LL << 24) + 199990);
    const QString changed = QStringLiteral("SELECT c.CHAVE, t.NMMOTIVODEV FROM CACHE_CHANGES c LEFT JOIN MOTIVODEV t"
                                           " ON t.CDMOTIVODEV = c.CHAVE WHERE c.VERSAO > ? AND c.TABELA || '' = ?") +
                            QString::fromLatin1(FeedSql::kPgChangedBound) + QStringLiteral(" ORDER BY c.VERSAO");
    const struct {
        const char* What;
        QString Sql;
    } cases[] = {
        {"record", Bound(QString::fromLatin1(FeedSql::kPgRecord), {"'MOTIVODEV'", "'0000000001'"})},
        {"newest", QString::fromLatin1(FeedSql::kPgNewest)},
        {"changed since a recent version", Bound(changed, {recent, "'MOTIVODEV'"})},
        {"changed, bounded", Bound(changed + QStringLiteral(" LIMIT ?"), {recent, "'MOTIVODEV'", "1001"})},
        {"prune floor", Bound(QString::fromLatin1(FeedSql::kPgPruneFloor), {"100000"})},
        {"prune", Bound(QString::fromLatin1(FeedSql::kPgPrune), {QString::number((1000LL << 24) + 100000), "20000"})},
        {"prune the transactions' ends", Bound(QString::fromLatin1(FeedSql::kPgPruneLots), {"1000"})},

    };
    for (const auto& c : cases) {
        const QString plan =
            pgtest::Rows(url, ("EXPLAIN " + c.Sql.toStdString()).c_str()).join(QLatin1Char('\n')).toLower();
        EXPECT_FALSE(plan.contains(QStringLiteral("seq scan on cache_"))) << c.What << ":\n" << plan.toStdString();
        EXPECT_TRUE(plan.contains(QStringLiteral("ix_cache_changes_versao")) ||
                    plan.contains(QStringLiteral("cache_changes_pkey")) ||
                    plan.contains(QStringLiteral("cache_lotes_pkey")))
            << c.What << ":\n"
            << plan.toStdString();
    }
}

// A transaction left open in another database of the cluster (whose ids the
// cluster shares) holds no feed back: a save through one server is in the next
// read through the other at once.
TEST_F(TwoServersTest, AnOpenTransactionOfAnotherDatabaseHoldsNoFeedBack)
{
    const QString other = pgtest::NewDatabase();
    PGconn* open = PQconnectdb(other.toUtf8().constData());
    ASSERT_EQ(PQstatus(open), CONNECTION_OK);
    for (const char* sql : {"BEGIN", "CREATE TABLE OUTRA (X INTEGER)", "INSERT INTO OUTRA VALUES (1)"})
        PQclear(PQexec(open, sql));
    ASSERT_EQ(PQtransactionStatus(open), PQTRANS_INTRANS);

    const qint64 before = ClientTwo->Result("/Cache", "GetChanges", {"MOTIVODEV", 0}).toObject()["version"].toInteger();
    ASSERT_TRUE(SaveThrough(*ClientOne, {Insert(Record("0000000077", "Outra base"))})["ok"].toBool());
    const QJsonObject after = ClientTwo->Result("/Cache", "GetChanges", {"MOTIVODEV", before}).toObject();
    EXPECT_GT(after["version"].toInteger(), before);
    EXPECT_EQ(after["rows"].toArray().size(), 1);
    PQfinish(open);
}

// The PostgreSQL storage's reads against a real database: rows reach the caller
// whole and in order, and a read given up halfway, by the database or by the
// caller, leaves the pooled connection fit for the next call.
#include "appserver/PostgresStorage.h"
#include "PgTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Every third text is NULL; texts with quotes and accents, as the lists hold them.
const char* const kNumbers = "SELECT i, CASE WHEN i % 3 = 0 THEN NULL ELSE 'nº ' || i || ' \"a\"' END"
                             " FROM generate_series(1, ?::int) AS i ORDER BY i";
constexpr int kRows = 20000;

std::unique_ptr<TStorage> OpenStorage()
{
    const QString url = pgtest::NewDatabase();
    // One connection: every session below runs on the connection the one before left.
    return url.isEmpty() ? nullptr : OpenPostgresStorage(url, 1);
}

// Checks every row of kNumbers up to rows.
void ExpectNumbers(TStorageSession& session, int rows)
{
    int seen = 0;
    session.Query(kNumbers, {rows}, [&](const TSqlRow& r) {
        ++seen;
        ASSERT_EQ(r.ColumnCount(), 2);
        ASSERT_EQ(r.Integer(0), seen);
        if (seen % 3 == 0) {
            ASSERT_TRUE(r.IsNull(1));
            ASSERT_TRUE(r.Utf8(1).empty());
        } else {
            ASSERT_EQ(r.Text(1), QStringLiteral("nº %1 \"a\"").arg(seen));
        }
    });
    EXPECT_EQ(seen, rows);
}

} // namespace

TEST(PostgresRows, EveryRowComesInOrderWithItsNulls)
{
    if (pgtest::BaseUrl().isEmpty())
        GTEST_SKIP() << "QVR_TEST_PG_URL not set: PostgreSQL not wanted here";
    const auto storage = OpenStorage();
    ASSERT_TRUE(storage);
    auto session = storage->OpenSession();
    TTransaction tx(*session, TTransaction::Read);
    ExpectNumbers(*session, kRows);
    ExpectNumbers(*session, 0);
    tx.Commit();
}

// Rows already handed over do not make a failed read a success, and what is left
// of the result never reaches the next statement on that connection.
TEST(PostgresRows, ReadGivenUpHalfwayLeavesTheConnectionFitForTheNextCall)
{
    if (pgtest::BaseUrl().isEmpty())
        GTEST_SKIP() << "QVR_TEST_PG_URL not set: PostgreSQL not wanted here";
    struct Case {
        const char* Name;
        const char* Sql;
        bool CallerGivesUp;
    };
    const Case cases[] = {
        {"the database fails at a late row", "SELECT 1 / (i - 15000) FROM generate_series(1, 20000) AS i", false},
        {"the caller throws at an early row", "SELECT i FROM generate_series(1, 20000) AS i", true},
    };
    const auto storage = OpenStorage();
    ASSERT_TRUE(storage);
    for (const Case& c : cases) {
        for (const bool inTransaction : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (inTransaction ? ", in a read transaction" : ", alone"));
            {
                auto session = storage->OpenSession();
                if (inTransaction)
                    session->BeginRead();
                int seen = 0;
                const auto read = [&] {
                    session->Query(c.Sql, {}, [&](const TSqlRow&) {
                        if (++seen == 100 && c.CallerGivesUp)
                            throw std::runtime_error("given up");
                    });
                };
                if (c.CallerGivesUp)
                    EXPECT_THROW(read(), std::runtime_error);
                else
                    EXPECT_THROW(read(), TStorageError);
                EXPECT_LT(seen, 15000);
                // The failed transaction ends with the session, as a call's does.
            }
            auto next = storage->OpenSession();
            TTransaction tx(*next, TTransaction::Read);
            ExpectNumbers(*next, kRows);
            tx.Commit();
        }
    }
}

// The storage's reads against real databases, both ways a session reads (Query,
// and QueryMany for long lists): rows reach the caller whole, in order and with
// the texts the database holds, and on PostgreSQL a read given up halfway, by the
// database or by the caller, leaves the pooled connection fit for the next call.
#include "PgTestSupport.h"
#include "appserver/storage/postgres/PostgresStorage.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

using TRead = std::function<void(TStorageSession&, const char* sql, const TRowCallback&)>;

struct TReadKind {
    const char* Name;
    TRead Read;
};

const TReadKind kReads[] = {
    {"Query", [](TStorageSession& s, const char* sql, const TRowCallback& onRow) { s.Query(sql, {}, onRow); }},
    {"QueryMany", [](TStorageSession& s, const char* sql, const TRowCallback& onRow) { s.QueryMany(sql, onRow); }},
};

// Every third text is NULL, the others carry what a text format must escape.
const char* const kNumbers =
    "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 20000)"
    " SELECT i, CASE WHEN i % 3 = 0 THEN NULL ELSE 'nº ' || i || ' \"a\"' END FROM s ORDER BY i";
constexpr int kRows = 20000;

std::unique_ptr<TStorage> OpenStorage()
{
    const QString url = pgtest::NewDatabase();
    // One connection: every session below runs on the connection the one before left.
    return url.isEmpty() ? nullptr : OpenPostgresStorage(url, 1);
}

void ExpectNumbers(const TRead& read, TStorageSession& session)
{
    int seen = 0;
    read(session, kNumbers, [&](const TSqlRow& r) {
        ++seen;
        ASSERT_EQ(r.ColumnCount(), 2);
        ASSERT_EQ(r.Integer(0), seen);
        if (seen % 3 == 0) {
            ASSERT_TRUE(r.IsNull(1));
            ASSERT_EQ(r.Utf8(1).data(), nullptr);
            ASSERT_TRUE(r.Text(1).isNull());
        } else {
            ASSERT_FALSE(r.IsNull(1));
            ASSERT_EQ(r.Text(1), QStringLiteral("nº %1 \"a\"").arg(seen));
        }
    });
    EXPECT_EQ(seen, kRows);
}

} // namespace

TEST(StorageRows, EveryRowComesInOrderWithItsTextsAndNulls)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<std::pair<const char*, std::unique_ptr<TStorage>>> engines;
    engines.emplace_back("SQLite", OpenSqliteStorage(dir.filePath(QStringLiteral("rows.sqlite")), 2));
    if (!pgtest::BaseUrl().isEmpty())
        engines.emplace_back("PostgreSQL", OpenStorage());
    // Texts that look like a text format's own marks: separators, escapes, the
    // NULL mark itself; an empty text is not NULL.
    const std::vector<std::string> texts{"",
                                         "\\N",
                                         "N",
                                         "a\tb",
                                         "linha\nnova\r\n",
                                         "\\",
                                         "\\\\t",
                                         "\b\f\v\x01\x1f",
                                         "fim\\",
                                         "Endereço não localizado 😀",
                                         "\"aspas\" 'simples'"};
    for (const auto& [engine, storage] : engines) {
        for (const TReadKind& kind : kReads) {
            SCOPED_TRACE(std::string(engine) + ", " + kind.Name);
            ASSERT_TRUE(storage);
            auto session = storage->OpenSession();
            TTransaction tx(*session, TTransaction::Read);
            ExpectNumbers(kind.Read, *session);
            std::string sql;
            for (std::size_t i = 0; i < texts.size(); ++i) {
                std::string quoted;
                for (const char c : texts[i])
                    quoted += c == '\'' ? std::string("''") : std::string(1, c);
                sql += (i ? " UNION ALL SELECT " : "SELECT ") + std::to_string(i) + " AS n, '" + quoted +
                       "' AS texto, NULL AS nada";
            }
            sql += " ORDER BY n";
            std::size_t seen = 0;
            kind.Read(*session, sql.c_str(), [&](const TSqlRow& r) {
                ASSERT_LT(seen, texts.size());
                EXPECT_EQ(r.Utf8(1), texts[seen]) << "text " << seen;
                EXPECT_NE(r.Utf8(1).data(), nullptr) << "text " << seen;
                EXPECT_FALSE(r.IsNull(1)) << "text " << seen;
                EXPECT_TRUE(r.IsNull(2));
                EXPECT_EQ(r.Utf8(2).data(), nullptr);
                ++seen;
            });
            EXPECT_EQ(seen, texts.size());
            tx.Commit();
        }
    }
}

// Rows already handed over do not make a failed read a success, and what is left
// of the result never reaches the next statement on that connection.
TEST(StorageRows, PostgresReadGivenUpHalfwayLeavesTheConnectionFitForTheNextCall)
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
    for (const TReadKind& kind : kReads) {
        for (const Case& c : cases) {
            for (const bool inTransaction : {false, true}) {
                SCOPED_TRACE(std::string(kind.Name) + ", " + c.Name +
                             (inTransaction ? ", in a read transaction" : ", alone"));
                {
                    auto session = storage->OpenSession();
                    if (inTransaction)
                        session->BeginRead();
                    int seen = 0;
                    const auto read = [&] {
                        kind.Read(*session, c.Sql, [&](const TSqlRow&) {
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
                ExpectNumbers(kind.Read, *next);
                tx.Commit();
            }
        }
    }
}

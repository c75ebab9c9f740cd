#pragma once
// PostgreSQL for the tests. QVR_TEST_PG_URL names a cluster the tests may create
// databases in (scripts/pg-test-cluster.sh starts one); tests that need it skip
// when it is unset. With QVR_TEST_DB_KIND=postgres as well, ServerProcess runs
// every server on PostgreSQL: each SQLite path a test gives stands for a database
// of its own, created on first use and dropped when the test program ends.
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <vector>

namespace pgtest {

// QVR_TEST_PG_URL, empty when unset.
QString BaseUrl();
// True when servers started by ServerProcess are to run on PostgreSQL.
bool ServersOnPostgres();
// A new, empty database on the cluster; its URL.
QString NewDatabase();
// The database standing for a SQLite path (the same one for the same path).
QString DatabaseForPath(const QString& path);
// Replaces "--db PATH" and QVR_DB=PATH by the databases standing for them.
void MapToPostgres(QStringList& args, QMap<QString, QString>& env);

// Every row of a query, its cells as texts ("<null>" for NULL); a failure is a test failure.
std::vector<QStringList> RowCells(const QString& url, const char* sql, const std::vector<QVariant>& params = {});
// The same rows as "a|b|<null>|...".
QStringList Rows(const QString& url, const char* sql, const std::vector<QVariant>& params = {});
// Runs one statement; false (and a test failure) when it fails.
bool Execute(const QString& url, const char* sql, const std::vector<QVariant>& params = {});

} // namespace pgtest

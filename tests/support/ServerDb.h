/*
 * Runs one statement for a test against whichever database the server uses: with PostgreSQL in
 * force the path is only a key to the mapped database, otherwise the SQLite file at that path is
 * opened, read row by row and closed within the call.
 */
#pragma once
// Runs sql on a server's database directly, running or stopped: its SQLite file, or
// the PostgreSQL database standing for it. Null cells read "<null>".
#include "PgTestSupport.h"
#include <QStringList>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <vector>

inline std::vector<QStringList> ServerDbRows(const QString& path, const char* sql)
{
    if (pgtest::ServersOnPostgres())
        return pgtest::RowCells(pgtest::DatabaseForPath(path), sql);
    std::vector<QStringList> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "não abriu " << path.toStdString();
        sqlite3_close(db);
        return rows;
    }
    // A running server may hold a lock on the file; wait up to ten seconds for it.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db);
    } else {
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList cells;
            for (int i = 0; i < sqlite3_column_count(st); ++i)
                cells << (sqlite3_column_type(st, i) == SQLITE_NULL
                              ? QStringLiteral("<null>")
                              : QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i))));
            rows.push_back(cells);
        }
    }
    // Also reached after a failed prepare, where st is nullptr and finalizing does nothing.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

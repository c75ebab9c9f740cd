// The SQLite side of the local copy: prepared statements, names and column types.
#include "host/localcopy/CacheStatements.h"
#include "host/localcopy/CacheFailures.h"

#include <string>

namespace LocalCopy {

QByteArray Quote(const String& name)
{
    // The name must hold no double quote, since none is escaped here; IsIdentifier ensures that
    // for the field names of an answer.
    return '"' + name.toUtf8() + '"';
}

const char* SqlType(TPacketType packetType)
{
    switch (packetType) {
    case TPacketType::Integer:
    case TPacketType::Boolean: return "INTEGER";
    case TPacketType::Float: return "REAL";
    case TPacketType::String: break;
    }
    return "TEXT";
}

void Run(sqlite3* db, const String& table, sqlite3_stmt* st)
{
    const int rc = sqlite3_step(st);
    // Resetting before the check leaves the statement reusable even after a failure, and SQLite
    // keeps the step's error code on the connection for FailDb to read.
    sqlite3_reset(st);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
        FailDb(db, table);
}

void Exec(sqlite3* db, const String& table, const QByteArray& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        // Copied before sqlite3_free, because FailDb throws and the message could not be released
        // afterwards.
        const std::string why = error ? error : sqlite3_errmsg(db);
        sqlite3_free(error);
        FailDb(db, table, why.c_str());
    }
}

void TStatement::Clear()
{
    sqlite3_finalize(FStmt);
    // Null makes Ready false and a second Clear harmless, as finalizing null does nothing.
    FStmt = nullptr;
}

void TStatement::Prepare(sqlite3* db, const String& table, const QByteArray& sql)
{
    Clear();
    if (sqlite3_prepare_v3(db, sql.constData(), -1, SQLITE_PREPARE_PERSISTENT, &FStmt, nullptr) != SQLITE_OK) {
        Clear();
        FailDb(db, table);
    }
}

} // namespace LocalCopy

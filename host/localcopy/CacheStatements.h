#pragma once
// The SQLite side of the local copy: prepared statements, names and column types.
#include "platform/codec/PacketType.h"
#include "platform/core/Exceptions.h"

#include <QByteArray>

#include <sqlite3.h>

namespace LocalCopy {

QByteArray Quote(const String& name);

const char* SqlType(TPacketType packetType);

// A prepared statement, reused across refreshes.
class TStatement {
public:
    TStatement() = default;
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;
    ~TStatement() { Clear(); }

    void Clear();
    bool Ready() const { return FStmt != nullptr; }
    void Prepare(sqlite3* db, const String& table, const QByteArray& sql);
    sqlite3_stmt* Get() const { return FStmt; }

private:
    sqlite3_stmt* FStmt = nullptr;
};

// Runs a statement that returns no rows, then makes it ready for the next use.
void Run(sqlite3* db, const String& table, sqlite3_stmt* st);

void Exec(sqlite3* db, const String& table, const QByteArray& sql);

} // namespace LocalCopy

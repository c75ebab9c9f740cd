#pragma once
// The server's database is marked as its own, so that a --db pointing at another
// program's database stops the start-up instead of having this server's tables
// written into it. SQLite: the file's application_id and user_version; PostgreSQL:
// a one-row table QVR_ESQUEMA (application and schema version). A database with
// no tables is new and gets the mark; one with this server's tables and no mark
// was made by an earlier version and is marked as it is (its data stays as they
// are); one with other tables, or another program's mark, is refused.
#include "appserver/storage/Storage.h"

#include <QString>
#include <QStringList>
#include <stdexcept>

class TForeignDatabase : public std::runtime_error {
public:
    explicit TForeignDatabase(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Checks and, where it is missing, writes the mark; throws TForeignDatabase.
// what names the database for the message ("SQLite /var/lib/qvr/x.sqlite").
// moduleTables: the tables the hosted modules make.
void StampDatabase(TStorageSession& session, bool postgres, const QString& what, const QStringList& moduleTables);

// The tables this server makes, its own and its modules'; a database of earlier
// versions holds some of them.
QStringList ServerTables(const QStringList& moduleTables);

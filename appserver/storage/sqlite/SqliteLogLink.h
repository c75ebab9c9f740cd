#pragma once
// A second name of a SQLite database's log ("-wal"), kept hidden beside it while
// the server has the database open. The log holds every commit not yet copied
// into the database file; removed by accident, it would live on only in the
// descriptors of this process and go with it. Its second name keeps it on disk:
// the server puts the log's own name back as soon as it sees it gone, and a
// server started after a kill that came first puts it back before SQLite opens
// the database.
//
// The second name is dropped at a clean stop, once the log is all in the
// database file. A second name left by a server that did not stop cleanly is
// put back only when the log may hold something the database file lacks: it was
// written after the database file last was (the checkpoints that leave part of
// the log behind touch the log, so this holds after them too). Otherwise its
// content is all in the database already, or older than what another program
// wrote since, and it is removed. One left beside a log that another program
// made in its place is kept aside as "<file>-wal.anterior", never replayed.
#include <QString>

#include <string>

namespace SqliteLogLink {

// "<folder>/.<file>-wal.link" for "<folder>/<file>".
std::string PathFor(const std::string& dbPath);

// Before the first connection of the process opens the database: puts back the
// log from its second name when the log's name is gone, or drops a second name
// that names another file than the log. What was done, for the log; empty when
// nothing.
QString RestoreBeforeOpen(const std::string& dbPath);

// Makes the second name of the log held as (dev, ino) when it is missing. False
// when it names another file or cannot be made.
bool Keep(const std::string& logPath, const std::string& linkPath, unsigned long dev, unsigned long ino);

// Gives the log its name back from the second name, when that still is the log
// held as (dev, ino). True when the log is back at its name.
bool PutBack(const std::string& logPath, const std::string& linkPath, unsigned long dev, unsigned long ino);

// Removes the second name when it is the log held as (dev, ino).
void Drop(const std::string& linkPath, unsigned long dev, unsigned long ino);

} // namespace SqliteLogLink

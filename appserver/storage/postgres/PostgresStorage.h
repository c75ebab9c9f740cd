#pragma once
// PostgreSQL behind the storage interface, over libpq: several qvr-appserver
// processes may share one database and behave as one server would.
#include "appserver/storage/Storage.h"

#include <QString>
#include <memory>

// True for a connection URL ("postgresql://..." or "postgres://...").
bool IsPostgresUrl(const QString& db);

// The URL without its password, for messages and logs.
QString RedactedPostgresUrl(const QString& url);

// Where a URL leads, as libpq reads it: "banco <name> em <host>:<port>", with
// libpq's defaults for what the URL leaves out; no user, no password.
QString PostgresPlace(const QString& url);

// Connects at once (a bad URL or an unreachable server fails at start-up) and keeps
// a pool of at most poolSize connections shared by the worker threads.
std::unique_ptr<TStorage> OpenPostgresStorage(const QString& url, int poolSize);

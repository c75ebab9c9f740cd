#pragma once
// How the local copy fails: the user reads what failed and what to do.
#include "platform/core/Exceptions.h"

#include <sqlite3.h>

namespace LocalCopy {

const char* const KMeta = "QVR_CACHE_VERSAO";

String NotAllowed(const String& table);

[[noreturn]] void Fail(const String& table, const String& why);

// SQLite's own text goes to the log; the user reads what failed and what to do.
[[noreturn]] void FailDb(sqlite3* db, const String& table, const char* why = nullptr);

[[noreturn]] void BadAnswer(const String& table);

} // namespace LocalCopy

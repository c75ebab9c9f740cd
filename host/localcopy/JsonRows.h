#pragma once
// The rows of an answer as JSON arrays, and the deleted keys: checked, bound into
// the copy and told to the screens.
#include "platform/codec/JsonDocument.h"
#include "platform/core/Exceptions.h"

#include <QStringList>

#include <sqlite3.h>

#include <vector>

namespace LocalCopy {

void Bind(sqlite3_stmt* st, int index, const rapidjson::Value& v);

String TextOf(const rapidjson::Value& v);

// rows an array of rows, each an array of scalars as long as names.
void CheckJsonRows(const String& table, const rapidjson::Value& rows, const QStringList& names);

// Each row through up (an INSERT OR REPLACE of every column).
void UpsertJsonRows(sqlite3* db, const String& table, sqlite3_stmt* up, const rapidjson::Value& rows);

// Each row's values as text, after out's rows.
void AddJsonTexts(std::vector<QStringList>& out, const rapidjson::Value& rows);

} // namespace LocalCopy

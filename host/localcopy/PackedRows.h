#pragma once
// The rows of an answer packed as it was parsed: checked, bound into the copy
// and told to the screens.
#include "platform/codec/PackedRow.h"
#include "platform/core/Exceptions.h"

#include <QStringList>

#include <sqlite3.h>

#include <vector>

namespace LocalCopy {

// Each row as long as names.
void CheckPackedRows(const String& table, const std::vector<TPackedRow>& rows, const QStringList& names);

// Each row through up (an INSERT OR REPLACE of every column).
void UpsertPackedRows(sqlite3* db, const String& table, sqlite3_stmt* up, const std::vector<TPackedRow>& rows);

// Each row's values as text, after out's rows.
void AddPackedTexts(std::vector<QStringList>& out, const std::vector<TPackedRow>& rows);

} // namespace LocalCopy

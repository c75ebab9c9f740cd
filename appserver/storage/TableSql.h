#pragma once
// The statements a remote module runs on a table of its contract, made from the
// contract's description (names, columns in order, key) so that no table or
// column name is spelt twice. SQL in the subset both engines speak: "?"
// placeholders, IS NOT DISTINCT FROM.
#include "platform/codec/TableShape.h"

#include <string>
#include <string_view>

namespace TableSql {

// CREATE TABLE IF NOT EXISTS, the key columns NOT NULL and the primary key.
std::string CreateTable(const TTableShape& table);
// "A, B, C" (each after prefix, "m." for instance).
std::string ColumnList(const TTableShape& table, std::string_view prefix = {});
// SELECT every column FROM the table, then tail (" WHERE ...", " ORDER BY ...").
std::string Select(const TTableShape& table, std::string_view tail = {});
// INSERT of every column, in order: one parameter per column.
std::string Insert(const TTableShape& table);
// The row matched on every column, nulls included, so that a row someone else
// changed or removed is never touched: one parameter per column.
std::string WhereAllMatch(const TTableShape& table);
// UPDATE every column of the row matched as WhereAllMatch: the new values, then the old.
std::string UpdateAllMatch(const TTableShape& table);
// DELETE of the row matched as WhereAllMatch.
std::string DeleteAllMatch(const TTableShape& table);
// " WHERE <key> = ?" on the first key column.
std::string WhereKey(const TTableShape& table);

} // namespace TableSql

/*
 * Builds SQL text from a table description and runs none of it. Column order is the rule the
 * functions share: the key is the first KeyColumns columns, and placeholders follow the order of
 * Columns, so values must be bound in that order.
 */
#include "appserver/storage/TableSql.h"

namespace TableSql {

namespace {

const char* SqlType(TPacketType type)
{
    switch (type) {
    case TPacketType::Integer:
    case TPacketType::Boolean: return "INTEGER";
    case TPacketType::Float: return "REAL";
    case TPacketType::String: break;
    }
    return "TEXT";
}

// For columns A and B, before "m." and between ", " give "m.A, m.B".
std::string Joined(const TTableShape& table, std::string_view before, std::string_view after, std::string_view between)
{
    std::string out;
    for (std::size_t i = 0; i < table.Columns.size(); ++i) {
        if (i)
            out += between;
        out += before;
        out += table.Columns[i].Name;
        out += after;
    }
    return out;
}

} // namespace

std::string CreateTable(const TTableShape& table)
{
    std::string sql = "CREATE TABLE IF NOT EXISTS " + std::string(table.Name) + " (";
    for (std::size_t i = 0; i < table.Columns.size(); ++i) {
        sql += i ? ", " : "";
        sql += std::string(table.Columns[i].Name) + ' ' + SqlType(table.Columns[i].Type);
        if (static_cast<int>(i) < table.KeyColumns)
            sql += " NOT NULL";
    }
    std::string key;
    // KeyColumns must be at least 1, since an empty key list is not valid SQL, and no more than
    // the number of columns.
    for (int i = 0; i < table.KeyColumns; ++i)
        key += (i ? ", " : "") + std::string(table.Columns[static_cast<std::size_t>(i)].Name);
    return sql + ", PRIMARY KEY (" + key + "))";
}

std::string ColumnList(const TTableShape& table, std::string_view prefix)
{
    return Joined(table, prefix, {}, ", ");
}

std::string Select(const TTableShape& table, std::string_view tail)
{
    return "SELECT " + ColumnList(table) + " FROM " + std::string(table.Name) + std::string(tail);
}

std::string Insert(const TTableShape& table)
{
    std::string marks;
    for (std::size_t i = 0; i < table.Columns.size(); ++i)
        marks += i ? ", ?" : "?";
    return "INSERT INTO " + std::string(table.Name) + " (" + ColumnList(table) + ") VALUES (" + marks + ")";
}

// Key columns can use a plain = because CreateTable makes them NOT NULL; for the others, = against
// a null would miss the row.
std::string WhereAllMatch(const TTableShape& table)
{
    std::string where = " WHERE ";
    for (std::size_t i = 0; i < table.Columns.size(); ++i) {
        where += i ? " AND " : "";
        where += std::string(table.Columns[i].Name);
        where += static_cast<int>(i) < table.KeyColumns ? " = ?" : " IS NOT DISTINCT FROM ?";
    }
    return where;
}

// Takes two parameters per column: with three columns, 1 to 3 are the new values and 4 to 6 the
// old.
std::string UpdateAllMatch(const TTableShape& table)
{
    return "UPDATE " + std::string(table.Name) + " SET " + Joined(table, {}, " = ?", ", ") + WhereAllMatch(table);
}

std::string DeleteAllMatch(const TTableShape& table)
{
    return "DELETE FROM " + std::string(table.Name) + WhereAllMatch(table);
}

std::string WhereKey(const TTableShape& table)
{
    return " WHERE " + std::string(table.Columns.front().Name) + " = ?";
}

} // namespace TableSql

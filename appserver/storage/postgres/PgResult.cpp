// A libpq result owned, and the rows it holds as the storage interface reads them.
#include "appserver/storage/postgres/PgResult.h"
#include <charconv>

PGresult* TResult::Take()
{
    PGresult* res = FRes;
    FRes = nullptr;
    return res;
}

QString TPgRow::Text(int column) const
{
    return IsNull(column) ? QString() : Utf8Text(Utf8(column));
}

std::string_view TPgRow::Utf8(int column) const
{
    if (IsNull(column))
        return {};
    return {PQgetvalue(FRes, FRow, column), static_cast<std::size_t>(PQgetlength(FRes, FRow, column))};
}

std::int64_t TPgRow::Integer(int column) const
{
    const std::string_view text = Utf8(column);
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

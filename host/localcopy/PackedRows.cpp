// The rows of an answer packed as it was parsed: checked, bound into the copy
// and told to the screens.
#include "host/localcopy/PackedRows.h"
#include "host/localcopy/CacheFailures.h"
#include "host/localcopy/CacheStatements.h"

#include <string_view>

namespace LocalCopy {

namespace {

// A value of a packed row into a statement, as Bind below puts an answer's value:
// a text bound where it lies.
void Bind(sqlite3_stmt* st, int index, const TPackedRow& row, int i)
{
    std::string_view utf8;
    if (row.TextUtf8(i, utf8)) {
        sqlite3_bind_text(st, index, utf8.data(), static_cast<int>(utf8.size()), SQLITE_STATIC);
        return;
    }
    const Variant v = row.Get(i);
    switch (v.userType()) {
    case QMetaType::QString: {
        const QByteArray text = v.toString().toUtf8();
        sqlite3_bind_text(st, index, text.constData(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        break;
    }
    case QMetaType::Int:
    case QMetaType::LongLong: sqlite3_bind_int64(st, index, v.toLongLong()); break;
    case QMetaType::Double: sqlite3_bind_double(st, index, v.toDouble()); break;
    case QMetaType::Bool: sqlite3_bind_int(st, index, v.toBool() ? 1 : 0); break;
    default: sqlite3_bind_null(st, index); break;
    }
}

// The same for a value of a packed row (numbers as a row read from the answer holds them).
String TextOf(const Variant& v)
{
    switch (v.userType()) {
    case QMetaType::QString: return v.toString();
    case QMetaType::Int:
    case QMetaType::LongLong: return QString::number(v.toLongLong());
    case QMetaType::Double: return QString::number(v.toDouble());
    case QMetaType::Bool: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default: return String();
    }
}

} // namespace

void CheckPackedRows(const String& table, const std::vector<TPackedRow>& rows, const QStringList& names)
{
    for (const TPackedRow& row : rows)
        if (row.Size() != names.size())
            BadAnswer(table);
}

void UpsertPackedRows(sqlite3* db, const String& table, sqlite3_stmt* up, const std::vector<TPackedRow>& rows)
{
    for (const TPackedRow& row : rows) {
        for (int i = 0; i < row.Size(); ++i)
            Bind(up, i + 1, row, i);
        Run(db, table, up);
    }
}

void AddPackedTexts(std::vector<QStringList>& out, const std::vector<TPackedRow>& rows)
{
    for (const TPackedRow& row : rows) {
        QStringList values;
        for (int i = 0; i < row.Size(); ++i)
            values << TextOf(row.Get(i));
        out.push_back(values);
    }
}

} // namespace LocalCopy

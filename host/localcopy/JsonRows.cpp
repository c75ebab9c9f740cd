// The rows of an answer as JSON arrays, and the deleted keys: checked, bound into
// the copy and told to the screens.
#include "host/localcopy/JsonRows.h"
#include "host/localcopy/CacheFailures.h"
#include "host/localcopy/CacheStatements.h"
#include "host/localcopy/ChangesAnswer.h"
#include "platform/codec/Utf8Text.h"

using rapidjson::SizeType;
using rapidjson::Value;

namespace LocalCopy {

// Carries rows held as JSON arrays into the SQLite copy and into text for the screens.
// CheckJsonRows has to pass first, because UpsertJsonRows numbers the parameters by position and
// tests neither length nor type. Bind and TextOf each choose by the JSON type of one value.
void Bind(sqlite3_stmt* st, int index, const Value& v)
{
    switch (v.GetType()) {
    case rapidjson::kStringType:
        // Bound where it lies, without a copy, so the document must outlive the statement's run.
        sqlite3_bind_text(st, index, v.GetString(), static_cast<int>(v.GetStringLength()), SQLITE_STATIC);
        break;
    case rapidjson::kNumberType:
        // 7 is stored as an integer; 7.5, or a whole number beyond 64 signed bits, as a double.
        if (v.IsInt64())
            sqlite3_bind_int64(st, index, v.GetInt64());
        else
            sqlite3_bind_double(st, index, v.GetDouble());
        break;
    case rapidjson::kTrueType:
    case rapidjson::kFalseType: sqlite3_bind_int(st, index, v.GetBool() ? 1 : 0); break;
    default: sqlite3_bind_null(st, index); break;
    }
}

String TextOf(const Value& v)
{
    if (v.IsString())
        return Utf8Text(v.GetString(), static_cast<qsizetype>(v.GetStringLength()));
    if (v.IsInt64())
        return QString::number(v.GetInt64());
    if (v.IsNumber())
        return QString::number(v.GetDouble());
    if (v.IsBool())
        return v.GetBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Null gives an empty text, just as an empty string does.
    return String();
}

void CheckJsonRows(const String& table, const Value& rows, const QStringList& names)
{
    for (const Value& row : rows.GetArray()) {
        // A shorter row would keep the previous row's values in its last parameters, since SQLite
        // holds bindings between runs.
        if (!row.IsArray() || row.Size() != static_cast<SizeType>(names.size()))
            BadAnswer(table);
        for (const Value& v : row.GetArray())
            if (!IsScalar(v))
                BadAnswer(table);
    }
}

void UpsertJsonRows(sqlite3* db, const String& table, sqlite3_stmt* up, const Value& rows)
{
    for (const Value& row : rows.GetArray()) {
        int i = 0;
        // SQLite counts parameters from 1, hence the increment first.
        for (const Value& v : row.GetArray())
            Bind(up, ++i, v);
        Run(db, table, up);
    }
}

void AddJsonTexts(std::vector<QStringList>& out, const Value& rows)
{
    for (const Value& row : rows.GetArray()) {
        QStringList values;
        for (const Value& v : row.GetArray())
            values << TextOf(v);
        out.push_back(values);
    }
}

} // namespace LocalCopy

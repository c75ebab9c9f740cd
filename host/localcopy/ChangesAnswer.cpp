// The answer of GetChanges as the local copy reads it, and the checks on it.
#include "host/localcopy/ChangesAnswer.h"
#include "host/localcopy/CacheFailures.h"
#include "host/localcopy/JsonRows.h"
#include "host/localcopy/PackedRows.h"
#include "platform/codec/Utf8Text.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <optional>

using rapidjson::SizeType;
using rapidjson::Value;

namespace LocalCopy {

// ASCII only, checked by code unit: isDigit rejects a leading digit, and an accented letter fails
// the ranges below. "_A1" passes, "1A" does not.
bool IsIdentifier(const String& name)
{
    if (name.isEmpty() || name.front().isDigit())
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (!(u == '_' || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')))
            return false;
    }
    return true;
}

// Dots and slashes are refused, so an identity cannot lead to another folder; the length limit of
// 64 keeps the file name short.
bool IsDatabaseId(const String& id)
{
    if (id.isEmpty() || id.size() > 64)
        return false;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        if (!(u == '-' || u == '_' || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')))
            return false;
    }
    return true;
}

String Utf8(const Value& v)
{
    // The explicit length keeps text that contains a NUL character whole.
    return Utf8Text(v.GetString(), static_cast<qsizetype>(v.GetStringLength()));
}

// Null means the member is absent; a member present with JSON null still gives a pointer, so
// callers test its type as well.
const Value* Member(const Value& object, const char* name)
{
    const auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

bool IsScalar(const Value& v)
{
    return !v.IsArray() && !v.IsObject();
}

const Value& KeyOf(const Value& d)
{
    // An array must have at least one element. Both 7 and [7, "x"] give the key 7.
    return d.IsArray() ? d[0] : d;
}

// Checks the whole answer before returning it, so a caller never starts applying one that fails
// halfway. The result points into the parsed document, which Holder or Text keeps alive: those
// pointers must not outlive it.
TChanges Decode(const String& table, const Variant& result)
{
    TChanges c;
    const Value* o = nullptr;
    const TJsonText* owner = nullptr;
    if (const TJsonRef* r = JsonDocument::RefOf(result)) {
        c.Holder = result;
        o = r->Value;
        owner = r->Owner.get();
    } else if (result.userType() == QMetaType::QJsonObject) {
        // Another transport's answer: the same reading over a parsed copy.
        c.Text = JsonDocument::Parse(QJsonDocument(result.toJsonObject()).toJson(QJsonDocument::Compact).toStdString());
        if (c.Text) {
            o = &c.Text->Doc;
            owner = c.Text.get();
        }
    }
    if (!o || !o->IsObject())
        BadAnswer(table);
    const Value* db = Member(*o, "db");
    if (!db || !db->IsString() || !IsDatabaseId(Utf8(*db)))
        BadAnswer(table);
    c.Db = Utf8(*db);
    const Value* name = Member(*o, "table");
    const Value* version = Member(*o, "version");
    const Value* reset = Member(*o, "reset");
    // The table name is compared without case, so an answer for "CLIENTES" serves a request for
    // "Clientes"; an answer for another table is refused.
    if (!name || !name->IsString() || Utf8(*name).compare(table, Qt::CaseInsensitive) != 0 || !version ||
        !version->IsNumber() || version->GetDouble() < 0 || !reset || !reset->IsBool())
        BadAnswer(table);
    // A version written as a floating-point number is accepted too and cut to a whole one: 12.0
    // becomes 12.
    c.Version = version->IsInt64() ? version->GetInt64() : static_cast<qint64>(version->GetDouble());
    c.Reset = reset->GetBool();

    const Value* fields = Member(*o, "fields");
    if (!fields || !fields->IsArray() || fields->Empty())
        BadAnswer(table);
    QSet<String> seen;
    for (const Value& f : fields->GetArray()) {
        const Value* n = f.IsObject() ? Member(f, "name") : nullptr;
        const Value* t = f.IsObject() ? Member(f, "type") : nullptr;
        if (!n || !n->IsString() || !t || !t->IsString())
            BadAnswer(table);
        const String fieldName = Utf8(*n);
        const std::optional<TPacketType> type = PacketTypes::FromText(Utf8(*t));
        // SQLite column names ignore case, so "Id" and "ID" would be the same column twice;
        // comparing in upper case catches that.
        if (!IsIdentifier(fieldName) || seen.contains(fieldName.toUpper()) || !type)
            BadAnswer(table);
        seen.insert(fieldName.toUpper());
        c.Names << fieldName;
        c.Types.push_back(*type);
    }

    // The owner is set wherever o is, so it can be used once o has passed the check above.
    const TJsonText::TPackedList* packed = owner->PackedRows(*o);
    c.Packed = packed ? &packed->Rows : nullptr;
    if (c.Packed)
        CheckPackedRows(table, *c.Packed, c.Names);
    // The plain array is asked for only when there are no packed rows, so at most one of the two
    // is set. With neither, RowCount is 0 and the answer may still carry deletions.
    c.Rows = c.Packed ? nullptr : owner->Rows(*o);
    if (c.Rows && !c.Rows->IsArray())
        BadAnswer(table);
    if (c.Rows)
        CheckJsonRows(table, *c.Rows, c.Names);
    c.Deleted = Member(*o, "deleted");
    // A JSON null counts as no deletions, the same as a missing member.
    if (c.Deleted && c.Deleted->IsNull())
        c.Deleted = nullptr;
    if (c.Deleted && !c.Deleted->IsArray())
        BadAnswer(table);
    if (c.Deleted)
        for (const Value& d : c.Deleted->GetArray())
            if ((d.IsArray() && d.Empty()) || !IsScalar(KeyOf(d)) || KeyOf(d).IsNull())
                BadAnswer(table);
    return c;
}

} // namespace LocalCopy

/*
 * Turns data packets and change deltas into JSON objects and back, and converts single Variant
 * values to and from JSON. Decoding takes the field list first, since its length is the number of
 * values each row must hold, then the rows or changes; a mismatch goes to Invalid, which throws,
 * so a caller gets a complete result or none. Encoding mirrors this without those checks. Field
 * lists pass through one-entry caches kept per thread between calls, one for each direction.
 * ObjectFromVariant brings the various holders of an object to the QJsonObject that the decoders
 * take.
 */
#include "platform/codec/Packet.h"
#include "platform/codec/JsonDocument.h"
#include "platform/codec/PacketChecks.h"
#include "platform/codec/Utf8Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>
#include <QVariantMap>
#include <limits>

namespace {

using PacketChecks::Invalid;

// These member names serve both encoder and decoder, so the two sides change together. They are
// objects initialised at start-up: the codec must not be called from another file's static
// initialiser.
const QString KFields = QStringLiteral("fields");
const QString KRows = QStringLiteral("rows");
const QString KChanges = QStringLiteral("changes");
const QString KName = QStringLiteral("name");
const QString KType = QStringLiteral("type");
const QString KSize = QStringLiteral("size");
const QString KOp = QStringLiteral("op");
const QString KOld = QStringLiteral("old");
const QString KNew = QStringLiteral("new");

// A value inside a row: null, text, number or boolean; nothing nested.
inline bool ScalarToVariant(const QJsonValue& v, Variant& out)
{
    // Arrays, objects and Undefined reach the default and leave out untouched; DecodeRow turns
    // that false into an error giving the value's position.
    switch (v.type()) {
    case QJsonValue::String: out = v.toString(); return true;
    case QJsonValue::Null: out = Variant(); return true;
    // Numbers go through FromJson so that integral ones are stored as integers: 10 arrives as an
    // int, 10.5 as a double.
    case QJsonValue::Double:
    case QJsonValue::Bool: out = JsonVariant::FromJson(v); return true;
    default: return false;
    }
}

// The type test must stay ahead of the cast: constData is an untyped pointer, readable as a
// QString only because userType has said so.
inline QJsonValue ScalarToJson(const Variant& v)
{
    // Texts are by far the common case; keep them off the generic path.
    if (v.userType() == QMetaType::QString)
        return QJsonValue(*static_cast<const QString*>(v.constData()));
    return JsonVariant::ToJson(v);
}

// The same fields are encoded again and again (each delta of a dataset, each
// cache answer): the last list this thread encoded is kept with its encoding,
// which Qt shares rather than copies.
QJsonArray EncodeFields(const QVector<TPacketField>& fields)
{
    // Being thread_local, the pair needs no lock. Both must be replaced together, since a match on
    // lastFields is answered with lastEncoded.
    thread_local QVector<TPacketField> lastFields;
    thread_local QJsonArray lastEncoded;
    // Equality covers name, type and size of each field, in order: a size changed from 10 to 20 is
    // enough to force a new encoding.
    if (!fields.isEmpty() && fields == lastFields)
        return lastEncoded;
    QJsonArray out;
    for (const TPacketField& f : fields) {
        QJsonObject o;
        o.insert(KName, f.Name);
        // QLatin1String gets a bare pointer and looks for the terminating zero, which is there
        // because the names in kNames are string literals.
        o.insert(KType, QLatin1String(PacketTypes::Text(f.Type).data()));
        o.insert(KSize, f.Size);
        out.append(o);
    }
    lastFields = fields;
    lastEncoded = out;
    return out;
}

// Neither the number of values nor their kind is checked here. The caller must supply one scalar
// per field, or DecodeRow will refuse the row on the other side.
QJsonArray EncodeRow(const TPacketRow& row)
{
    QJsonArray out;
    for (const Variant& v : row)
        out.append(ScalarToJson(v));
    return out;
}

// A peer sends the same field list with every delta and packet: the last list
// this thread decoded is kept with its fields, and a list equal to it is taken
// as it was, without checking it again.
QVector<TPacketField> DecodeFields(const QJsonObject& json)
{
    const QJsonValue fv = json.value(KFields);
    if (!fv.isArray())
        Invalid(QStringLiteral("a lista \"fields\" está ausente ou não é uma lista"));
    const QJsonArray arr = fv.toArray();
    thread_local QJsonArray lastList;
    thread_local QVector<TPacketField> lastFields;
    // The comparison is on the JSON itself, so a field that differs only in a member ignored below
    // still misses the cache and is checked in full.
    if (!arr.isEmpty() && arr == lastList)
        return lastFields;
    QVector<TPacketField> fields;
    fields.reserve(arr.size());
    QSet<QString> seen;
    for (qsizetype i = 0; i < arr.size(); ++i) {
        const QJsonValue item = arr.at(i);
        if (!item.isObject())
            Invalid(QStringLiteral("o campo %1 não é um objeto").arg(i + 1));
        const QJsonObject o = item.toObject();
        const QJsonValue name = o.value(KName);
        if (!name.isString() || name.toString().isEmpty())
            Invalid(QStringLiteral("o campo %1 não tem nome").arg(i + 1));
        TPacketField f;
        f.Name = name.toString();
        const QJsonValue type = o.value(KType);
        // The view handed to AppendField points into this string, so it must outlive that call.
        const QString typeText = type.toString();
        const QJsonValue size = o.value(KSize);
        // A type or size that is absent or of the wrong kind is passed on as none or NaN, leaving
        // the refusal and its wording to AppendField.
        PacketChecks::AppendField(fields, seen, std::move(f),
                                  type.isString() ? std::optional<QStringView>(typeText) : std::nullopt,
                                  size.isDouble() ? size.toDouble() : std::numeric_limits<double>::quiet_NaN());
    }
    // Reached only when every field has passed, because Invalid throws. A refused list therefore
    // never enters the cache and is checked again if it is sent again.
    lastList = arr;
    lastFields = fields;
    return fields;
}

// Names a row in a message: built only when something is wrong with it.
using TWhere = QString (*)(qsizetype index);

// This and the next two functions take an index counted from zero and show it counted from one:
// index 0 gives "a linha 1".
QString PacketRowName(qsizetype index)
{
    return QStringLiteral("a linha %1").arg(index + 1);
}
QString OldRowName(qsizetype index)
{
    return QStringLiteral("a alteração %1 (\"old\")").arg(index + 1);
}
QString NewRowName(qsizetype index)
{
    return QStringLiteral("a alteração %1 (\"new\")").arg(index + 1);
}

// Reads one row of exactly `count` scalar values.
TPacketRow DecodeRow(const QJsonValue& value, qsizetype count, TWhere where, qsizetype index)
{
    if (!value.isArray())
        Invalid(QStringLiteral("%1 não é uma lista de valores").arg(where(index)));
    const QJsonArray arr = value.toArray();
    // With two fields, [1] and [1,2,3] are both refused. Equal sizes are also what keeps the
    // writes through out, below, inside row.
    if (arr.size() != count)
        Invalid(QStringLiteral("%1 tem %2 valores, esperados %3").arg(where(index)).arg(arr.size()).arg(count));
    TPacketRow row(count);
    // Taking the pointer once avoids a detach check for each value. The row must not be resized or
    // copied while it is in use.
    Variant* out = row.data();
    qsizetype i = 0;
    for (const auto& v : arr) {
        if (!ScalarToVariant(v, out[i]))
            Invalid(QStringLiteral("%1, valor %2: tipo não suportado").arg(where(index)).arg(i + 1));
        ++i;
    }
    return row;
}

} // namespace

namespace PacketCodec {

QJsonObject EncodePacket(const TDataPacket& packet)
{
    QJsonArray rows;
    for (const TPacketRow& r : packet.Rows)
        rows.append(EncodeRow(r));
    QJsonObject out;
    out.insert(KFields, EncodeFields(packet.Fields));
    out.insert(KRows, rows);
    return out;
}

TDataPacket DecodePacket(const QJsonObject& json)
{
    TDataPacket packet;
    packet.Fields = DecodeFields(json);
    const QJsonValue rv = json.value(KRows);
    if (!rv.isArray())
        Invalid(QStringLiteral("a lista \"rows\" está ausente ou não é uma lista"));
    const QJsonArray rows = rv.toArray();
    // An empty field list gives 0, and then only empty rows are accepted.
    const qsizetype count = packet.Fields.size();
    packet.Rows.reserve(rows.size());
    qsizetype i = 0;
    for (const auto& r : rows)
        packet.Rows.append(DecodeRow(r, count, PacketRowName, i++));
    return packet;
}

QJsonObject EncodeDelta(const TDelta& delta)
{
    QJsonArray changes;
    for (const TDeltaChange& c : delta.Changes) {
        QJsonObject o;
        // Only the rows the operation uses are written. An Old left filled on an insert is
        // dropped, as DecodeDelta would refuse it.
        switch (c.Op) {
        case TChangeOp::Insert:
            o.insert(KOp, QStringLiteral("insert"));
            o.insert(KNew, EncodeRow(c.New));
            break;
        case TChangeOp::Update:
            o.insert(KOp, QStringLiteral("update"));
            o.insert(KOld, EncodeRow(c.Old));
            o.insert(KNew, EncodeRow(c.New));
            break;
        case TChangeOp::Delete:
            o.insert(KOp, QStringLiteral("delete"));
            o.insert(KOld, EncodeRow(c.Old));
            break;
        }
        changes.append(o);
    }
    QJsonObject out;
    out.insert(KFields, EncodeFields(delta.Fields));
    out.insert(KChanges, changes);
    return out;
}

TDelta DecodeDelta(const QJsonObject& json)
{
    TDelta delta;
    delta.Fields = DecodeFields(json);
    const QJsonValue cv = json.value(KChanges);
    if (!cv.isArray())
        Invalid(QStringLiteral("a lista \"changes\" está ausente ou não é uma lista"));
    const QJsonArray changes = cv.toArray();
    const qsizetype count = delta.Fields.size();
    delta.Changes.reserve(changes.size());
    for (qsizetype i = 0; i < changes.size(); ++i) {
        const QJsonValue item = changes.at(i);
        if (!item.isObject())
            Invalid(QStringLiteral("a alteração %1 não é um objeto").arg(i + 1));
        const QJsonObject o = item.toObject();
        // An op that is absent or not a text reads as an empty string and ends as an unknown
        // operation. The match is exact, so "Insert" is refused too.
        const QString op = o.value(KOp).toString();
        TDeltaChange c;
        bool wantOld = false, wantNew = false;
        if (op == QLatin1String("insert")) {
            c.Op = TChangeOp::Insert;
            wantNew = true;
        } else if (op == QLatin1String("update")) {
            c.Op = TChangeOp::Update;
            wantOld = wantNew = true;
        } else if (op == QLatin1String("delete")) {
            c.Op = TChangeOp::Delete;
            wantOld = true;
        } else {
            Invalid(QStringLiteral("a alteração %1 tem operação desconhecida").arg(i + 1));
        }
        // An absent member reads as Undefined. The row an operation does not use may be absent or
        // null; anything else is refused, so an insert with "old":[] fails.
        const QJsonValue oldV = o.value(KOld);
        const QJsonValue newV = o.value(KNew);
        if (wantOld)
            c.Old = DecodeRow(oldV, count, OldRowName, i);
        else if (!oldV.isUndefined() && !oldV.isNull())
            Invalid(QStringLiteral("a alteração %1 (%2) não pode ter \"old\"").arg(i + 1).arg(op));
        if (wantNew)
            c.New = DecodeRow(newV, count, NewRowName, i);
        else if (!newV.isUndefined() && !newV.isNull())
            Invalid(QStringLiteral("a alteração %1 (%2) não pode ter \"new\"").arg(i + 1).arg(op));
        delta.Changes.append(std::move(c));
    }
    return delta;
}

// A case that knows its type but finds no object inside breaks out to the Invalid at the end,
// which never returns, so no final return is needed.
QJsonObject ObjectFromVariant(const Variant& v)
{
    switch (v.userType()) {
    case QMetaType::QJsonObject: return v.toJsonObject();
    case QMetaType::QVariantMap: return QJsonObject::fromVariantMap(v.toMap());
    case QMetaType::QJsonValue:
        if (v.toJsonValue().isObject())
            return v.toJsonValue().toObject();
        break;
    case QMetaType::QJsonDocument:
        if (v.toJsonDocument().isObject())
            return v.toJsonDocument().object();
        break;
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        const QByteArray text = v.userType() == QMetaType::QString ? v.toString().toUtf8() : v.toByteArray();
        QJsonParseError err;
        const QJsonDocument doc = JsonFromUtf8(text, &err);
        // Syntax is judged before shape: "{" fails here, while "[1]" parses and is refused by the
        // isObject test.
        if (err.error != QJsonParseError::NoError)
            Invalid(QStringLiteral("JSON malformado na posição %1").arg(err.offset));
        if (!doc.isObject())
            Invalid(QStringLiteral("o texto não é um objeto JSON"));
        return doc.object();
    }
    default:
        // These two types have no constant to switch on, so they are tried in turn, a null pointer
        // meaning no match. A reference to anything but an object is refused.
        if (const TJsonRef* r = JsonDocument::RefOf(v); r && r->Value->IsObject())
            return JsonDocument::ToQt(*r->Owner, *r->Value).toObject();
        if (const TJsonRaw* raw = JsonDocument::RawOf(v))
            return JsonDocument::RawObject(*raw);
        break;
    }
    Invalid(QStringLiteral("o valor não é um objeto JSON"));
}

} // namespace PacketCodec

namespace JsonVariant {

QJsonValue ToJson(const Variant& v)
{
    // Null is settled before the type is looked at, so a typed null is written as null and not as
    // that type's zero or empty value.
    if (!v.isValid() || v.isNull())
        return QJsonValue(QJsonValue::Null);
    switch (v.userType()) {
    case QMetaType::QString: return QJsonValue(v.toString());
    case QMetaType::QByteArray: return QJsonValue(Utf8Text(v.toByteArray()));
    case QMetaType::QChar: return QJsonValue(QString(v.toChar()));
    case QMetaType::Bool: return QJsonValue(v.toBool());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Long:
    case QMetaType::LongLong: return QJsonValue(static_cast<qint64>(v.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        // 9223372036854775807 still fits a qint64 and stays exact. From 9223372036854775808 up the
        // value goes as a double, which may round it; a plain cast to qint64 would make it
        // negative.
        const qulonglong u = v.toULongLong();
        if (u <= static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
            return QJsonValue(static_cast<qint64>(u));
        return QJsonValue(static_cast<double>(u));
    }
    case QMetaType::Float:
    case QMetaType::Double: return QJsonValue(v.toDouble());
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        // Items are converted by recursion, so nested lists and maps follow the same rules.
        QJsonArray arr;
        for (const Variant& item : v.toList())
            arr.append(ToJson(item));
        return arr;
    }
    case QMetaType::QVariantMap: {
        QJsonObject o;
        const QVariantMap m = v.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            o.insert(it.key(), ToJson(it.value()));
        return o;
    }
    case QMetaType::QJsonObject: return v.toJsonObject();
    case QMetaType::QJsonArray: return v.toJsonArray();
    case QMetaType::QJsonValue: return v.toJsonValue();
    case QMetaType::QJsonDocument: {
        const QJsonDocument doc = v.toJsonDocument();
        // A document that is not an array goes through object(), which gives {} for an empty one.
        if (doc.isArray())
            return doc.array();
        return doc.object();
    }
    default:
        // Unlike in ObjectFromVariant, the reference may point to any kind of value.
        if (const TJsonRef* r = JsonDocument::RefOf(v))
            return JsonDocument::ToQt(*r->Owner, *r->Value);
        if (const TJsonRaw* raw = JsonDocument::RawOf(v))
            return JsonDocument::RawObject(*raw);
        break;
    }
    // Last resort: a date, for example, goes as text and FromJson returns it as text. A type with
    // no text form becomes null without an error.
    if (v.canConvert<QString>())
        return QJsonValue(v.toString());
    return QJsonValue(QJsonValue::Null);
}

// A round trip keeps the value but not always the type: a qint64 holding 5 comes back as an int, a
// byte array as text.
Variant FromJson(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::String: return v.toString();
    case QJsonValue::Bool: return v.toBool();
    case QJsonValue::Double: {
        // Integral numbers come back as integers, the smallest kind that holds them.
        const QVariant raw = v.toVariant();
        // 2147483647 is returned as an int and 2147483648 as a qint64; 2.5 is no LongLong and
        // falls to the double below.
        if (raw.userType() == QMetaType::LongLong) {
            const qint64 i = raw.toLongLong();
            if (i >= std::numeric_limits<int>::min() && i <= std::numeric_limits<int>::max())
                return static_cast<int>(i);
            return i;
        }
        return v.toDouble();
    }
    case QJsonValue::Array: {
        const QJsonArray arr = v.toArray();
        QVariantList list;
        list.reserve(arr.size());
        for (const auto& item : arr)
            list.append(FromJson(item));
        return list;
    }
    case QJsonValue::Object: return QVariant::fromValue(v.toObject());
    // Undefined, as read from an absent member, gives the same empty Variant as null; the two
    // cannot be told apart afterwards.
    case QJsonValue::Null:
    case QJsonValue::Undefined: break;
    }
    return Variant();
}

} // namespace JsonVariant

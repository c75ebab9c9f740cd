#include "platform/codec/JsonDocument.h"
#include "platform/codec/PacketChecks.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>
#include <limits>
#include <mutex>

#include <rapidjson/encodings.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/writer.h>

#include <cmath>

namespace {

using rapidjson::SizeType;
using rapidjson::Value;

using PacketChecks::Invalid;

QString Text(const Value& v)
{
    return QString::fromUtf8(v.GetString(), static_cast<qsizetype>(v.GetStringLength()));
}

const Value* Member(const Value& object, const char* name)
{
    const auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

Variant Number(const Value& v)
{
    // Integral numbers come back as integers, the smallest kind that holds them.
    if (v.IsInt())
        return v.GetInt();
    if (v.IsInt64())
        return static_cast<qint64>(v.GetInt64());
    return v.GetDouble();
}

// A value inside a row: null, text, number or boolean; nothing nested.
inline bool Scalar(const Value& v, Variant& out)
{
    switch (v.GetType()) {
    case rapidjson::kStringType:
        out = Text(v);
        return true;
    case rapidjson::kNullType:
        out = Variant();
        return true;
    case rapidjson::kNumberType:
        out = Number(v);
        return true;
    case rapidjson::kTrueType:
    case rapidjson::kFalseType:
        out = v.GetBool();
        return true;
    default:
        return false;
    }
}


QVector<TPacketField> DecodeFields(const Value& json)
{
    const Value* fv = Member(json, "fields");
    if (!fv || !fv->IsArray())
        Invalid(QStringLiteral("a lista \"fields\" está ausente ou não é uma lista"));
    QVector<TPacketField> fields;
    fields.reserve(static_cast<qsizetype>(fv->Size()));
    QSet<QString> seen;
    for (SizeType i = 0; i < fv->Size(); ++i) {
        const Value& item = (*fv)[i];
        if (!item.IsObject())
            Invalid(QStringLiteral("o campo %1 não é um objeto").arg(i + 1));
        const Value* name = Member(item, "name");
        if (!name || !name->IsString() || name->GetStringLength() == 0)
            Invalid(QStringLiteral("o campo %1 não tem nome").arg(i + 1));
        TPacketField f;
        f.Name = Text(*name);
        const Value* type = Member(item, "type");
        const bool typeRead = type && type->IsString();
        if (typeRead)
            f.Type = Text(*type);
        const Value* size = Member(item, "size");
        PacketChecks::AppendField(fields, seen, std::move(f), typeRead,
                                  size && size->IsNumber() ? size->GetDouble()
                                                           : std::numeric_limits<double>::quiet_NaN());
    }
    return fields;
}

void CheckRow(const Value& value, qsizetype count, qsizetype index);

TPacketRow DecodeRow(const Value& value, qsizetype count, qsizetype index)
{
    CheckRow(value, count, index);
    TPacketRow row(count);
    Variant* out = row.data();
    for (SizeType i = 0; i < value.Size(); ++i)
        if (!Scalar(value[i], out[i]))
            Invalid(QStringLiteral("a linha %1, valor %2: tipo não suportado").arg(index + 1).arg(i + 1));
    return row;
}

// Checks a row's shape before its values are read.
void CheckRow(const Value& value, qsizetype count, qsizetype index)
{
    if (!value.IsArray())
        Invalid(QStringLiteral("a linha %1 não é uma lista de valores").arg(index + 1));
    if (static_cast<qsizetype>(value.Size()) != count)
        Invalid(QStringLiteral("a linha %1 tem %2 valores, esperados %3").arg(index + 1).arg(value.Size()).arg(count));
}

TPackedRow DecodePackedRow(const Value& value, qsizetype count, qsizetype index)
{
    CheckRow(value, count, index);
    // One builder per thread, used again for every row it reads.
    thread_local TPackedRow::TBuilder builder(0);
    builder = TPackedRow::TBuilder(static_cast<int>(count));
    for (SizeType i = 0; i < value.Size(); ++i) {
        const Value& v = value[i];
        switch (v.GetType()) {
        case rapidjson::kStringType:
            builder.Text(std::string_view(v.GetString(), v.GetStringLength()));
            break;
        case rapidjson::kNullType:
            builder.Null();
            break;
        case rapidjson::kNumberType:
            builder.Other(Number(v));
            break;
        case rapidjson::kTrueType:
        case rapidjson::kFalseType:
            builder.Other(v.GetBool());
            break;
        default:
            Invalid(QStringLiteral("a linha %1, valor %2: tipo não suportado").arg(index + 1).arg(i + 1));
        }
    }
    return builder.Finish();
}

// The fields and the rows of a packet in a document; decode(row value, count,
// index) reads each row into out[index]. A value per cell is most of the work of a
// large packet: slices of rows are read on several threads. A fault is reported
// for the first bad row, as a reading in one go would.
template <class TRow, class FDecode>
QVector<TPacketField> DecodeDocumentRows(const Value& json, std::vector<TRow>& out, FDecode decode)
{
    if (!json.IsObject())
        Invalid(QStringLiteral("o valor não é um objeto JSON"));
    QVector<TPacketField> fields = DecodeFields(json);
    const Value* rv = Member(json, "rows");
    if (!rv || !rv->IsArray())
        Invalid(QStringLiteral("a lista \"rows\" está ausente ou não é uma lista"));
    const qsizetype count = fields.size();
    const qsizetype total = static_cast<qsizetype>(rv->Size());
    out.resize(static_cast<std::size_t>(total));
    TRow* rows = out.data();

    const qsizetype hardware = std::max<qsizetype>(1, std::thread::hardware_concurrency());
    const qsizetype slices = std::clamp<qsizetype>(total / 8000, 1, std::min<qsizetype>(hardware, 8));
    std::vector<std::exception_ptr> faults(static_cast<std::size_t>(slices));
    auto work = [&](qsizetype s) {
        const qsizetype first = total * s / slices, last = total * (s + 1) / slices;
        try {
            for (qsizetype i = first; i < last; ++i)
                rows[i] = decode((*rv)[static_cast<SizeType>(i)], count, i);
        } catch (...) {
            faults[static_cast<std::size_t>(s)] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(slices - 1));
    for (qsizetype s = 1; s < slices; ++s)
        threads.emplace_back(work, s);
    work(0);
    for (auto& t : threads)
        t.join();
    for (const auto& f : faults)
        if (f)
            std::rethrow_exception(f);
    return fields;
}

TDataPacket DecodeDocumentPacket(const Value& json)
{
    std::vector<TPacketRow> rows;
    TDataPacket packet;
    packet.Fields = DecodeDocumentRows(json, rows, DecodeRow);
    packet.Rows = QVector<TPacketRow>(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    return packet;
}

struct TNullOut {
    void Put(char) {}
};

// An answer nests a few levels (response, envelope, packet, rows); anything far
// deeper is not an answer of ours, and every reader of the document below walks
// it by recursion.
constexpr int kMaxDepth = 64;

// The reader's events on their way into the document, with the nesting counted.
// The reader itself runs without recursion, so no depth costs stack.
class TDepthLimited {
public:
    explicit TDepthLimited(rapidjson::Document& doc) : FDoc(doc) {}

    bool Null() { return FDoc.Null(); }
    bool Bool(bool b) { return FDoc.Bool(b); }
    bool Int(int i) { return FDoc.Int(i); }
    bool Uint(unsigned u) { return FDoc.Uint(u); }
    bool Int64(int64_t i) { return FDoc.Int64(i); }
    bool Uint64(uint64_t u) { return FDoc.Uint64(u); }
    bool Double(double d) { return FDoc.Double(d); }
    bool RawNumber(const char* str, SizeType length, bool copy) { return FDoc.RawNumber(str, length, copy); }
    bool String(const char* str, SizeType length, bool copy) { return FDoc.String(str, length, copy); }
    bool Key(const char* str, SizeType length, bool copy) { return FDoc.Key(str, length, copy); }
    bool StartObject() { return ++FDepth <= kMaxDepth && FDoc.StartObject(); }
    bool EndObject(SizeType members)
    {
        --FDepth;
        return FDoc.EndObject(members);
    }
    bool StartArray() { return ++FDepth <= kMaxDepth && FDoc.StartArray(); }
    bool EndArray(SizeType elements)
    {
        --FDepth;
        return FDoc.EndArray(elements);
    }

    bool TooDeep() const { return FDepth > kMaxDepth; }

private:
    rapidjson::Document& FDoc;
    int FDepth = 0;
};

} // namespace

namespace JsonDocument {

void RegisterTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<TJsonRef>();
        QMetaType::registerConverter<TJsonRef, QJsonObject>(
            [](const TJsonRef& r) { return r.Value ? ToQt(*r.Value).toObject() : QJsonObject(); });
    });
}

std::shared_ptr<const TJsonText> Parse(std::string text, QString* error)
{
    // The reader stops at a NUL, which no JSON text holds; and a text ending in
    // the middle of a UTF-8 sequence would have it read past the end: a few NULs
    // after the text end it there.
    if (std::memchr(text.data(), 0, text.size())) {
        if (error)
            *error = QStringLiteral("byte nulo no texto (posição %1)")
                         .arg(static_cast<const char*>(std::memchr(text.data(), 0, text.size())) - text.data());
        return nullptr;
    }
    text.append(kEndMarks, '\0');
    auto owner = std::make_shared<TJsonText>();
    owner->Text = std::move(text);
    // In place: the strings stay in the body's own buffer, nothing is copied.
    // Anything but blanks after the value is an error.
    rapidjson::ParseResult result;
    bool tooDeep = false;
    auto generate = [&](rapidjson::Document& doc) {
        TDepthLimited handler(doc);
        rapidjson::InsituStringStream in(owner->Text.data());
        rapidjson::Reader reader;
        result = reader.Parse<rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag |
                              rapidjson::kParseValidateEncodingFlag>(in, handler);
        tooDeep = handler.TooDeep();
        return !result.IsError();
    };
    owner->Doc.Populate(generate);
    if (result.IsError()) {
        if (error)
            *error = tooDeep ? QStringLiteral("aninhamento além de %1 níveis (posição %2)").arg(kMaxDepth).arg(result.Offset())
                             : QStringLiteral("%1 (posição %2)")
                                   .arg(QString::fromUtf8(rapidjson::GetParseError_En(result.Code())))
                                   .arg(result.Offset());
        return nullptr;
    }
    return owner;
}

Variant ToVariant(const std::shared_ptr<const TJsonText>& owner, const rapidjson::Value& value)
{
    switch (value.GetType()) {
    case rapidjson::kStringType:
        return Text(value);
    case rapidjson::kNumberType:
        return Number(value);
    case rapidjson::kTrueType:
    case rapidjson::kFalseType:
        return value.GetBool();
    case rapidjson::kArrayType: {
        QVariantList list;
        list.reserve(static_cast<qsizetype>(value.Size()));
        for (const Value& item : value.GetArray())
            list.append(ToVariant(owner, item));
        return list;
    }
    case rapidjson::kObjectType:
        RegisterTypes();
        return QVariant::fromValue(TJsonRef{owner, &value});
    case rapidjson::kNullType:
        break;
    }
    return Variant();
}

const TJsonRef* RefOf(const Variant& v)
{
    if (v.userType() != QMetaType::fromType<TJsonRef>().id())
        return nullptr;
    const auto* r = static_cast<const TJsonRef*>(v.constData());
    return r->Value ? r : nullptr;
}

QJsonValue ToQt(const rapidjson::Value& value)
{
    switch (value.GetType()) {
    case rapidjson::kStringType:
        return Text(value);
    case rapidjson::kNumberType:
        if (value.IsInt64())
            return static_cast<qint64>(value.GetInt64());
        return value.GetDouble();
    case rapidjson::kTrueType:
    case rapidjson::kFalseType:
        return value.GetBool();
    case rapidjson::kArrayType: {
        QJsonArray out;
        for (const Value& item : value.GetArray())
            out.append(ToQt(item));
        return out;
    }
    case rapidjson::kObjectType: {
        QJsonObject out;
        for (const auto& m : value.GetObject())
            out.insert(Text(m.name), ToQt(m.value));
        return out;
    }
    case rapidjson::kNullType:
        break;
    }
    return QJsonValue(QJsonValue::Null);
}

namespace {

// rapidjson's output stream over a std::string.
struct TStringOut {
    using Ch = char;
    std::string& S;
    void Put(char c) { S.push_back(c); }
    void Flush() {}
};

using TWriter = rapidjson::Writer<TStringOut>;

void WriteString(TWriter& w, const QString& s)
{
    const QByteArray utf8 = s.toUtf8();
    w.String(utf8.constData(), static_cast<SizeType>(utf8.size()));
}

void Write(TWriter& w, const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Bool:
        w.Bool(v.toBool());
        break;
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // Qt keeps integers as integers: they are written as such, never as 1e+20.
        const qint64 i = v.toInteger(std::numeric_limits<qint64>::min());
        if (i != std::numeric_limits<qint64>::min() || d == static_cast<double>(i))
            w.Int64(i);
        else if (std::isfinite(d))
            w.Double(d);
        else
            w.Null();
        break;
    }
    case QJsonValue::String:
        WriteString(w, v.toString());
        break;
    case QJsonValue::Array: {
        w.StartArray();
        const QJsonArray a = v.toArray();
        for (const QJsonValue& item : a)
            Write(w, item);
        w.EndArray();
        break;
    }
    case QJsonValue::Object: {
        w.StartObject();
        const QJsonObject o = v.toObject();
        for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
            WriteString(w, it.key());
            Write(w, it.value());
        }
        w.EndObject();
        break;
    }
    default:
        w.Null();
        break;
    }
}

} // namespace

void AppendText(const QJsonValue& value, std::string& out)
{
    TStringOut stream{out};
    TWriter writer(stream);
    Write(writer, value);
}

bool IsValidUtf8(const char* data, std::size_t size)
{
    std::size_t i = 0;
    while (i < size && static_cast<unsigned char>(data[i]) < 0x80)
        ++i;
    if (i == size)
        return true;
    rapidjson::MemoryStream in(data + i, size - i);
    TNullOut out;
    while (in.Tell() < size - i)
        if (!rapidjson::UTF8<>::Validate(in, out))
            return false;
    return true;
}

} // namespace JsonDocument

namespace PacketCodec {

TDataPacket DecodePacket(const Variant& v)
{
    if (const TJsonRef* r = JsonDocument::RefOf(v))
        return DecodeDocumentPacket(*r->Value);
    return DecodePacket(ObjectFromVariant(v));
}

TPackedPacket DecodePackedPacket(const Variant& v)
{
    TPackedPacket packet;
    if (const TJsonRef* r = JsonDocument::RefOf(v)) {
        packet.Fields = DecodeDocumentRows(*r->Value, packet.Rows, DecodePackedRow);
        return packet;
    }
    TDataPacket wide = DecodePacket(ObjectFromVariant(v));
    packet.Fields = std::move(wide.Fields);
    packet.Rows.reserve(static_cast<std::size_t>(wide.Rows.size()));
    for (const TPacketRow& row : wide.Rows)
        packet.Rows.emplace_back(row);
    return packet;
}

} // namespace PacketCodec

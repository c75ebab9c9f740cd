#include "platform/codec/JsonDocument.h"
#include "platform/codec/PacketChecks.h"
#include "platform/codec/Utf8Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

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
    return Utf8Text(v.GetString(), static_cast<qsizetype>(v.GetStringLength()));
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
    case rapidjson::kStringType: out = Text(v); return true;
    case rapidjson::kNullType: out = Variant(); return true;
    case rapidjson::kNumberType: out = Number(v); return true;
    case rapidjson::kTrueType:
    case rapidjson::kFalseType: out = v.GetBool(); return true;
    default: return false;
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
        const QString typeText = type && type->IsString() ? Text(*type) : QString();
        const Value* size = Member(item, "size");
        PacketChecks::AppendField(
            fields, seen, std::move(f), type && type->IsString() ? std::optional<QStringView>(typeText) : std::nullopt,
            size && size->IsNumber() ? size->GetDouble() : std::numeric_limits<double>::quiet_NaN());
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
        case rapidjson::kStringType: builder.Text(std::string_view(v.GetString(), v.GetStringLength())); break;
        case rapidjson::kNullType: builder.Null(); break;
        case rapidjson::kNumberType: builder.Other(Number(v)); break;
        case rapidjson::kTrueType:
        case rapidjson::kFalseType: builder.Other(v.GetBool()); break;
        default: Invalid(QStringLiteral("a linha %1, valor %2: tipo não suportado").arg(index + 1).arg(i + 1));
        }
    }
    return builder.Finish();
}

// The fields of a packet in a document, after the checks that come before its rows.
QVector<TPacketField> DecodeDocumentFields(const Value& json)
{
    if (!json.IsObject())
        Invalid(QStringLiteral("o valor não é um objeto JSON"));
    return DecodeFields(json);
}

const Value& DocumentRows(const TJsonText& owner, const Value& json)
{
    const Value* rv = owner.Rows(json);
    if (!rv || !rv->IsArray())
        Invalid(QStringLiteral("a lista \"rows\" está ausente ou não é uma lista"));
    return *rv;
}

// The rows of a packet in a document; decode(row value, count, index) reads each
// row into out[index]. A value per cell is most of the work of a large packet:
// slices of rows are read on several threads. A fault is reported for the first
// bad row, as a reading in one go would.
template <class TRow, class FDecode>
void DecodeDocumentRows(const Value* rv, qsizetype count, std::vector<TRow>& out, FDecode decode)
{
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
}

TDataPacket DecodeDocumentPacket(const TJsonText& owner, const Value& json)
{
    std::vector<TPacketRow> rows;
    TDataPacket packet;
    packet.Fields = DecodeDocumentFields(json);
    DecodeDocumentRows(&DocumentRows(owner, json), packet.Fields.size(), rows, DecodeRow);
    packet.Rows = QVector<TPacketRow>(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    return packet;
}

TPackedPacket DecodeDocumentPackedPacket(const TJsonText& owner, const Value& json)
{
    TPackedPacket packet;
    packet.Fields = DecodeDocumentFields(json);
    const qsizetype count = packet.Fields.size();
    if (const TJsonText::TPackedList* list = owner.PackedRows(json)) {
        // Read as the text was parsed: every row is a list of plain values, and the
        // parse counted them.
        packet.Rows = list->Rows;
        if (list->Width == count || packet.Rows.empty())
            return packet;
        for (std::size_t i = 0; i < packet.Rows.size(); ++i)
            if (packet.Rows[i].Size() != count)
                Invalid(QStringLiteral("a linha %1 tem %2 valores, esperados %3")
                            .arg(i + 1)
                            .arg(packet.Rows[i].Size())
                            .arg(count));
        return packet;
    }
    DecodeDocumentRows(&DocumentRows(owner, json), count, packet.Rows, DecodePackedRow);
    return packet;
}

struct TNullOut {
    void Put(char) {}
};

// An answer nests a few levels (response, envelope, packet, rows); anything far
// deeper is not an answer of ours, and every reader of the document below walks
// it by recursion.
constexpr int kMaxDepth = 64;

// A packed row's values as the reader's events for them, into a document.
void GiveRow(rapidjson::Document& doc, const TPackedRow& row)
{
    for (int i = 0; i < row.Size(); ++i) {
        std::string_view text;
        if (row.TextUtf8(i, text)) {
            doc.String(text.data(), static_cast<SizeType>(text.size()), true);
            continue;
        }
        const Variant v = row.Get(i);
        switch (v.userType()) {
        case QMetaType::QString: {
            const QByteArray utf8 = static_cast<const QString*>(v.constData())->toUtf8();
            doc.String(utf8.constData(), static_cast<SizeType>(utf8.size()), true);
            break;
        }
        case QMetaType::Int: doc.Int(v.toInt()); break;
        case QMetaType::LongLong: doc.Int64(v.toLongLong()); break;
        case QMetaType::Double: doc.Double(v.toDouble()); break;
        case QMetaType::Bool: doc.Bool(v.toBool()); break;
        default: doc.Null(); break;
        }
    }
}

// The part of the body the parser has gone past is handed back to the system while
// a long list is read: nothing points into it (the document copies the strings it
// keeps, a packed row its texts), and the text of a large list would otherwise stay
// resident whole beside the rows made from it until the end of the parse. Only
// whole pages inside the buffer are handed back, a step at a time.
class TReadBody {
public:
    explicit TReadBody(const char* begin) : FReleased(PageUp(begin)) {}

    // Everything before p has been read.
    void Past(const char* p)
    {
        if (p < FReleased + kStep)
            return;
        const char* end = PageDown(p);
        ::madvise(const_cast<char*>(FReleased), static_cast<std::size_t>(end - FReleased), MADV_DONTNEED);
        FReleased = end;
    }

private:
    static constexpr std::ptrdiff_t kStep = 1 << 20;
    static std::uintptr_t Page()
    {
        static const std::uintptr_t size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        return size;
    }
    // Moved by pointer arithmetic, never made from an integer.
    static std::uintptr_t PageOffset(const char* p) { return reinterpret_cast<std::uintptr_t>(p) & (Page() - 1); }
    static const char* PageUp(const char* p)
    {
        const std::uintptr_t offset = PageOffset(p);
        return offset == 0 ? p : p + (Page() - offset);
    }
    static const char* PageDown(const char* p) { return p - PageOffset(p); }

    const char* FReleased; // pages before it are handed back
};

// The reader's events on their way into the document, with the nesting counted.
// The reader itself runs without recursion, so no depth costs stack. A list under
// the key "rows" is read into packed rows while its items are lists of plain
// values; at anything else in it (a value that is no list, an object, a list in a
// row) what was read of it goes into the document as it came, and so does the rest.
class TAnswerReader {
public:
    struct TPending {
        std::size_t Ordinal = 0; // among the lists under "rows", in the order of the text
        TJsonText::TDeferred Deferred;
    };

    TAnswerReader(rapidjson::Document& doc, const rapidjson::InsituStringStream& in)
        : FDoc(doc), FIn(in), FRead(in.head_)
    {
    }

    bool Null()
    {
        if (Cell()) {
            FRow.Null();
            return true;
        }
        return FDoc.Null();
    }
    bool Bool(bool b) { return Cell() ? Other(b) : FDoc.Bool(b); }
    // Numbers as a row read from the document would hold them.
    bool Int(int i) { return Cell() ? Other(Number(Value(i))) : FDoc.Int(i); }
    bool Uint(unsigned u) { return Cell() ? Other(Number(Value(u))) : FDoc.Uint(u); }
    bool Int64(int64_t i) { return Cell() ? Other(Number(Value(i))) : FDoc.Int64(i); }
    bool Uint64(uint64_t u) { return Cell() ? Other(Number(Value(u))) : FDoc.Uint64(u); }
    bool Double(double d) { return Cell() ? Other(d) : FDoc.Double(d); }
    // The document copies what it keeps: the body is not kept.
    bool RawNumber(const char* str, SizeType length, bool /*copy*/)
    {
        Plain();
        return FDoc.RawNumber(str, length, true);
    }
    bool String(const char* str, SizeType length, bool /*copy*/)
    {
        if (Cell()) {
            FRow.Text(std::string_view(str, length));
            return true;
        }
        return FDoc.String(str, length, true);
    }
    bool Key(const char* str, SizeType length, bool /*copy*/)
    {
        Plain();
        FRowsKey = length == 4 && std::memcmp(str, "rows", 4) == 0;
        return FDoc.Key(str, length, true);
    }
    bool StartObject()
    {
        Plain();
        return ++FDepth <= kMaxDepth && FDoc.StartObject();
    }
    bool EndObject(SizeType members)
    {
        --FDepth;
        return FDoc.EndObject(members);
    }
    bool StartArray()
    {
        const bool rowsKey = std::exchange(FRowsKey, false);
        if (FPacking && !FInRow) {
            FInRow = true;
            return ++FDepth <= kMaxDepth;
        }
        Plain();
        if (++FDepth > kMaxDepth)
            return false;
        if (rowsKey) {
            FPacking = true;

            ++FOrdinal;
            return true;
        }
        return FDoc.StartArray();
    }
    bool EndArray(SizeType elements)
    {
        --FDepth;
        if (FPacking && FInRow) {
            FInRow = false;
            FRows.push_back(FRow.Finish());
            FRead.Past(FIn.src_);
            const int width = static_cast<int>(elements);
            FWidth = FRows.size() == 1 || FWidth == width ? width : -1;
            return true;
        }
        if (FPacking) {
            FPacking = false;
            TPending p;
            p.Ordinal = FOrdinal;
            p.Deferred.List.Width = FRows.empty() ? -1 : FWidth;
            p.Deferred.List.Rows = std::move(FRows);
            FRows = {};
            FPending.push_back(std::move(p));
            return FDoc.StartArray() && FDoc.EndArray(0);
        }
        return FDoc.EndArray(elements);
    }

    bool TooDeep() const { return FDepth > kMaxDepth; }
    std::vector<TPending>& Pending() { return FPending; }

private:
    // A plain value read while a list is being packed: whether it belongs to the row
    // under way (else what was read goes into the document and so does the value).
    bool Cell()
    {
        FRowsKey = false;
        if (!FPacking)
            return false;
        if (FInRow)
            return true;
        Unpack();
        return false;
    }
    bool Other(const Variant& v)
    {
        FRow.Other(v);
        return true;
    }
    // Anything but a plain value: a list being packed is given to the document.
    void Plain()
    {
        FRowsKey = false;
        if (FPacking)
            Unpack();
    }
    // The list read so far, rows and the row under way, into the document as the
    // text had it; the list and that row stay open for the reader to go on.
    void Unpack()
    {
        FDoc.StartArray();
        for (const TPackedRow& row : FRows) {
            FDoc.StartArray();
            GiveRow(FDoc, row);
            FDoc.EndArray(static_cast<SizeType>(row.Size()));
        }
        FRows.clear();
        if (FInRow) {
            FDoc.StartArray();
            GiveRow(FDoc, FRow.Finish());
        }
        FPacking = FInRow = false;
    }
    rapidjson::Document& FDoc;
    const rapidjson::InsituStringStream& FIn;
    TReadBody FRead;
    int FDepth = 0;
    bool FRowsKey = false; // the last event was the key "rows"
    bool FPacking = false; // inside a list under "rows", every item so far a row
    bool FInRow = false;
    std::size_t FOrdinal = 0;
    int FWidth = -1; // the values in each row of the list so far, -1 when they differ
    TPackedRow::TBuilder FRow{0};
    std::vector<TPackedRow> FRows;
    std::vector<TPending> FPending;
};

// Each packed list's place in the document: the empty list under "rows" that came
// at the same point of the text (the lists under "rows" counted in the same order).
void BindDeferred(const Value& v, std::size_t& ordinal, std::vector<TAnswerReader::TPending>& pending,
                  std::size_t& next, TJsonText& owner)
{
    if (next == pending.size())
        return;
    if (v.IsObject()) {
        for (const auto& m : v.GetObject()) {
            if (m.value.IsArray() && m.name.GetStringLength() == 4 && std::memcmp(m.name.GetString(), "rows", 4) == 0) {
                if (++ordinal == pending[next].Ordinal) {
                    owner.Deferred.emplace(&m.value, std::move(pending[next].Deferred));
                    if (++next == pending.size())
                        return;
                    continue;
                }
            }
            BindDeferred(m.value, ordinal, pending, next, owner);
            if (next == pending.size()) // the member's own lists took the last one
                return;
        }
    } else if (v.IsArray()) {
        for (const Value& item : v.GetArray()) {
            BindDeferred(item, ordinal, pending, next, owner);
            if (next == pending.size())
                return;
        }
    }
}

} // namespace

namespace JsonDocument {

void RegisterTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<TJsonRef>();
        QMetaType::registerConverter<TJsonRef, QJsonObject>(
            [](const TJsonRef& r) { return r.Value ? ToQt(*r.Owner, *r.Value).toObject() : QJsonObject(); });
        qRegisterMetaType<TJsonRaw>();
        QMetaType::registerConverter<TJsonRaw, QJsonObject>(&RawObject);
    });
}

std::shared_ptr<const TJsonText> Parse(std::string text, QString* error)
{
    // The reader stops at a NUL, which no JSON text holds; and a text ending in
    // the middle of a UTF-8 sequence would have it read past the end: a few NULs
    // after the text end it there.
    if (const std::size_t nul = text.find('\0'); nul != std::string::npos) {
        if (error)
            *error = QStringLiteral("byte nulo no texto (posição %1)").arg(nul);
        return nullptr;
    }
    text.append(kEndMarks, '\0');
    auto owner = std::make_shared<TJsonText>();
    // In place, in the body's own buffer; the few strings the document keeps are
    // copied into it, so the body goes as soon as it is read, before the rows made
    // from it are taken anywhere. Anything but blanks after the value is an error.
    rapidjson::ParseResult result;
    bool tooDeep = false;
    std::vector<TAnswerReader::TPending> pending;
    auto generate = [&](rapidjson::Document& doc) {
        rapidjson::InsituStringStream in(text.data());
        TAnswerReader handler(doc, in);
        rapidjson::Reader reader;
        result = reader.Parse<rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag |
                              rapidjson::kParseValidateEncodingFlag>(in, handler);
        tooDeep = handler.TooDeep();
        pending = std::move(handler.Pending());
        return !result.IsError();
    };
    owner->Doc.Populate(generate);
    if (result.IsError()) {
        if (error)
            *error =
                tooDeep
                    ? QStringLiteral("aninhamento além de %1 níveis (posição %2)").arg(kMaxDepth).arg(result.Offset())
                    : QStringLiteral("%1 (posição %2)")
                          .arg(QString::fromUtf8(rapidjson::GetParseError_En(result.Code())))
                          .arg(result.Offset());
        return nullptr;
    }
    std::size_t ordinal = 0, next = 0;
    BindDeferred(owner->Doc, ordinal, pending, next, *owner);
    return owner;
}

Variant ToVariant(const std::shared_ptr<const TJsonText>& owner, const rapidjson::Value& value)
{
    switch (value.GetType()) {
    case rapidjson::kStringType: return Text(value);
    case rapidjson::kNumberType: return Number(value);
    case rapidjson::kTrueType:
    case rapidjson::kFalseType: return value.GetBool();
    case rapidjson::kArrayType: {
        QVariantList list;
        list.reserve(static_cast<qsizetype>(value.Size()));
        for (const Value& item : value.GetArray())
            list.append(ToVariant(owner, item));
        return list;
    }
    case rapidjson::kObjectType: RegisterTypes(); return QVariant::fromValue(TJsonRef{owner, &value});
    case rapidjson::kNullType: break;
    }
    return Variant();
}

Variant RawVariant(std::string text)
{
    RegisterTypes();
    return QVariant::fromValue(TJsonRaw{std::make_shared<const std::string>(std::move(text))});
}

const TJsonRaw* RawOf(const Variant& v)
{
    if (v.userType() != QMetaType::fromType<TJsonRaw>().id())
        return nullptr;
    const auto* r = static_cast<const TJsonRaw*>(v.constData());
    return r->Text ? r : nullptr;
}

QJsonObject RawObject(const TJsonRaw& raw)
{
    return raw.Text ? JsonFromUtf8(QByteArray::fromStdString(*raw.Text)).object() : QJsonObject();
}

const TJsonRef* RefOf(const Variant& v)
{
    if (v.userType() != QMetaType::fromType<TJsonRef>().id())
        return nullptr;
    const auto* r = static_cast<const TJsonRef*>(v.constData());
    return r->Value ? r : nullptr;
}

QJsonValue ToQt(const TJsonText& owner, const rapidjson::Value& value)
{
    switch (value.GetType()) {
    case rapidjson::kStringType: return Text(value);
    case rapidjson::kNumberType:
        if (value.IsInt64())
            return static_cast<qint64>(value.GetInt64());
        return value.GetDouble();
    case rapidjson::kTrueType:
    case rapidjson::kFalseType: return value.GetBool();
    case rapidjson::kArrayType: {
        QJsonArray out;
        for (const Value& item : value.GetArray())
            out.append(ToQt(owner, item));
        return out;
    }
    case rapidjson::kObjectType: {
        QJsonObject out;
        for (const auto& m : value.GetObject())
            out.insert(Text(m.name), ToQt(owner, owner.Resolve(m.value)));
        return out;
    }
    case rapidjson::kNullType: break;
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
    case QJsonValue::Bool: w.Bool(v.toBool()); break;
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
    case QJsonValue::String: WriteString(w, v.toString()); break;
    case QJsonValue::Array: {
        w.StartArray();
        const QJsonArray a = v.toArray();
        for (const auto& item : a)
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
    default: w.Null(); break;
    }
}

// A row's value as JsonVariant::ToJson maps it; texts, nulls and numbers without
// a QJsonValue on the way.
void WriteScalar(TWriter& w, const Variant& v)
{
    if (!v.isValid() || v.isNull()) {
        w.Null();
        return;
    }
    switch (v.userType()) {
    case QMetaType::QString: WriteString(w, *static_cast<const QString*>(v.constData())); return;
    case QMetaType::Bool: w.Bool(v.toBool()); return;
    case QMetaType::Int:
    case QMetaType::LongLong: w.Int64(v.toLongLong()); return;
    case QMetaType::Double:
        if (std::isfinite(v.toDouble()))
            w.Double(v.toDouble());
        else
            w.Null();
        return;
    default: Write(w, JsonVariant::ToJson(v)); return;
    }
}

void WriteRow(TWriter& w, const char* key, const TPacketRow& row)
{
    w.Key(key);
    w.StartArray();
    for (const Variant& v : row)
        WriteScalar(w, v);
    w.EndArray();
}

// The field list's text: the same fields are written again and again (each delta
// of a dataset), so the last list this thread wrote is kept with its text.
const std::string& FieldsText(const QVector<TPacketField>& fields)
{
    thread_local QVector<TPacketField> lastFields;
    thread_local std::string lastText;
    if (!lastText.empty() && fields == lastFields)
        return lastText;
    lastText.clear();
    TStringOut stream{lastText};
    TWriter w(stream);
    w.StartArray();
    for (const TPacketField& f : fields) {
        w.StartObject();
        w.Key("name");
        WriteString(w, f.Name);
        w.Key("size");
        w.Int(f.Size);
        w.Key("type");
        const std::string_view type = PacketTypes::Text(f.Type);
        w.String(type.data(), static_cast<rapidjson::SizeType>(type.size()));
        w.EndObject();
    }
    w.EndArray();
    lastFields = fields;
    return lastText;
}

} // namespace

void AppendText(const QJsonValue& value, std::string& out)
{
    TStringOut stream{out};
    TWriter writer(stream);
    Write(writer, value);
}

void AppendText(const Variant& value, std::string& out)
{
    if (const TJsonRaw* raw = RawOf(value)) {
        out += *raw->Text;
        return;
    }
    AppendText(JsonVariant::ToJson(value), out);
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

std::string EncodeDeltaText(const TDelta& delta)
{
    using JsonDocument::FieldsText;
    using JsonDocument::TStringOut;
    using JsonDocument::TWriter;
    using JsonDocument::WriteRow;
    std::string out = "{\"changes\":";
    {
        TStringOut stream{out};
        TWriter w(stream);
        w.StartArray();
        for (const TDeltaChange& c : delta.Changes) {
            w.StartObject();
            switch (c.Op) {
            case TChangeOp::Insert:
                WriteRow(w, "new", c.New);
                w.Key("op");
                w.String("insert");
                break;
            case TChangeOp::Update:
                WriteRow(w, "new", c.New);
                WriteRow(w, "old", c.Old);
                w.Key("op");
                w.String("update");
                break;
            case TChangeOp::Delete:
                WriteRow(w, "old", c.Old);
                w.Key("op");
                w.String("delete");
                break;
            }
            w.EndObject();
        }
        w.EndArray();
    }
    out += ",\"fields\":";
    out += FieldsText(delta.Fields);
    out += '}';
    return out;
}

TDataPacket DecodePacket(const Variant& v)
{
    if (const TJsonRef* r = JsonDocument::RefOf(v))
        return DecodeDocumentPacket(*r->Owner, *r->Value);
    return DecodePacket(ObjectFromVariant(v));
}

TPackedPacket DecodePackedPacket(const Variant& v)
{
    if (const TJsonRef* r = JsonDocument::RefOf(v))
        return DecodeDocumentPackedPacket(*r->Owner, *r->Value);
    TPackedPacket packet;
    TDataPacket wide = DecodePacket(ObjectFromVariant(v));
    packet.Fields = std::move(wide.Fields);
    packet.Rows.reserve(static_cast<std::size_t>(wide.Rows.size()));
    for (const TPacketRow& row : wide.Rows)
        packet.Rows.emplace_back(row);
    return packet;
}

} // namespace PacketCodec

const rapidjson::Value& TJsonText::Resolve(const rapidjson::Value& value) const
{
    if (!value.IsArray() || !value.Empty() || Deferred.empty())
        return value;
    const auto it = Deferred.find(&value);
    if (it == Deferred.end())
        return value;
    const TDeferred& d = it->second;
    std::lock_guard<std::mutex> guard(Lock);
    if (!d.Again) {
        auto again = std::make_unique<rapidjson::Document>();
        auto give = [&d](rapidjson::Document& doc) {
            doc.StartArray();
            for (const TPackedRow& row : d.List.Rows) {
                doc.StartArray();
                GiveRow(doc, row);
                doc.EndArray(static_cast<SizeType>(row.Size()));
            }
            return doc.EndArray(static_cast<SizeType>(d.List.Rows.size()));
        };
        again->Populate(give);
        d.Again = std::move(again);
    }
    return *d.Again;
}

const rapidjson::Value* TJsonText::Rows(const rapidjson::Value& object) const
{
    const auto it = object.FindMember("rows");
    return it == object.MemberEnd() ? nullptr : &Resolve(it->value);
}

const TJsonText::TPackedList* TJsonText::PackedRows(const rapidjson::Value& object) const
{
    const auto member = object.FindMember("rows");
    if (member == object.MemberEnd())
        return nullptr;
    const auto it = Deferred.find(&member->value);
    return it == Deferred.end() ? nullptr : &it->second.List;
}

#pragma once
// The fast JSON path for large answers: a response body parsed once, in place,
// into a document shared by every value read from it. An object of that document (an
// envelope, a packet) travels inside a Variant as a TJsonRef, an opaque handle;
// CheckResultServ and TClientDataSet::SetData read it directly, and everything
// else that expects a QJsonObject still gets one (PacketCodec::ObjectFromVariant,
// JsonVariant::ToJson, QVariant::value<QJsonObject>()).
#include "platform/codec/PackedRow.h"
#include "platform/codec/Packet.h"

#include <QMetaType>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <rapidjson/document.h>

// A parsed body. A "rows" list whose items are all lists of plain values (a
// packet's rows, a table's changes) is read straight into packed rows as the text
// is parsed: as a document it would cost several times the text, a value per
// cell, all held at once beside the body and the rows made from it. The document
// holds an empty list in its place; Rows and PackedRows give it. The body itself
// is not kept.
struct TJsonText {
    // A list read into packed rows, with the number of values in each row (-1 when
    // they differ or there are none).
    struct TPackedList {
        std::vector<TPackedRow> Rows;
        int Width = -1;
    };

    rapidjson::Document Doc;

    // object's "rows" member (nullptr when it has none); a list read into packed
    // rows is made into a document of its own on first use, kept from then on.
    const rapidjson::Value* Rows(const rapidjson::Value& object) const;
    // A value of the document as it was given: the same, or for the place of a
    // list read into packed rows, that list (as Rows).
    const rapidjson::Value& Resolve(const rapidjson::Value& value) const;
    // object's "rows" as read into packed rows; nullptr when they were not (Rows has
    // them). A copy of a packed row shares its text, so taking these costs no copy
    // of the list.
    const TPackedList* PackedRows(const rapidjson::Value& object) const;

    struct TDeferred {
        TPackedList List;
        mutable std::unique_ptr<rapidjson::Document> Again; // made on first use (under Lock)
    };
    // By the address of the empty list that stands in for each.
    std::unordered_map<const rapidjson::Value*, TDeferred> Deferred;
    mutable std::mutex Lock; // for the documents made on first use
};

struct TJsonRef {
    std::shared_ptr<const TJsonText> Owner;
    const rapidjson::Value* Value = nullptr;
};
Q_DECLARE_METATYPE(TJsonRef)

// An object's JSON text, written by the program and held in a Variant as it
// stands (a dataset's delta): a call sends it verbatim, and whoever wants a
// QJsonObject gets one parsed from it.
struct TJsonRaw {
    std::shared_ptr<const std::string> Text;
};
Q_DECLARE_METATYPE(TJsonRaw)

namespace JsonDocument {

// Parses text (taken over) as one JSON value, validating its UTF-8. Returns null
// and sets error (offset and reason) when it is not well-formed JSON. The parser
// puts kEndMarks bytes after the text: a text with that much room left in its
// buffer is parsed where it lies, without a copy.
constexpr std::size_t kEndMarks = 4;
std::shared_ptr<const TJsonText> Parse(std::string text, QString* error = nullptr);

// A value of a parsed document as a Variant: null, text, number and boolean as
// JsonVariant::FromJson gives them, arrays as lists, objects as a TJsonRef.
Variant ToVariant(const std::shared_ptr<const TJsonText>& owner, const rapidjson::Value& value);

// The TJsonRef a Variant holds, or nullptr.
const TJsonRef* RefOf(const Variant& v);
// text (a JSON object) as a Variant holding a TJsonRaw; the TJsonRaw a Variant holds, or nullptr.
Variant RawVariant(std::string text);
const TJsonRaw* RawOf(const Variant& v);
// The object of a TJsonRaw as Qt JSON.
QJsonObject RawObject(const TJsonRaw& raw);
// A value of a document as Qt JSON (the slow path, for callers that want one).
QJsonValue ToQt(const TJsonText& owner, const rapidjson::Value& value);

// Registers TJsonRef and its conversion to QJsonObject; runs once, on first use.
void RegisterTypes();

// The compact JSON text of value, the same JSON that QJsonDocument::toJson writes
// (non-finite numbers as null), without Qt's detour through its binary form: a
// call's request is written here every time.
void AppendText(const QJsonValue& value, std::string& out);
// The same for a Variant as JsonVariant::ToJson maps it; a TJsonRaw is written as it is.
void AppendText(const Variant& value, std::string& out);

// Text as SQLite or a peer gave it: valid UTF-8 may go into a JSON text as it is.
bool IsValidUtf8(const char* data, std::size_t size);

} // namespace JsonDocument

// A packet whose rows are kept packed (see TPackedRow).
struct TPackedPacket {
    QVector<TPacketField> Fields;
    std::vector<TPackedRow> Rows;
};

namespace PacketCodec {
// A delta as JSON text, the same JSON as EncodeDelta, written straight from it.
std::string EncodeDeltaText(const TDelta& delta);
// The packet a Variant holds, read straight from a parsed document when it holds
// a TJsonRef, through ObjectFromVariant otherwise. Same checks, same messages.
TDataPacket DecodePacket(const Variant& v);
// The same, its rows packed: from a parsed document the texts go from the
// document's UTF-8 into the rows without a QString on the way.
TPackedPacket DecodePackedPacket(const Variant& v);
} // namespace PacketCodec

/*
 * Checks the JSON forms in which packets, deltas and plain values travel. Valid data is encoded
 * and decoded again and must come back with its values, nulls and integer types, while malformed
 * packets and deltas must raise a database error instead of being half read. The codec also has
 * writers that produce text directly; these are compared with what Qt writes for the same value,
 * so Qt's output serves as the reference. Most malformed cases are tables of small JSON literals
 * run through one parameterised test each.
 */
#include "DataTestSupport.h"
#include "platform/codec/JsonDocument.h"

#include <QJsonDocument>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Text that doesn't parse gives an empty object without any error. Literals passed here must
// therefore be well-formed JSON, or a rejection test would pass because the fields are missing and
// not for the reason it names.
QJsonObject Parse(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

TEST(PacketCodec, PacketSurvivesTextRoundTrip)
{
    TDataPacket p;
    p.Fields = {{QStringLiteral("CDLOTENVITOL"), TPacketType::String, 10},
                {QStringLiteral("NMLOTENVITOL"), TPacketType::String, 30},
                {QStringLiteral("QT"), TPacketType::Integer, 0},
                {QStringLiteral("VL"), TPacketType::Float, 0},
                {QStringLiteral("ATIVO"), TPacketType::Boolean, 0}};
    // The rows mix values that are easily lost: accents, a character outside the basic plane that
    // takes two UTF-16 units, an integer of 2^40 that doesn't fit in 32 bits, a negative fraction,
    // a single blank and nulls in several column types.
    p.Rows = {{QStringLiteral("0000000001"), QStringLiteral("Lote da manhã – 𝄞"), 7, 1.5, true},
              {QStringLiteral("0000000002"), Variant(), qlonglong(1) << 40, -0.25, false},
              {QStringLiteral(" "), QString(), Variant(), Variant(), Variant()}};

    // Goes through real text and not just the JSON object, so escaping and number formatting are
    // part of the round trip.
    const QByteArray text = QJsonDocument(PacketCodec::EncodePacket(p)).toJson(QJsonDocument::Compact);
    const TDataPacket back = PacketCodec::DecodePacket(
        PacketCodec::ObjectFromVariant(Variant(QString::fromUtf8(text))));

    EXPECT_EQ(back.Fields, p.Fields);
    ASSERT_EQ(back.Rows.size(), p.Rows.size());
    for (qsizetype r = 0; r < p.Rows.size(); ++r)
        for (qsizetype c = 0; c < p.Rows[r].size(); ++c) {
            // Nulls are compared by being null alone, because the decoded variant need not carry
            // the same type as the one put in.
            const Variant& want = p.Rows[r][c];
            const Variant& got = back.Rows[r][c];
            if (VarIsNull(want))
                EXPECT_TRUE(VarIsNull(got)) << r << "," << c;
            else
                EXPECT_EQ(got, want) << r << "," << c << " " << got.toString().toStdString();
        }
    // JSON has one number type, so the decoder picks the integer width by value: 7 comes back as
    // Int, while 2^40, which is 1099511627776, needs LongLong.
    EXPECT_EQ(back.Rows[1][2].userType(), QMetaType::LongLong);
    EXPECT_EQ(back.Rows[0][2].userType(), QMetaType::Int);
}

TEST(PacketCodec, DeltaRoundTripKeepsOrderAndRows)
{
    TDelta d;
    d.Fields = {{QStringLiteral("A"), TPacketType::String, 2}, {QStringLiteral("B"), TPacketType::String, 2}};
    // An insert has no old row and a delete no new one. Those sides are left empty here and must
    // come back empty, which the size checks below confirm.
    d.Changes = {
        {TChangeOp::Update, {QStringLiteral("1"), QStringLiteral("x")}, {QStringLiteral("1"), QStringLiteral("y")}},
        {TChangeOp::Insert, {}, {QStringLiteral("2"), Variant()}},
        {TChangeOp::Delete, {QStringLiteral("3"), QStringLiteral("z")}, {}}};
    const TDelta back = PacketCodec::DecodeDelta(PacketCodec::EncodeDelta(d));
    EXPECT_EQ(back.Fields, d.Fields);
    ASSERT_EQ(back.Changes.size(), 3);
    for (qsizetype i = 0; i < 3; ++i) {
        EXPECT_EQ(back.Changes[i].Op, d.Changes[i].Op);
        EXPECT_EQ(back.Changes[i].Old.size(), d.Changes[i].Old.size());
        EXPECT_EQ(back.Changes[i].New.size(), d.Changes[i].New.size());
    }
    EXPECT_EQ(back.Changes[0].New[1].toString(), QStringLiteral("y"));
    // A null inside a row keeps its position; it is not dropped like a missing side.
    EXPECT_TRUE(VarIsNull(back.Changes[1].New[1]));
}

// The delta a post sends is written as text straight from the change log: byte for
// byte what Qt writes of EncodeDelta's object, the same fields twice in a row (kept
// text) and then other fields included.
TEST(PacketCodec, DeltaTextIsWhatEncodeDeltaWrites)
{
    // The description in the first change has quotes, a backslash, an accent and a line break, so
    // the comparison covers escaping as well as structure.
    TDelta d;
    d.Fields = {{QStringLiteral("CDMOTIVODEV"), TPacketType::String, 3},
                {QStringLiteral("NMMOTIVODEV"), TPacketType::String, 40}};
    d.Changes = {{TChangeOp::Update,
                  {QStringLiteral("001"), QStringLiteral("Avaria")},
                  {QStringLiteral("001"), QStringLiteral("Avaria \"grave\"\\ ã\n")}},
                 {TChangeOp::Insert, {}, {QStringLiteral("002"), Variant()}},
                 {TChangeOp::Delete, {QStringLiteral("003"), Variant(7)}, {}}};
    TDelta other = d;
    // Same number of fields and the same sizes; only one name differs. Text kept from the previous
    // delta must not be used again for this one.
    other.Fields[1].Name = QStringLiteral("NMOUTRO");
    other.Changes.clear();
    for (const TDelta* delta : {&d, &d, &other}) {
        const QByteArray qt = QJsonDocument(PacketCodec::EncodeDelta(*delta)).toJson(QJsonDocument::Compact);
        EXPECT_EQ(PacketCodec::EncodeDeltaText(*delta), qt.toStdString());
    }
}

// Five carriers of the same object must give equal results: a QJsonObject, a map, bytes, a string
// and a raw variant that holds its text.
TEST(PacketCodec, ObjectFromVariantAcceptsObjectMapAndText)
{
    const QJsonObject obj = Parse(R"({"fields":[],"rows":[]})");
    QVariantMap map;
    map.insert(QStringLiteral("fields"), QVariantList());
    map.insert(QStringLiteral("rows"), QVariantList());
    const Variant raw = JsonDocument::RawVariant(R"({"fields":[],"rows":[]})");
    for (const Variant& v : {QVariant::fromValue(obj), Variant(map), Variant(QByteArray(R"({"fields":[],"rows":[]})")),
                             Variant(QStringLiteral(R"({"fields":[],"rows":[]})")), raw})
        EXPECT_EQ(PacketCodec::ObjectFromVariant(v), obj) << v.typeName();
    // Text held as it stands (a delta): an object to Qt, written out verbatim.
    EXPECT_EQ(raw.toJsonObject(), obj);
    EXPECT_EQ(JsonVariant::ToJson(raw).toObject(), obj);
    std::string written;
    JsonDocument::AppendText(raw, written);
    // Compares the text itself, since raw content is appended as it was given and not parsed and
    // written again.
    EXPECT_EQ(written, R"({"fields":[],"rows":[]})");

    // A null, a number, an array and an object cut short: none of them yields an object, so each
    // must raise.
    for (const Variant& v : {Variant(), Variant(42), Variant(QStringLiteral("[1,2]")), Variant(QStringLiteral("{"))})
        EXPECT_THROW(PacketCodec::ObjectFromVariant(v), EDatabaseError) << v.typeName();
}

// Json is a whole packet in the BadPacket cases, but only the value of the changes member in the
// BadDelta ones.
struct TBadCase {
    const char* Name;
    const char* Json;
};

class BadPacket : public ::testing::TestWithParam<TBadCase> {};

TEST_P(BadPacket, IsRejectedWithPortugueseMessage)
{
    // Decoded first, so that a field list kept from it is never taken for a near one.
    PacketCodec::DecodePacket(Parse(R"({"fields":[{"name":"A","type":"string","size":1}],"rows":[["x"]]})"));
    // Written out instead of EXPECT_THROW because the message is checked too: it must open with
    // the Portuguese prefix, whatever detail follows.
    try {
        PacketCodec::DecodePacket(Parse(GetParam().Json));
        FAIL() << "accepted: " << GetParam().Name;
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Pacote de dados inválido: "))) << e.what();
    }
}

// Each literal breaks one rule and is otherwise well formed, so a failure points to a single
// check. Two fields named A and a count as repeated, because field names are compared without
// regard to case. Cell values must be plain: a list or an object inside a row is refused.
INSTANTIATE_TEST_SUITE_P(
    Shapes, BadPacket,
    ::testing::Values(
        TBadCase{"no fields", R"({"rows":[]})"}, TBadCase{"fields not a list", R"({"fields":{},"rows":[]})"},
        TBadCase{"field not an object", R"({"fields":["A"],"rows":[]})"},
        TBadCase{"field without name", R"({"fields":[{"type":"string","size":1}],"rows":[]})"},
        TBadCase{"name not text", R"({"fields":[{"name":5,"type":"string","size":1}],"rows":[]})"},
        TBadCase{"unknown type", R"({"fields":[{"name":"A","type":"blob","size":1}],"rows":[]})"},
        TBadCase{"no size", R"({"fields":[{"name":"A","type":"string"}],"rows":[]})"},
        TBadCase{"negative size", R"({"fields":[{"name":"A","type":"string","size":-1}],"rows":[]})"},
        TBadCase{"fractional size", R"({"fields":[{"name":"A","type":"string","size":1.5}],"rows":[]})"},
        TBadCase{"size as text", R"({"fields":[{"name":"A","type":"string","size":"1"}],"rows":[]})"},
        TBadCase{
            "repeated name",
            R"({"fields":[{"name":"A","type":"string","size":1},{"name":"a","type":"string","size":1}],"rows":[]})"},
        TBadCase{"no rows", R"({"fields":[{"name":"A","type":"string","size":1}]})"},
        TBadCase{"row not a list", R"({"fields":[{"name":"A","type":"string","size":1}],"rows":["x"]})"},
        TBadCase{
            "row too short",
            R"({"fields":[{"name":"A","type":"string","size":1},{"name":"B","type":"string","size":1}],"rows":[["x"]]})"},
        TBadCase{"row too long", R"({"fields":[{"name":"A","type":"string","size":1}],"rows":[["x","y"]]})"},
        TBadCase{"nested list value", R"({"fields":[{"name":"A","type":"string","size":1}],"rows":[[["x"]]]})"},
        TBadCase{"object value", R"({"fields":[{"name":"A","type":"string","size":1}],"rows":[[{}]]})"}),
    TCaseName());

// Deltas over two fields; Changes is the text of "changes" (nullptr: left out).
class BadDelta : public ::testing::TestWithParam<TBadCase> {};

TEST_P(BadDelta, IsRejected)
{
    // The object is left open here; the closing brace is added after the optional changes member.
    QByteArray json = R"({"fields":[{"name":"A","type":"string","size":1},{"name":"B","type":"string","size":1}])";
    if (GetParam().Json)
        json += QByteArray(R"(,"changes":)") + GetParam().Json;
    json += '}';
    EXPECT_THROW(PacketCodec::DecodeDelta(QJsonDocument::fromJson(json).object()), EDatabaseError) << GetParam().Name;
}

// The cases spell out which sides an operation needs: an insert has only a new row, a delete only
// an old one and an update both. A row must be a list with one value per field, so with two fields
// an update whose new row is ["1"] is refused.
INSTANTIATE_TEST_SUITE_P(
    Shapes, BadDelta,
    ::testing::Values(TBadCase{"no changes", nullptr}, TBadCase{"changes not a list", R"({})"},
                      TBadCase{"change not an object", R"([1])"},
                      TBadCase{"unknown op", R"([{"op":"upsert","new":["1","2"]}])"},
                      TBadCase{"insert without new", R"([{"op":"insert"}])"},
                      TBadCase{"insert with old", R"([{"op":"insert","old":["1","2"],"new":["1","2"]}])"},
                      TBadCase{"update without old", R"([{"op":"update","new":["1","2"]}])"},
                      TBadCase{"update new too short", R"([{"op":"update","old":["1","2"],"new":["1"]}])"},
                      TBadCase{"delete with new", R"([{"op":"delete","old":["1","2"],"new":["1","2"]}])"},
                      TBadCase{"delete old not a list", R"([{"op":"delete","old":"1"}])"}),
    TCaseName());

TEST(JsonVariant, MapsVariantsBothWays)
{
    // Holds a null, a text, an integer, a fraction, a boolean and a nested list, so one comparison
    // covers each kind and the recursion.
    QVariantList list{Variant(), QStringLiteral("ã"), 3, 2.5, true, QVariantList{1, QStringLiteral("x")}};
    const QJsonValue json = JsonVariant::ToJson(list);
    ASSERT_TRUE(json.isArray());
    EXPECT_EQ(QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact),
              QByteArray(R"([null,"ã",3,2.5,true,[1,"x"]])"));

    const Variant back = JsonVariant::FromJson(json);
    ASSERT_EQ(back.userType(), QMetaType::QVariantList);
    const QVariantList items = back.toList();
    EXPECT_TRUE(VarIsNull(items[0]));
    EXPECT_EQ(items[1], Variant(QStringLiteral("ã")));
    // A whole number returns as Int and not as a double, although JSON doesn't tell them apart.
    EXPECT_EQ(items[2].userType(), QMetaType::Int);
    EXPECT_EQ(items[3], Variant(2.5));
    EXPECT_EQ(items[4], Variant(true));
    EXPECT_EQ(items[5].toList().size(), 2);

    // An object is carried as it is: packets and envelopes stay opaque.
    const QJsonObject envelope = Parse(R"({"ok":true,"data":null})");
    const Variant held = JsonVariant::FromJson(envelope);
    // The variant holds the QJsonObject itself and not a converted map, so writing it back gives
    // an equal object.
    EXPECT_EQ(held.userType(), QMetaType::QJsonObject);
    EXPECT_EQ(JsonVariant::ToJson(held).toObject(), envelope);
}

// A call's request is written by the codec's own writer: the same JSON as Qt's,
// texts that need escaping, accents, integers past 2^53 and nested values included.
TEST(JsonText, WritesWhatQtWrites)
{
    // The integers include both ends of the qint64 range, which a double can't hold exactly, so a
    // writer that went through double would change them. The string with a control character tests
    // escapes that have no short form.
    const QJsonValue values[] = {
        QJsonValue(QJsonValue::Null),
        QJsonValue(true),
        QJsonValue(QStringLiteral("Lote da manhã \"A\"\\ \t\n\x01 ✓")),
        QJsonValue(QString()),
        QJsonValue(qint64(0)),
        QJsonValue(qint64(-42)),
        QJsonValue(std::numeric_limits<qint64>::max()),
        QJsonValue(std::numeric_limits<qint64>::min()),
        QJsonValue(2.5),
        QJsonValue(-0.1),
        QJsonValue(1e300),
        QJsonValue(QJsonArray{}),
        QJsonValue(QJsonObject{}),
        Parse(R"({"fields":[{"name":"CDMOTIVODEV","type":"string","size":3}],)"
              R"("changes":[{"op":"update","old":["001",null],"new":["001","Avaria"]}]})"),
    };
    for (const QJsonValue& v : values) {
        std::string ours;
        JsonDocument::AppendText(v, ours);
        QJsonParseError error{};
        // Wrapped in an array because QJsonDocument holds only an array or an object at the top
        // level, while most of these values are scalars.
        const QJsonDocument back = QJsonDocument::fromJson(QByteArray::fromStdString("[" + ours + "]"), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << ours;
        EXPECT_EQ(back.array().at(0), v) << ours;
        // Byte for byte too, but for the spelling of an exponent (1e300, 1e+300).
        if (!v.isDouble() || v.toDouble() < 1e15) {
            // The limit of 1e15 skips 1e300 and also the largest qint64, about 9.2e18. The
            // smallest qint64 is negative, so it passes the test and is compared byte for byte.
            EXPECT_EQ("[" + ours + "]", QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).toStdString());
        }
    }
    // Qt would write null for a number JSON cannot hold; so does the writer.
    std::string nan;
    // NaN is handled apart from the table because it would not equal itself after a round trip: it
    // is written as null.
    JsonDocument::AppendText(QJsonValue(std::nan("")), nan);
    EXPECT_EQ(nan, "null");
}

} // namespace

// Packets read straight from a parsed answer (the transport's handles) must be
// read exactly as the Qt JSON path reads them: same values, same refusals with
// the same messages, and a refused packet leaves the dataset as it was.
#include "platform/codec/JsonDocument.h"
#include "platform/codec/PackedRow.h"
#include "platform/data/DataSet.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

Variant Handle(const std::string& text)
{
    QString error;
    const auto doc = JsonDocument::Parse(text, &error);
    EXPECT_TRUE(doc) << error.toStdString();
    return doc ? JsonDocument::ToVariant(doc, doc->Doc) : Variant();
}

QJsonObject Qt(const std::string& text)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

QString Refusal(const std::function<void()>& read)
{
    try {
        read();
    } catch (const EDatabaseError& e) {
        return e.Message();
    }
    return QStringLiteral("(aceito)");
}

const std::string kTwoFields =
    R"({"fields":[{"name":"A","type":"string","size":9},{"name":"B","type":"integer","size":4}],"rows":)";

// Many rows, so that they are read in slices; the bad one (if any) sits in a late slice.
std::string ManyRows(int count, int badAt, const char* bad)
{
    std::string text = kTwoFields + "[";
    for (int i = 0; i < count; ++i) {
        if (i)
            text += ',';
        if (i == badAt)
            text += bad;
        else if (i % 3 == 0)
            text += "[null," + std::to_string(i) + "]";
        else
            text += "[\"ação " + std::to_string(i) + "\"," + (i % 3 == 1 ? "true" : "2.5") + "]";
    }
    return text + "]}";
}

// Row 12 001 is no list, and the last row is too short: the first one is told.
std::string TwoBad()
{
    std::string text = ManyRows(40000, 12000, "{}");
    return text.replace(text.rfind("[null,39999]"), 12, "[[]]");
}

struct TCase {
    const char* Name;
    std::string Json;
};

TEST(ParsedPacket, RefusesWhatTheQtPathRefusesWithTheSameMessage)
{
    const TCase cases[] = {
        {"no fields", R"({"rows":[]})"},
        {"field not an object", R"({"fields":["A"],"rows":[]})"},
        {"field without name", R"({"fields":[{"type":"string","size":1}],"rows":[]})"},
        {"unknown type", R"({"fields":[{"name":"A","type":"blob","size":1}],"rows":[]})"},
        {"fractional size", R"({"fields":[{"name":"A","type":"string","size":1.5}],"rows":[]})"},
        {"size as text", R"({"fields":[{"name":"A","type":"string","size":"1"}],"rows":[]})"},
        {"repeated name",
         R"({"fields":[{"name":"A","type":"string","size":1},{"name":"a","type":"string","size":1}],"rows":[]})"},
        {"no rows", R"({"fields":[{"name":"A","type":"string","size":1}]})"},
        {"row too short", kTwoFields + R"([["x"]]})"},
        {"nested value", kTwoFields + R"([["x",[1]]]})"},
        {"late row too long", ManyRows(40000, 31234, R"(["x",1,2])")},
        {"late row not a list", ManyRows(40000, 39999, R"("x")")},
        {"two bad rows: the first is named", TwoBad()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString viaQt = Refusal([&] { PacketCodec::DecodePacket(Qt(c.Json)); });
        EXPECT_TRUE(viaQt.startsWith(QStringLiteral("Pacote de dados inválido: "))) << viaQt.toStdString();
        EXPECT_EQ(Refusal([&] { PacketCodec::DecodePacket(Handle(c.Json)); }), viaQt);
        EXPECT_EQ(Refusal([&] { PacketCodec::DecodePackedPacket(Handle(c.Json)); }), viaQt);
    }
}

TEST(ParsedPacket, ReadsTheSameValuesAsTheQtPath)
{
    const std::string text = ManyRows(30000, -1, "");
    const TDataPacket viaQt = PacketCodec::DecodePacket(Qt(text));
    const TDataPacket viaHandle = PacketCodec::DecodePacket(Handle(text));
    EXPECT_EQ(viaHandle.Fields, viaQt.Fields);
    ASSERT_EQ(viaHandle.Rows.size(), viaQt.Rows.size());
    for (qsizetype i = 0; i < viaQt.Rows.size(); ++i) {
        ASSERT_EQ(viaHandle.Rows[i], viaQt.Rows[i]) << "row " << i;
        for (qsizetype k = 0; k < viaQt.Rows[i].size(); ++k)
            ASSERT_EQ(viaHandle.Rows[i][k].userType(), viaQt.Rows[i][k].userType()) << "row " << i;
    }
    // Packed, from the handle and from Qt's objects alike.
    for (const Variant& source : {Handle(text), QVariant(Qt(text))}) {
        const TPackedPacket packed = PacketCodec::DecodePackedPacket(source);
        EXPECT_EQ(packed.Fields, viaQt.Fields);
        ASSERT_EQ(static_cast<qsizetype>(packed.Rows.size()), viaQt.Rows.size());
        for (qsizetype i = 0; i < viaQt.Rows.size(); ++i) {
            const TPacketRow row = packed.Rows[static_cast<std::size_t>(i)].ToRow();
            ASSERT_EQ(row, viaQt.Rows[i]) << "row " << i;
            for (qsizetype k = 0; k < row.size(); ++k)
                ASSERT_EQ(row[k].userType(), viaQt.Rows[i][k].userType()) << "row " << i;
        }
    }
}

// A row keeps texts and nulls apart (an empty text is no null), goes to Variants
// for any other value and back once none is left, and compares by value whatever
// its form.
TEST(PackedRow, KeepsEveryValueAsGivenThroughEdits)
{
    const TPacketRow given{QStringLiteral("ação"), Variant(), QString(QLatin1String("")), QStringLiteral("€ 10")};
    TPackedRow row(given);
    EXPECT_EQ(row.ToRow(), given);
    EXPECT_TRUE(row.IsNull(1));
    EXPECT_FALSE(row.IsNull(2));
    EXPECT_EQ(row.Get(2).userType(), QMetaType::QString);
    EXPECT_EQ(row.Text(3), QStringLiteral("€ 10"));

    TPackedRow edited = row;
    edited.Set(1, 42);
    EXPECT_EQ(edited.Get(1).userType(), QMetaType::Int);
    EXPECT_EQ(edited.Text(1), QStringLiteral("42"));
    EXPECT_FALSE(edited == row);
    edited.Set(0, Variant());
    edited.Set(1, Variant());
    EXPECT_TRUE(edited.IsNull(0));
    edited.Set(0, QStringLiteral("ação"));
    EXPECT_TRUE(edited == row);
    EXPECT_EQ(edited.ToRow(), given);

    const int places[] = {3, 0};
    EXPECT_EQ(row.Select(places, 2).ToRow(), (TPacketRow{QStringLiteral("€ 10"), QStringLiteral("ação")}));
    TPackedRow mixed(TPacketRow{1.5, QStringLiteral("x")});
    const bool asText[] = {true, true};
    mixed.TextAt(asText);
    EXPECT_EQ(mixed.ToRow(), (TPacketRow{QStringLiteral("1.5"), QStringLiteral("x")}));
}

TEST(ParsedPacket, HandleStillGivesAQtObjectToWhoeverWantsOne)
{
    const std::string text = R"({"ok":true,"data":{"fields":[],"rows":[]},"n":[1,"ã",null]})";
    const Variant v = Handle(text);
    EXPECT_NE(JsonDocument::RefOf(v), nullptr);
    EXPECT_EQ(PacketCodec::ObjectFromVariant(v), Qt(text));
    EXPECT_EQ(v.value<QJsonObject>(), Qt(text));
    EXPECT_EQ(JsonVariant::ToJson(v).toObject(), Qt(text));
}

// Lists under "rows" are read into packed rows as the text is parsed, and given
// back as they were to whatever reads the document: where a list stops being rows
// of plain values, in nested and repeated lists, with every kind of number.
TEST(ParsedPacket, RowsReadAsTheTextIsParsedReadAsTheTextHadThem)
{
    const TCase cases[] = {
        {"numbers and texts",
         R"({"rows":[[1,-2,2147483648,-9223372036854775808,18446744073709551615,2.5,1e300,0.0,true,false,null],)"
         R"(["a\"b\u0000c","ação \u00e9\ud83d\ude00",""]]})"},
        {"rows of different lengths", R"({"rows":[[],["x"],["x",1]]})"},
        {"not a list from the start", R"({"rows":["x",["y"]]})"},
        {"a value that is no list after rows", R"({"rows":[["a",1],["b",2],3,["c"]]})"},
        {"an object in a row", R"({"rows":[["a"],["b",{"rows":[["deep"]]}],["c"]]})"},
        {"a list in a row", R"({"rows":[["a"],["b",[1,2]]]})"},
        {"an object for a row, rows inside",
         R"({"rows":[["a"],{"rows":[["x",1]],"n":{"rows":[]}}],"z":{"rows":[["y"]]}})"},
        {"rows that are no list", R"({"rows":{"rows":[["x"]]},"b":{"rows":"x"}})"},
        {"the key twice", R"({"rows":[["first"]],"rows":[["second"]]})"},
        {"several packets",
         R"({"ok":true,"data":{"fields":[],"rows":[["a"]]},"cache":{"tables":[)"
         R"({"table":"T","rows":[["b",1]]},{"table":"U","rows":[]},{"table":"V","rows":[[null]]}]}})"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const Variant v = Handle(c.Json);
        ASSERT_NE(JsonDocument::RefOf(v), nullptr);
        EXPECT_EQ(QJsonDocument(v.value<QJsonObject>()).toJson(QJsonDocument::Compact),
                  QJsonDocument(Qt(c.Json)).toJson(QJsonDocument::Compact));
    }
}

// The rows read as the text was parsed are shared by every dataset given the
// packet, not handed over: the same packet loads again and still reads whole,
// and an edit in one dataset is seen in no other.
TEST(ParsedPacket, APacketLoadsAgainAndItsRowsStayItsOwn)
{
    const std::string text = kTwoFields + R"([["um",1],["dois",2]]})";
    const Variant packet = Handle(text);
    TClientDataSet first(nullptr), second(nullptr);
    first.SetData(packet);
    second.SetData(packet);
    first.Edit();
    first.FieldByName(QStringLiteral("A"))->SetAsString(QStringLiteral("editado"));
    first.Post();
    EXPECT_EQ(second.FieldByName(QStringLiteral("A"))->GetAsString(), QStringLiteral("um"));
    EXPECT_EQ(PacketCodec::DecodePacket(packet).Rows, PacketCodec::DecodePacket(Qt(text)).Rows);
    EXPECT_EQ(PacketCodec::ObjectFromVariant(packet), Qt(text));
    TClientDataSet third(nullptr);
    third.SetData(packet);
    EXPECT_EQ(third.GetRecordCount(), 2);
    EXPECT_EQ(third.FieldByName(QStringLiteral("A"))->GetAsString(), QStringLiteral("um"));
}

TEST(ParsedPacket, MalformedHandleLeavesTheDatasetAsItWasAndAGoodOneLoads)
{
    TClientDataSet cds(nullptr);
    cds.SetData(Handle(kTwoFields + R"([["um",1],["dois",2]]})"));
    cds.Next();
    EXPECT_THROW(cds.SetData(Handle(ManyRows(20000, 19000, R"(["x"])"))), EDatabaseError);
    EXPECT_EQ(cds.GetState(), dsBrowse);
    EXPECT_EQ(cds.GetRecordCount(), 2);
    EXPECT_EQ(cds.GetRecNo(), 2);
    EXPECT_EQ(cds.FieldByName(QStringLiteral("A"))->GetAsString(), QStringLiteral("dois"));

    cds.SetData(Handle(ManyRows(20000, -1, "")));
    EXPECT_EQ(cds.GetRecordCount(), 20000);
    EXPECT_EQ(cds.GetRecNo(), 1);
    cds.Last();
    EXPECT_EQ(cds.FieldByName(QStringLiteral("A"))->GetAsString(), QStringLiteral("ação 19999"));
}

TEST(ParsedPacket, MalformedTextIsNotParsed)
{
    const std::string deep = std::string(65, '[') + std::string(65, ']');
    const std::string deepest = std::string(200000, '[') + std::string(200000, ']');
    for (const std::string& bad :
         {std::string("{\"a\":1"), std::string("{\"a\":1} x"), std::string("{\"a\":\"\xff\"}"), std::string(),
          std::string("{\"a\":1}\0x", 10), std::string("[\"\xe0"), deep, deepest}) {
        QString error;
        EXPECT_FALSE(JsonDocument::Parse(bad, &error)) << bad.substr(0, 20);
        EXPECT_FALSE(error.isEmpty());
    }
    // As deep as an answer may nest.
    EXPECT_TRUE(JsonDocument::Parse(std::string(64, '[') + std::string(64, ']')));
}

} // namespace

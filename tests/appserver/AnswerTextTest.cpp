// Answer texts: JSON strings written straight from the database's bytes, and the
// room in front of an answer that the envelope and the HTTP head go into.
#include "appserver/AnswerText.h"
#include "platform/codec/JsonDocument.h"

#include <QString>
#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

// What the lists were written with before: RapidJSON's writer, given the text when
// it is UTF-8 and Qt's reading of it (replacement characters) when it is not.
std::string WriterText(std::string_view text)
{
    QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
    if (!JsonDocument::IsValidUtf8(text.data(), text.size()))
        bytes = QString::fromUtf8(bytes).toUtf8();
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(bytes.constData(), static_cast<rapidjson::SizeType>(bytes.size()));
    return std::string(buffer.GetString(), buffer.GetSize());
}

} // namespace

TEST(AnswerText, StringsAreWrittenAsTheJsonWriterWritesThem)
{
    std::vector<std::string> texts{"", "Devolução nº 12 \"aspas\" \\ / 😀", "tab\there\r\nend", "\x7f"};
    // Every byte alone, inside a text and at its end.
    for (int c = 1; c < 256; ++c) {
        texts.emplace_back(1, static_cast<char>(c));
        texts.push_back("ab" + std::string(1, static_cast<char>(c)) + "cd");
    }
    // Not UTF-8: a lone continuation byte, a cut sequence, an encoded surrogate,
    // an overlong form; and valid text after a bad byte.
    for (const char* bad : {"A\xff" "B", "\xc3", "x\xe2\x82", "\xed\xa0\x80", "\xc0\xaf", "\xff\xc3\xa9\"q\""})
        texts.emplace_back(bad);
    for (const std::string& text : texts) {
        std::string out = "[";
        AppendJsonString(out, text);
        EXPECT_EQ(out, "[" + WriterText(text)) << "text of " << text.size() << " bytes: " << text;
    }
}

TEST(AnswerText, WrappingFillsTheRoomOrCopiesWhenItIsShort)
{
    const std::string body = R"({"rows":[]})";
    std::string bytes(TAnswerText::kRoom, '?');
    bytes += body;
    TAnswerText text(std::move(bytes), TAnswerText::kRoom);
    text.Prepend(R"({"id":1,"result":)");
    text.Append("}");
    EXPECT_EQ(text.View(), R"({"id":1,"result":{"rows":[]}})");
    // A head longer than what is left of the room.
    const std::string head(TAnswerText::kRoom, 'h');
    text.Prepend(head);
    EXPECT_EQ(text.View(), head + R"({"id":1,"result":{"rows":[]}})");
    std::size_t begin = 99;
    const std::string released = text.Release(begin);
    EXPECT_EQ(released.substr(begin), head + R"({"id":1,"result":{"rows":[]}})");
    EXPECT_EQ(TAnswerText::Copy(std::string_view("x")).View(), "x");
}

// Answer texts: JSON strings written straight from the database's bytes, and the
// room in front of an answer that the envelope and the HTTP head go into.
#include "appserver/rpc/AnswerText.h"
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
    // Every byte alone, inside a short text and inside a long one (read eight bytes
    // at a time).
    for (int c = 1; c < 256; ++c) {
        const std::string byte(1, static_cast<char>(c));
        texts.push_back(byte);
        texts.push_back("ab" + byte + "cd");
        texts.push_back("abcdefghij" + byte + "klmnopqrstuvwxyz");
    }
    // Every sequence at the edges of UTF-8 (two, three and four bytes, their
    // overlong forms, surrogates, past U+10FFFF, cut short), alone and in a text
    // long enough to be looked at eight bytes at a time; valid text after a bad byte.
    for (const char* edge : {"\xc2\x80",
                             "\xdf\xbf",
                             "\xc0\xaf",
                             "\xc1\xbf",
                             "\xe0\xa0\x80",
                             "\xe0\x9f\xbf",
                             "\xed\x9f\xbf",
                             "\xed\xa0\x80",
                             "\xef\xbf\xbf",
                             "\xf0\x90\x80\x80",
                             "\xf0\x8f\xbf\xbf",
                             "\xf4\x8f\xbf\xbf",
                             "\xf4\x90\x80\x80",
                             "\xf5\x80\x80\x80",
                             "\xc3",
                             "x\xe2\x82",
                             "\xf0\x9f\x98",
                             "\xe2\x28\xa1",
                             "A\xff"
                             "B",
                             "\xff\xc3\xa9\"q\""}) {
        texts.emplace_back(edge);
        texts.push_back("Devolução nº 1 " + std::string(edge) + " fim da linha");
    }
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

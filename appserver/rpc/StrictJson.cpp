/*
 * Runs the body through RapidJSON's event reader, which builds no document: TChecker looks at keys
 * and strings as they go by. When it objects, it stores the reason in Problem and returns false,
 * which stops the reader. Check then turns that reason, or the reader's own error, into a verdict.
 */
#include "appserver/rpc/StrictJson.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

QString Shown(const char* text, rapidjson::SizeType length)
{
    QString out;
    for (const QChar c : QString::fromUtf8(text, static_cast<qsizetype>(length)).left(40))
        out += c.isPrint() ? c : QChar('?');
    return length > 40 ? out + QStringLiteral("…") : out;
}

// NUL, or a surrogate the reader let through as its three-byte form (a low half
// with no high half before it).
bool BadText(const char* text, rapidjson::SizeType length)
{
    if (std::memchr(text, 0, length))
        return true;
    // In UTF-8 the lead byte ED covers U+D000 to U+DFFF, and a second byte from A0 up means a
    // surrogate: ED 9F BF is U+D7FF and passes, ED A0 80 is U+D800 and does not.
    for (const char* p = static_cast<const char*>(std::memchr(text, '\xED', length)); p;
         p = static_cast<const char*>(std::memchr(p + 1, '\xED', static_cast<std::size_t>(text + length - p - 1))))
        if (p + 1 < text + length && static_cast<unsigned char>(p[1]) >= 0xA0)
            return true;
    return false;
}

class TChecker : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TChecker> {
public:
    QString Problem;

    bool StartObject()
    {
        if (FDepth == FKeys.size())
            FKeys.emplace_back();
        // A sibling object at this depth may have left its keys here. Without the clear,
        // {"a":{"x":1},"b":{"x":2}} would be refused for its second "x".
        FKeys[FDepth++].clear();
        return true;
    }
    bool EndObject(rapidjson::SizeType)
    {
        --FDepth;
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        if (BadText(text, length))
            return Refuse(TextProblem());
        if (!FKeys[FDepth - 1].emplace(text, length).second)
            return Refuse(QStringLiteral("Requisição inválida: a chave \"%1\" aparece mais de uma vez no mesmo objeto.")
                              .arg(Shown(text, length)));
        return true;
    }
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        return !BadText(text, length) || Refuse(TextProblem());
    }

    static QString TextProblem()
    {
        return QStringLiteral("Requisição inválida: texto com caractere nulo ou com substituto UTF-16 isolado.");
    }

private:
    bool Refuse(const QString& problem)
    {
        Problem = problem;
        return false;
    }

    // The keys seen so far in each open object, kept per depth for reuse.
    std::vector<std::set<std::string>> FKeys;
    std::size_t FDepth = 0;
};

} // namespace

namespace StrictJson {

TVerdict Check(const QByteArray& body, QString& problem)
{
    TChecker checker;
    rapidjson::Reader reader;
    rapidjson::MemoryStream in(body.constData(), static_cast<std::size_t>(body.size()));
    // The iterative flag keeps the parser's state on the heap, so deep nesting does not use up the
    // thread's stack.
    const rapidjson::ParseResult result =
        reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(in, checker);
    // Looked at before the reader's error, since a stop by the handler is also reported as one and
    // would pass for Malformed.
    if (!checker.Problem.isEmpty()) {
        problem = checker.Problem;
        return TVerdict::Refused;
    }
    if (result.IsError()) {
        // The reader itself rejects a broken surrogate escape, such as a high half with no low
        // half; it gets the same answer as the texts BadText catches.
        if (result.Code() == rapidjson::kParseErrorStringUnicodeSurrogateInvalid) {
            problem = TChecker::TextProblem();
            return TVerdict::Refused;
        }
        problem = QStringLiteral("%1 na posição %2")
                      .arg(QString::fromUtf8(rapidjson::GetParseError_En(result.Code())))
                      .arg(result.Offset());
        return TVerdict::Malformed;
    }
    return TVerdict::Ok;
}

} // namespace StrictJson

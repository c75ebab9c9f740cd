/*
 * Finds where a request head ends in the bytes received, then reads it into a THttpHead or refuses
 * it. FindEnd comes first and is called again on the whole input as more arrives; once it gives an
 * end, Parse takes the slice from start to that end and relies on its closing blank line. Parse
 * splits the slice into lines, has the first one read by ParseRequestLine, and then goes through
 * the headers, keeping them all and noting those that decide the body's framing and the
 * connection's life.
 */
#include "appserver/http/HttpHead.h"

#include <algorithm>
#include <cctype>

namespace {

bool IsToken(unsigned char c)
{
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

using HttpHead::IsValueByte;

// The sizes are compared first because std::equal reads as many characters of b as a has.
bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view Trim(std::string_view v)
{
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
        v.remove_suffix(1);
    return v;
}

// Whether a comma-separated header value holds the token, without regard to case.
bool HasToken(std::string_view list, std::string_view token)
{
    // For "keep-alive, close" the first part ends at the comma at 10; the rest, " close", is
    // trimmed before it is compared.
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (SameName(Trim(list.substr(0, comma)), token))
            return true;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

TRefusal Bad(const QString& why)
{
    return {TRefusalKind::Malformed, why};
}

TRefusal TooLong(std::size_t limit)
{
    return {TRefusalKind::TargetTooLong, QString::number(limit)};
}

TRefusal HeadTooLarge(std::size_t limit)
{
    return {TRefusalKind::HeadTooLarge, QString::number(limit)};
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Nothing is written to out until every check has passed. "GET /a?b=1 HTTP/1.1" has its spaces at
// 3 and 10, giving the target "/a?b=1", the path "/a" and Minor 1.
std::optional<TRefusal> ParseRequestLine(std::string_view line, const THeadLimits& limits, THttpHead& out)
{
    const std::size_t sp1 = line.find(' ');
    // With no first space sp2 is npos too, so the next test covers both; a third space is refused
    // as well.
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return Bad(QStringLiteral("linha de requisição malformada"));
    const std::string_view method = line.substr(0, sp1);
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    if (method.empty() || method.size() > 20 ||
        !std::all_of(method.begin(), method.end(), [](char c) { return IsToken(static_cast<unsigned char>(c)); }))
        return Bad(QStringLiteral("método malformado"));
    if (target.size() > limits.MaxTargetBytes)
        return TooLong(limits.MaxTargetBytes);
    if (target.empty() || !std::all_of(target.begin(), target.end(), [](char c) {
            return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f;
        }))
        return Bad(QStringLiteral("endereço malformado"));
    // Only the path form: a full URL is what a client says to a proxy, not to this server.
    if (target.front() != '/')
        return Bad(QStringLiteral("use o caminho do recurso, não um endereço completo"));
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" ||
        !std::isdigit(static_cast<unsigned char>(version[5])) || version[6] != '.' ||
        !std::isdigit(static_cast<unsigned char>(version[7])))
        return Bad(QStringLiteral("versão malformada"));
    // HTTP/1.2 and HTTP/2.0 are well formed but get the version refusal; only 1.0 and 1.1 pass.
    if (version[5] != '1' || version[7] > '1')
        return TRefusal{TRefusalKind::VersionUnsupported, {}};
    out.Method = std::string(method);
    out.Target = std::string(target);
    out.Path = HttpHead::DecodePath(target.substr(0, target.find('?')));
    out.Minor = version[7] - '0';
    return std::nullopt;
}

} // namespace

// The view points into Headers, so it holds only while they are unchanged. An absent header and an
// empty one look the same.
std::string_view THttpHead::Value(std::string_view name) const
{
    for (const auto& [n, v] : Headers)
        if (SameName(n, name))
            return v;
    return std::string_view();
}

namespace HttpHead {

std::string DecodePath(std::string_view path)
{
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Both digits must lie inside the path, so a final "%4" stays as it is. Decoding is done
        // once: "%2541" becomes "%41", not "A".
        const int high = path[i] == '%' && i + 2 < path.size() ? HexValue(path[i + 1]) : -1;
        const int low = high >= 0 ? HexValue(path[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += path[i];
        }
    }
    return out;
}

// A return of 0 means either wait or refused; only refusal tells which.
std::size_t FindEnd(std::string_view input, const THeadLimits& limits, std::size_t& start,
                    std::optional<TRefusal>& refusal)
{
    start = 0;
    while (start + 1 < input.size() && input[start] == '\r' && input[start + 1] == '\n')
        start += 2;
    const std::string_view head = input.substr(start);
    const std::size_t end = head.find("\r\n\r\n");
    const std::size_t lineEnd = head.find("\r\n");
    // The request line alone: its target may not go past its own limit. While its
    // end has not arrived, a last CR may be the start of it: whether the line is too
    // long does not hang on how its bytes arrived.
    const std::size_t lineLimit = limits.MaxTargetBytes + 32;
    // The 32 spare bytes cover the longest method (20), two spaces and the version (8), so a
    // longer line cannot be valid. With the default target limit the bound is 4128;
    // ParseRequestLine later holds the target to its exact limit.
    const std::size_t lineSoFar = head.size() - (!head.empty() && head.back() == '\r' ? 1 : 0);
    if ((lineEnd == std::string_view::npos && lineSoFar > lineLimit) ||
        (lineEnd != std::string_view::npos && lineEnd > lineLimit)) {
        const std::string_view line = head.substr(0, std::min(lineEnd, head.size()));
        const std::size_t sp = line.find(' ');
        // A space within the first 21 bytes can end a method, so the target is blamed for the
        // length; otherwise the line itself is malformed.
        refusal = sp != std::string_view::npos && sp <= 20 ? TooLong(limits.MaxTargetBytes)
                                                           : Bad(QStringLiteral("linha de requisição malformada"));
        return 0;
    }
    if (end == std::string_view::npos) {
        // With no end among more bytes than the limit, any end still to come would lie past it.
        if (head.size() > limits.MaxHeadBytes)
            refusal = HeadTooLarge(limits.MaxHeadBytes);
        return 0;
    }
    if (end + 4 > limits.MaxHeadBytes) {
        refusal = HeadTooLarge(limits.MaxHeadBytes);
        return 0;
    }
    // The end was found relative to head, so start is added to make it an offset into input.
    return start + end + 4;
}

std::optional<TRefusal> Parse(std::string_view head, const THeadLimits& limits, THttpHead& out)
{
    // Clears what an earlier request left in out. After a refusal out may be partly filled, so it
    // is not to be used.
    out = THttpHead();
    // Taking off two bytes leaves the last line its CRLF, so each find below succeeds. FindEnd has
    // skipped leading blank lines, so there is a first line.
    head.remove_suffix(2); // the blank line; every line below ends with CRLF
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        const std::size_t end = head.find("\r\n");
        lines.push_back(head.substr(0, end));
        head.remove_prefix(end + 2);
    }
    // Lines were split at CRLF, so a CR or LF left inside one stands alone, and another reader
    // might take it for a line end.
    for (const std::string_view line : lines)
        for (const char c : line)
            if (c == '\r' || c == '\n' || c == '\0')
                return Bad(QStringLiteral("byte de controle na requisição"));
    if (std::optional<TRefusal> r = ParseRequestLine(lines.front(), limits, out))
        return r;
    if (lines.size() - 1 > limits.MaxHeaders)
        return HeadTooLarge(limits.MaxHeadBytes);

    bool keepAlive = false;
    int lengths = 0;
    int encodings = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos)
            return Bad(QStringLiteral("cabeçalho malformado"));
        const std::string_view name = line.substr(0, colon);
        // A blank is no token character, so this also refuses "Name : value" and continuation
        // lines that start with a blank.
        if (!std::all_of(name.begin(), name.end(), [](char c) { return IsToken(static_cast<unsigned char>(c)); }))
            return Bad(QStringLiteral("nome de cabeçalho malformado"));
        const std::string_view value = Trim(line.substr(colon + 1));
        if (!std::all_of(value.begin(), value.end(), [](char c) { return IsValueByte(static_cast<unsigned char>(c)); }))
            return Bad(QStringLiteral("byte de controle em um cabeçalho"));
        if (SameName(name, "Content-Length")) {
            // A second one is refused even when both give the same number.
            if (++lengths > 1)
                return Bad(QStringLiteral("mais de um cabeçalho Content-Length"));
            // Eighteen digits always fit in 64 bits, so stoull cannot overflow; a sign or a list
            // such as "5, 5" fails the digit test.
            if (value.empty() || value.size() > 18 || !std::all_of(value.begin(), value.end(), [](char c) {
                    return std::isdigit(static_cast<unsigned char>(c));
                }))
                return Bad(QStringLiteral("Content-Length malformado"));
            out.HasLength = true;
            out.Length = std::stoull(std::string(value));
        } else if (SameName(name, "Transfer-Encoding")) {
            // Only the single coding is taken: "gzip, chunked" or a second such header is refused.
            if (++encodings > 1 || !SameName(value, "chunked"))
                return Bad(QStringLiteral("Transfer-Encoding não suportado"));
            out.Chunked = true;
        } else if (SameName(name, "Expect")) {
            out.ExpectContinue = SameName(value, "100-continue");
        } else if (SameName(name, "Connection")) {
            // Several Connection headers add up, and a close in any of them wins over keep-alive.
            out.Close = out.Close || HasToken(value, "close");
            keepAlive = keepAlive || HasToken(value, "keep-alive");
        }
        out.Headers.emplace_back(std::string(name), std::string(value));
    }
    // Checked after the loop because the headers may come in any order. A length beside chunks
    // would give the body two possible ends.
    if (out.Chunked && (out.HasLength || out.Minor == 0))
        return Bad(QStringLiteral("Transfer-Encoding com Content-Length ou em HTTP/1.0"));
    // Only a declared length can be judged here; a chunked body's size is known only as its chunks
    // are read.
    if (out.HasLength && out.Length > limits.MaxBodyBytes)
        return TRefusal{TRefusalKind::BodyTooLarge, QString::number(limits.MaxBodyBytes)};
    // HTTP/1.0 closes by default, so the connection stays open only if keep-alive was named
    // without close.
    if (out.Minor == 0) {
        out.ExpectContinue = false;
        out.Close = out.Close || !keepAlive;
    }
    return std::nullopt;
}

} // namespace HttpHead

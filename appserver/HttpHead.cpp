/*
 * Decides where a request ends and whether its bytes are acceptable. FindEnd looks at the bytes
 * gathered so far until the blank line is there; Parse then takes exactly the range from its start
 * to its end and fills a THttpHead. When that head says the body is chunked, a TChunkFramer walks
 * the body to its last byte. The three report trouble as a THttpRefusal, whose zero status means
 * no objection, so a caller tests the refusal before it trusts the rest.
 */
#include "appserver/HttpHead.h"

#include <algorithm>
#include <cctype>

namespace {

bool IsToken(unsigned char c)
{
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Field values: visible characters, blanks and bytes above 127; never a control byte.
bool IsValueByte(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }

// The sizes are compared first because std::equal walks b for as long as a lasts and would read
// past a shorter b.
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
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        // Without a comma, substr runs to the end of the list, so the last token is tested before
        // the loop stops: "Keep-Alive, close" yields both names, each trimmed.
        if (SameName(Trim(list.substr(0, comma)), token))
            return true;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

THttpRefusal Bad(const QString& why)
{
    return {400, QStringLiteral("Requisição HTTP inválida: %1.").arg(why)};
}

THttpRefusal TooLong(std::size_t limit)
{
    return {414, QStringLiteral("Endereço da requisição excede o tamanho máximo (%1 bytes).").arg(limit)};
}

THttpRefusal HeadTooLarge(std::size_t limit)
{
    return {431, QStringLiteral("Cabeçalhos da requisição excedem o tamanho máximo (%1 bytes).").arg(limit)};
}

THttpRefusal BodyTooLarge(std::size_t limit)
{
    return {413, QStringLiteral("Requisição excede o tamanho máximo permitido (%1 bytes).").arg(limit)};
}

THttpRefusal ParseRequestLine(std::string_view line, const THeadLimits& limits, THttpHead& out)
{
    const std::size_t sp1 = line.find(' ');
    // A missing first space is passed on as npos, since npos + 1 would wrap to 0 and start the
    // search again from the beginning.
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // Exactly two spaces are accepted, so the line has one reading: "GET /a b HTTP/1.1" is refused
    // rather than cut at either space.
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return Bad(QStringLiteral("linha de requisição malformada"));
    const std::string_view method = line.substr(0, sp1);
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    if (method.empty() || method.size() > 20 || !std::all_of(method.begin(), method.end(), [](char c) {
            return IsToken(static_cast<unsigned char>(c));
        }))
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
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !std::isdigit(static_cast<unsigned char>(version[5])) ||
        version[6] != '.' || !std::isdigit(static_cast<unsigned char>(version[7])))
        return Bad(QStringLiteral("versão malformada"));
    // The form was checked just above, so only the digits matter here: 1.0 and 1.1 pass, while 1.2
    // and 2.0 get 505.
    if (version[5] != '1' || version[7] > '1')
        return {505, QStringLiteral("Versão HTTP não suportada: use HTTP/1.1.")};
    out.Method = std::string(method);
    out.Target = std::string(target);
    out.Minor = version[7] - '0';
    return {};
}

} // namespace

std::string THttpHead::Value(std::string_view name) const
{
    for (const auto& [n, v] : Headers)
        if (SameName(n, name))
            return v;
    return std::string();
}

namespace HttpHead {

std::size_t FindEnd(std::string_view input, const THeadLimits& limits, std::size_t& start, THttpRefusal& refusal)
{
    start = 0;
    // A lone CR at the end of the input is not skipped, because its LF may still be on the way.
    while (start + 1 < input.size() && input[start] == '\r' && input[start + 1] == '\n')
        start += 2;
    const std::string_view head = input.substr(start);
    const std::size_t end = head.find("\r\n\r\n");
    const std::size_t lineEnd = head.find("\r\n");
    // The request line alone: its target may not go past its own limit.
    const std::size_t lineLimit = limits.MaxTargetBytes + 32;
    // The 32 bytes beyond the target's limit leave room for a method of 20, two spaces and the
    // version's 8, 30 in all. With the default limits a line passes here up to 4128 bytes, and
    // ParseRequestLine then holds the target itself to 4096. Testing an unfinished line too stops
    // a line without end from being gathered up to the larger head limit.
    if ((lineEnd == std::string_view::npos && head.size() > lineLimit) ||
        (lineEnd != std::string_view::npos && lineEnd > lineLimit)) {
        const std::string_view line = head.substr(0, std::min(lineEnd, head.size()));
        const std::size_t sp = line.find(' ');
        // A space within the first 21 bytes means a method of acceptable length, so the excess is
        // put down to the target (414); otherwise the line has no usable method and gets 400.
        refusal = sp != std::string_view::npos && sp <= 20 ? TooLong(limits.MaxTargetBytes)
                                                             : Bad(QStringLiteral("linha de requisição malformada"));
        return 0;
    }
    if (end == std::string_view::npos) {
        if (head.size() > limits.MaxHeadBytes)
            refusal = HeadTooLarge(limits.MaxHeadBytes);
        // 0 is returned both for a refusal and for a head still arriving; only the refusal tells
        // them apart.
        return 0;
    }
    // The blank line counts towards the limit, and a head that arrives whole in one read is held
    // to it as well.
    if (end + 4 > limits.MaxHeadBytes) {
        refusal = HeadTooLarge(limits.MaxHeadBytes);
        return 0;
    }
    return start + end + 4;
}

THttpRefusal Parse(std::string_view head, const THeadLimits& limits, THttpHead& out)
{
    out = THttpHead();
    // Needs a head that ends with its blank line. After the cut, "GET / HTTP/1.1", CRLF, "Host:
    // a", CRLF remains, so the find below meets a CRLF for each line and end + 2 never passes the
    // end.
    head.remove_suffix(2); // the blank line; every line below ends with CRLF
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        const std::size_t end = head.find("\r\n");
        lines.push_back(head.substr(0, end));
        head.remove_prefix(end + 2);
    }
    // Lines were split at CRLF pairs only, so a lone CR or LF is still inside its line here. It is
    // refused because another reader could take it for a line break and see different headers.
    for (const std::string_view line : lines)
        for (const char c : line)
            if (c == '\r' || c == '\n' || c == '\0')
                return Bad(QStringLiteral("byte de controle na requisição"));
    // There is a first line to read because FindEnd skipped the leading blank lines, so the head
    // cannot begin with its own end.
    if (THttpRefusal r = ParseRequestLine(lines.front(), limits, out))
        return r;
    // The request line is one of the lines but not a header, hence the minus one.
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
        // A blank is no token character, so this also refuses "Host : a" and a continuation line
        // that starts with a space.
        if (!std::all_of(name.begin(), name.end(), [](char c) { return IsToken(static_cast<unsigned char>(c)); }))
            return Bad(QStringLiteral("nome de cabeçalho malformado"));
        const std::string_view value = Trim(line.substr(colon + 1));
        if (!std::all_of(value.begin(), value.end(), [](char c) { return IsValueByte(static_cast<unsigned char>(c)); }))
            return Bad(QStringLiteral("byte de controle em um cabeçalho"));
        if (SameName(name, "Content-Length")) {
            // A repeated length is refused even when both values agree.
            if (++lengths > 1)
                return Bad(QStringLiteral("mais de um cabeçalho Content-Length"));
            // At most 18 digits fit in 64 bits, so stoull below cannot overflow and throw; the
            // digit test also keeps out signs and lists such as "5, 5".
            if (value.empty() || value.size() > 18 ||
                !std::all_of(value.begin(), value.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
                return Bad(QStringLiteral("Content-Length malformado"));
            // Kept apart from Length so that "Content-Length: 0" differs from no length at all.
            out.HasLength = true;
            out.Length = std::stoull(std::string(value));
        } else if (SameName(name, "Transfer-Encoding")) {
            // The whole value must be "chunked"; "gzip, chunked" is refused, as the framer undoes
            // no other coding.
            if (++encodings > 1 || !SameName(value, "chunked"))
                return Bad(QStringLiteral("Transfer-Encoding não suportado"));
            out.Chunked = true;
        } else if (SameName(name, "Expect")) {
            out.ExpectContinue = SameName(value, "100-continue");
        } else if (SameName(name, "Connection")) {
            out.Close = out.Close || HasToken(value, "close");
            keepAlive = keepAlive || HasToken(value, "keep-alive");
        }
        out.Headers.emplace_back(std::string(name), std::string(value));
    }
    // Tested after the loop because the two headers may come in either order. A length and chunks
    // together would give the body two possible ends.
    if (out.Chunked && (out.HasLength || out.Minor == 0))
        return Bad(QStringLiteral("Transfer-Encoding com Content-Length ou em HTTP/1.0"));
    if (out.HasLength && out.Length > limits.MaxBodyBytes)
        return BodyTooLarge(limits.MaxBodyBytes);
    // HTTP/1.0 closes by default: only "keep-alive" keeps the connection, and a "close" beside it
    // still wins.
    if (out.Minor == 0) {
        out.ExpectContinue = false;
        out.Close = out.Close || !keepAlive;
    }
    return {};
}

} // namespace HttpHead

// Resumable: the state lives in the object and the position with the caller, who passes the same
// pos back with more input. For "5", CRLF, "hello", CRLF, "0", CRLF, CRLF the states run SizeLine,
// Data, DataEnd, SizeLine, Trailer, and the empty trailer line gives Done.
TChunkFramer::TStep TChunkFramer::Feed(std::string_view input, std::size_t& pos, THttpRefusal& refusal)
{
    constexpr std::size_t kMaxLine = 1024;
    for (;;) {
        switch (FState) {
        case SizeLine:
        case Trailer: {
            const std::size_t end = input.find("\r\n", pos);
            if (end == std::string_view::npos) {
                if (input.size() - pos > kMaxLine) {
                    refusal = Bad(QStringLiteral("bloco malformado"));
                    return Failed;
                }
                // pos has not moved, so the next call searches the same line again from its start.
                return NeedMore;
            }
            const std::string_view line = input.substr(pos, end - pos);
            pos = end + 2;
            if (line.size() > kMaxLine ||
                std::any_of(line.begin(), line.end(), [](char c) { return !IsValueByte(static_cast<unsigned char>(c)); })) {
                refusal = Bad(QStringLiteral("bloco malformado"));
                return Failed;
            }
            if (FState == Trailer) {
                // The total over all trailer lines, CRLFs included, is capped at 8192 bytes; the
                // empty line that ends the body is accepted before that test.
                FTrailer += line.size() + 2;
                if (line.empty())
                    return Done;
                if (FTrailer > kMaxLine * 8) {
                    refusal = Bad(QStringLiteral("bloco malformado"));
                    return Failed;
                }
                continue;
            }
            // Anything after a semicolon is a chunk extension and is ignored: "1a;x=y" is a chunk
            // of 26 bytes.
            const std::string_view size = line.substr(0, line.find(';'));
            if (size.empty() || size.size() > 8 ||
                !std::all_of(size.begin(), size.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
                refusal = Bad(QStringLiteral("tamanho de bloco malformado"));
                return Failed;
            }
            FLeft = std::stoul(std::string(size), nullptr, 16);
            // Counts the declared size, so a chunk that would exceed the limit is refused before
            // its data arrives.
            FBody += FLeft;
            if (FBody > FMaxBody) {
                refusal = BodyTooLarge(FMaxBody);
                return Failed;
            }
            FState = FLeft == 0 ? Trailer : Data;
            continue;
        }
        case Data: {
            // May be 0 when the input is used up. With 10 bytes left and 4 at hand, pos moves by 4
            // and the remaining 6 wait for the next call.
            const std::size_t take = std::min(FLeft, input.size() - pos);
            pos += take;
            FLeft -= take;
            if (FLeft > 0)
                return NeedMore;
            FState = DataEnd;
            continue;
        }
        case DataEnd:
            // Waits for both bytes without moving pos, so a CR that arrives alone is not mistaken
            // for a bad ending.
            if (input.size() - pos < 2)
                return NeedMore;
            if (input.substr(pos, 2) != "\r\n") {
                refusal = Bad(QStringLiteral("bloco malformado"));
                return Failed;
            }
            pos += 2;
            FState = SizeLine;
            continue;
        }
    }
}

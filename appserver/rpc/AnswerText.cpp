#include "appserver/rpc/AnswerText.h"

#include <QString>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHigh = 0x8080808080808080ULL;

// True when none of the eight bytes at p needs a look: no control character, quote,
// backslash or byte outside ASCII (most of a list's text).
bool Plain8(const char* p)
{
    std::uint64_t x;
    std::memcpy(&x, p, sizeof x);
    const std::uint64_t quote = x ^ (kOnes * '"');
    const std::uint64_t slash = x ^ (kOnes * '\\');
    const std::uint64_t look = ((x - kOnes * 0x20) & ~x) | ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | x;
    return (look & kHigh) == 0;
}

// The length of the well-formed UTF-8 sequence at p (lead byte 0x80 or above), or 0:
// no overlong forms, no surrogates, nothing past U+10FFFF, nothing cut short.
std::size_t Utf8Sequence(const unsigned char* p, const unsigned char* end)
{
    const unsigned char c = p[0];
    const std::size_t left = static_cast<std::size_t>(end - p);
    auto tail = [&](std::size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF)
        return tail(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 2 || (c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F))
            return 0;
        return tail(1) && tail(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 2 || (c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] > 0x8F))
            return 0;
        return tail(1) && tail(2) && tail(3) ? 4 : 0;
    }
    return 0;
}

} // namespace

void AppendJsonString(std::string& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::size_t start = out.size();
    out.push_back('"');
    const char* run = text.data();
    const char* const end = text.data() + text.size();
    for (const char* p = run; p < end;) {
        if (end - p >= 8 && Plain8(p)) {
            p += 8;
            continue;
        }
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++p;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t n = Utf8Sequence(reinterpret_cast<const unsigned char*>(p),
                                               reinterpret_cast<const unsigned char*>(end));
            if (n == 0) {
                // Not UTF-8: the text goes as Qt reads it.
                out.resize(start);
                const QByteArray fixed = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8();
                AppendJsonString(out, std::string_view(fixed.constData(), static_cast<std::size_t>(fixed.size())));
                return;
            }
            p += n;
            continue;
        }
        out.append(run, static_cast<std::size_t>(p - run));
        ++p;
        run = p;
        out.push_back('\\');
        switch (c) {
        case '"':
        case '\\': out.push_back(static_cast<char>(c)); break;
        case '\b': out.push_back('b'); break;
        case '\t': out.push_back('t'); break;
        case '\n': out.push_back('n'); break;
        case '\f': out.push_back('f'); break;
        case '\r': out.push_back('r'); break;
        default:
            out.append("u00", 3);
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    out.append(run, static_cast<std::size_t>(end - run));
    out.push_back('"');
}

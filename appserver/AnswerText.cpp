/*
 * Appends a text to an answer as a quoted JSON string: stretches needing no escape are copied
 * whole, and invalid UTF-8 is repaired first.
 */
#include "appserver/AnswerText.h"
#include "platform/codec/JsonDocument.h"

#include <QString>

void AppendJsonString(std::string& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::size_t start = out.size();
    out.push_back('"');
    const char* run = text.data();
    const char* const end = text.data() + text.size();
    bool checked = false;
    for (const char* p = run; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80)
            continue;
        if (c >= 0x80) {
            // Checked once per text, at its first byte outside ASCII.
            if (!checked && !JsonDocument::IsValidUtf8(text.data(), text.size())) {
                // Drops the opening quote and everything written since, then starts over on the
                // repaired text. That text is valid UTF-8, so the second pass cannot land here
                // again.
                out.resize(start);
                const QByteArray fixed = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8();
                AppendJsonString(out, std::string_view(fixed.constData(), static_cast<std::size_t>(fixed.size())));
                return;
            }
            checked = true;
            continue;
        }
        // Flushes the stretch before this byte and moves run past it, so the raw byte is never
        // copied: a"b gives a, then \", and b waits for the next flush.
        out.append(run, static_cast<std::size_t>(p - run));
        run = p + 1;
        out.push_back('\\');
        switch (c) {
        case '"':
        case '\\':
            out.push_back(static_cast<char>(c));
            break;
        case '\b':
            out.push_back('b');
            break;
        case '\t':
            out.push_back('t');
            break;
        case '\n':
            out.push_back('n');
            break;
        case '\f':
            out.push_back('f');
            break;
        case '\r':
            out.push_back('r');
            break;
        default:
            out.append("u00", 3);
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    out.append(run, static_cast<std::size_t>(end - run));
    out.push_back('"');
}

/*
 * Follows chunked framing as a state machine whose state outlives each call: a size line leads to
 * data, the data to its closing CRLF, and that back to a size line, until a zero size leads to the
 * trailer, whose empty line ends the body. NeedMore leaves pos where reading stopped, so the next
 * call must go on from there with the later bytes added. FBody and FTrailer add up over the whole
 * body, so one object serves one body.
 */
#include "appserver/http/ChunkFramer.h"
#include "appserver/http/HttpHead.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr std::size_t kMaxLine = 1024;

TRefusal Bad(const char* why)
{
    return {TRefusalKind::Malformed, QString::fromUtf8(why)};
}

} // namespace

TChunkFramer::TStep TChunkFramer::Feed(std::string_view input, std::size_t& pos, std::optional<TRefusal>& refusal,
                                       std::string* body)
{
    for (;;) {
        switch (FState) {
        case SizeLine:
        case Trailer: {
            const std::size_t end = input.find("\r\n", pos);
            if (end == std::string_view::npos) {
                // An unfinished line stays unread and is searched again next time; this bound
                // keeps a line without CRLF from growing on.
                if (input.size() - pos > kMaxLine) {
                    refusal = Bad("bloco malformado");
                    return Failed;
                }
                return NeedMore;
            }
            const std::string_view line = input.substr(pos, end - pos);
            pos = end + 2;
            if (line.size() > kMaxLine || std::any_of(line.begin(), line.end(), [](char c) {
                    return !HttpHead::IsValueByte(static_cast<unsigned char>(c));
                })) {
                refusal = Bad("bloco malformado");
                return Failed;
            }
            if (FState == Trailer) {
                FTrailer += line.size() + 2;
                if (line.empty())
                    return Done;
                if (FTrailer > kMaxLine * 8) {
                    refusal = Bad("bloco malformado");
                    return Failed;
                }
                continue;
            }
            const std::string_view size = line.substr(0, line.find(';'));
            // Anything after ';' is dropped, so "1a;x=y" gives 26. Eight hex digits at most reach
            // ffffffff, which unsigned long holds, so stoul cannot throw.
            if (size.empty() || size.size() > 8 || !std::all_of(size.begin(), size.end(), [](char c) {
                    return std::isxdigit(static_cast<unsigned char>(c));
                })) {
                refusal = Bad("tamanho de bloco malformado");
                return Failed;
            }
            FLeft = std::stoul(std::string(size), nullptr, 16);
            FBody += FLeft;
            // The sum is checked before any of this chunk's data is taken, so body never grows
            // past FMaxBody.
            if (FBody > FMaxBody) {
                refusal = TRefusal{TRefusalKind::BodyTooLarge, QString::number(FMaxBody)};
                return Failed;
            }
            FState = FLeft == 0 ? Trailer : Data;
            continue;
        }
        case Data: {
            const std::size_t take = std::min(FLeft, input.size() - pos);
            if (body)
                body->append(input.substr(pos, take));
            pos += take;
            FLeft -= take;
            if (FLeft > 0)
                return NeedMore;
            FState = DataEnd;
            continue;
        }
        case DataEnd:
            // The CR may arrive without its LF; neither is read until both are here.
            if (input.size() - pos < 2)
                return NeedMore;
            if (input.substr(pos, 2) != "\r\n") {
                refusal = Bad("bloco malformado");
                return Failed;
            }
            pos += 2;
            FState = SizeLine;
            continue;
        }
    }
}

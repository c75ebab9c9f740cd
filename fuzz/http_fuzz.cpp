// The request head parser and the chunk framer on arbitrary bytes, fed as the
// listener feeds them: the head until its end is found, then a chunked body. The
// bytes are fed twice, whole and in pieces of the size the first byte picks, and
// both ways must come to the same outcome (a parser that decides differently on
// bytes that arrived differently would let two readers see two requests). Never a
// crash, an overrun or undefined behaviour; a joined body stays within its limit.
// The first byte's top bit feeds the rest straight to the chunk framer instead.
#include "appserver/http/ChunkFramer.h"
#include "appserver/http/HttpHead.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

struct TOutcome {
    int Status = -1; // a refusal's status; 0: taken; -1: still waiting for bytes
    std::size_t HeadEnd = 0;
    int ChunkStep = -1; // the framer's last step, when it ran
    std::size_t BodyEnd = 0;
    std::string Body;

    bool operator==(const TOutcome&) const = default;
};

THeadLimits Limits()
{
    THeadLimits limits;
    limits.MaxHeadBytes = 2048;
    limits.MaxTargetBytes = 256;
    limits.MaxHeaders = 32;
    limits.MaxBodyBytes = 4096;
    return limits;
}

// The framer over input from pos, the bytes coming step at a time.
void Frame(std::string_view input, std::size_t pos, std::size_t step, TOutcome& out)
{
    TChunkFramer framer(Limits().MaxBodyBytes);
    std::optional<TRefusal> refusal;
    TChunkFramer::TStep result = TChunkFramer::NeedMore;
    for (std::size_t n = pos; result == TChunkFramer::NeedMore; n = std::min(input.size(), n + step)) {
        result = framer.Feed(input.substr(0, n), pos, refusal, &out.Body);
        Require(pos <= n);
        if (n == input.size())
            break;
    }
    out.ChunkStep = result;
    out.BodyEnd = pos;
    Require(out.Body.size() <= Limits().MaxBodyBytes);
    Require((result == TChunkFramer::Failed) == refusal.has_value());
    if (refusal) {
        // Where a refused body stopped being read, and what of it was joined, count
        // for nothing: the request is answered and its connection ends.
        out.Status = refusal->Status();
        out.BodyEnd = 0;
        out.Body.clear();
    }
}

TOutcome Run(std::string_view input, std::size_t step, bool framerOnly)
{
    TOutcome out;
    if (framerOnly) {
        Frame(input, 0, step, out);
        return out;
    }
    const THeadLimits limits = Limits();
    for (std::size_t n = std::min(step, input.size());; n = std::min(input.size(), n + step)) {
        std::size_t start = 0;
        std::optional<TRefusal> refusal;
        const std::size_t end = HttpHead::FindEnd(input.substr(0, n), limits, start, refusal);
        Require(end <= n && start <= n);
        if (refusal) {
            Require(end == 0);
            out.Status = refusal->Status();
            return out;
        }
        if (end == 0) {
            if (n == input.size())
                return out;
            continue;
        }
        Require(start < end);
        THttpHead head;
        refusal = HttpHead::Parse(input.substr(start, end - start), limits, head);
        out.HeadEnd = end;
        if (refusal) {
            out.Status = refusal->Status();
            return out;
        }
        Require(!(head.Chunked && head.HasLength));
        Require(!head.HasLength || head.Length <= limits.MaxBodyBytes);
        Require(head.Target.size() <= limits.MaxTargetBytes && !head.Path.empty() &&
                head.Path.size() <= head.Target.size());
        out.Status = 0;
        if (head.Chunked)
            Frame(input, end, step, out);
        return out;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool framerOnly = (data[0] & 0x80) != 0;
    const std::size_t step = (data[0] & 0x3f) + 1;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    Require(Run(input, input.size() + 1, framerOnly) == Run(input, step, framerOnly));
    return 0;
}

#pragma once
// A chunked request body followed as its bytes arrive: where it ends, and its
// chunks' data joined into one body. Sizes, lines and trailers are held to
// limits, and anything that is not exactly the framing refuses the request, so
// the listener never takes the bytes after a body for part of it.
#include "appserver/http/Refusals.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class TChunkFramer {
public:
    explicit TChunkFramer(std::size_t maxBody) : FMaxBody(maxBody) {}
    enum TStep { NeedMore, Done, Failed };
    // Reads input from offset pos on (advanced past what was read), as often as
    // more arrives; Done sets pos just past the body. The chunks' data is appended
    // to body when one is given.
    TStep Feed(std::string_view input, std::size_t& pos, std::optional<TRefusal>& refusal, std::string* body = nullptr);

private:
    enum TState { SizeLine, Data, DataEnd, Trailer };
    TState FState = SizeLine;
    std::size_t FLeft = 0;
    std::size_t FBody = 0;
    std::size_t FTrailer = 0;
    const std::size_t FMaxBody;
};

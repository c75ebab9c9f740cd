#pragma once
// The request head as the listener reads it before anything else sees the
// request: the request line and headers, checked strictly, and the framing of the
// body (its length, or its chunks). Whatever the framing leaves in doubt is
// refused here, so no reader behind the listener can take the same bytes for a
// different request. The head is read once: everything after the listener takes
// what it needs from THttpHead.
#include "appserver/http/Refusals.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct THeadLimits {
    std::size_t MaxHeadBytes = 16 * 1024; // request line and headers together
    std::size_t MaxTargetBytes = 4 * 1024;
    std::size_t MaxHeaders = 100;
    std::size_t MaxBodyBytes = 64 * 1024 * 1024;
};

struct THttpHead {
    std::string Method;
    std::string Target; // as it came
    std::string Path;   // the target without its query, %XX escapes decoded
    int Minor = 1;      // HTTP/1.<Minor>
    std::vector<std::pair<std::string, std::string>> Headers;
    bool HasLength = false;
    std::size_t Length = 0;
    bool Chunked = false;
    bool Close = false;          // the client does not keep the connection
    bool ExpectContinue = false; // the client waits for "100 Continue" before its body

    // The first value of a header, names without regard to case; empty when absent.
    std::string_view Value(std::string_view name) const;
};

namespace HttpHead {

// Where the head ends in what has arrived (just past the blank line), 0 while it
// has not all arrived; a refusal when what has arrived can no longer become a
// head within the limits. Blank lines before a request are skipped (start).
std::size_t FindEnd(std::string_view input, const THeadLimits& limits, std::size_t& start,
                    std::optional<TRefusal>& refusal);

// Reads a whole head (from FindEnd's start to its end).
std::optional<TRefusal> Parse(std::string_view head, const THeadLimits& limits, THttpHead& out);

// Field values (and chunk lines): visible characters, blanks and bytes above 127;
// never a control byte.
inline bool IsValueByte(unsigned char c)
{
    return c == '\t' || (c >= 0x20 && c != 0x7f);
}

// A path with its %XX escapes decoded; a '%' not followed by two hex digits stays.
std::string DecodePath(std::string_view path);

} // namespace HttpHead

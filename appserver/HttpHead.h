#pragma once
// The request head as the listener reads it before anything else sees the
// request: the request line and headers, checked strictly, and the framing of the
// body (its length, or its chunks). Whatever the framing leaves in doubt is
// refused here, so no reader behind the listener can take the same bytes for a
// different request.
#include <QString>

#include <cstddef>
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
    std::string Target;
    int Minor = 1; // HTTP/1.<Minor>
    std::vector<std::pair<std::string, std::string>> Headers;
    bool HasLength = false;
    std::size_t Length = 0;
    bool Chunked = false;
    bool Close = false; // the client does not keep the connection
    bool ExpectContinue = false; // the client waits for "100 Continue" before its body

    // The first value of a header, names without regard to case.
    std::string Value(std::string_view name) const;
    std::string Path() const { return Target.substr(0, Target.find('?')); }
};

// A request the listener answers itself: HTTP status and a Portuguese message.
struct THttpRefusal {
    int Status = 0;
    QString Message;
    explicit operator bool() const { return Status != 0; }
};

namespace HttpHead {

// Where the head ends in what has arrived (just past the blank line), 0 while it
// has not all arrived; a refusal when what has arrived can no longer become a
// head within the limits. Blank lines before a request are skipped (start).
std::size_t FindEnd(std::string_view input, const THeadLimits& limits, std::size_t& start, THttpRefusal& refusal);

// Reads a whole head (from FindEnd's start to its end).
THttpRefusal Parse(std::string_view head, const THeadLimits& limits, THttpHead& out);

} // namespace HttpHead

// Follows a chunked body as its bytes arrive, to find where it ends.
class TChunkFramer {
public:
    explicit TChunkFramer(std::size_t maxBody) : FMaxBody(maxBody) {}
    enum TStep { NeedMore, Done, Failed };
    // Reads from offset pos (advanced); Done sets pos just past the body.
    TStep Feed(std::string_view input, std::size_t& pos, THttpRefusal& refusal);

private:
    enum TState { SizeLine, Data, DataEnd, Trailer };
    TState FState = SizeLine;
    std::size_t FLeft = 0;
    std::size_t FBody = 0;
    std::size_t FTrailer = 0;
    const std::size_t FMaxBody;
};

/*
 * Builds the bytes of a request and reads the answer back with a state machine that accepts input
 * cut at any point. Take() gathers bytes in FPending and runs ParseHead() until the final head is
 * complete, then ParseBody(), which moves payload into FBody and leaves an unfinished line for the
 * next call. The head decides how the body ends: by chunks, by a length, or by the close that
 * TakeEnd() reports. Once the state is Done, Bad or TooLarge further input is ignored, and only
 * Done means a whole answer.
 */
#include "platform/net/HttpFraming.h"
#include "platform/codec/JsonDocument.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

namespace {

// A head longer than this is no answer of our server's.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kMaxChunkLine = 1024;

bool SameText(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter: tolower() is undefined for the negative values a plain char can
               // hold.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view Trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Whether a comma-separated header value names token (Connection: close, ...).
bool Names(std::string_view value, std::string_view token)
{
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        // For "keep-alive, Close" the second item is " Close", which matches "close" once trimmed
        // and compared without case.
        if (SameText(Trimmed(value.substr(0, comma)), token))
            return true;
        // The last item must leave the loop here: npos + 1 wraps to 0, so remove_prefix would drop
        // nothing and the loop would not end.
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

} // namespace

namespace HttpFraming {

std::string Request(const THttpRequest& request, const std::string& host, const std::string& token)
{
    std::string out;
    out.reserve(256 + request.Body.size());
    out += request.Method + ' ' + request.Path + " HTTP/1.1\r\nHost: " + host +
           "\r\nAccept: application/json\r\nUser-Agent: qvr-host\r\n";
    if (!token.empty())
        out += "Authorization: Bearer " + token + "\r\n";
    for (const auto& [name, value] : request.Headers)
        out += name + ": " + value + "\r\n";
    // An empty POST body still announces Content-Length: 0, which tells the server not to wait for
    // one. A GET announces no body, and its Body is left out below as well.
    if (request.Method != "GET")
        out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(request.Body.size()) + "\r\n";
    out += "\r\n";
    if (request.Method != "GET")
        out += request.Body;
    return out;
}

} // namespace HttpFraming

// Feeding at most Room() bytes keeps FTaken within FMaxBytes. One call may carry the end of the
// head and the start of the body, so the body step tests the state again after ParseHead() has
// run.
void THttpAnswerReader::Take(const char* data, std::size_t n)
{
    if (Finished())
        return;
    FTaken += n;
    FPending.append(data, n);
    if (FState == TState::Head)
        ParseHead();
    if (FState == TState::Body)
        ParseBody();
    // Tested after parsing, so an answer that completes exactly at the cap is still Done. One that
    // has used up the cap and wants more is TooLarge.
    if (!Finished() && FTaken >= FMaxBytes)
        Fail(TState::TooLarge);
}

void THttpAnswerReader::TakeEnd()
{
    if (Finished())
        return;
    if (FState == TState::Body && FUntilClose) {
        FKeepAlive = false;
        FState = TState::Done;
        return;
    }
    // The stream ended inside the head, or before the announced length or last chunk arrived: the
    // body is cut short and must not pass as whole.
    Fail(TState::Bad);
}

void THttpAnswerReader::ParseHead()
{
    for (;;) {
        const std::size_t end = FPending.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (FPending.size() > kMaxHeadBytes)
                Fail(TState::Bad);
            return;
        }
        const std::string_view head(FPending.data(), end);
        // The status line: HTTP/1.x NNN reason
        if (head.size() < 12 || head.substr(0, 7) != "HTTP/1." || head[8] != ' ') {
            Fail(TState::Bad);
            return;
        }
        int status = 0;
        if (std::from_chars(head.data() + 9, head.data() + 12, status).ec != std::errc() || status < 100) {
            Fail(TState::Bad);
            return;
        }
        // HTTP/1.1 connections persist by default and HTTP/1.0 ones do not; a Connection header
        // can change either below.
        bool keepAlive = head[7] == '1';
        bool chunked = false;
        bool haveLength = false;
        unsigned long long length = 0;
        std::size_t pos = head.find("\r\n");
        while (pos != std::string_view::npos && pos < head.size()) {
            const std::size_t next = head.find("\r\n", pos + 2);
            // The head was cut before its blank line, so the last header has no CRLF after it:
            // next is npos there and the line runs to the end.
            const std::string_view line = head.substr(pos + 2,
                                                      next == std::string_view::npos ? head.npos : next - pos - 2);
            pos = next;
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos || colon == 0) {
                Fail(TState::Bad);
                return;
            }
            const std::string_view name = line.substr(0, colon);
            const std::string_view value = Trimmed(line.substr(colon + 1));
            if (SameText(name, "Content-Length")) {
                unsigned long long v = 0;
                const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
                // The whole value must be digits, so "12x" and an empty value are refused. A
                // repeated header passes only when it gives the same number, since two lengths
                // would leave the body's end in doubt.
                if (ec != std::errc() || p != value.data() + value.size() || (haveLength && v != length)) {
                    Fail(TState::Bad);
                    return;
                }
                haveLength = true;
                length = v;
            } else if (SameText(name, "Transfer-Encoding")) {
                chunked = Names(value, "chunked");
                if (!chunked) {
                    Fail(TState::Bad); // no other coding is ours
                    return;
                }
            } else if (SameText(name, "Connection")) {
                if (Names(value, "close"))
                    keepAlive = false;
                else if (Names(value, "keep-alive"))
                    keepAlive = true;
            }
        }
        // The views head, line and value point into FPending and are dead after this erase; only
        // the copied locals may be used from here on.
        FPending.erase(0, end + 4);
        if (status < 200)
            continue; // an interim answer (100 Continue): the real one follows
        FStatus = status;
        FKeepAlive = keepAlive;
        FChunked = chunked;
        if (status == 204 || status == 304) {
            FState = TState::Done;
            return;
        }
        // FTaken minus what is still pending is what the heads used. With a cap of 1000 and 200
        // bytes of head, a length of 800 passes and 801 is TooLarge. The min() keeps the
        // subtraction from wrapping.
        if (!chunked && haveLength) {
            // An answer announced past the cap ends here, before its bytes arrive.
            if (length > FMaxBytes - std::min(FMaxBytes, FTaken - FPending.size())) {
                Fail(TState::TooLarge);
                return;
            }
            FLeft = static_cast<std::size_t>(length);
            FBody.reserve(FLeft + JsonDocument::kEndMarks);
        }
        FUntilClose = !chunked && !haveLength;
        FState = TState::Body;
        return;
    }
}

void THttpAnswerReader::ParseBody()
{
    if (!FChunked) {
        if (FUntilClose) {
            FBody += FPending;
            FPending.clear();
            return;
        }
        const std::size_t n = std::min(FLeft, FPending.size());
        FBody.append(FPending, 0, n);
        FLeft -= n;
        FKeepAlive = FKeepAlive && FPending.size() == n; // bytes past the answer: the stream is lost
        FPending.clear();
        if (FLeft == 0)
            FState = TState::Done;
        return;
    }
    // at marks how far FPending has been consumed; the erase after the loop drops that part in one
    // go, and an incomplete line stays for the next Take().
    std::size_t at = 0;
    while (!Finished()) {
        if (FChunk == TChunk::Data) {
            const std::size_t n = std::min(FLeft, FPending.size() - at);
            FBody.append(FPending, at, n);
            at += n;
            FLeft -= n;
            if (FLeft > 0)
                break;
            FChunk = TChunk::DataEnd;
            continue;
        }
        const std::size_t eol = FPending.find("\r\n", at);
        if (eol == std::string::npos) {
            if (FPending.size() - at > kMaxChunkLine)
                Fail(TState::Bad);
            break;
        }
        const std::string_view line(FPending.data() + at, eol - at);
        at = eol + 2;
        switch (FChunk) {
        case TChunk::DataEnd:
            if (!line.empty())
                Fail(TState::Bad);
            FChunk = TChunk::Size;
            break;
        case TChunk::Size: {
            // The size is hexadecimal and anything after ';' is an extension to skip: "1A;x=1"
            // gives 26 bytes.
            const std::string_view digits = Trimmed(line.substr(0, line.find(';')));
            unsigned long long size = 0;
            const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
            if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size()) {
                Fail(TState::Bad);
                break;
            }
            if (size > FMaxBytes) {
                Fail(TState::TooLarge);
                break;
            }
            FLeft = static_cast<std::size_t>(size);
            // A chunk of size 0 ends the data; trailer lines after it are skipped until an empty
            // one completes the answer.
            FChunk = size == 0 ? TChunk::Trailer : TChunk::Data;
            break;
        }
        case TChunk::Trailer:
            if (line.empty())
                FState = TState::Done;
            break;
        case TChunk::Data: break;
        }
    }
    // Bytes left after the answer belong to no request, so the connection cannot carry another
    // one.
    if (FState == TState::Done && at < FPending.size())
        FKeepAlive = false;
    FPending.erase(0, at);
}

#pragma once
// HTTP/1.1 as the host speaks it, written once: a request's bytes, and an
// answer read piece by piece as the socket gives it (a Content-Length or chunked
// body, or one that ends when the server closes) under a cap on the bytes it may
// take, head included. No socket here: THttpChannel feeds it.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct THttpRequest {
    std::string Method; // "GET" or "POST"
    std::string Path;   // already percent-encoded
    std::string Body;   // sent with POST, as application/json
    std::vector<std::pair<std::string, std::string>> Headers;
};

namespace HttpFraming {

// The request's bytes; host names the server in the Host header, token (when not
// empty) goes as "Authorization: Bearer <token>".
std::string Request(const THttpRequest& request, const std::string& host, const std::string& token);

} // namespace HttpFraming

class THttpAnswerReader {
public:
    enum class TState { Head, Body, Done, Bad, TooLarge };

    explicit THttpAnswerReader(std::size_t maxBytes) : FMaxBytes(maxBytes) {}

    // Bytes from the socket, in order; the end of the stream (the server closed).
    void Take(const char* data, std::size_t n);
    void TakeEnd();

    TState State() const { return FState; }
    bool Finished() const { return FState != TState::Head && FState != TState::Body; }
    // How many more bytes the cap lets the socket give.
    std::size_t Room() const { return FMaxBytes - FTaken; }

    int Status() const { return FStatus; }
    // Whether the connection may carry the next request.
    bool KeepAlive() const { return FKeepAlive; }
    std::string TakeBody() { return std::move(FBody); }

private:
    void ParseHead();
    void ParseBody();
    void Fail(TState state) { FState = state; }

    std::size_t FMaxBytes;
    std::size_t FTaken = 0;
    TState FState = TState::Head;
    std::string FPending; // bytes taken, not parsed yet
    int FStatus = 0;
    bool FKeepAlive = true;
    bool FChunked = false;
    bool FUntilClose = false;
    std::size_t FLeft = 0; // body bytes (or bytes of the current chunk) still to come
    enum class TChunk { Size, Data, DataEnd, Trailer } FChunk = TChunk::Size;
    std::string FBody;
};

#pragma once
// The host's one HTTP client: one kept-alive HTTP/1.1 connection to one server,
// plain or TLS (verified), carrying one exchange at a time. An exchange is
// bounded as a whole: the connect time-out bounds reaching the server (name,
// TCP, TLS handshake), the exchange's deadline the request out and the whole
// answer in, however the server trickles it, and the cap the bytes the answer
// may take. A request that failed while being written on a kept-alive socket the
// server had closed is sent once more on a new one: the server never got it whole.
//
// Two ways to run an exchange, the same code underneath:
// - Exchange blocks its caller (any thread). On the UI thread the connect waits
//   on the helper thread and the rest in PollOutside slices, the windows painting
//   meanwhile (TApplication::WaitOutside, WaitHere).
// - Start runs it on the event loop of the UI thread and calls back there once it
//   ends; Cancel (or the channel's end) drops it at once, leaving nothing behind.
#include "platform/net/HttpExchange.h"

#include <functional>
#include <memory>
#include <string>

class THttpChannel {
public:
    THttpChannel();
    ~THttpChannel();
    THttpChannel(const THttpChannel&) = delete;
    THttpChannel& operator=(const THttpChannel&) = delete;

    // The server; another one closes the connection to the last.
    void SetEndpoint(const THttpEndpoint& endpoint);
    const THttpEndpoint& Endpoint() const { return FEndpoint; }
    // "Authorization: Bearer <token>" on every request; empty sends none.
    void SetToken(const std::string& token) { FToken = token; }

    THttpResult Exchange(const THttpRequest& request, const THttpLimits& limits);

    using TDone = std::function<void(THttpResult)>;
    void Start(const THttpRequest& request, const THttpLimits& limits, TDone done);
    void Cancel();
    bool Busy() const;

    // Closes the kept-alive connection (an exchange under way is cancelled).
    void Close();
    // TCP connections opened so far (reconnects included); for diagnostics.
    int OpenCount() const;

private:
    class TAsync;

    THttpEndpoint FEndpoint;
    std::string FToken;
    std::unique_ptr<THttpExchange> FEngine;
    std::unique_ptr<TAsync> FAsync;
};

#pragma once
// The HTTP listener with limits on what one connection may cost the server.
// The library's own read time-out bounds each wait for bytes, not the request, so
// a client sending one byte a second would hold a worker forever, and headers and
// chunked bodies would grow without end. Here every request must arrive whole
// within the read time-out, its request line and headers within a byte budget and
// its body within the budget the pre-routing check allows (the announced length,
// at most the body limit). A connection is closed after any request the server
// refused, since what follows it on the wire can no longer be trusted.
#include <httplib.h>

#include <chrono>
#include <cstddef>

class TGuardedServer final : public httplib::Server {
public:
    // Request line and headers together.
    static constexpr std::size_t kHeaderBudget = 64 * 1024;

    // For the request the calling worker is serving (pre-routing check, handlers):
    // the body may take this many more bytes off the wire.
    static void AllowBody(std::size_t bytes);
    // The connection closes once this answer is written; the answer says so.
    static void CloseAfterResponse(httplib::Response& res);
    // The request did not arrive within the read time-out.
    static bool TimedOut();

private:
    bool process_and_close_socket(socket_t sock) override;
};

#pragma once
// The routes' side of the HTTP library, fed by the event listener: a whole request
// already in memory goes through the library's request parsing, routing and
// handlers, and its answer comes back as bytes for the listener to write.
#include "appserver/AnswerText.h"

#include <httplib.h>

#include <string>
#include <string_view>

class TGuardedServer final : public httplib::Server {
public:
    struct TServed {
        std::string Bytes; // the answer from Start on
        bool Close = false;
        std::size_t Start = 0;
    };

    // Runs one whole request (head and body) on the calling worker. body, when
    // given, is its body as the listener holds it.
    TServed Serve(std::string_view request, const std::string_view* body, const std::string& peerIp, int peerPort,
                  const std::string& localIp, int localPort);

    // For a handler: the body of the request being served, when the listener
    // holds it whole (read it there instead of copying it off the stream); else null.
    static const std::string_view* HeldBody();

    // The connection closes once this answer is written; the answer says so.
    static void CloseAfterResponse(httplib::Response& res);

    // For a handler: the answer's body, with its type and length. The head the
    // library writes goes into the room in front of the body, and the answer
    // leaves as that one buffer: a long body is never copied behind its head.
    static void SetBody(httplib::Response& res, TAnswerText body, const char* contentType);
};

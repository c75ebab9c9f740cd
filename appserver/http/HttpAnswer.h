#pragma once
// An answer as the routes make it, and its bytes as the listener writes them: the
// status line and the headers go into the room in front of the body (see
// TAnswerText), so a long body is never copied behind its head.
#include "appserver/http/HttpHead.h"
#include "appserver/http/Refusals.h"
#include "appserver/rpc/AnswerText.h"

#include <QByteArray>

#include <cstddef>
#include <string>

struct THttpAnswer {
    static constexpr const char* kJson = "application/json; charset=utf-8";

    int Status = 200;
    const char* ContentType = kJson;
    std::string Headers; // further header lines, each ending in CRLF
    TAnswerText Body;
    bool Close = false; // the connection ends once this answer is out
    // The call may have committed to the change feed: the long polls parked on it
    // are told once the answer is out, so that waking them never delays it.
    bool FeedMayMove = false;

    static THttpAnswer Json(int status, const QByteArray& body);
    // A refusal's answer, which ends the connection.
    static THttpAnswer Refused(const TRefusal& refusal);
};

namespace HttpAnswer {

// The answer to request on the wire: the buffer, to be written from start on.
// close: the connection ends after it (the answer says so); the body is left out
// for a HEAD.
std::string Wire(THttpAnswer& answer, const THttpHead& request, bool close, std::size_t& start);

// The reason phrase of a status the server answers with.
const char* Reason(int status);

} // namespace HttpAnswer

#pragma once
// The end of every request, whoever answered it (a route, a refusal, a time-out,
// a catch-all): one access-log line (time, module, method, the call's outcome as
// an HTTP status, duration; never a body, never a header, since the token travels
// in one) and the call's metrics. Written just before the answer goes out, so
// whoever has the answer finds its line in the log.
#include "appserver/ops/CallRecord.h"

#include <cstdint>

namespace AccessLog {

// request: the server's number for the request (the JSON line carries it, as the
// lines about a failure in it do); wireStatus: the status the answer goes out
// with; a failure told inside a 200 answer is logged with the status it stands for.
void Write(const TCallRecord& call, std::uint64_t request, int wireStatus, double seconds);

} // namespace AccessLog

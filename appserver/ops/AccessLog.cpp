/*
 * Settles the logged status once and feeds both the metrics counter and the log line from it, so
 * the two agree on how a call ended.
 */
#include "appserver/ops/AccessLog.h"
#include "appserver/ops/ServerLog.h"
#include "appserver/ops/ServerMetrics.h"

namespace {

TCallOutcome Outcome(int status, bool rpcFailed)
{
    if (status >= 500)
        return TCallOutcome::Failed;
    if (status >= 400)
        return TCallOutcome::Refused;
    return rpcFailed ? TCallOutcome::RpcError : TCallOutcome::Ok;
}

} // namespace

namespace AccessLog {

void Write(const TCallRecord& call, std::uint64_t request, int wireStatus, double seconds)
{
    // A 200 answer with FaultStatus 503 is counted as Failed and logged as 503.
    const int status = call.LoggedStatus(wireStatus);
    TServerMetrics::Instance().CountCall(call.KnownModule, call.KnownMethod, Outcome(status, call.RpcFailed), seconds);
    TServerLog::Call(call.Module, call.Method, status, static_cast<long long>(seconds * 1000.0), wireStatus, request);
}

} // namespace AccessLog

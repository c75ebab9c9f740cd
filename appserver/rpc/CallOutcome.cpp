/*
 * Maps a storage fault to the status a call is recorded with.
 */
#include "appserver/rpc/CallOutcome.h"

namespace CallOutcome {

int StatusOf(TStorageFault fault) noexcept
{
    switch (fault) {
    case TStorageFault::Constraint: return 0;
    case TStorageFault::NoConnection:
    case TStorageFault::Unavailable:
    case TStorageFault::Busy: return 503;
    case TStorageFault::NoAnswer: return 504;
    case TStorageFault::OutcomeUnknown:
    case TStorageFault::Failure: return 500;
    }
    // A value matching no case above still counts as a failure.
    return 500;
}

} // namespace CallOutcome

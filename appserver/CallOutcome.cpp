/*
 * Holds, for each thread, the status of the first fault noted since the last log line;
 * LoggedStatus takes it and resets it to 0 for the thread's next call.
 */
#include "appserver/CallOutcome.h"

namespace {
thread_local int tFaultStatus = 0;
}

namespace CallOutcome {

void NoteStorageFault(TStorageFault fault) noexcept
{
    int status = 0;
    switch (fault) {
    case TStorageFault::Constraint:
        return;
    case TStorageFault::NoConnection:
    case TStorageFault::Unavailable:
    case TStorageFault::Busy:
        status = 503;
        break;
    case TStorageFault::NoAnswer:
        status = 504;
        break;
    case TStorageFault::OutcomeUnknown:
    case TStorageFault::Failure:
        status = 500;
        break;
    }
    // The first fault of a batch of calls is the one the line tells.
    if (tFaultStatus == 0)
        tFaultStatus = status;
}

int LoggedStatus(int wireStatus) noexcept
{
    const int fault = tFaultStatus;
    tFaultStatus = 0;
    // A noted 503 replaces a 200; a wire status of 413 stays 413.
    return wireStatus == 200 && fault != 0 ? fault : wireStatus;
}

} // namespace CallOutcome

/*
 * Records a call's first nonzero status; a Constraint fault maps to 0 and leaves room for a later
 * one.
 */
#include "appserver/rpc/CallContext.h"
#include "appserver/rpc/CallOutcome.h"

void TCallContext::NoteStorageFault(TStorageFault fault) noexcept
{
    if (FFaultStatus == 0)
        FFaultStatus = CallOutcome::StatusOf(fault);
}

void TCallContext::NoteInternalFailure() noexcept
{
    if (FFaultStatus == 0)
        FFaultStatus = 500;
}

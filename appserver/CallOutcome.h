#pragma once
// What the call served on this thread came to, for its access-log line and its
// metrics: a database fault told to the user inside the result envelope travels
// with HTTP 200, yet the call failed, and the log says so with the status the
// fault stands for (503: no database connection or the database is away or
// busy; 504: it did not answer in time; 500: any other fault). A refused key is
// the user's answer ("Código já cadastrado."), not a failure.
#include "appserver/StorageFault.h"

namespace CallOutcome {

// Where a storage fault is turned into an answer.
void NoteStorageFault(TStorageFault fault) noexcept;
// The status the log writes for an answer sent with wireStatus; forgets the fault.
int LoggedStatus(int wireStatus) noexcept;

} // namespace CallOutcome

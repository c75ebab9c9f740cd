#pragma once
// What a storage fault means for a call's outcome: a database fault told to the
// user inside the result envelope travels with HTTP 200, yet the call failed, and
// the log says so with the status the fault stands for (503: no database
// connection or the database is away or busy; 504: it did not answer in time;
// 500: any other fault). A refused key is the user's answer ("Código já
// cadastrado."), not a failure.
#include "appserver/storage/StorageFault.h"

namespace CallOutcome {

// The status a fault stands for; 0 for one that is not a failure.
int StatusOf(TStorageFault fault) noexcept;

} // namespace CallOutcome

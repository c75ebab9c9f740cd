#pragma once
// What a remote method sees of the request it serves beyond its parameters, and
// what it tells back of how the call went. The routes make one for each request
// and hand it down through the dispatcher to the method: nothing of a call is
// kept in the thread that serves it.
#include "appserver/rpc/Caller.h"
#include "appserver/storage/StorageFault.h"

#include <QString>
#include <QtGlobal>

#include <cstdint>

class TCallContext {
public:
    // The local copy the caller holds (X-Qvr-Cache-Db, X-Qvr-Cache-Version): a save
    // then answers the change feed's entries since that version, read in its own
    // transaction. Empty when the caller asked for none.
    QString CacheDb;
    qint64 CacheVersion = -1;
    bool WantsCache() const { return !CacheDb.isEmpty() && CacheVersion >= 0; }

    // The server's number for the HTTP request, for the log lines about it.
    std::uint64_t RequestId = 0;

    // A long poll the listener held until the feed moved: thousands may wake at
    // once, so a large answer (a whole table) is refused to it and left for the
    // caller's next, ordinary question.
    bool WokenPoll = false;

    // Who calls (decided by the routes before the call runs) and the session
    // token the request carried, if any (Auth.SignOut ends it).
    TCaller Caller = TCaller::Open(QString());
    QString SessionToken;

    // A storage fault told to the user inside the result: the call failed all the
    // same, and the log and the metrics say so (CallOutcome). The first one counts.
    void NoteStorageFault(TStorageFault fault) noexcept;
    // A failure the dispatcher caught and answered with an error.
    void NoteInternalFailure() noexcept;
    // The status the first fault stands for; 0: none.
    int FaultStatus() const noexcept { return FFaultStatus; }

private:
    int FFaultStatus = 0;
};

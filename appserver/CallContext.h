#pragma once
// What the HTTP request of the call being served says beyond its JSON-RPC body,
// for the module that serves it on this thread. Set by the listener around the
// dispatch of one call.
#include <QString>
#include <QtGlobal>

struct TCallContext {
    // The local copy the caller holds (X-Qvr-Cache-Db, X-Qvr-Cache-Version): a save
    // then answers the change feed's entries since that version, read in its own
    // transaction. Empty when the caller asked for none.
    QString CacheDb;
    qint64 CacheVersion = -1;
    bool WantsCache() const { return !CacheDb.isEmpty() && CacheVersion >= 0; }

    // The context of the call served on this thread; an empty one outside a call.
    static const TCallContext& Current();

    // Holds a call's context for as long as it lives.
    class TScope {
    public:
        explicit TScope(TCallContext context);
        ~TScope();
        TScope(const TScope&) = delete;
        TScope& operator=(const TScope&) = delete;
    };
};

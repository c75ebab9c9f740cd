#pragma once
// What the routes ask of the server's sign-in before a call is served: whether
// callers must sign in at all, and which user a session names. The sign-in
// service (appserver/auth) answers; a server without one asks no one.
#include "appserver/rpc/Caller.h"

#include <optional>
#include <string_view>

class TCallerGate {
public:
    virtual ~TCallerGate() = default;
    // Whether calls need a session, as last read: cheap, for the listener's thread.
    virtual bool RequiredCached() const = 0;
    // The same, read again from the database when the last read is a moment old
    // (users added or disabled by another process): for a worker's thread.
    virtual bool Required() = 0;
    // Whether this server knows token as a live session without asking the
    // database: cheap, for the listener's thread.
    virtual bool IsLive(std::string_view token) const = 0;
    // The user a live session names (token: the Authorization header's value
    // after "Bearer "); none when it names no live session. A call that a desk
    // makes by itself (the live list's wait for changes) is not the user's
    // doing: with byUser false it does not keep the session from going idle.
    virtual std::optional<TCaller> Identify(std::string_view token, const QString& address, bool byUser) = 0;
};

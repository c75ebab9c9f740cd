#pragma once
// Every request the server refuses at the HTTP level, in one table: the HTTP
// status, the JSON-RPC error code, the machine code a caller decides on
// (platform/codec/WireCodes.h) and the Portuguese sentence the user reads. The head parser, the chunk framer, the
// listener and the routes all refuse through it, so a refusal reads the same
// wherever it is made. A refused request ends its connection: what follows it on
// the wire is not read.
#include "platform/codec/WireCodes.h"

#include <QByteArray>
#include <QString>

enum class TRefusalKind {
    Malformed,          // 400: the head or the body's framing cannot be read; the detail says where
    VersionUnsupported, // 505
    TargetTooLong,      // 414; detail: the limit
    HeadTooLarge,       // 431; detail: the limit
    BodyTooLarge,       // 413; detail: the limit
    MethodNotAllowed,   // 405
    Compressed,         // 415: a compressed body (a few kilobytes may inflate to gigabytes)
    NotJson,            // 415: a multipart body
    LengthRequired,     // 411: a POST with neither a length nor chunks
    Unauthorized,       // 401: no token, or a wrong one
    AdminOnly,          // 401: /metrics without the server's own token
    Unauthenticated,    // 401: sign-in is on and the request names no live session
    UnknownModule,      // 404; detail: the server name asked for
    TimedOut,           // 408: the request did not arrive whole in time
    NoMemory,           // 503: the memory budget has no room for the body
    TooManyConnections, // 503
    TooManyFromClient,  // 503: past the cap for one client address
    BodyTooSlow,        // 408: the body's bytes came slower than the floor rate
    ClientMemory,       // 503: this client address holds its whole share of the memory budget
    MetricsLocalOnly,   // 403: /metrics from another machine on a server without a token
    Evicted,            // 503: an idle connection without the token let go for a newer one
    InternalFailure,    // 500: an unexpected failure while serving
};

struct TRefusal {
    TRefusalKind Kind = TRefusalKind::Malformed;
    QString Detail; // what the sentence's %1 says, where it has one

    int Status() const;
    int RpcErrorCode() const;
    TWireCode Code() const; // the machine code, beside the message
    QString Text() const;
    // Header lines the answer carries beyond its type and length, each ending in CRLF.
    const char* Headers() const;
    // The answer's body: a JSON-RPC error response, id null.
    QByteArray Body() const;
};

#pragma once
// Every bound and default of the server that more than one file needs, in one
// place, with the relations between them checked here (and against the host's
// bounds in platform/codec/WireLimits.h): the settings' defaults
// (ServerSettings.h), the listener's (EventListener.h), the database waits of
// both engines and the feed's long polls.
#include "platform/codec/WireLimits.h"

#include <cstddef>

namespace ServerLimits {

// ---------------------------------------------------------------- memory

// What a body of n bytes takes of the memory budget while it is served: n times
// this (what parsing it can cost).
inline constexpr std::size_t kBodyCost = 12;
inline constexpr long long kMaxBodyBytes = 16LL * 1024 * 1024;
inline constexpr long long kMemoryBudgetBytes = 192LL * 1024 * 1024;
inline constexpr long long kMaxAnswerBytes = WireLimits::kMaxAnswerBytes;
inline constexpr int kMaxBatchCalls = 100;

// ---------------------------------------------------------------- connections and requests

inline constexpr int kHeadTimeoutSec = 10;  // the request line and headers
inline constexpr int kReadTimeoutSec = 30;  // a whole request, from its first byte
inline constexpr int kWriteTimeoutSec = 30; // sending an answer
inline constexpr int kKeepAliveSec = 5;     // an idle connection
inline constexpr int kMaxConnections = 10000;
inline constexpr int kMaxConnectionsPerClient = 256;
inline constexpr int kThreads = 64;
// A body whose bytes come slower than this after its first second is refused:
// a client that trickles would otherwise hold its memory until the read time-out.
inline constexpr int kMinBodyBytesPerSec = 8192;
// With a token set, connections that have not shown it in their first request
// share all but this part of MaxConnections: the rest waits for authorised clients.
inline constexpr int kAuthorisedReserveDiv = 4; // a quarter
// A connection past its address's cap is let in for this long: its first request
// must show the token (or, with none set, be a call) or it is refused 503. A
// balancer's burst of new connections is let in; an address's idle ones are not.
inline constexpr int kOverCapGraceMs = 1000;
// What one client address (or one connection of a trusted proxy) may hold of
// the memory budget with its bodies in arrival, its answers not yet read and its
// connections' own memory: this part of it.
inline constexpr int kClientShareDiv = 4; // a quarter
// What a connection costs beyond its buffers (its state here and the kernel's
// socket), counted in the memory budget while it is open.
inline constexpr std::size_t kConnectionBytes = 4096;
// The kernel's send queue of a connection, bounded so that an answer a client
// does not read stays mostly in this process, where the budget counts it.
inline constexpr int kSendBufferBytes = 256 * 1024;

// ---------------------------------------------------------------- the change feed's long polls

// How often the feed's newest version is read while a long poll waits (commits
// through other servers on the same database show up then).
inline constexpr int kFeedCheckMs = 500;
inline constexpr int kFeedMaxWaitMs = WireLimits::kFeedMaxWaitMs;

// ---------------------------------------------------------------- the database

// The read pool, per server: a connection per core of the machine (a call
// holds one while the database works for it), within these bounds, unless set.
// The upper bound keeps several servers within a database's usual
// max_connections (100) with their own three connections each.
inline constexpr int kDbConnectionsMin = 8;
inline constexpr int kDbConnectionsMax = 16;
constexpr int DbConnectionsFor(int cores)
{
    return cores < kDbConnectionsMin ? kDbConnectionsMin : (cores > kDbConnectionsMax ? kDbConnectionsMax : cores);
}
inline constexpr long long kCacheRetain = 100000; // change-feed entries kept for incremental refreshes

// Every wait on the database is a share of one budget, the longest a call takes
// whatever its database does (frozen, gone, locked by another server), which the
// host's default read time-out leaves room above (platform/codec/WireLimits.h).
// Settings that could stretch one of these waits are checked against them when
// the server starts (appserver/config/TimeBudget.h).
inline constexpr int kAnswerBudgetMs = WireLimits::kServerAnswerMs;
// What a call takes beyond its database: reading the request, writing the answer,
// a worker's wake-up on a loaded machine.
inline constexpr int kAnswerMarginMs = kAnswerBudgetMs / 6;
// The longest one call spends on the database altogether, pool wait and
// reconnection included; a save's count starts when it was queued.
inline constexpr int kStorageCallWaitMs = (kAnswerBudgetMs - kAnswerMarginMs) * 4 / 5;
// The longest one operation waits for the database: a statement's answer, a
// connection of the pool, SQLite's lock held by another process (its busy
// time-out). Two fit in a call: a pool wait or a reconnection, then the statement.
inline constexpr int kStorageWaitMs = kStorageCallWaitMs / 2;
// PostgreSQL gives up a lock (another server's writer) first, answered as busy,
// then a slow statement, both before the server gives up on an answer at all;
// a connection is given up within one operation's wait.
inline constexpr int kPgLockTimeoutMs = kStorageWaitMs * 5 / 8;
inline constexpr int kPgStatementTimeoutMs = kStorageWaitMs * 7 / 8;
inline constexpr int kPgConnectTimeoutSec = kStorageWaitMs * 3 / 4 / 1000;

static_assert(kMaxBodyBytes <= kMemoryBudgetBytes / static_cast<long long>(kBodyCost),
              "a body of the largest size must fit the memory budget");
static_assert(kPgLockTimeoutMs < kPgStatementTimeoutMs && kPgStatementTimeoutMs < kStorageWaitMs,
              "the database's own limits answer before the server stops waiting for it");
static_assert(kPgConnectTimeoutSec * 1000 <= kStorageWaitMs, "a connection is given up within one operation's wait");
static_assert(kPgConnectTimeoutSec >= 1, "libpq takes a connect_timeout of 0 as no limit at all");
static_assert(2 * kStorageWaitMs <= kStorageCallWaitMs, "a call has room for a pool wait and an operation");
static_assert(kStorageCallWaitMs + kAnswerMarginMs <= WireLimits::kServerAnswerMs,
              "every call is answered within what the host waits for");
static_assert(kAnswerMarginMs == 2000 && kStorageCallWaitMs == 8000 && kStorageWaitMs == 4000 &&
                  kPgLockTimeoutMs == 2500 && kPgStatementTimeoutMs == 3500 && kPgConnectTimeoutSec == 3,
              "docs/WIRE.md's table of limits gives these figures");
static_assert(kDbConnectionsMin <= kDbConnectionsMax && kDbConnectionsMax <= kThreads,
              "the read pool is never larger than the workers that use it");
static_assert(4 * (kDbConnectionsMax + 3) < 100, "four servers fit a database's default max_connections");
static_assert(kFeedCheckMs < kFeedMaxWaitMs, "a held long poll sees other servers' commits while it waits");

} // namespace ServerLimits

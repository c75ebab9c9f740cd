#pragma once
// The waits every PostgreSQL connection keeps to and the lock its writers share.
#include "appserver/Limits.h"
#include "appserver/storage/Storage.h"

#include <chrono>
#include <string>

// The lock a transaction outside the saves' batches takes (pg_advisory_xact_lock):
// the schema's creation, so two servers starting together do not collide.
inline constexpr long long kWriterLock = 7300073000LL;
// Every wait is bounded below the host's read time-out (appserver/Limits.h). On
// the server's side a lock (another server's writer) is given up first and
// answered as busy, then a slow statement; on ours, an operation that gets no
// answer at all (the database frozen, the network gone) is given up after
// kStorageWaitMs, and a whole call after kStorageCallWaitMs, pool wait and
// reconnection included.
inline const std::string kSessionLimits = "SET lock_timeout = " + std::to_string(ServerLimits::kPgLockTimeoutMs) +
                                          "; SET statement_timeout = " +
                                          std::to_string(ServerLimits::kPgStatementTimeoutMs);
inline const std::string kConnectTimeout = std::to_string(ServerLimits::kPgConnectTimeoutSec);
inline constexpr std::chrono::milliseconds kOperationWait{kStorageWaitMs};
inline constexpr std::chrono::milliseconds kCallWait{ServerLimits::kStorageCallWaitMs};

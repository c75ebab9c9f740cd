#pragma once
// The bounds the server and the host must agree on, shared by both tiers; each
// tier's own limits (appserver/Limits.h, host/Limits.h) check theirs against
// these at compile time.

namespace WireLimits {

// The longest a call takes on a server with its shipped defaults, whatever its
// database does (frozen, gone, locked by another server): it then answers with its
// own sentence. The host's default read time-out leaves room above it, so the
// user reads that sentence rather than "pode ter sido feita ou não".
inline constexpr int kServerAnswerMs = 12000;

// The longest the server holds a long poll of the change feed (X-Qvr-Feed-Wait).
inline constexpr int kFeedMaxWaitMs = 25000;

// The largest answer the server sends with its defaults (MaxAnswerBytes), which
// the host takes whole.
inline constexpr long long kMaxAnswerBytes = 256LL * 1024 * 1024;

} // namespace WireLimits

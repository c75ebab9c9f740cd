#pragma once
// The host's bounds and defaults that more than one file needs, with their
// relations to the server's (platform/codec/WireLimits.h) checked here: the
// settings' default time-outs (Settings.cpp) and the change feed's long poll
// (LiveUpdates.cpp).
#include "platform/codec/WireLimits.h"

namespace HostLimits {

// [Servidor] ConnectTimeoutMs: a server on the LAN accepts within milliseconds.
inline constexpr int kConnectTimeoutMs = 3000;
// [Servidor] ReadTimeoutMs: a whole exchange, a list of 100 000 reasons included.
inline constexpr int kReadTimeoutMs = 15000;
// How long the host asks the server to hold a question to the change feed.
inline constexpr int kFeedWaitMs = 20000;
// The most an answer may bring.
inline constexpr long long kMaxAnswerBytes = WireLimits::kMaxAnswerBytes;

static_assert(kReadTimeoutMs - WireLimits::kServerAnswerMs >= 3000,
              "the server's own answer, even when its database hangs, comes well before the host gives up");
static_assert(kFeedWaitMs < WireLimits::kFeedMaxWaitMs,
              "the host never asks the feed to wait longer than the server holds a question");
static_assert(kConnectTimeoutMs < kReadTimeoutMs);

} // namespace HostLimits

#pragma once
// One request from its first byte to its access-log line: what the listener read,
// what the routes made of it and what serving it came to. Its connection holds it
// while it is read and served, and it is handed along to whoever works on it;
// nothing of a request is kept in the thread that serves it.
#include "appserver/http/HttpHead.h"
#include "appserver/ops/CallRecord.h"
#include "appserver/ops/MemoryBudget.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

struct TRequestScope {
    using Clock = std::chrono::steady_clock;

    std::uint64_t Id = 0; // the server's number for it, in the log lines about it
    THttpHead Head;
    std::string PeerIp;    // the client's address (a balancer's, behind one)
    std::string_view Body; // its body, as it came or (chunked) joined in Unchunked
    std::string Unchunked;
    Clock::time_point Arrived; // its first byte; unset for a connection refused at once
    Clock::time_point Started; // when serving it began, on a worker; unset when refused before
    bool Close = false;        // the routes' word: the connection ends after the answer
    bool FromLoopback = false; // the listener's word: its peer is this machine
    bool Authorised = false;   // the routes' word: it showed what a call needs (the token, where one is set)
    bool Probe = false;        // the routes' word: /health or /ready, answered on the listener's own thread
    bool Woken = false;        // the listener's word: a long poll it held until the feed moved
    TBudgetShare Work;         // what serving it holds of the memory budget (its answer)
    TCallRecord Call;          // what the access log and the metrics say of it

    // Seconds from when serving began (or, for a refusal, from its first byte) to now.
    double Seconds() const
    {
        const Clock::time_point from = Started != Clock::time_point() ? Started : Arrived;
        return from == Clock::time_point() ? 0.0 : std::chrono::duration<double>(Clock::now() - from).count();
    }
};

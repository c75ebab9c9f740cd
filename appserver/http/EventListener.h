#pragma once
// The listening side of the server: one thread at a time reads every connection
// through epoll, and a connection takes a worker only once a whole request has
// arrived, so clients that send slowly, stop halfway or stay idle hold no worker
// (the only request being served is served by the reading thread itself, after
// it hands the reading to the listener's second thread). The head
// of a request must arrive within a short time, the whole request within the
// read time-out, at no less than a floor rate; connections are capped per client
// address and in total, with part of the cap kept for connections that showed
// the token; the bodies (as they arrive), answers (until the client has read
// them) and connections' own memory share one memory budget, of which one client
// holds at most a part. The probes are answered on the loop's thread. Answers are written by
// the worker that made them, and the rest of a long answer by this thread. A long
// poll of the change feed waits here too, holding no worker, until the feed moves.
// Each request is read once, into the request scope its connection holds, and
// every request ends through one place, whoever answered it: a failure nobody
// expected is logged, answered 500 and written to the access log like any other.
#include "appserver/Limits.h"
#include "appserver/http/HttpAnswer.h"
#include "appserver/http/HttpHead.h"
#include "appserver/http/Refusals.h"
#include "appserver/http/RequestScope.h"
#include "appserver/ops/MemoryBudget.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TTlsContext;

struct TListenerConfig {
    // What a body of n bytes takes of the budget while it is served: n times this.
    static constexpr std::size_t kBodyCost = ServerLimits::kBodyCost;
    THeadLimits Head;
    int HeadTimeoutMs = ServerLimits::kHeadTimeoutSec * 1000;
    int RequestTimeoutMs = ServerLimits::kReadTimeoutSec * 1000;
    int KeepAliveMs = ServerLimits::kKeepAliveSec * 1000;
    int WriteTimeoutMs = ServerLimits::kWriteTimeoutSec * 1000;
    int MaxConnections = ServerLimits::kMaxConnections;
    int MaxConnectionsPerClient = ServerLimits::kMaxConnectionsPerClient;
    int Workers = ServerLimits::kThreads;
    int MinBodyBytesPerSec = ServerLimits::kMinBodyBytesPerSec; // 0: no floor
    // Connections from these addresses (balancers) are neither capped nor given
    // a memory share as one client: each connection is a client of its own.
    std::vector<std::string> TrustedProxies;
    // A token is set: connections that have not shown it are capped apart.
    bool TokenRequired = false;
    TMemoryBudget* Budget = nullptr;
    // Set: every connection speaks TLS (TlsTransport.h); null: plain HTTP.
    const TTlsContext* Tls = nullptr;
};

class TEventListener {
public:
    // Runs on the listener's thread once a request's head has been read, before its
    // body is waited for: a refusal answers the request at once.
    using TAdmit = std::function<std::optional<TRefusal>(TRequestScope& request)>;
    // Runs on a worker for each whole request that was admitted.
    using TServe = std::function<THttpAnswer(TRequestScope& request)>;
    // Runs at the end of every request, whoever answered it (the service, a
    // refusal, a time-out, the catch-all), just before its answer goes out:
    // status is the one it goes out with.
    using TFinish = std::function<void(const TRequestScope& request, int status)>;

    TEventListener(const TListenerConfig& config, TAdmit admit, TServe serve, TFinish finish);
    ~TEventListener();
    TEventListener(const TEventListener&) = delete;
    TEventListener& operator=(const TEventListener&) = delete;

    // Binds and listens; returns the port (the chosen one for 0), or -1.
    int Bind(const std::string& host, int port);
    // Why the last Bind failed: the name lookup's code (getaddrinfo, 0: the name
    // resolved) and the system's errno of the last bind or listen tried.
    struct TBindFailure {
        int ResolveError = 0;
        int Errno = 0;
    };
    TBindFailure BindFailure() const;
    // Serves until Stop(); requests under way are answered before it returns.
    bool Run();
    void Stop();

    // Long polls of the change feed: a whole request that names the feed's version
    // it holds (X-Qvr-Feed-Since) and a wait (X-Qvr-Feed-Wait, ms) is parked here,
    // holding no worker, until the feed moves past that version or the wait ends;
    // then it is served as any other. read gives the feed's newest version; it runs
    // on a thread of its own every checkMs while anything is parked, and at once
    // after FeedChanged(). Call before Run().
    void FollowFeed(std::function<long long()> read, int checkMs, int maxWaitMs);
    // This server may have committed a change to the feed. Nothing to do while no
    // poll is parked: the feed's thread reads the version only for parked polls.
    void FeedChanged();

private:
    class TLoop;
    std::unique_ptr<TLoop> FLoop;
};

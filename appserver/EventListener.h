#pragma once
// The listening side of the server: one thread at a time reads every connection
// through epoll, and a connection takes a worker only once a whole request has
// arrived, so clients that send slowly, stop halfway or stay idle hold no worker
// (the only request being served is served by the reading thread itself, after
// it hands the reading to the listener's second thread). The head
// of a request must arrive within a short time, the whole request within the
// read time-out; connections are capped per client address and in total; the
// bodies and answers held at once share one memory budget. Answers are written by
// the worker that made them, and the rest of a long answer by this thread. A long
// poll of the change feed waits here too, holding no worker, until the feed moves.
#include "appserver/HttpHead.h"
#include "appserver/Limits.h"
#include "appserver/MemoryBudget.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
    TMemoryBudget* Budget = nullptr;
};

// One whole request as the listener hands it to a worker.
struct TListenerRequest {
    const THttpHead& Head;
    std::string_view Bytes; // the request as it came: head and body
    std::string_view Body;  // its body, when it came with a length (not chunked)
    bool BodyHeld;
    const std::string& PeerIp;
    int PeerPort;
    const std::string& LocalIp;
    int LocalPort;
};

struct TListenerAnswer {
    std::string Bytes; // status line, headers and body, from Start on
    bool Close = false;
    // The call may have committed to the feed: the parked long polls are told once
    // the answer is out, so that waking their thread never delays it.
    bool FeedMayMove = false;
    std::size_t Start = 0;
};

class TEventListener {
public:
    // Runs on a worker for each whole request.
    using TServe = std::function<TListenerAnswer(const TListenerRequest&)>;
    // Runs on the listener's thread once a head has arrived and its body has not:
    // an answer refuses the request at once, before its body is waited for.
    using TEarlyCheck = std::function<std::optional<TListenerAnswer>(const THttpHead&)>;
    // The answers the listener makes itself (refusals and time-outs), for the
    // access log: the path when a head was read, else empty.
    using TLogRefusal = std::function<void(const std::string& path, int status, long long ms)>;

    TEventListener(const TListenerConfig& config, TServe serve, TEarlyCheck early, TLogRefusal log);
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

    // A complete answer with a JSON body, for the listener's own refusals and the
    // early check's.
    static std::string AnswerText(int status, const std::string& extraHeaders, std::string_view body, bool close);

private:
    class TLoop;
    std::unique_ptr<TLoop> FLoop;
};

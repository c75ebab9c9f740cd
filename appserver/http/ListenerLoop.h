#pragma once
// The listener's loop: the state its reading, serving, writing and feed watch share.
#include "appserver/http/EventListener.h"
#include "appserver/http/ListenerConnection.h"
#include "appserver/http/TaskPool.h"

#include <sys/epoll.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class TEventListener::TLoop {
public:
    TLoop(const TListenerConfig& config, TAdmit admit, TServe serve, TFinish finish);

    ~TLoop();

    int Bind(const std::string& host, int port);

    TEventListener::TBindFailure BindFailure() const { return FBindFailure; }

    // The loop runs on one of two threads at a time (see Hand). Requests under
    // way are answered before it returns.
    bool Run();

    void Stop();

    void FollowFeed(std::function<long long()> read, int checkMs, int maxWaitMs);

    void FeedChanged();

private:
    // Runs the loop until it ends or this thread serves a request of its own,
    // then waits to lead again.
    void Lead();

    // One pass: 1 to go on, 0 once stopped and every request answered, -1 when
    // the loop cannot wait for events.
    int Iterate();

    // A whole request goes to a worker, whose wake-up it then waits for (tens of
    // microseconds on a virtual machine) before a byte of it is looked at. When it
    // is the only request being served and the other loop thread waits to lead,
    // it is kept instead: at the end of the pass this thread gives the loop over
    // and serves it at once, and the other thread's wake-up runs beside it. With
    // other requests under way the loop never waits for that wake-up: they go to
    // the workers as before, so a busy server's loop keeps its pace.
    void Hand(TConn& c);

    void Enqueue(TConn& c);

    // At the end of an iteration: the kept request, once the loop is given over;
    // null when there is none (or nobody to take the loop: it goes to a worker).
    TConn* TakeKept();

    // Waits to lead: true when told to, false once the loop has ended.
    bool Follow();

    void EndLoop(bool ok);

    // On the feed's own thread, while requests are parked: one read of the newest
    // version per check (other servers on the database commit too), and at once
    // when this server committed.
    void WatchFeed();

    void StopFeedWatch();

    // Whether a whole request asks to wait for the feed, and for how long.
    bool WantsToWait(TConn& c, int& waitMs) const;

    // Parked requests whose version the feed has passed (or all, at the end of
    // their wait or on stop) go to the workers.
    void ReleaseParked(bool all);

    void Unpark(TConn& c);

    void AddFd(int fd);

    void Wake();

    void Watch(TConn& c, uint32_t events);

    // An answer without a connection: past the caps nothing is kept for the client.
    void RefuseAtOnce(int fd, TRefusalKind kind);

    void Accept();

    void OnEvent(TConn& c, uint32_t ev);

    // How much the current state may take off the wire.
    std::size_t ReadAllowance(const TConn& c) const;

    void ReadSome(TConn& c);

    // TLS: the handshake's progress (its time, the socket events it waits for),
    // and the bytes it already holds decrypted.
    void TlsProgress(TConn& c);
    void ReadBuffered(TConn& c);
    // Plain HTTP sent to the TLS listener: refused in plain words (true), before any handshake.
    bool PlainOnTlsPort(TConn& c);

    void Advance(TConn& c);

    // The service's decision on a head; a failure in it refuses the request.
    std::optional<TRefusal> Admit(TRequestScope& request);

    static void LogFailure(const TRequestScope& request, const QString& where, const std::exception_ptr& caught);

    // The end of every request, just before its answer goes out.
    void Finish(const TRequestScope& request, int status);

    void Dispatch(TConn& c);

    // On a worker.
    void Serve(TConn& c);

    // What serving a request threw: the log has it, with the call it belonged to,
    // and the client is told of an internal failure; the connection ends, since
    // what the service left half done is unknown.
    static THttpAnswer Failed(const TRequestScope& request, const std::exception_ptr& caught);

    void TakeServed();

    // The listener's own answer: a refusal, before or instead of serving.
    void Refuse(TConn& c, const TRefusal& refusal);

    void WriteSome(TConn& c);

    // The answer is out: the next request, or the end of the connection.
    void Written(TConn& c);

    // After refusing a request whose body may still be coming, closing at once
    // with unread bytes would reset the connection and could destroy the answer
    // before the client reads it: stop sending, then take a little of what the
    // client still sends.
    void StartDrain(TConn& c);

    void Drain(TConn& c);

    void Close(TConn& c);

    // ---- what each client holds (ListenerShares.cpp): the memory budget's share
    // of an address, the pool of connections without the token, the body's floor rate.

    // A client's connection gone: its entry too, once nothing of it is left.
    void ForgetClient(const std::string& key);

    // Sets what share holds for the connection to bytes; a growth that would take
    // the client past its share or the budget past its capacity is refused (the
    // kind says which) unless forced.
    std::optional<TRefusalKind> Hold(TBudgetShare& share, std::size_t bytes, bool force = false);

    // The connection's own memory as it is now: its state and its read buffer.
    std::optional<TRefusalKind> HoldOwn(TConn& c);

    // The answer as the client has not read it yet: its text here and the
    // kernel's send queue.
    void HoldAnswer(TConn& c);

    // Whether a client's request may go on to be served: its address holds less
    // than its share.
    bool WithinShare(const TConn& c) const;

    // What is left of an announced body: its client's share counts it (so one
    // client past its share is refused before it sends), the budget does not.
    bool Promise(TConn& c, std::size_t bytes);

    // The connection showed the token: out of the pool and its address's cap.
    void Authorise(TConn& c);

    // A new connection without the token, past the pool: the one idle longest
    // without it makes room; false when none is idle.
    bool EvictIdle();

    // A body that comes slower than the floor rate.
    bool TooSlow(const TConn& c) const;

    // A connection's first look at the caps; false: refused (and closed).
    bool AdmitConnection(int fd, const std::string& ip, int port);

    // A whole request the budget has no room to serve yet waits, holding what it
    // sent; the oldest goes first, and while it cannot, the newest are refused
    // to make room (their bytes are let go) until it is alone.
    void WaitForMemory(TConn& c);
    void ServeWaiting();
    void LeaveWaiting(TConn& c);

    // The probes are answered on the loop's thread, never queued behind calls.
    void ServeHere(TConn& c);

    void CheckTimers();

    // On stop: connections with no request being served are let go at once.
    void CloseWaiting();

    const TListenerConfig FConfig;
    TAdmit FAdmit;
    TServe FServe;
    TFinish FFinish;
    TTaskPool FPool;
    int FEpoll = -1;
    int FWake = -1;
    int FListen = -1;
    TEventListener::TBindFailure FBindFailure;
    int FSpare = -1;
    int FMaxConnections = 0;
    std::string FLocalIp;
    int FLocalPort = 0;
    Clock::time_point FNow = Clock::now();
    std::unordered_map<int, std::unique_ptr<TConn>> FConns;
    struct TClient {
        int Unauthorised = 0;                 // its connections that have not shown the token
        std::shared_ptr<TMemoryBudget> Share; // its part of the budget, which its connections hold
    };
    std::unordered_map<std::string, TClient> FClients;
    int FUnauthorised = 0;       // connections that have not shown the token
    std::vector<char> FScratch;  // what one read takes off the wire, before it is kept
    std::size_t FFreedLarge = 0; // bytes of large answers let go since the allocator last gave memory back
    int FBusy = 0;
    std::atomic<bool> FStopping{false};
    std::mutex FServedMutex;
    std::vector<TConn*> FServed;
    std::vector<TConn*> FParked;
    std::vector<TConn*> FWaitingMemory; // oldest first
    std::atomic<int> FParkedCount{0};
    std::function<long long()> FFeedRead;
    int FFeedCheckMs = ServerLimits::kFeedCheckMs;
    int FMaxFeedWaitMs = 0;
    std::atomic<long long> FFeedVersion{-1};
    std::thread FFeedThread;
    std::mutex FFeedMutex;
    std::condition_variable FFeedWake;
    bool FFeedPoked = true;
    bool FFeedStop = false;
    bool FFeedFailing = false; // on the feed's thread: its last read failed
    // The loop's own state between its passes, on whichever thread leads.
    std::uint64_t FRequests = 0; // requests begun, for their numbers
    std::vector<epoll_event> FEvents;
    Clock::time_point FLastScan;
    Clock::time_point FStopBy{};
    TConn* FKept = nullptr;
    // Leading: a thread waits in Follow (FWaiting) until given the loop (FGrants).
    std::mutex FLeadMutex;
    std::condition_variable FLeadWake;
    std::atomic<int> FWaiting{0};
    std::atomic<int> FServing{0}; // requests handed on and not yet answered
    int FGrants = 0;
    bool FLoopEnded = false;
    bool FLoopOk = true;
};

#include "appserver/http/EventListener.h"
#include "appserver/http/ChunkFramer.h"
#include "appserver/http/TaskPool.h"
#include "appserver/ops/ServerLog.h"
#include "appserver/ops/ServerMetrics.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Descriptors kept free for the database, its log and the workers' own files.
constexpr int kReservedFds = 256;
constexpr std::size_t kReadChunk = 256 * 1024;
// A body takes many times its size while it is served: as it came, as parsed
// JSON (a value of two characters, "1,", takes 16 bytes there) and as the
// method's texts. It takes that much of the budget (measured: 7 times for one long
// text, 11 for a list of small numbers).
constexpr std::size_t kBodyCopies = TListenerConfig::kBodyCost;
constexpr std::size_t kTrimAfterBytes = 8 * 1024 * 1024;

std::string AddressText(const sockaddr_storage& a, int& port)
{
    char text[INET6_ADDRSTRLEN] = {};
    port = 0;
    if (a.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    return text;
}

// One client connection. While a worker serves its request (Busy) the worker
// alone touches it, and the loop neither watches nor times it.
struct TConn {
    explicit TConn(TMemoryBudget* budget) : Body(budget), Pending(budget) {}

    const TOpenConnection Counted;
    enum TState { Idle, ReadingHead, ReadingBody, Parked, Busy, Writing, Draining };

    int Fd = -1;
    std::string PeerIp;
    int PeerPort = 0;
    TState State = Idle;
    std::string In;
    std::size_t Start = 0;      // the request's first byte in In
    std::size_t HeadEnd = 0;    // just past its head
    std::size_t RequestEnd = 0; // just past its body
    std::size_t Framed = 0;     // how far a chunked body has been followed
    std::size_t Charged = 0;    // bytes of a chunked body taken from the budget
    TRequestScope Request;      // the request being read or served
    std::unique_ptr<TChunkFramer> Chunks;
    TBudgetShare Body;    // the body's bytes in the budget
    TBudgetShare Pending; // the answer's bytes not yet written
    std::string Out;
    std::size_t OutPos = 0;
    bool CloseAfter = false;
    bool Broken = false;
    Clock::time_point Deadline;
    long long FeedSince = 0; // while parked: the feed's version the client holds
    uint32_t Events = 0;
    std::size_t Drained = 0;
};

// Writes what the socket takes now; false when the peer is gone.
bool SendSome(TConn& c)
{
    while (c.OutPos < c.Out.size()) {
        const ssize_t n = ::send(c.Fd, c.Out.data() + c.OutPos, c.Out.size() - c.OutPos, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.OutPos += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

} // namespace

class TEventListener::TLoop {
public:
    TLoop(const TListenerConfig& config, TAdmit admit, TServe serve, TFinish finish)
        : FConfig(config), FAdmit(std::move(admit)), FServe(std::move(serve)), FFinish(std::move(finish)),
          FPool(static_cast<std::size_t>(std::max(1, config.Workers)))
    {
        FEpoll = ::epoll_create1(EPOLL_CLOEXEC);
        FWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        FSpare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }

    ~TLoop()
    {
        StopFeedWatch();
        FPool.shutdown();
        for (auto& [fd, c] : FConns)
            ::close(fd);
        for (int fd : {FListen, FEpoll, FWake, FSpare})
            if (fd >= 0)
                ::close(fd);
    }

    int Bind(const std::string& host, int port)
    {
        // Every connection is a descriptor: take what the system allows, and keep
        // the connection cap below it.
        rlimit files{};
        if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &files);
            ::getrlimit(RLIMIT_NOFILE, &files);
        }
        FMaxConnections = FConfig.MaxConnections;
        if (files.rlim_cur != RLIM_INFINITY)
            FMaxConnections = static_cast<int>(std::min<rlim_t>(
                static_cast<rlim_t>(FMaxConnections),
                files.rlim_cur > 2 * kReservedFds ? files.rlim_cur - kReservedFds : files.rlim_cur / 2));

        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
        addrinfo* found = nullptr;
        FBindFailure = {};
        FBindFailure.ResolveError = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
        if (FBindFailure.ResolveError != 0)
            return -1;
        for (addrinfo* a = found; a && FListen < 0; a = a->ai_next) {
            const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) {
                FBindFailure.Errno = errno;
                continue;
            }
            int yes = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            // A wide backlog: under a burst the kernel would drop the handshakes it
            // cannot queue, and new clients would wait seconds for a retry.
            if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 4096) == 0) {
                FListen = fd;
            } else {
                FBindFailure.Errno = errno;
                ::close(fd);
            }
        }
        ::freeaddrinfo(found);
        if (FListen < 0)
            return -1;
        sockaddr_storage local{};
        socklen_t len = sizeof local;
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&local), &len);
        FLocalIp = AddressText(local, FLocalPort);
        return FLocalPort;
    }

    TEventListener::TBindFailure BindFailure() const { return FBindFailure; }

    // The loop runs on one of two threads at a time (see Hand). Requests under
    // way are answered before it returns.
    bool Run()
    {
        if (FListen < 0 || FEpoll < 0 || FWake < 0)
            return false;
        AddFd(FListen);
        AddFd(FWake);
        FEvents.resize(1024);
        FLastScan = Clock::now();
        std::thread other([this] {
            pthread_setname_np(pthread_self(), "qvr-listen");
            if (Follow())
                Lead();
        });
        Lead();
        other.join();
        return FLoopOk;
    }

    void Stop()
    {
        FStopping = true;
        Wake();
    }

    void FollowFeed(std::function<long long()> read, int checkMs, int maxWaitMs)
    {
        FFeedRead = std::move(read);
        FFeedCheckMs = std::max(10, checkMs);
        FMaxFeedWaitMs = std::max(0, maxWaitMs);
        FFeedThread = std::thread([this] { WatchFeed(); });
    }

    void FeedChanged()
    {
        if (FParkedCount.load() == 0)
            return;
        {
            std::lock_guard lock(FFeedMutex);
            FFeedPoked = true;
        }
        FFeedWake.notify_one();
    }

private:
    // Runs the loop until it ends or this thread serves a request of its own,
    // then waits to lead again.
    void Lead()
    {
        for (;;) {
            const int more = Iterate();
            if (more == 0) {
                EndLoop(true);
                return;
            }
            if (more < 0) {
                EndLoop(false);
                return;
            }
            if (TConn* mine = TakeKept()) {
                Serve(*mine);
                if (!Follow())
                    return;
            }
        }
    }

    // One pass: 1 to go on, 0 once stopped and every request answered, -1 when
    // the loop cannot wait for events.
    int Iterate()
    {
        const int n = ::epoll_wait(FEpoll, FEvents.data(), static_cast<int>(FEvents.size()), 100);
        if (n < 0 && errno != EINTR)
            return -1;
        FNow = Clock::now();
        for (int i = 0; i < n; ++i) {
            const int fd = FEvents[static_cast<std::size_t>(i)].data.fd;
            const uint32_t ev = FEvents[static_cast<std::size_t>(i)].events;
            if (fd == FListen)
                Accept();
            else if (fd == FWake) {
                TakeServed();
                ReleaseParked(false);
            } else if (auto it = FConns.find(fd); it != FConns.end())
                OnEvent(*it->second, ev);
        }
        if (FStopping && FListen >= 0) {
            ::epoll_ctl(FEpoll, EPOLL_CTL_DEL, FListen, nullptr);
            ::close(FListen);
            FListen = -1;
            FStopBy = FNow + std::chrono::milliseconds(FConfig.WriteTimeoutMs);
            CloseWaiting();
        }
        if (FNow - FLastScan >= std::chrono::milliseconds(100)) {
            FLastScan = FNow;
            CheckTimers();
        }
        if (FStopping && FBusy == 0 && (FConns.empty() || FNow >= FStopBy)) {
            std::vector<int> open;
            for (auto& [fd, c] : FConns)
                open.push_back(fd);
            for (int fd : open)
                Close(*FConns.at(fd));
            StopFeedWatch(); // no read of the storage once serving has ended
            return 0;
        }
        return 1;
    }

    // A whole request goes to a worker, whose wake-up it then waits for (tens of
    // microseconds on a virtual machine) before a byte of it is looked at. When it
    // is the only request being served and the other loop thread waits to lead,
    // it is kept instead: at the end of the pass this thread gives the loop over
    // and serves it at once, and the other thread's wake-up runs beside it. With
    // other requests under way the loop never waits for that wake-up: they go to
    // the workers as before, so a busy server's loop keeps its pace.
    void Hand(TConn& c)
    {
        if (FServing.fetch_add(1, std::memory_order_relaxed) == 0 && !FKept &&
            FWaiting.load(std::memory_order_relaxed) > 0) {
            FKept = &c;
            return;
        }
        Enqueue(c);
    }

    void Enqueue(TConn& c)
    {
        TConn* conn = &c;
        FPool.enqueue([this, conn] { Serve(*conn); });
    }

    // At the end of an iteration: the kept request, once the loop is given over;
    // null when there is none (or nobody to take the loop: it goes to a worker).
    TConn* TakeKept()
    {
        TConn* kept = std::exchange(FKept, nullptr);
        if (!kept)
            return nullptr;
        bool given = false;
        {
            std::lock_guard lock(FLeadMutex);
            if (FWaiting.load(std::memory_order_relaxed) > 0) {
                FWaiting.fetch_sub(1, std::memory_order_relaxed);
                ++FGrants;
                given = true;
            }
        }
        if (!given) {
            Enqueue(*kept);
            return nullptr;
        }
        FLeadWake.notify_one();
        return kept;
    }

    // Waits to lead: true when told to, false once the loop has ended.
    bool Follow()
    {
        std::unique_lock lock(FLeadMutex);
        FWaiting.fetch_add(1, std::memory_order_relaxed);
        FLeadWake.wait(lock, [&] { return FGrants > 0 || FLoopEnded; });
        if (FGrants > 0) {
            --FGrants;
            return true;
        }
        FWaiting.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }

    void EndLoop(bool ok)
    {
        {
            std::lock_guard lock(FLeadMutex);
            FLoopOk = ok;
            FLoopEnded = true;
        }
        FLeadWake.notify_all();
    }

    // On the feed's own thread, while requests are parked: one read of the newest
    // version per check (other servers on the database commit too), and at once
    // when this server committed.
    void WatchFeed()
    {
        std::unique_lock lock(FFeedMutex);
        while (!FFeedStop) {
            FFeedWake.wait_for(lock, std::chrono::milliseconds(FFeedCheckMs), [&] { return FFeedPoked || FFeedStop; });
            if (FFeedStop)
                break;
            FFeedPoked = false;
            // Nothing held, nothing to learn once the version is known: the storage
            // is left to the calls (a request parked later waits for the next check
            // at most).
            if (FParkedCount.load() == 0 && FFeedVersion.load() >= 0)
                continue;
            lock.unlock();
            long long version = -1;
            QString failure;
            try {
                version = FFeedRead();
            } catch (...) {
                failure = TServerLog::What(std::current_exception());
            }
            // The storage failed: parked requests are served, and say so themselves.
            // The log has it once for each spell of failures, not every check.
            if (!failure.isEmpty() && !FFeedFailing)
                TServerLog::InternalFailure(QStringLiteral("ao ler a versão do feed de mudanças"), 0,
                                            QStringLiteral("-"), QStringLiteral("-"), failure);
            FFeedFailing = !failure.isEmpty();
            FFeedVersion.store(version);
            Wake();
            lock.lock();
        }
    }

    void StopFeedWatch()
    {
        if (!FFeedThread.joinable())
            return;
        {
            std::lock_guard lock(FFeedMutex);
            FFeedStop = true;
        }
        FFeedWake.notify_one();
        FFeedThread.join();
    }

    // Whether a whole request asks to wait for the feed, and for how long.
    bool WantsToWait(TConn& c, int& waitMs) const
    {
        if (!FFeedRead || FMaxFeedWaitMs <= 0 || FStopping)
            return false;
        const std::string* since = nullptr;
        const std::string* wait = nullptr;
        for (const auto& [name, value] : c.Request.Head.Headers) {
            if (name.size() == 16 && ::strncasecmp(name.c_str(), "X-Qvr-Feed-Since", 16) == 0)
                since = &value;
            else if (name.size() == 15 && ::strncasecmp(name.c_str(), "X-Qvr-Feed-Wait", 15) == 0)
                wait = &value;
        }
        if (!since || !wait)
            return false;
        char* end = nullptr;
        const long long v = std::strtoll(since->c_str(), &end, 10);
        if (end == since->c_str() || *end != '\0' || v < 0)
            return false;
        const long long w = std::strtoll(wait->c_str(), &end, 10);
        if (end == wait->c_str() || *end != '\0' || w <= 0)
            return false;
        c.FeedSince = v;
        waitMs = static_cast<int>(std::min<long long>(w, FMaxFeedWaitMs));
        return true;
    }

    // Parked requests whose version the feed has passed (or all, at the end of
    // their wait or on stop) go to the workers.
    void ReleaseParked(bool all)
    {
        if (FParked.empty())
            return;
        const long long version = FFeedVersion.load();
        std::vector<TConn*> due;
        for (TConn* c : FParked)
            if (all || version < 0 || version > c->FeedSince || FNow >= c->Deadline)
                due.push_back(c);
        for (TConn* c : due) {
            Unpark(*c);
            Dispatch(*c);
        }
    }

    void Unpark(TConn& c)
    {
        FParked.erase(std::find(FParked.begin(), FParked.end(), &c));
        FParkedCount = static_cast<int>(FParked.size());
    }

    void AddFd(int fd)
    {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, fd, &e);
    }

    void Wake()
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(FWake, &one, sizeof one);
    }

    void Watch(TConn& c, uint32_t events)
    {
        if (events == c.Events)
            return;
        epoll_event e{};
        e.events = events;
        e.data.fd = c.Fd;
        if (events == 0)
            ::epoll_ctl(FEpoll, EPOLL_CTL_DEL, c.Fd, nullptr);
        else
            ::epoll_ctl(FEpoll, c.Events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c.Fd, &e);
        c.Events = events;
    }

    // An answer without a connection: past the caps nothing is kept for the client.
    void RefuseAtOnce(int fd, TRefusalKind kind)
    {
        TRequestScope request;
        request.Id = ++FRequests;
        THttpAnswer answer = THttpAnswer::Refused(TRefusal{kind, {}});
        Finish(request, answer.Status);
        std::size_t start = 0;
        const std::string text = HttpAnswer::Wire(answer, request.Head, true, start);
        [[maybe_unused]] const ssize_t n = ::send(fd, text.data() + start, text.size() - start,
                                                  MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
    }

    void Accept()
    {
        for (int i = 0; i < 256 && !FStopping; ++i) {
            sockaddr_storage peer{};
            socklen_t len = sizeof peer;
            int fd = ::accept4(FListen, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR)
                    continue;
                if ((errno == EMFILE || errno == ENFILE) && FSpare >= 0) {
                    // Out of descriptors: take the connection off the queue and drop it
                    // rather than have the loop woken for it again and again.
                    ::close(FSpare);
                    fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
                    if (fd >= 0)
                        ::close(fd);
                    FSpare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                }
                return;
            }
            int port = 0;
            std::string ip = AddressText(peer, port);
            if (static_cast<int>(FConns.size()) >= FMaxConnections) {
                RefuseAtOnce(fd, TRefusalKind::TooManyConnections);
                continue;
            }
            int& fromClient = FPerClient[ip];
            if (fromClient >= FConfig.MaxConnectionsPerClient) {
                RefuseAtOnce(fd, TRefusalKind::TooManyFromClient);
                continue;
            }
            ++fromClient;
            int yes = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            auto c = std::make_unique<TConn>(FConfig.Budget);
            c->Fd = fd;
            c->PeerIp = std::move(ip);
            c->PeerPort = port;
            c->Deadline = FNow + std::chrono::milliseconds(FConfig.KeepAliveMs);
            TConn& ref = *c;
            FConns.emplace(fd, std::move(c));
            Watch(ref, EPOLLIN | EPOLLRDHUP);
        }
    }

    void OnEvent(TConn& c, uint32_t ev)
    {
        if (c.State == TConn::Writing) {
            if (ev & (EPOLLERR | EPOLLHUP)) {
                Close(c);
                return;
            }
            WriteSome(c);
            return;
        }
        if (c.State == TConn::Draining) {
            Drain(c);
            return;
        }
        if (c.State == TConn::Parked) {
            if (ev & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                Unpark(c);
                Close(c);
            }
            return;
        }
        if (ev & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
            ReadSome(c);
    }

    // How much the current state may take off the wire.
    std::size_t ReadAllowance(const TConn& c) const
    {
        if (c.State == TConn::Idle || c.State == TConn::ReadingHead) {
            const std::size_t limit = FConfig.Head.MaxHeadBytes + FConfig.Head.MaxTargetBytes + 64;
            return c.In.size() < limit ? limit - c.In.size() : 0;
        }
        if (c.Request.Head.HasLength)
            return std::min(kReadChunk, c.HeadEnd + c.Request.Head.Length - c.In.size());
        return c.Chunks ? kReadChunk : 0;
    }

    void ReadSome(TConn& c)
    {
        const std::size_t allowed = ReadAllowance(c);
        if (allowed == 0) {
            Refuse(c, TRefusal{TRefusalKind::HeadTooLarge, QString::number(FConfig.Head.MaxHeadBytes)});
            return;
        }
        const std::size_t old = c.In.size();
        c.In.resize(old + allowed);
        ssize_t n;
        do {
            n = ::recv(c.Fd, c.In.data() + old, allowed, 0);
        } while (n < 0 && errno == EINTR);
        c.In.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            // The client went away, or closed its side before a whole request: no answer.
            Close(c);
            return;
        }
        Advance(c);
    }

    void Advance(TConn& c)
    {
        TRequestScope& request = c.Request;
        if (c.State == TConn::Idle) {
            if (c.In.empty())
                return;
            c.State = TConn::ReadingHead;
            request.Id = ++FRequests;
            request.Arrived = FNow;
            c.Deadline = FNow + std::chrono::milliseconds(std::min(FConfig.HeadTimeoutMs, FConfig.RequestTimeoutMs));
        }
        if (c.State == TConn::ReadingHead) {
            std::optional<TRefusal> refusal;
            const std::size_t end = HttpHead::FindEnd(c.In, FConfig.Head, c.Start, refusal);
            if (!refusal && end == 0)
                return;
            if (!refusal)
                refusal = HttpHead::Parse(std::string_view(c.In).substr(c.Start, end - c.Start), FConfig.Head,
                                          request.Head);
            if (refusal) {
                Refuse(c, *refusal);
                return;
            }
            c.HeadEnd = end;
            c.State = TConn::ReadingBody;
            c.Deadline = request.Arrived + std::chrono::milliseconds(FConfig.RequestTimeoutMs);
            // Whether it may be served at all is decided now, once, before any of
            // its body is waited for.
            refusal = Admit(request);
            if (refusal) {
                Refuse(c, *refusal);
                return;
            }
            const THttpHead& head = request.Head;
            if (head.Chunked) {
                c.Chunks = std::make_unique<TChunkFramer>(FConfig.Head.MaxBodyBytes);
                c.Framed = c.HeadEnd;
            }
            const bool whole = !c.Chunks && c.In.size() >= c.HeadEnd + head.Length;
            if (head.HasLength) {
                if (!c.Body.TryTake(kBodyCopies * head.Length)) {
                    Refuse(c, TRefusal{TRefusalKind::NoMemory, {}});
                    return;
                }
                if (!whole)
                    c.In.reserve(c.HeadEnd + head.Length);
            }
            // A client that waits before sending its body is told to go on, now
            // that the request may be served.
            if (!whole && head.ExpectContinue) {
                static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
                [[maybe_unused]] const ssize_t n = ::send(c.Fd, kContinue, sizeof kContinue - 1,
                                                          MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
        if (c.State != TConn::ReadingBody)
            return;
        if (c.Chunks) {
            // The chunk framing counts too: it is held in memory like the body.
            const std::size_t raw = c.In.size() - c.HeadEnd;
            if (raw > c.Charged) {
                if (raw > 2 * FConfig.Head.MaxBodyBytes + 65536) {
                    Refuse(c, TRefusal{TRefusalKind::BodyTooLarge, QString::number(FConfig.Head.MaxBodyBytes)});
                    return;
                }
                if (!c.Body.TryTake(kBodyCopies * (raw - c.Charged))) {
                    Refuse(c, TRefusal{TRefusalKind::NoMemory, {}});
                    return;
                }
                c.Charged = raw;
            }
            std::optional<TRefusal> refusal;
            switch (c.Chunks->Feed(c.In, c.Framed, refusal, &request.Unchunked)) {
            case TChunkFramer::NeedMore: return;
            case TChunkFramer::Failed: Refuse(c, *refusal); return;
            case TChunkFramer::Done: c.RequestEnd = c.Framed; break;
            }
        } else {
            if (c.In.size() < c.HeadEnd + request.Head.Length)
                return;
            c.RequestEnd = c.HeadEnd + request.Head.Length;
        }
        Dispatch(c);
    }

    // The service's decision on a head; a failure in it refuses the request.
    std::optional<TRefusal> Admit(TRequestScope& request)
    {
        try {
            return FAdmit(request);
        } catch (...) {
            LogFailure(request, QStringLiteral("ao admitir a requisição"), std::current_exception());
        }
        return TRefusal{TRefusalKind::InternalFailure, {}};
    }

    static void LogFailure(const TRequestScope& request, const QString& where, const std::exception_ptr& caught)
    {
        TServerLog::InternalFailure(where, request.Id, request.Call.Module, request.Call.Method,
                                    TServerLog::What(caught));
    }

    // The end of every request, just before its answer goes out.
    void Finish(const TRequestScope& request, int status)
    {
        try {
            FFinish(request, status);
        } catch (...) {
            // The log itself failed (out of memory, most likely): the answer goes
            // out all the same, and the line says what it can.
            std::fputs("qvr-appserver: falha ao escrever a linha do registro de acesso\n", stderr);
        }
    }

    void Dispatch(TConn& c)
    {
        int waitMs = 0;
        if (c.State != TConn::Parked && WantsToWait(c, waitMs)) {
            const long long version = FFeedVersion.load();
            if (version >= 0 && version <= c.FeedSince) {
                // Only the peer's going away is watched while parked: a pipelined
                // request waits in the socket for this one's answer.
                c.State = TConn::Parked;
                c.Deadline = FNow + std::chrono::milliseconds(waitMs);
                Watch(c, EPOLLRDHUP);
                FParked.push_back(&c);
                FParkedCount = static_cast<int>(FParked.size());
                return;
            }
        }
        c.State = TConn::Busy;
        Watch(c, 0);
        ++FBusy;
        Hand(c);
    }

    // On a worker.
    void Serve(TConn& c)
    {
        TRequestScope& request = c.Request;
        if (!request.Head.Chunked)
            request.Body = std::string_view(c.In).substr(c.HeadEnd, c.RequestEnd - c.HeadEnd);
        else
            request.Body = request.Unchunked;
        request.Started = Clock::now();
        request.Work = TBudgetShare(FConfig.Budget);
        THttpAnswer answer;
        try {
            answer = FServe(request);
        } catch (...) {
            answer = Failed(request, std::current_exception());
        }
        c.CloseAfter = answer.Close || request.Close || request.Head.Close;
        Finish(request, answer.Status);
        c.Out = HttpAnswer::Wire(answer, request.Head, c.CloseAfter, c.OutPos);
        // Most answers go out here at once, without waiting for the loop.
        c.Broken = !SendSome(c);
        if (answer.FeedMayMove)
            FeedChanged();
        c.Pending.Take(c.Out.size() - c.OutPos);
        const bool large = request.Work.Bytes() + c.Body.Bytes() >= kTrimAfterBytes;
        request.Work.Release();
        c.Body.Release();
        // The allocator keeps what a request freed for the next one, in the arena of
        // the thread that freed it; after a large request that would stay resident
        // for good, spread over the arenas. Small requests never pay for this.
        if (large)
            ::malloc_trim(0);
        FServing.fetch_sub(1, std::memory_order_relaxed);
        {
            std::lock_guard lock(FServedMutex);
            FServed.push_back(&c);
        }
        Wake();
    }

    // What serving a request threw: the log has it, with the call it belonged to,
    // and the client is told of an internal failure; the connection ends, since
    // what the service left half done is unknown.
    static THttpAnswer Failed(const TRequestScope& request, const std::exception_ptr& caught)
    {
        LogFailure(request, QStringLiteral("ao servir a requisição"), caught);
        return THttpAnswer::Refused(TRefusal{TRefusalKind::InternalFailure, {}});
    }

    void TakeServed()
    {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(FWake, &count, sizeof count);
        std::vector<TConn*> served;
        {
            std::lock_guard lock(FServedMutex);
            served.swap(FServed);
        }
        for (TConn* c : served) {
            --FBusy;
            if (c->Broken) {
                Close(*c);
                continue;
            }
            c->State = TConn::Writing;
            c->Deadline = FNow + std::chrono::milliseconds(FConfig.WriteTimeoutMs);
            if (c->OutPos < c->Out.size())
                Watch(*c, EPOLLOUT);
            else
                Written(*c);
        }
    }

    // The listener's own answer: a refusal, before or instead of serving.
    void Refuse(TConn& c, const TRefusal& refusal)
    {
        THttpAnswer answer = THttpAnswer::Refused(refusal);
        Finish(c.Request, answer.Status);
        c.Body.Release();
        c.CloseAfter = true;
        c.Out = HttpAnswer::Wire(answer, c.Request.Head, true, c.OutPos);
        c.State = TConn::Writing;
        c.Deadline = FNow + std::chrono::milliseconds(FConfig.WriteTimeoutMs);
        if (!SendSome(c)) {
            Close(c);
            return;
        }
        if (c.OutPos < c.Out.size()) {
            c.Pending.Take(c.Out.size() - c.OutPos);
            Watch(c, EPOLLOUT);
            return;
        }
        Written(c);
    }

    void WriteSome(TConn& c)
    {
        const std::size_t before = c.OutPos;
        if (!SendSome(c)) {
            Close(c);
            return;
        }
        c.Pending.Give(c.OutPos - before);
        if (c.OutPos > before)
            c.Deadline = FNow + std::chrono::milliseconds(FConfig.WriteTimeoutMs);
        if (c.OutPos == c.Out.size())
            Written(c);
    }

    // The answer is out: the next request, or the end of the connection.
    void Written(TConn& c)
    {
        c.Pending.Release();
        c.Out = std::string();
        c.OutPos = 0;
        if (c.CloseAfter || FStopping) {
            StartDrain(c);
            return;
        }
        c.In.erase(0, c.RequestEnd);
        if (c.In.capacity() > 2 * kReadChunk)
            c.In.shrink_to_fit();
        c.Request = TRequestScope();
        c.Chunks.reset();
        c.Start = c.HeadEnd = c.RequestEnd = c.Framed = c.Charged = 0;
        c.State = TConn::Idle;
        c.Deadline = FNow + std::chrono::milliseconds(FConfig.KeepAliveMs);
        Watch(c, EPOLLIN | EPOLLRDHUP);
        Advance(c);
    }

    // After refusing a request whose body may still be coming, closing at once
    // with unread bytes would reset the connection and could destroy the answer
    // before the client reads it: stop sending, then take a little of what the
    // client still sends.
    void StartDrain(TConn& c)
    {
        ::shutdown(c.Fd, SHUT_WR);
        c.In = std::string();
        c.State = TConn::Draining;
        c.Drained = 0;
        c.Deadline = FNow + std::chrono::milliseconds(500);
        Watch(c, EPOLLIN | EPOLLRDHUP);
    }

    void Drain(TConn& c)
    {
        char sink[16384];
        for (;;) {
            const ssize_t n = ::recv(c.Fd, sink, sizeof sink, MSG_DONTWAIT);
            if (n > 0) {
                c.Drained += static_cast<std::size_t>(n);
                if (c.Drained > 1024 * 1024)
                    break;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            break;
        }
        Close(c);
    }

    void Close(TConn& c)
    {
        const int fd = c.Fd;
        if (c.Events != 0)
            ::epoll_ctl(FEpoll, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        auto client = FPerClient.find(c.PeerIp);
        if (client != FPerClient.end() && --client->second <= 0)
            FPerClient.erase(client);
        FConns.erase(fd);
    }

    void CheckTimers()
    {
        std::vector<TConn*> due;
        for (auto& [fd, c] : FConns)
            if (c->State != TConn::Busy && FNow >= c->Deadline)
                due.push_back(c.get());
        for (TConn* c : due) {
            switch (c->State) {
            case TConn::ReadingHead:
            case TConn::ReadingBody: Refuse(*c, TRefusal{TRefusalKind::TimedOut, {}}); break;
            case TConn::Parked:
                Unpark(*c);
                Dispatch(*c);
                break;
            default: Close(*c);
            }
        }
    }

    // On stop: connections with no request being served are let go at once.
    void CloseWaiting()
    {
        ReleaseParked(true);
        std::vector<TConn*> waiting;
        for (auto& [fd, c] : FConns)
            if (c->State == TConn::Idle || c->State == TConn::ReadingHead || c->State == TConn::ReadingBody)
                waiting.push_back(c.get());
        for (TConn* c : waiting)
            Close(*c);
    }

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
    std::unordered_map<std::string, int> FPerClient;
    int FBusy = 0;
    std::atomic<bool> FStopping{false};
    std::mutex FServedMutex;
    std::vector<TConn*> FServed;
    std::vector<TConn*> FParked;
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

TEventListener::TEventListener(const TListenerConfig& config, TAdmit admit, TServe serve, TFinish finish)
    : FLoop(std::make_unique<TLoop>(config, std::move(admit), std::move(serve), std::move(finish)))
{
}

TEventListener::~TEventListener() = default;

int TEventListener::Bind(const std::string& host, int port)
{
    return FLoop->Bind(host, port);
}
TEventListener::TBindFailure TEventListener::BindFailure() const
{
    return FLoop->BindFailure();
}
bool TEventListener::Run()
{
    return FLoop->Run();
}
void TEventListener::Stop()
{
    FLoop->Stop();
}
void TEventListener::FollowFeed(std::function<long long()> read, int checkMs, int maxWaitMs)
{
    FLoop->FollowFeed(std::move(read), checkMs, maxWaitMs);
}
void TEventListener::FeedChanged()
{
    FLoop->FeedChanged();
}

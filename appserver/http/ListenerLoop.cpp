// The listener's loop: binding, the epoll rounds, the lead between its two
// threads, the timers and closing connections.
#include "appserver/http/ListenerLoop.h"

#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

// Waits on the listening socket, the clients' sockets and a wake-up descriptor with one epoll set,
// and turns what arrives into reads, writes and requests handed to workers. Bind comes before Run,
// which has two threads take turns in Lead: one runs Iterate while the other serves a request or
// waits in Follow. Loop state such as FConns and FNow has no lock, because it belongs to the
// leading thread and changes hands under FLeadMutex. After Stop, Iterate closes the listener,
// gives answers time to go out and then ends both threads.
TEventListener::TLoop::TLoop(const TListenerConfig& config, TAdmit admit, TServe serve, TFinish finish)
    : FConfig(config), FAdmit(std::move(admit)), FServe(std::move(serve)), FFinish(std::move(finish)),
      FPool(static_cast<std::size_t>(std::max(1, config.Workers)))
{
    FEpoll = ::epoll_create1(EPOLL_CLOEXEC);
    FWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    FSpare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    FScratch.resize(kReadChunk);
}

TEventListener::TLoop::~TLoop()
{
    // The feed's thread writes to FWake through Wake, so it is joined before that descriptor is
    // closed and its number can be reused.
    StopFeedWatch();
    FPool.shutdown();
    for (auto& [fd, c] : FConns)
        ::close(fd);
    for (int fd : {FListen, FEpoll, FWake, FSpare})
        if (fd >= 0)
            ::close(fd);
}

int TEventListener::TLoop::Bind(const std::string& host, int port)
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
    // With a limit of 1024 descriptors the cap is at most 768. With 400 the reserve would leave
    // only 144, so half is taken, 200; below 256 the unsigned subtraction would wrap. Both rules
    // give 256 at a limit of 512.
    if (files.rlim_cur != RLIM_INFINITY)
        FMaxConnections = static_cast<int>(
            std::min<rlim_t>(static_cast<rlim_t>(FMaxConnections),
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
    // The first address that both binds and listens is kept. Errno holds the latest failure, so it
    // can be set even when a later address succeeded.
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
            // Saved before close, which may overwrite errno.
            FBindFailure.Errno = errno;
            ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    if (FListen < 0)
        return -1;
    // The socket is asked for its address because with port 0 the kernel picks the port;
    // AddressText sets FLocalPort, which is what the caller gets.
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&local), &len);
    FLocalIp = AddressText(local, FLocalPort);
    return FLocalPort;
}

bool TEventListener::TLoop::Run()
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
    // The calling thread leads first while the other waits in Follow. FLoopOk is read only after
    // the join, when neither thread can still set it.
    Lead();
    other.join();
    return FLoopOk;
}

void TEventListener::TLoop::Stop()
{
    FStopping = true;
    Wake();
}

void TEventListener::TLoop::Lead()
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
        // Once TakeKept returns a request, the other thread may already be in Iterate, so from
        // here this thread acts as a worker and leaves the loop's state alone until Follow returns
        // true.
        if (TConn* mine = TakeKept()) {
            Serve(*mine);
            if (!Follow())
                return;
        }
    }
}

int TEventListener::TLoop::Iterate()
{
    // The 100 ms limit lets the timers run when no socket has anything to report. An interrupted
    // wait gives n = -1, which skips the events but not the rest of the pass.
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
        // Being -1 from now on, it also keeps this block from running on later passes, which would
        // push FStopBy forward without end.
        FListen = -1;
        FStopBy = FNow + std::chrono::milliseconds(FConfig.WriteTimeoutMs);
        CloseWaiting();
    }
    if (FNow - FLastScan >= std::chrono::milliseconds(100)) {
        FLastScan = FNow;
        CheckTimers();
    }
    // FStopBy cuts off clients slow to take their answers, not requests being served: a worker
    // holds a bare pointer to its TConn, so FBusy must reach 0 first.
    if (FStopping && FBusy == 0 && (FConns.empty() || FNow >= FStopBy)) {
        // Close erases from FConns, so the descriptors are copied out before any is closed.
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

void TEventListener::TLoop::Hand(TConn& c)
{
    // fetch_add gives the count before this request, so 0 means no other is being served. FWaiting
    // is read here without the lock, as a hint only; TakeKept checks it again under FLeadMutex.
    if (FServing.fetch_add(1, std::memory_order_relaxed) == 0 && !FKept &&
        FWaiting.load(std::memory_order_relaxed) > 0) {
        FKept = &c;
        return;
    }
    Enqueue(c);
}

void TEventListener::TLoop::Enqueue(TConn& c)
{
    TConn* conn = &c;
    FPool.enqueue([this, conn] { Serve(*conn); });
}

TConn* TEventListener::TLoop::TakeKept()
{
    // Cleared before the lead is given, since afterwards the other thread may be setting FKept in
    // Hand.
    TConn* kept = std::exchange(FKept, nullptr);
    if (!kept)
        return nullptr;
    bool given = false;
    {
        std::lock_guard lock(FLeadMutex);
        if (FWaiting.load(std::memory_order_relaxed) > 0) {
            // The giver takes the waiter off the count, so one waiter cannot be granted the loop
            // twice: FWaiting goes from 1 to 0 and FGrants from 0 to 1, and Follow then brings
            // FGrants back to 0.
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

bool TEventListener::TLoop::Follow()
{
    std::unique_lock lock(FLeadMutex);
    FWaiting.fetch_add(1, std::memory_order_relaxed);
    FLeadWake.wait(lock, [&] { return FGrants > 0 || FLoopEnded; });
    if (FGrants > 0) {
        --FGrants;
        return true;
    }
    // No grant was given, so nobody else has taken this thread off the count.
    FWaiting.fetch_sub(1, std::memory_order_relaxed);
    return false;
}

void TEventListener::TLoop::EndLoop(bool ok)
{
    {
        // Set under the lock, so a thread in Follow cannot miss the end between testing its
        // condition and going to sleep.
        std::lock_guard lock(FLeadMutex);
        FLoopOk = ok;
        FLoopEnded = true;
    }
    FLeadWake.notify_all();
}

void TEventListener::TLoop::AddFd(int fd)
{
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, fd, &e);
}

void TEventListener::TLoop::Wake()
{
    // The eventfd adds up what is written, so several wake-ups before a pass merge into one event.
    // A write that fails because the counter is full loses nothing: the descriptor is already
    // readable.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(FWake, &one, sizeof one);
}

void TEventListener::TLoop::Watch(TConn& c, uint32_t events)
{
    // Events mirrors what epoll holds, with 0 meaning not registered: 0 to EPOLLIN is an ADD,
    // EPOLLIN to EPOLLOUT a MOD, and back to 0 a DEL.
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

void TEventListener::TLoop::OnEvent(TConn& c, uint32_t ev)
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
    if (c.State == TConn::Parked || c.State == TConn::WaitingMemory) {
        // While the request waits, only the client's leaving matters. Unpark comes first because
        // FParked holds a bare pointer, which Close would leave dangling; Close itself takes the
        // connection out of the memory queue.
        if (ev & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
            if (c.State == TConn::Parked)
                Unpark(c);
            Close(c);
        }
        return;
    }
    if (ev & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR | EPOLLOUT))
        ReadSome(c);
}

void TEventListener::TLoop::CheckTimers()
{
    // Gathered first and acted on after the scan, since refusing or closing can change FConns
    // under the iteration.
    std::vector<TConn*> due;
    std::vector<TConn*> slow;
    for (auto& [fd, c] : FConns) {
        if (c->State == TConn::Busy)
            continue;
        if (FNow >= c->Deadline)
            due.push_back(c.get());
        else if (TooSlow(*c))
            slow.push_back(c.get());
        else if (c->Queued > 0 && c->State != TConn::Writing)
            HoldAnswer(*c); // what the client has read since is let go
    }
    for (TConn* c : slow)
        Refuse(*c, TRefusal{TRefusalKind::BodyTooSlow, QString::number(FConfig.MinBodyBytesPerSec)});
    ServeWaiting();
    // Large answers of clients cut or done: the allocator gives their memory back.
    if (FFreedLarge >= kTrimAfterBytes) {
        FFreedLarge = 0;
        ::malloc_trim(0);
    }
    for (TConn* c : due) {
        switch (c->State) {
        case TConn::ReadingHead:
        case TConn::ReadingBody: Refuse(*c, TRefusal{TRefusalKind::TimedOut, {}}); break;
        // The end of a poll's wait is no error: the request is served as it stands.
        case TConn::Parked:
            Unpark(*c);
            Dispatch(*c);
            break;
        case TConn::Idle:
            if (c->OverCap)
                Refuse(*c, TRefusal{TRefusalKind::TooManyFromClient, {}});
            else
                Close(*c);
            break;
        // Taken out of the queue before the refusal changes its state, so ServeWaiting cannot pick
        // it again.
        case TConn::WaitingMemory:
            LeaveWaiting(*c);
            Refuse(*c, TRefusal{TRefusalKind::NoMemory, {}});
            break;
        default: Close(*c);
        }
    }
}

void TEventListener::TLoop::CloseWaiting()
{
    // Parked requests are whole, so they are answered rather than cut. Connections writing or
    // draining are left alone too, until FStopBy.
    ReleaseParked(true);
    std::vector<TConn*> waiting;
    for (auto& [fd, c] : FConns)
        if (c->State == TConn::Idle || c->State == TConn::ReadingHead || c->State == TConn::ReadingBody ||
            c->State == TConn::WaitingMemory)
            waiting.push_back(c.get());
    for (TConn* c : waiting)
        Close(*c);
}

// Destroys c, so callers must not touch it afterwards. A parked connection has to go through
// Unpark first.
void TEventListener::TLoop::Close(TConn& c)
{
    const int fd = c.Fd;
    if (c.Events != 0)
        ::epoll_ctl(FEpoll, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    LeaveWaiting(c);
    Hold(c.Own, 0);
    Hold(c.Pending, 0);
    Promise(c, 0);
    c.Body.Release();
    FFreedLarge += c.Out.capacity();
    if (!c.Authorised) {
        --FUnauthorised;
        --FClients[c.Client].Unauthorised;
    }
    // Copied because erasing the connection destroys its Client string, which ForgetClient still
    // needs as the key.
    const std::string client = c.Client;
    FConns.erase(fd);
    ForgetClient(client);
}

// What each client holds: its share of the memory budget (bodies as they arrive,
// answers until the client has read them, its connections' own memory), the
// pool of connections that have not shown the token, and the floor rate of a
// body. All of it on the loop's thread.
#include "appserver/http/ListenerLoop.h"
#include "appserver/http/TlsContext.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace {

// A connection's state and the kernel's for its socket, beyond its buffers.
constexpr std::size_t kConnectionBytes = ServerLimits::kConnectionBytes + sizeof(TConn);

bool IsLoopback(const std::string& ip)
{
    return ip.starts_with("127.") || ip == "::1" || ip.starts_with("::ffff:127.");
}

} // namespace

void TEventListener::TLoop::ForgetClient(const std::string& key)
{
    const auto it = FClients.find(key);
    if (it != FClients.end() && it->second.Unauthorised <= 0 && it->second.Share.use_count() <= 1)
        FClients.erase(it);
}

std::optional<TRefusalKind> TEventListener::TLoop::Hold(TBudgetShare& share, std::size_t bytes, bool force)
{
    const std::size_t had = share.Bytes();
    if (bytes <= had) {
        share.Give(had - bytes);
        return std::nullopt;
    }
    const std::size_t more = bytes - had;
    if (force)
        share.Take(more);
    else if (!share.TryTake(more))
        return share.ClientFull(more) ? TRefusalKind::ClientMemory : TRefusalKind::NoMemory;
    return std::nullopt;
}

std::optional<TRefusalKind> TEventListener::TLoop::HoldOwn(TConn& c)
{
    return Hold(c.Own, kConnectionBytes + c.In.capacity() + c.Request.Unchunked.capacity());
}

void TEventListener::TLoop::HoldAnswer(TConn& c)
{
    c.Queued = UnreadBytes(c);
    const std::size_t here = c.Out.empty() ? 0 : c.Out.capacity();
    Hold(c.Pending, here + c.Queued, true);
}

bool TEventListener::TLoop::WithinShare(const TConn& c) const
{
    return !c.Share || c.Share->Used() <= c.Share->Capacity();
}

bool TEventListener::TLoop::Promise(TConn& c, std::size_t bytes)
{
    if (c.Share) {
        if (bytes > c.Promised && !c.Share->TryTake(bytes - c.Promised))
            return false;
        if (bytes < c.Promised)
            c.Share->Give(c.Promised - bytes);
    }
    c.Promised = bytes;
    return true;
}

void TEventListener::TLoop::Authorise(TConn& c)
{
    if (c.Authorised)
        return;
    c.Authorised = true;
    c.OverCap = false;
    --FUnauthorised;
    --FClients[c.Client].Unauthorised;
}

bool TEventListener::TLoop::EvictIdle()
{
    TConn* oldest = nullptr;
    for (auto& [fd, c] : FConns)
        if (c->State == TConn::Idle && !c->Authorised && c->In.empty() && (!oldest || c->Deadline < oldest->Deadline))
            oldest = c.get();
    if (!oldest)
        return false;
    Close(*oldest);
    return true;
}

bool TEventListener::TLoop::TooSlow(const TConn& c) const
{
    // Timed from its first byte: before it, the body holds nothing of the budget.
    if (FConfig.MinBodyBytesPerSec <= 0 || c.State != TConn::ReadingBody || c.BodyFrom == Clock::time_point())
        return false;
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(FNow - c.BodyFrom).count() - 1000;
    if (ms <= 0)
        return false;
    const std::size_t got = c.In.size() - c.HeadEnd;
    return static_cast<long long>(got) * 1000 < static_cast<long long>(FConfig.MinBodyBytesPerSec) * ms;
}

bool TEventListener::TLoop::AdmitConnection(int fd, const std::string& ip, int port)
{
    if (static_cast<int>(FConns.size()) >= FMaxConnections) {
        RefuseAtOnce(fd, TRefusalKind::TooManyConnections);
        return false;
    }
    // With a token set, the part of the cap kept for authorised clients is out
    // of reach of the rest: a newcomer takes the place of the longest idle one.
    const int pool = FMaxConnections - FMaxConnections / ServerLimits::kAuthorisedReserveDiv;
    if (FConfig.TokenRequired && FUnauthorised >= std::max(1, pool) && !EvictIdle()) {
        RefuseAtOnce(fd, TRefusalKind::TooManyConnections);
        return false;
    }
    const bool trusted = std::find(FConfig.TrustedProxies.begin(), FConfig.TrustedProxies.end(), ip) !=
                         FConfig.TrustedProxies.end();
    const std::string key = trusted ? ip + "#" + std::to_string(port) : ip;
    TClient& client = FClients[key];
    const bool overCap = !trusted && client.Unauthorised >= FConfig.MaxConnectionsPerClient;
    if (!client.Share && FConfig.Budget)
        client.Share = std::make_shared<TMemoryBudget>(FConfig.Budget->Capacity() / ServerLimits::kClientShareDiv);
    auto c = std::make_unique<TConn>(FConfig.Budget, client.Share);
    c->Fd = fd;
    c->PeerIp = ip;
    c->PeerPort = port;
    c->Client = key;
    c->Loopback = IsLoopback(ip);
    if (const std::optional<TRefusalKind> full = HoldOwn(*c)) {
        // Closed before it is watched: the budget (or the client's part) has no room for it.
        c.reset();
        ForgetClient(key);
        RefuseAtOnce(fd, *full);
        return false;
    }
    if (FConfig.Tls) {
        ssl_st* ssl = FConfig.Tls->NewConnection(fd);
        if (!ssl) {
            c.reset();
            ForgetClient(key);
            ::close(fd);
            return false;
        }
        c->Tls = std::make_unique<TTlsTransport>(ssl);
    }
    ++FUnauthorised;
    ++client.Unauthorised;
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    int sendBuffer = ServerLimits::kSendBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    c->OverCap = overCap;
    c->Deadline = FNow + std::chrono::milliseconds(overCap
                                                       ? std::min(FConfig.KeepAliveMs, ServerLimits::kOverCapGraceMs)
                                                       : FConfig.KeepAliveMs);
    // Its TLS handshake runs on this loop, within the head's time (ReadSome).
    if (c->Tls)
        c->Deadline = std::min(c->Deadline, FNow + std::chrono::milliseconds(FConfig.HeadTimeoutMs));
    TConn& ref = *c;
    FConns.emplace(fd, std::move(c));
    Watch(ref, EPOLLIN | EPOLLRDHUP);
    return true;
}

void TEventListener::TLoop::WaitForMemory(TConn& c)
{
    c.State = TConn::WaitingMemory;
    Watch(c, EPOLLRDHUP);
    FWaitingMemory.push_back(&c);
    ServeWaiting();
}

void TEventListener::TLoop::ServeWaiting()
{
    while (!FWaitingMemory.empty()) {
        TConn& oldest = *FWaitingMemory.front();
        if (oldest.Body.TryTake((kBodyCopies - 1) * (oldest.RequestEnd - oldest.HeadEnd))) {
            FWaitingMemory.erase(FWaitingMemory.begin());
            Dispatch(oldest);
            continue;
        }
        if (FWaitingMemory.size() == 1)
            return; // it waits for memory given back, until its deadline
        TConn& newest = *FWaitingMemory.back();
        FWaitingMemory.pop_back();
        Refuse(newest, TRefusal{TRefusalKind::NoMemory, {}});
    }
}

void TEventListener::TLoop::LeaveWaiting(TConn& c)
{
    const auto it = std::find(FWaitingMemory.begin(), FWaitingMemory.end(), &c);
    if (it != FWaitingMemory.end())
        FWaitingMemory.erase(it);
}

void TEventListener::TLoop::ServeHere(TConn& c)
{
    c.State = TConn::Busy;
    Watch(c, 0);
    ++FBusy;
    FServing.fetch_add(1, std::memory_order_relaxed);
    Serve(c);
}

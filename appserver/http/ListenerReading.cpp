// Reading a connection's request: its head, its body, and the admission check.
#include "appserver/http/ChunkFramer.h"
#include "appserver/http/ListenerLoop.h"
#include "appserver/ops/ServerLog.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

std::size_t TEventListener::TLoop::ReadAllowance(const TConn& c) const
{
    if (c.State == TConn::Idle || c.State == TConn::ReadingHead) {
        const std::size_t limit = FConfig.Head.MaxHeadBytes + FConfig.Head.MaxTargetBytes + 64;
        return c.In.size() < limit ? limit - c.In.size() : 0;
    }
    if (c.Request.Head.HasLength)
        return std::min(kReadChunk, c.HeadEnd + c.Request.Head.Length - c.In.size());
    return c.Chunks ? kReadChunk : 0;
}

void TEventListener::TLoop::ReadSome(TConn& c)
{
    const std::size_t allowed = std::min(ReadAllowance(c), FScratch.size());
    if (allowed == 0) {
        Refuse(c, TRefusal{TRefusalKind::HeadTooLarge, QString::number(FConfig.Head.MaxHeadBytes)});
        return;
    }
    const bool handshaking = c.Tls && !c.Tls->Established();
    if (handshaking && c.In.empty() && PlainOnTlsPort(c))
        return;
    // Read aside, then kept: a connection holds only the bytes it has sent.
    ssize_t n;
    do {
        n = ReceiveSome(c, FScratch.data(), allowed);
    } while (n < 0 && errno == EINTR);
    if (handshaking)
        TlsProgress(c);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (n <= 0) {
        // The client went away, or closed its side before a whole request: no answer.
        Close(c);
        return;
    }
    const std::size_t got = static_cast<std::size_t>(n);
    if (c.In.size() + got > c.In.capacity() && c.State == TConn::ReadingBody && c.Request.Head.HasLength) {
        // Grown by doubling, but never past what the body announced.
        const std::size_t whole = c.HeadEnd + c.Request.Head.Length;
        c.In.reserve(std::min(whole, std::max(2 * c.In.capacity(), c.In.size() + got)));
    }
    c.In.append(FScratch.data(), got);
    if (c.State == TConn::ReadingBody && c.BodyFrom == Clock::time_point())
        c.BodyFrom = FNow;
    if (c.Promised > 0)
        Promise(c, c.Promised > got ? c.Promised - got : 0);
    // A body is charged as it arrives, to the budget and to its client's share.
    if (const std::optional<TRefusalKind> full = HoldOwn(c)) {
        Refuse(c, TRefusal{*full, {}});
        return;
    }
    const int fd = c.Fd;
    Advance(c);
    // Bytes TLS holds inside announce themselves by no event: read them now.
    const auto it = FConns.find(fd);
    if (it != FConns.end() && it->second.get() == &c)
        ReadBuffered(c);
}

bool TEventListener::TLoop::PlainOnTlsPort(TConn& c)
{
    // A handshake begins with a record of type 22; an HTTP request with the
    // letters of its method. That client is told, in plain HTTP, what to use.
    char first = 0;
    if (::recv(c.Fd, &first, 1, MSG_PEEK | MSG_DONTWAIT) != 1 || first < 'A' || first > 'Z')
        return false;
    c.Tls.reset();
    c.Request.Id = ++FRequests;
    c.Request.Arrived = FNow;
    Refuse(c, TRefusal{TRefusalKind::Malformed, QStringLiteral("este servidor só aceita HTTPS; use https:// no "
                                                               "endereço do servidor")});
    return true;
}

void TEventListener::TLoop::TlsProgress(TConn& c)
{
    // An idle connection's time starts once its handshake is done.
    if (c.Tls->Established() && c.State == TConn::Idle && c.In.empty())
        c.Deadline = FNow + std::chrono::milliseconds(c.OverCap
                                                          ? std::min(FConfig.KeepAliveMs, ServerLimits::kOverCapGraceMs)
                                                          : FConfig.KeepAliveMs);
    Watch(c, c.Tls->WantsWrite() ? EPOLLIN | EPOLLRDHUP | EPOLLOUT : EPOLLIN | EPOLLRDHUP);
}

void TEventListener::TLoop::ReadBuffered(TConn& c)
{
    const bool reading = c.State == TConn::Idle || c.State == TConn::ReadingHead || c.State == TConn::ReadingBody;
    if (reading && c.Tls && c.Tls->Buffered())
        ReadSome(c);
}

void TEventListener::TLoop::Advance(TConn& c)
{
    TRequestScope& request = c.Request;
    if (c.State == TConn::Idle) {
        if (c.In.empty())
            return;
        c.State = TConn::ReadingHead;
        request.Id = ++FRequests;
        request.PeerIp = c.PeerIp;
        request.Arrived = FNow;
        request.FromLoopback = c.Loopback;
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
        if (request.Authorised)
            Authorise(c);
        else if (c.OverCap) {
            Refuse(c, TRefusal{TRefusalKind::TooManyFromClient, {}});
            return;
        }
        if (head.Chunked) {
            c.Chunks = std::make_unique<TChunkFramer>(FConfig.Head.MaxBodyBytes);
            c.Framed = c.HeadEnd;
        }
        const bool whole = !c.Chunks && c.In.size() >= c.HeadEnd + head.Length;
        // The budget takes a body's bytes as they arrive, never what it announces;
        // its client's share counts the announced rest, so that a client past its
        // share is refused before it sends, and only itself. A body that cannot fit
        // now is refused before it is sent too.
        if (head.HasLength && !whole) {
            if (FConfig.Budget && FConfig.Budget->Used() + kBodyCopies * head.Length > FConfig.Budget->Capacity()) {
                Refuse(c, TRefusal{TRefusalKind::NoMemory, {}});
                return;
            }
            if (!Promise(c, c.HeadEnd + head.Length - c.In.size())) {
                Refuse(c, TRefusal{TRefusalKind::ClientMemory, {}});
                return;
            }
        }
        if (c.In.size() > c.HeadEnd)
            c.BodyFrom = FNow;
        // A client that waits before sending its body is told to go on, now
        // that the request may be served.
        if (!whole && head.ExpectContinue) {
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            [[maybe_unused]] const ssize_t n = c.Tls ? c.Tls->Write(kContinue, sizeof kContinue - 1)
                                                     : ::send(c.Fd, kContinue, sizeof kContinue - 1,
                                                              MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }
    if (c.State != TConn::ReadingBody)
        return;
    if (c.Chunks) {
        // The chunk framing counts too: it is held in memory like the body.
        if (c.In.size() - c.HeadEnd > 2 * FConfig.Head.MaxBodyBytes + 65536) {
            Refuse(c, TRefusal{TRefusalKind::BodyTooLarge, QString::number(FConfig.Head.MaxBodyBytes)});
            return;
        }
        std::optional<TRefusal> refusal;
        const TChunkFramer::TStep fed = c.Chunks->Feed(c.In, c.Framed, refusal, &request.Unchunked);
        if (const std::optional<TRefusalKind> full = HoldOwn(c)) {
            Refuse(c, TRefusal{*full, {}});
            return;
        }
        switch (fed) {
        case TChunkFramer::NeedMore: return;
        case TChunkFramer::Failed: Refuse(c, *refusal); return;
        case TChunkFramer::Done: c.RequestEnd = c.Framed; break;
        }
    } else {
        if (c.In.size() < c.HeadEnd + request.Head.Length)
            return;
        c.RequestEnd = c.HeadEnd + request.Head.Length;
    }
    // Whole: served only while its client holds no more than its share (answers
    // it has not read count).
    if (!WithinShare(c)) {
        Refuse(c, TRefusal{TRefusalKind::ClientMemory, {}});
        return;
    }
    Dispatch(c);
}

std::optional<TRefusal> TEventListener::TLoop::Admit(TRequestScope& request)
{
    try {
        return FAdmit(request);
    } catch (...) {
        LogFailure(request, QStringLiteral("ao admitir a requisição"), std::current_exception());
    }
    return TRefusal{TRefusalKind::InternalFailure, {}};
}

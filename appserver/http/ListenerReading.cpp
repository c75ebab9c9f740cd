// Reading a connection's request: its head, its body, and the admission check.
#include "appserver/http/ChunkFramer.h"
#include "appserver/http/ListenerLoop.h"
#include "appserver/ops/ServerLog.h"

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

void TEventListener::TLoop::Advance(TConn& c)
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

std::optional<TRefusal> TEventListener::TLoop::Admit(TRequestScope& request)
{
    try {
        return FAdmit(request);
    } catch (...) {
        LogFailure(request, QStringLiteral("ao admitir a requisição"), std::current_exception());
    }
    return TRefusal{TRefusalKind::InternalFailure, {}};
}

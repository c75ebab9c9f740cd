// Writing a connection's answer, and draining what a closing client still sends.
#include "appserver/http/ListenerLoop.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

// Sends what is left of an answer, then decides what the connection does next. Once the last byte
// is handed over, Written either clears the connection for its next request or starts a drain,
// which reads and drops what the client still sends. The write deadline moves only when bytes went
// out, so a client that reads nothing runs out of time. Any of these paths can end in Close.
void TEventListener::TLoop::WriteSome(TConn& c)
{
    const std::size_t before = c.OutPos;
    if (!SendSome(c)) {
        Close(c);
        return;
    }
    if (c.OutPos > before)
        c.Deadline = FNow + std::chrono::milliseconds(FConfig.WriteTimeoutMs);
    if (c.OutPos == c.Out.size())
        Written(c);
    else if (c.OutPos > before)
        HoldAnswer(c);
}

void TEventListener::TLoop::Written(TConn& c)
{
    FFreedLarge += c.Out.capacity();
    c.Out = std::string();
    c.OutPos = 0;
    // Counted until the client has read it from the kernel's queue too.
    HoldAnswer(c);
    if (c.CloseAfter || FStopping) {
        StartDrain(c);
        return;
    }
    // Only the answered request goes: bytes of a pipelined one move to the front, which is why the
    // offsets below restart at zero.
    c.In.erase(0, c.RequestEnd);
    // An idle connection holds no buffer; one with a pipelined request no more than it.
    if (c.In.empty())
        c.In = std::string();
    else if (c.In.capacity() > 2 * c.In.size() + 4096)
        c.In.shrink_to_fit();
    c.Request = TRequestScope();
    c.Chunks.reset();
    c.Start = c.HeadEnd = c.RequestEnd = c.Framed = 0;
    c.BodyFrom = Clock::time_point();
    HoldOwn(c);
    c.State = TConn::Idle;
    c.Deadline = FNow + std::chrono::milliseconds(FConfig.KeepAliveMs);
    Watch(c, EPOLLIN | EPOLLRDHUP);
    // Advance may close the connection, so the descriptor is copied first; the pointer check
    // rejects another connection under the same number.
    const int fd = c.Fd;
    Advance(c);
    const auto it = FConns.find(fd);
    if (it != FConns.end() && it->second.get() == &c)
        ReadBuffered(c);
}

void TEventListener::TLoop::StartDrain(TConn& c)
{
    // Half-closing keeps the read side open: closing with unread input can make TCP send a reset
    // that costs the client its answer.
    if (c.Tls)
        c.Tls->Shutdown();
    ::shutdown(c.Fd, SHUT_WR);
    c.In = std::string();
    c.Request.Unchunked = std::string();
    HoldOwn(c);
    c.State = TConn::Draining;
    c.Drained = 0;
    c.Deadline = FNow + std::chrono::milliseconds(500);
    Watch(c, EPOLLIN | EPOLLRDHUP);
}

void TEventListener::TLoop::Drain(TConn& c)
{
    char sink[16384];
    for (;;) {
        const ssize_t n = ::recv(c.Fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0) {
            c.Drained += static_cast<std::size_t>(n);
            // Bounds what a client that keeps sending can make the loop read.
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

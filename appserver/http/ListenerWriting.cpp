// Writing a connection's answer, and draining what a closing client still sends.
#include "appserver/http/ListenerLoop.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

void TEventListener::TLoop::WriteSome(TConn& c)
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

void TEventListener::TLoop::Written(TConn& c)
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

void TEventListener::TLoop::StartDrain(TConn& c)
{
    ::shutdown(c.Fd, SHUT_WR);
    c.In = std::string();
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

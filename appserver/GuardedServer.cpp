#include "appserver/GuardedServer.h"
#include "appserver/JsonRpc.h"
#include "appserver/RemoteModule.h"
#include "appserver/ServerMetrics.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace {

using Clock = std::chrono::steady_clock;

int PollMs(time_t sec, time_t usec)
{
    return static_cast<int>(std::min<long long>(static_cast<long long>(sec) * 1000 + usec / 1000, 24LL * 3600 * 1000));
}

bool WaitFor(int sock, short events, int ms)
{
    pollfd p{sock, events, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, ms);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

void Address(int sock, bool peer, std::string& ip, int& port)
{
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    const int rc = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&a), &len)
                        : ::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len);
    if (rc != 0)
        return;
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

// One connection's socket as the library reads and writes it, with the
// request's deadline and byte budget.
class TGuardedStream final : public httplib::Stream {
public:
    TGuardedStream(int sock, int readMs, int writeMs) : FSock(sock), FReadMs(readMs), FWriteMs(writeMs) {}

    void StartRequest()
    {
        FDeadline = Clock::now() + std::chrono::milliseconds(FReadMs);
        FBudget = TGuardedServer::kHeaderBudget;
        FTimedOut = false;
        FClose = false;
        FWritten = false;
    }

    void AllowBody(std::size_t bytes) { FBudget = bytes; }
    void RequestClose() { FClose = true; }
    bool CloseRequested() const { return FClose; }
    bool TimedOut() const { return FTimedOut; }
    bool Written() const { return FWritten; }
    bool Buffered() const { return FStart < FEnd; }

    bool is_readable() const override
    {
        if (FStart < FEnd)
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(FDeadline - Clock::now()).count();
        if (left <= 0 || !WaitFor(FSock, POLLIN, static_cast<int>(std::min<long long>(left, FReadMs)))) {
            FTimedOut = Clock::now() >= FDeadline;
            return false;
        }
        return true;
    }

    bool is_writable() const override { return WaitFor(FSock, POLLOUT, FWriteMs); }

    ssize_t read(char* ptr, size_t size) override
    {
        size = std::min(size, FBudget);
        if (size == 0)
            return -1;
        if (FStart == FEnd) {
            if (!is_readable())
                return -1;
            ssize_t n;
            do {
                n = ::recv(FSock, FBuffer.data(), FBuffer.size(), 0);
            } while (n < 0 && errno == EINTR);
            if (n <= 0)
                return n;
            FStart = 0;
            FEnd = static_cast<std::size_t>(n);
        }
        const std::size_t n = std::min(size, FEnd - FStart);
        std::copy_n(FBuffer.data() + FStart, n, ptr);
        FStart += n;
        FBudget -= n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (!is_writable())
            return -1;
        ssize_t n;
        do {
            n = ::send(FSock, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n > 0)
            FWritten = true;
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(FSock, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { Address(FSock, false, ip, port); }
    socket_t socket() const override { return FSock; }

private:
    int FSock;
    int FReadMs;
    int FWriteMs;
    Clock::time_point FDeadline;
    std::size_t FBudget = 0;
    mutable bool FTimedOut = false;
    bool FClose = false;
    bool FWritten = false;
    std::array<char, 16384> FBuffer{};
    std::size_t FStart = 0;
    std::size_t FEnd = 0;
};

thread_local TGuardedStream* tStream = nullptr;

void WriteTimeoutAnswer(TGuardedStream& strm)
{
    const QByteArray body =
        RpcErrorBody(RpcCode::InvalidRequest, QStringLiteral("Tempo esgotado aguardando a requisição completa."));
    const std::string text = "HTTP/1.1 408 Request Timeout\r\nContent-Type: application/json; charset=utf-8\r\n"
                             "Connection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body.toStdString();
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = strm.write(text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

// After refusing a request whose body is still coming: closing at once with
// unread bytes would reset the connection and could destroy the answer before
// the client reads it. Stop sending, then take a little of what the client is
// still sending so it sees the answer.
void LingerAndDrain(int sock)
{
    ::shutdown(sock, SHUT_WR);
    const auto until = Clock::now() + std::chrono::milliseconds(500);
    std::array<char, 16384> sink{};
    std::size_t taken = 0;
    while (taken < 1024 * 1024 && Clock::now() < until) {
        if (!WaitFor(sock, POLLIN, 100))
            continue;
        const ssize_t n = ::recv(sock, sink.data(), sink.size(), MSG_DONTWAIT);
        if (n <= 0)
            return;
        taken += static_cast<std::size_t>(n);
    }
}

} // namespace

void TGuardedServer::AllowBody(std::size_t bytes)
{
    if (tStream)
        tStream->AllowBody(bytes);
}

void TGuardedServer::CloseAfterResponse(httplib::Response& res)
{
    if (!res.has_header("Connection"))
        res.set_header("Connection", "close");
    if (tStream)
        tStream->RequestClose();
}

bool TGuardedServer::TimedOut()
{
    return tStream && tStream->TimedOut();
}

bool TGuardedServer::process_and_close_socket(socket_t sock)
{
    const TOpenConnection counted;
    TGuardedStream strm(sock, PollMs(read_timeout_sec_, read_timeout_usec_),
                        PollMs(write_timeout_sec_, write_timeout_usec_));
    tStream = &strm;
    const long long keepAliveMs = static_cast<long long>(keep_alive_timeout_sec_) * 1000;
    bool ret = false;
    for (std::size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
        // Idle between requests: short polls so that a stopping server is noticed.
        const auto idleSince = Clock::now();
        bool ready = false;
        while (svr_sock_ != INVALID_SOCKET && !ready &&
               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - idleSince).count() < keepAliveMs)
            ready = strm.Buffered() || WaitFor(sock, POLLIN, 50);
        if (!ready || svr_sock_ == INVALID_SOCKET)
            break;
        strm.StartRequest();
        bool closed = false;
        ret = process_request(strm, left == 1, closed, nullptr);
        if (!ret && strm.TimedOut() && !strm.Written())
            WriteTimeoutAnswer(strm);
        if (!ret || closed || strm.CloseRequested()) {
            if (!ret || strm.CloseRequested())
                LingerAndDrain(sock);
            break;
        }
    }
    tStream = nullptr;
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ret;
}

#pragma once
// A bare HTTP/1.1 client over one loopback socket: sends exactly the bytes it is
// given (malformed ones included) and reads one response under a deadline, so a
// test can tell an answer from a connection the server cut and from a hang.
// Over TLS (TlsOn() in TlsSupport.h, the development CA's certificate verified) the same
// bytes go inside the TLS records, so the listener's cases run on both transports.
#include "TlsSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace rel {

struct TRawReply {
    enum TKind { Answered, Cut, Hung } Kind = Cut;
    int Status = 0;
    std::string Body;
    bool Close = false; // the server said it closes the connection
};

class TRawHttp {
public:
    TRawHttp() = default;
    ~TRawHttp() { Close(); }
    TRawHttp(const TRawHttp&) = delete;
    TRawHttp& operator=(const TRawHttp&) = delete;

    bool Open(int port) { return OpenFrom(port, std::string()); }

    // From a local address of the caller's choice (another 127.x.y.z on loopback).
    bool OpenFrom(int port, const std::string& fromAddress)
    {
        Close();
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (FFd < 0)
            return false;
        if (!fromAddress.empty()) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            ::inet_pton(AF_INET, fromAddress.c_str(), &from.sin_addr);
            if (::bind(FFd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
                Close();
                return false;
            }
        }
        int one = 1;
        ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            Close();
            return false;
        }
        FBuffer.clear();
        if (TlsOn()) {
            FSsl = TlsHandshake(FFd, 10000, FResume);
            if (!FSsl) {
                Close();
                return false;
            }
            ::fcntl(FFd, F_SETFL, ::fcntl(FFd, F_GETFL) | O_NONBLOCK);
        }
        return true;
    }

    // Some of an answer (or the end of the connection) arrives within timeoutMs.
    bool WaitReadable(int timeoutMs)
    {
        if (!FSsl) {
            pollfd p{FFd, POLLIN, 0};
            return ::poll(&p, 1, timeoutMs) > 0;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        char one;
        for (;;) {
            // A TLS 1.3 ticket wakes the socket too, without a byte of answer.
            const int n = SSL_peek(FSsl, &one, 1);
            if (n > 0 || SSL_get_error(FSsl, n) != SSL_ERROR_WANT_READ)
                return true;
            if (!PollFor(POLLIN, deadline))
                return false;
        }
    }

    bool IsOpen() const { return FFd >= 0; }
    // The connection's TLS, null over plain HTTP; the session the next Open offers to resume.
    SSL* Tls() const { return FSsl; }
    void Resume(SSL_SESSION* session) { FResume = session; }
    int Fd() const { return FFd; }

    void Close()
    {
        if (FSsl) {
            SSL_shutdown(FSsl); // close_notify: the session stays resumable
            SSL_free(FSsl);
        }
        FSsl = nullptr;
        if (FFd >= 0)
            ::close(FFd);
        FFd = -1;
    }

    // false when the server no longer takes bytes (it closed the connection).
    bool Send(const std::string& bytes)
    {
        std::size_t done = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (done < bytes.size()) {
            if (FSsl) {
                const int n = SSL_write(FSsl, bytes.data() + done, static_cast<int>(bytes.size() - done));
                if (n > 0) {
                    done += static_cast<std::size_t>(n);
                    continue;
                }
                const int e = SSL_get_error(FSsl, n);
                if ((e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) &&
                    PollFor(e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, deadline))
                    continue;
                return false;
            }
            const ssize_t n = ::send(FFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Reads one response; Cut when the connection ends first, Hung after timeoutMs.
    TRawReply Read(int timeoutMs)
    {
        TRawReply reply;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::size_t headerEnd;
        while ((headerEnd = FBuffer.find("\r\n\r\n")) == std::string::npos)
            if (!Fill(deadline, reply))
                return reply;
        const std::string head = FBuffer.substr(0, headerEnd);
        if (head.rfind("HTTP/1.", 0) != 0 || head.size() < 12)
            return reply;
        reply.Status = std::stoi(head.substr(9, 3));
        std::size_t length = 0;
        std::string lower;
        for (char c : head)
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t cl = lower.find("\r\ncontent-length:");
        if (cl != std::string::npos)
            length = std::stoul(head.substr(cl + 17));
        reply.Close = lower.find("\r\nconnection: close") != std::string::npos;
        while (FBuffer.size() < headerEnd + 4 + length)
            if (!Fill(deadline, reply))
                return reply;
        reply.Body = FBuffer.substr(headerEnd + 4, length);
        FBuffer.erase(0, headerEnd + 4 + length);
        reply.Kind = TRawReply::Answered;
        return reply;
    }

    TRawReply Exchange(const std::string& request, int timeoutMs)
    {
        if (!Send(request)) {
            // The server may have answered and closed before taking it all.
            TRawReply r = Read(200);
            return r;
        }
        return Read(timeoutMs);
    }

private:
    bool Fill(std::chrono::steady_clock::time_point deadline, TRawReply& reply)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            reply.Kind = TRawReply::Hung;
            return false;
        }
        char chunk[65536];
        if (FSsl) {
            for (;;) {
                const int n = SSL_read(FSsl, chunk, sizeof chunk);
                if (n > 0) {
                    FBuffer.append(chunk, static_cast<std::size_t>(n));
                    return true;
                }
                if (SSL_get_error(FSsl, n) != SSL_ERROR_WANT_READ) {
                    reply.Kind = TRawReply::Cut;
                    return false;
                }
                if (!PollFor(POLLIN, deadline)) {
                    reply.Kind = TRawReply::Hung;
                    return false;
                }
            }
        }
        pollfd p{FFd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready == 0) {
            reply.Kind = TRawReply::Hung;
            return false;
        }
        const ssize_t n = ready > 0 ? ::recv(FFd, chunk, sizeof chunk, 0) : -1;
        if (n <= 0) {
            reply.Kind = TRawReply::Cut;
            return false;
        }
        FBuffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    bool PollFor(short events, std::chrono::steady_clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        pollfd p{FFd, events, 0};
        return left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) > 0;
    }

    int FFd = -1;
    SSL* FSsl = nullptr;
    SSL_SESSION* FResume = nullptr;
    std::string FBuffer;
};

inline std::string HttpRequest(const std::string& method, const std::string& path, const std::string& body,
                               const std::string& extraHeaders = std::string())
{
    std::string r = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    if (!body.empty() || method == "POST")
        r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + extraHeaders + "\r\n" + body;
}

} // namespace rel

/*
 * Runs a loopback server inside the test process, so a test can script what its HTTP client gets
 * back. One thread accepts connections and starts a thread for each, which does the TLS handshake
 * if asked, cuts requests out of the byte stream and calls the handler until it returns false, the
 * client goes away or the server stops. Handlers of several connections run at the same time, so
 * what they share with the test needs its own locking. Destruction ends the accepting first, then
 * wakes and joins the connection threads.
 */
#pragma once
// A small HTTP server on loopback for the host's client tests, plain or TLS
// (OpenSSL, with the certificate and key given): one thread per connection, each
// request (head and Content-Length body) handed to the test's handler, which
// answers as it likes: soundly, too much, too slowly, not at all.
#include "tests/support/SilentListener.h"

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class FakeHttpServer {
public:
    struct TRequest {
        std::string Method;
        std::string Path;
        std::string Head; // the whole head, for the headers
        std::string Body;
    };

    // The connection, for the handler to answer on.
    class TPeer {
    public:
        TPeer(FakeHttpServer& server, int fd, SSL* ssl) : FServer(server), FFd(fd), FSsl(ssl) {}
        // An empty TLS send is answered here, because SSL_write has no defined result for zero
        // bytes. On a plain connection a partial send counts as failed, and MSG_NOSIGNAL turns
        // SIGPIPE from a closed client into an error.
        bool Send(std::string_view bytes)
        {
            if (FServer.FStopping)
                return false;
            if (FSsl)
                return bytes.empty() || SSL_write(FSsl, bytes.data(), static_cast<int>(bytes.size())) > 0;
            return ::send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
        }
        // Sleeps, waking early when the server stops; false then.
        bool Pause(std::chrono::milliseconds ms)
        {
            const auto end = std::chrono::steady_clock::now() + ms;
            // Sleeps in steps of 10 ms, so a long pause holds up the destructor's join by about
            // one step.
            while (!FServer.FStopping && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return !FServer.FStopping;
        }
        bool Receive(std::string& buffer)
        {
            char chunk[4096];
            const int n = FSsl ? SSL_read(FSsl, chunk, sizeof chunk)
                               : static_cast<int>(::recv(FFd, chunk, sizeof chunk, 0));
            if (n <= 0)
                return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
            return true;
        }

    private:
        FakeHttpServer& FServer;
        int FFd;
        SSL* FSsl;
    };

    // false from the handler closes the connection.
    using THandler = std::function<bool(const TRequest&, TPeer&)>;

    static std::string Answer(const std::string& body, int status = 200)
    {
        return "HTTP/1.1 " + std::to_string(status) +
               " OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body;
    }

    // tls: the server's context (certificate and key loaded), or null for plain HTTP.
    explicit FakeHttpServer(THandler handler, SSL_CTX* tls = nullptr) : FHandler(std::move(handler)), FTls(tls)
    {
        // Started in the body, when all members exist: FAccept is declared before the mutex and
        // the lists its loop uses.
        FAccept = std::thread([this] { AcceptLoop(); });
    }

    ~FakeHttpServer()
    {
        FStopping = true;
        ::shutdown(FListen.Fd(), SHUT_RDWR);
        // Once this join returns, nothing more can be added to FOpen or FClients.
        FAccept.join();
        {
            std::lock_guard lock(FMutex);
            for (int fd : FOpen)
                ::shutdown(fd, SHUT_RDWR);
        }
        // Joined without the mutex, which each thread still takes in Closed; holding it here would
        // deadlock.
        for (auto& t : FClients)
            t.join();
    }
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    int Port() const { return FListen.Port(); }
    int Connections() const { return FConnections; }
    // When each request arrived.
    std::vector<std::chrono::steady_clock::time_point> Arrivals() const
    {
        std::lock_guard lock(FMutex);
        return FArrivals;
    }

private:
    void AcceptLoop()
    {
        for (;;) {
            const int fd = ::accept4(FListen.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            ++FConnections;
            std::lock_guard lock(FMutex);
            FOpen.push_back(fd);
            FClients.emplace_back([this, fd] { Serve(fd); });
        }
    }

    void Serve(int fd)
    {
        SSL* ssl = nullptr;
        if (FTls) {
            ssl = SSL_new(FTls);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                Closed(fd);
                return;
            }
        }
        TPeer peer(*this, fd, ssl);
        std::string buffer;
        TRequest request;
        while (!FStopping && ReadRequest(peer, buffer, request)) {
            {
                std::lock_guard lock(FMutex);
                // Taken after the body is complete and before the handler runs, so the handler's
                // own delay for this request does not shift it.
                FArrivals.push_back(std::chrono::steady_clock::now());
            }
            if (!FHandler(request, peer))
                break;
        }
        // SSL_free leaves the descriptor open, since SSL_set_fd does not hand over its ownership;
        // Closed closes it.
        if (ssl)
            SSL_free(ssl);
        Closed(fd);
    }

    void Closed(int fd)
    {
        std::lock_guard lock(FMutex);
        // Forgotten and closed under one lock: the destructor could otherwise shut down a number
        // the system has already given to another socket.
        std::erase(FOpen, fd);
        ::close(fd);
    }

    // Takes one request off the front of buffer and leaves what follows for the next call. False
    // when the connection ends first.
    static bool ReadRequest(TPeer& peer, std::string& buffer, TRequest& request)
    {
        std::size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
            if (!peer.Receive(buffer))
                return false;
        request.Head = buffer.substr(0, end);
        request.Method = request.Head.substr(0, request.Head.find(' '));
        // For "GET /a HTTP/1.1" Method is "GET", p is 4 and the next space is at 6, so Path is the
        // two characters "/a".
        const std::size_t p = request.Method.size() + 1;
        request.Path = request.Head.substr(p, request.Head.find(' ', p) - p);
        std::size_t length = 0;
        const std::size_t cl = request.Head.find("Content-Length: ");
        // Without the header the body is empty. The name with its colon and space is 16 characters
        // long, and stoul stops at the end of the number.
        if (cl != std::string::npos)
            length = std::stoul(request.Head.substr(cl + 16));
        while (buffer.size() < end + 4 + length)
            if (!peer.Receive(buffer))
                return false;
        request.Body = buffer.substr(end + 4, length);
        buffer.erase(0, end + 4 + length);
        return true;
    }

    SilentListener FListen; // its connections are accepted and answered here
    THandler FHandler;
    SSL_CTX* FTls;
    std::atomic<bool> FStopping{false};
    std::atomic<int> FConnections{0};
    std::thread FAccept;
    mutable std::mutex FMutex;
    std::vector<std::thread> FClients;
    std::vector<int> FOpen;
    std::vector<std::chrono::steady_clock::time_point> FArrivals;
};

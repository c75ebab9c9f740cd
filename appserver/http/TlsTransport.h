#pragma once
// One connection's TLS: reads and writes with the socket calls' own contract
// (bytes moved; 0 when the peer closed; -1 with errno EAGAIN while the
// handshake or a record waits for the network, another errno on a failure), so
// the listener reads, writes and times a TLS connection as it does a plain one.
// The handshake runs inside the first reads, on the listener's loop: a slow or
// abandoned handshake holds no worker and no more of the memory budget than an
// idle connection.
#include <sys/types.h>

#include <cstddef>

struct ssl_st;

class TTlsTransport {
public:
    explicit TTlsTransport(ssl_st* ssl);
    ~TTlsTransport();
    TTlsTransport(const TTlsTransport&) = delete;
    TTlsTransport& operator=(const TTlsTransport&) = delete;

    ssize_t Read(char* into, std::size_t size);
    ssize_t Write(const char* from, std::size_t size);
    // Decrypted bytes held inside that no socket event will announce.
    bool Buffered() const;
    // The last call waits for the socket to take bytes (watch EPOLLOUT).
    bool WantsWrite() const { return FWantsWrite; }
    bool Established() const;
    // The close_notify alert, best effort, before the socket's write side closes.
    void Shutdown();

private:
    ssize_t Outcome(int result);

    ssl_st* FSsl;
    bool FWantsWrite = false;
    bool FFailed = false;
};

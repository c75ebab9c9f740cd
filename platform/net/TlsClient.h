#pragma once
// TLS over one connected, non-blocking socket, with the server verified: the
// system's trust store (or the one CA file named), TLS 1.2 or newer, and the
// name the host dialled checked against the certificate (an address against its
// IP entries). Nothing is sent before the handshake has verified the server.
#include <cstddef>
#include <memory>
#include <string>

struct ssl_st;

class TTlsClient {
public:
    enum class TIo { Done, WantRead, WantWrite, Closed, Failed };

    // caFile empty: the system's trust store. A CA file that cannot be read makes
    // the handshake fail at once, with that as its reason.
    TTlsClient(int fd, const std::string& host, const std::string& caFile);
    ~TTlsClient();
    TTlsClient(const TTlsClient&) = delete;
    TTlsClient& operator=(const TTlsClient&) = delete;

    TIo Handshake();
    // n: the bytes read or written when Done.
    TIo Read(char* data, std::size_t size, std::size_t& n);
    TIo Write(const char* data, std::size_t size, std::size_t& n);
    // Reads the records the server sends on an idle connection (TLS 1.3 session
    // tickets): false when it closed the connection or sent anything else.
    bool IdleAndOpen();

    // Why the handshake failed, in Portuguese: the certificate's issuer unknown,
    // its name not the server's, expired, and so on.
    const std::string& FailureReason() const { return FReason; }

private:
    TIo Result(int rc, bool handshake);

    ssl_st* FSsl = nullptr;
    std::string FHost;
    std::string FReason;
};

// One connection's TLS reads and writes, in the socket calls' contract.
#include "appserver/http/TlsTransport.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>

TTlsTransport::TTlsTransport(ssl_st* ssl) : FSsl(ssl) {}

TTlsTransport::~TTlsTransport()
{
    // A connection that ended cleanly (the peer closed, or the server after its
    // answer) keeps its session resumable; one that failed does not.
    if (!FFailed && Established())
        SSL_set_shutdown(FSsl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    SSL_free(FSsl);
}

ssize_t TTlsTransport::Outcome(int result)
{
    FWantsWrite = false;
    if (result > 0)
        return result;
    switch (SSL_get_error(FSsl, result)) {
    case SSL_ERROR_WANT_WRITE: FWantsWrite = true; [[fallthrough]];
    case SSL_ERROR_WANT_READ: errno = EAGAIN; return -1;
    case SSL_ERROR_ZERO_RETURN: return 0; // close_notify: the peer closed
    case SSL_ERROR_SYSCALL:
        // A plain end of the stream (the option in TlsContext makes it so) or a
        // failure of the socket's own.
        ERR_clear_error();
        if (errno == 0 || errno == EAGAIN)
            return 0;
        return -1;
    default:
        // A failed handshake (an old protocol, a bad record): the connection ends.
        ERR_clear_error();
        FFailed = true;
        errno = ECONNRESET;
        return -1;
    }
}

ssize_t TTlsTransport::Read(char* into, std::size_t size)
{
    // Fills as much as asked: records stay whole inside OpenSSL otherwise, where
    // no socket event tells of them.
    std::size_t done = 0;
    while (done < size) {
        errno = 0;
        const int chunk = static_cast<int>(std::min<std::size_t>(size - done, INT_MAX));
        const ssize_t n = Outcome(SSL_read(FSsl, into + done, chunk));
        if (n <= 0)
            return done > 0 ? static_cast<ssize_t>(done) : n;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

ssize_t TTlsTransport::Write(const char* from, std::size_t size)
{
    if (size == 0)
        return 0;
    errno = 0;
    const ssize_t n = Outcome(SSL_write(FSsl, from, static_cast<int>(std::min<std::size_t>(size, INT_MAX))));
    if (n == 0) {
        errno = EPIPE;
        return -1;
    }
    return n;
}

bool TTlsTransport::Buffered() const
{
    return SSL_has_pending(FSsl) == 1;
}

bool TTlsTransport::Established() const
{
    return SSL_is_init_finished(FSsl) == 1;
}

void TTlsTransport::Shutdown()
{
    if (Established())
        SSL_shutdown(FSsl);
    ERR_clear_error();
}

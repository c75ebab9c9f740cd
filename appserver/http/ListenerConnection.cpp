// One client connection as the listener holds it, and the helpers its parts share.
#include "appserver/http/ListenerConnection.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

#include <cerrno>

// For a family other than IPv4 and IPv6 the text is empty and the port 0.
std::string AddressText(const sockaddr_storage& a, int& port)
{
    char text[INET6_ADDRSTRLEN] = {};
    port = 0;
    if (a.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    return text;
}

// True means the connection still works, not that all is sent: OutPos short of the end of Out
// means waiting until the socket takes more. False means the write failed. OutPos keeps the place,
// so a later call goes on from there.
bool SendSome(TConn& c)
{
    while (c.OutPos < c.Out.size()) {
        const ssize_t n = c.Tls ? c.Tls->Write(c.Out.data() + c.OutPos, c.Out.size() - c.OutPos)
                                : ::send(c.Fd, c.Out.data() + c.OutPos, c.Out.size() - c.OutPos,
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.OutPos += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

// Counts what the kernel still holds in the send queue, which a finished SendSome does not show. A
// failed query counts as nothing queued.
std::size_t UnreadBytes(const TConn& c)
{
    int queued = 0;
    if (::ioctl(c.Fd, SIOCOUTQ, &queued) != 0 || queued < 0)
        return 0;
    return static_cast<std::size_t>(queued);
}

// recv is given no flag against waiting, so it relies on the socket being non-blocking, as Accept
// makes it.
ssize_t ReceiveSome(TConn& c, char* into, std::size_t size)
{
    return c.Tls ? c.Tls->Read(into, size) : ::recv(c.Fd, into, size, 0);
}

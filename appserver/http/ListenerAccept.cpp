// Taking new connections; those over the caps are refused at once (ListenerShares.cpp).
#include "appserver/http/ListenerLoop.h"
#include "appserver/http/TlsContext.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

void TEventListener::TLoop::RefuseAtOnce(int fd, TRefusalKind kind)
{
    // Over TLS an answer would take a handshake, which is what the caps keep
    // from being spent: the connection ends at once.
    if (FConfig.Tls) {
        ::close(fd);
        return;
    }
    TRequestScope request;
    request.Id = ++FRequests;
    THttpAnswer answer = THttpAnswer::Refused(TRefusal{kind, {}});
    Finish(request, answer.Status);
    std::size_t start = 0;
    const std::string text = HttpAnswer::Wire(answer, request.Head, true, start);
    [[maybe_unused]] const ssize_t n = ::send(fd, text.data() + start, text.size() - start,
                                              MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
}

void TEventListener::TLoop::Accept()
{
    for (int i = 0; i < 256 && !FStopping; ++i) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        int fd = ::accept4(FListen, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            if ((errno == EMFILE || errno == ENFILE) && FSpare >= 0) {
                // Out of descriptors: take the connection off the queue and drop it
                // rather than have the loop woken for it again and again.
                ::close(FSpare);
                fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
                FSpare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            }
            return;
        }
        int port = 0;
        const std::string ip = AddressText(peer, port);
        AdmitConnection(fd, ip, port);
    }
}

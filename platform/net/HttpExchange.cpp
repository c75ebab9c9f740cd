/*
 * Carries one HTTP request and its answer over a non-blocking socket as a state machine. Begin
 * starts at writing if the kept-alive socket still looks open, otherwise at resolving, then
 * connecting and, with TLS, the handshake. The caller repeats Step, waits for what it asks,
 * supplies the addresses through Resolve or Resolved, calls Expire when the deadline passes and
 * ends with TakeResult. Failures end in Fail, which closes the socket; a complete answer can leave
 * it open for the next Begin.
 */
#include "platform/net/HttpExchange.h"
#include "platform/net/TlsClient.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

// Defined here, where TTlsClient is a complete type, as the unique_ptr holding it needs for
// deletion.
THttpExchange::THttpExchange() = default;

THttpExchange::~THttpExchange()
{
    CloseSocket();
}

void THttpExchange::Begin(const THttpEndpoint& endpoint, const std::string& token, const THttpRequest& request,
                          const THttpLimits& limits)
{
    FEndpoint = &endpoint;
    FLimits = limits;
    // An IPv6 address goes in brackets in the Host header.
    const bool v6 = endpoint.Host.find(':') != std::string::npos;
    const std::string host = v6 ? '[' + endpoint.Host + ']' : endpoint.Host;
    // The framed request stays in FOut through the exchange, so sending it again only takes
    // setting FSent back to 0.
    FOut = HttpFraming::Request(request, host + ':' + std::to_string(endpoint.Port), token);
    FSent = 0;
    FReader = THttpAnswerReader(limits.MaxAnswerBytes);
    FResult = THttpResult();
    FAttempt = 0;
    FReused = SocketStillOpen();
    if (FReused)
        StartWriting();
    else
        StartConnecting();
}

bool THttpExchange::InConnect() const
{
    return FPhase == TPhase::Resolving || FPhase == TPhase::Connecting || FPhase == TPhase::Handshaking;
}

// With numericOnly, getaddrinfo asks no name server: a host name makes it return false and the
// phase stays Resolving until the caller supplies addresses. Without it, a failed lookup passes on
// an empty list, which ends as a connect failure.
bool THttpExchange::Resolve(bool numericOnly)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = numericOnly ? AI_NUMERICHOST : 0;
    addrinfo* list = nullptr;
    const THttpEndpoint& e = *FEndpoint;
    std::vector<THttpAddress> found;
    if (::getaddrinfo(e.Host.c_str(), std::to_string(e.Port).c_str(), &hints, &list) == 0) {
        for (const addrinfo* a = list; a; a = a->ai_next) {
            THttpAddress t;
            std::memcpy(&t.Addr, a->ai_addr, a->ai_addrlen);
            t.Len = a->ai_addrlen;
            found.push_back(t);
        }
        ::freeaddrinfo(list);
    } else if (numericOnly) {
        return false;
    }
    Resolved(std::move(found));
    return true;
}

void THttpExchange::Resolved(std::vector<THttpAddress> addresses)
{
    FAddresses = std::move(addresses);
    FNextAddress = 0;
    // Counted once per address list, however many of its addresses are then tried.
    ++FOpenCount;
    ConnectNext();
}

THttpExchange::TWait THttpExchange::Step()
{
    // Goes round again after a phase change, so one call can pass through several phases and
    // returns only when it has to wait or the exchange is over.
    for (;;) {
        switch (FPhase) {
        case TPhase::Idle:
        case TPhase::Finished: return TWait::None;
        case TPhase::Resolving: return TWait::Resolve;
        case TPhase::Connecting: {
            if (!Ready(POLLOUT))
                return TWait::Write;
            // A non-blocking connect reports its end by the socket turning ready, and its outcome
            // through SO_ERROR. Any error there moves on to the next address.
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(FFd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
                CloseSocket();
                ConnectNext();
                continue;
            }
            Connected();
            continue;
        }
        case TPhase::Handshaking:
            switch (FTls->Handshake()) {
            case TTlsClient::TIo::Done: StartWriting(); continue;
            case TTlsClient::TIo::WantRead: return TWait::Read;
            case TTlsClient::TIo::WantWrite: return TWait::Write;
            default:
                FResult.TlsReason = FTls->FailureReason();
                Fail(THttpFailure::Tls);
                continue;
            }
        case TPhase::Writing:
            // None from Write or Read means that the phase changed, not that the exchange ended;
            // the loop then acts on the new phase.
            if (const TWait w = Write(); w != TWait::None)
                return w;
            continue;
        case TPhase::Reading:
            if (const TWait w = Read(); w != TWait::None)
                return w;
            continue;
        }
    }
}

void THttpExchange::Expire()
{
    // An exchange already over keeps its result, even if the timer fires late.
    if (FPhase == TPhase::Finished || FPhase == TPhase::Idle)
        return;
    if (FPhase == TPhase::Handshaking) {
        FResult.TlsReason = "o servidor não concluiu a negociação TLS no tempo limite";
        Fail(THttpFailure::Tls);
        return;
    }
    Fail(InConnect() ? THttpFailure::Connect : THttpFailure::TimedOut);
}

THttpResult THttpExchange::TakeResult()
{
    // The result is moved out, so it can be taken once per exchange; the socket is left as it is
    // for the next Begin.
    FPhase = TPhase::Idle;
    return std::move(FResult);
}

void THttpExchange::Abort()
{
    if (FPhase != TPhase::Idle && FPhase != TPhase::Finished)
        CloseSocket(); // half an exchange: the connection cannot carry another
    FPhase = TPhase::Idle;
}

void THttpExchange::CloseSocket()
{
    // The TLS client goes while the descriptor it was built on is still open. Resetting FFd to -1
    // lets this be called repeatedly.
    FTls.reset();
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
}

bool THttpExchange::SocketStillOpen()
{
    if (FFd < 0)
        return false;
    pollfd p{FFd, POLLIN, 0};
    // Nothing pending means idle and open. On a plain socket, anything pending is a close, an
    // error or bytes that no request asked for, so the connection is given up. Under TLS it may be
    // mere protocol records such as session tickets, so the TLS client decides unless poll reports
    // an error or hang-up.
    if (::poll(&p, 1, 0) == 0 || (FTls && (p.revents & (POLLERR | POLLHUP)) == 0 && FTls->IdleAndOpen()))
        return true;
    CloseSocket();
    return false;
}

// Errors and hang-ups count as ready too, which is how a refused connect gets to the SO_ERROR
// check in Step.
bool THttpExchange::Ready(short events) const
{
    pollfd p{FFd, events, 0};
    return ::poll(&p, 1, 0) > 0;
}

void THttpExchange::StartConnecting()
{
    CloseSocket();
    // Set once for the whole connect: when one address fails, the next gets only the time that
    // remains.
    FDeadline = Clock::now() + std::chrono::milliseconds(std::max(1, FLimits.ConnectMs));
    FPhase = TPhase::Resolving;
}

void THttpExchange::ConnectNext()
{
    // FNextAddress outlives the call, so when a pending connect fails later, Step resumes with the
    // address after it. An empty or used-up list falls through to the failure.
    while (FNextAddress < FAddresses.size()) {
        const THttpAddress& a = FAddresses[FNextAddress++];
        FFd = ::socket(a.Addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (FFd < 0)
            continue;
        // Without TCP_NODELAY, the last small segment of a request could be held back until the
        // server acknowledges the earlier ones.
        const int one = 1;
        ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(FFd, reinterpret_cast<const sockaddr*>(&a.Addr), a.Len) == 0) {
            FPhase = TPhase::Connecting; // Step finds it writable at once
            return;
        }
        if (errno == EINPROGRESS) {
            FPhase = TPhase::Connecting;
            return;
        }
        CloseSocket();
    }
    Fail(THttpFailure::Connect);
}

void THttpExchange::Connected()
{
    const THttpEndpoint& e = *FEndpoint;
    if (!e.Tls) {
        StartWriting();
        return;
    }
    FTls = std::make_unique<TTlsClient>(FFd, e.Host, e.CaFile);
    FPhase = TPhase::Handshaking;
}

void THttpExchange::StartWriting()
{
    // A request sent again passes here a second time and so gets the full exchange time anew.
    FDeadline = Clock::now() + std::chrono::milliseconds(std::max(1, FLimits.ExchangeMs));
    FPhase = TPhase::Writing;
}

THttpExchange::TWait THttpExchange::Write()
{
    while (FSent < FOut.size()) {
        std::size_t n = 0;
        if (FTls) {
            const TTlsClient::TIo io = FTls->Write(FOut.data() + FSent, FOut.size() - FSent, n);
            // TLS may have to read before it can write on, so a write can end up waiting for
            // input.
            if (io == TTlsClient::TIo::WantRead)
                return TWait::Read;
            if (io == TTlsClient::TIo::WantWrite)
                return TWait::Write;
            if (io != TTlsClient::TIo::Done)
                return WriteFailed();
        } else {
            // MSG_NOSIGNAL makes a connection closed by the server come back as an error;
            // otherwise SIGPIPE would by default end the process.
            const ssize_t rc = ::send(FFd, FOut.data() + FSent, FOut.size() - FSent, MSG_NOSIGNAL);
            if (rc < 0 && errno == EINTR)
                continue;
            if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return TWait::Write;
            if (rc <= 0)
                return WriteFailed();
            n = static_cast<std::size_t>(rc);
        }
        // The socket may take only part: if 60,000 of 100,000 bytes went out, the next round or
        // the next Step carries on from byte 60,000.
        FSent += n;
    }
    FResult.RequestSent = true;
    FPhase = TPhase::Reading;
    return TWait::None;
}

THttpExchange::TWait THttpExchange::WriteFailed()
{
    // Only a reused socket earns a second try, and only once, since the new connection clears
    // FReused. After the request has gone out whole, a failure is not retried, because the server
    // may have acted on it.
    if (FReused && FAttempt == 0) {
        ++FAttempt;
        FReused = false;
        FSent = 0;
        StartConnecting();
    } else {
        Fail(THttpFailure::Write);
    }
    return TWait::None;
}

THttpExchange::TWait THttpExchange::Read()
{
    for (;;) {
        const std::size_t room = std::min(FBuffer.size(), FReader.Room());
        std::size_t n = 0;
        bool ended = false;
        if (FTls) {
            switch (FTls->Read(FBuffer.data(), room, n)) {
            case TTlsClient::TIo::Done: break;
            case TTlsClient::TIo::WantRead: return TWait::Read;
            case TTlsClient::TIo::WantWrite: return TWait::Write;
            case TTlsClient::TIo::Closed: ended = true; break;
            case TTlsClient::TIo::Failed: Fail(THttpFailure::Read); return TWait::None;
            }
        } else {
            const ssize_t rc = ::recv(FFd, FBuffer.data(), room, 0);
            if (rc < 0 && errno == EINTR)
                continue;
            if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return TWait::Read;
            if (rc < 0) {
                Fail(THttpFailure::Read);
                return TWait::None;
            }
            ended = rc == 0;
            n = static_cast<std::size_t>(rc);
        }
        // A close by the server is not yet a failure: an HTTP answer without a stated length ends
        // with the connection, so the reader's state decides.
        if (ended)
            FReader.TakeEnd();
        else
            FReader.Take(FBuffer.data(), n);
        switch (FReader.State()) {
        case THttpAnswerReader::TState::Head:
        case THttpAnswerReader::TState::Body: continue;
        case THttpAnswerReader::TState::Done:
            FResult.Status = FReader.Status();
            FResult.Body = FReader.TakeBody();
            // Otherwise the socket and its TLS client stay for the next Begin, which tests them
            // with SocketStillOpen.
            if (!FReader.KeepAlive())
                CloseSocket();
            FPhase = TPhase::Finished;
            return TWait::None;
        case THttpAnswerReader::TState::Bad: Fail(THttpFailure::Read); return TWait::None;
        case THttpAnswerReader::TState::TooLarge: Fail(THttpFailure::TooLarge); return TWait::None;
        }
    }
}

// Closes the socket whatever the cause, as leftovers of this answer could be taken for the next
// one. RequestSent and TlsReason keep what was set, so the caller can still tell whether the
// request had gone out.
void THttpExchange::Fail(THttpFailure failure)
{
    CloseSocket();
    FResult.Failure = failure;
    FResult.Status = 0;
    FResult.Body.clear();
    FPhase = TPhase::Finished;
}

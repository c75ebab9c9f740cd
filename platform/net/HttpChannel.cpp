#include "platform/net/HttpChannel.h"
#include "platform/app/Application.h"
#include "platform/net/TlsClient.h"

#include <QHostInfo>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct TAddress {
    sockaddr_storage Addr{};
    socklen_t Len = 0;
};

long long MsLeft(Clock::time_point deadline)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

} // namespace

// One exchange's progress on the channel's socket, advanced by Step as far as the
// socket allows without waiting; the drivers (Exchange, TAsync) do the waiting.
class THttpChannel::TEngine {
public:
    enum class TPhase { Idle, Resolving, Connecting, Handshaking, Writing, Reading, Finished };
    enum class TWait { None, Read, Write, Resolve }; // None: Finished; Resolve: the server's name to look up

    explicit TEngine(THttpChannel& owner) : FOwner(owner) {}
    ~TEngine() { CloseSocket(); }
    TEngine(const TEngine&) = delete;
    TEngine& operator=(const TEngine&) = delete;

    void Begin(const THttpRequest& request, const THttpLimits& limits)
    {
        const THttpEndpoint& e = FOwner.FEndpoint;
        FLimits = limits;
        FOut = HttpFraming::Request(request, e.Host + ':' + std::to_string(e.Port), FOwner.FToken);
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

    TPhase Phase() const { return FPhase; }
    bool InConnect() const
    {
        return FPhase == TPhase::Resolving || FPhase == TPhase::Connecting || FPhase == TPhase::Handshaking;
    }
    Clock::time_point Deadline() const { return FDeadline; }
    int Fd() const { return FFd; }

    // The server's addresses: looked up here (blocking; numericOnly: only when the
    // host is an address already), or by the caller (Resolved).
    bool Resolve(bool numericOnly)
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = numericOnly ? AI_NUMERICHOST : 0;
        addrinfo* list = nullptr;
        const THttpEndpoint& e = FOwner.FEndpoint;
        std::vector<TAddress> found;
        if (::getaddrinfo(e.Host.c_str(), std::to_string(e.Port).c_str(), &hints, &list) == 0) {
            for (const addrinfo* a = list; a; a = a->ai_next) {
                TAddress t;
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
    void Resolved(std::vector<TAddress> addresses)
    {
        FAddresses = std::move(addresses);
        FNextAddress = 0;
        ++FOwner.FOpenCount;
        ConnectNext();
    }

    TWait Step()
    {
        for (;;) {
            switch (FPhase) {
            case TPhase::Idle:
            case TPhase::Finished: return TWait::None;
            case TPhase::Resolving: return TWait::Resolve;
            case TPhase::Connecting: {
                if (!Ready(POLLOUT))
                    return TWait::Write;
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

    // The deadline passed.
    void Expire()
    {
        if (FPhase == TPhase::Finished || FPhase == TPhase::Idle)
            return;
        if (FPhase == TPhase::Handshaking) {
            FResult.TlsReason = "o servidor não concluiu a negociação TLS no tempo limite";
            Fail(THttpFailure::Tls);
            return;
        }
        Fail(InConnect() ? THttpFailure::Connect : THttpFailure::TimedOut);
    }

    THttpResult TakeResult()
    {
        FPhase = TPhase::Idle;
        return std::move(FResult);
    }

    void Abort()
    {
        if (FPhase != TPhase::Idle && FPhase != TPhase::Finished)
            CloseSocket(); // half an exchange: the connection cannot carry another
        FPhase = TPhase::Idle;
    }

    void CloseSocket()
    {
        FTls.reset();
        if (FFd >= 0)
            ::close(FFd);
        FFd = -1;
    }

private:
    // A kept-alive socket the server has not closed, with nothing unread on it.
    bool SocketStillOpen()
    {
        if (FFd < 0)
            return false;
        pollfd p{FFd, POLLIN, 0};
        if (::poll(&p, 1, 0) == 0 || (FTls && (p.revents & (POLLERR | POLLHUP)) == 0 && FTls->IdleAndOpen()))
            return true;
        CloseSocket();
        return false;
    }

    bool Ready(short events) const
    {
        pollfd p{FFd, events, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    void StartConnecting()
    {
        CloseSocket();
        FDeadline = Clock::now() + std::chrono::milliseconds(std::max(1, FLimits.ConnectMs));
        FPhase = TPhase::Resolving;
    }

    void ConnectNext()
    {
        while (FNextAddress < FAddresses.size()) {
            const TAddress& a = FAddresses[FNextAddress++];
            FFd = ::socket(a.Addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (FFd < 0)
                continue;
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

    void Connected()
    {
        const THttpEndpoint& e = FOwner.FEndpoint;
        if (!e.Tls) {
            StartWriting();
            return;
        }
        FTls = std::make_unique<TTlsClient>(FFd, e.Host, e.CaFile);
        FPhase = TPhase::Handshaking;
    }

    // The exchange's own deadline starts once the server is reached.
    void StartWriting()
    {
        FDeadline = Clock::now() + std::chrono::milliseconds(std::max(1, FLimits.ExchangeMs));
        FPhase = TPhase::Writing;
    }

    TWait Write()
    {
        while (FSent < FOut.size()) {
            std::size_t n = 0;
            if (FTls) {
                const TTlsClient::TIo io = FTls->Write(FOut.data() + FSent, FOut.size() - FSent, n);
                if (io == TTlsClient::TIo::WantRead)
                    return TWait::Read;
                if (io == TTlsClient::TIo::WantWrite)
                    return TWait::Write;
                if (io != TTlsClient::TIo::Done)
                    return WriteFailed();
            } else {
                const ssize_t rc = ::send(FFd, FOut.data() + FSent, FOut.size() - FSent, MSG_NOSIGNAL);
                if (rc < 0 && errno == EINTR)
                    continue;
                if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    return TWait::Write;
                if (rc <= 0)
                    return WriteFailed();
                n = static_cast<std::size_t>(rc);
            }
            FSent += n;
        }
        FResult.RequestSent = true;
        FPhase = TPhase::Reading;
        return TWait::None;
    }

    // Sent again on a new socket when the kept-alive one turned out closed.
    TWait WriteFailed()
    {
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

    TWait Read()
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
                if (!FReader.KeepAlive())
                    CloseSocket();
                FPhase = TPhase::Finished;
                return TWait::None;
            case THttpAnswerReader::TState::Bad: Fail(THttpFailure::Read); return TWait::None;
            case THttpAnswerReader::TState::TooLarge: Fail(THttpFailure::TooLarge); return TWait::None;
            }
        }
    }

    void Fail(THttpFailure failure)
    {
        CloseSocket();
        FResult.Failure = failure;
        FResult.Status = 0;
        FResult.Body.clear();
        FPhase = TPhase::Finished;
    }

    THttpChannel& FOwner;
    THttpLimits FLimits;
    int FFd = -1;
    std::unique_ptr<TTlsClient> FTls;
    TPhase FPhase = TPhase::Idle;
    Clock::time_point FDeadline;
    std::vector<TAddress> FAddresses;
    std::size_t FNextAddress = 0;
    std::string FOut;
    std::size_t FSent = 0;
    bool FReused = false;
    int FAttempt = 0;
    THttpAnswerReader FReader{0};
    THttpResult FResult;
    std::array<char, 65536> FBuffer; // left unset: zeroing it cost every exchange 64 KiB of writes
};

// Runs the engine on the UI thread's event loop: the socket's notifiers wake it,
// one timer holds the deadline; a name is looked up by Qt's resolver. Held back,
// like every timer and socket, while a blocking call waits.
class THttpChannel::TAsync {
public:
    TAsync(const THttpEndpoint& endpoint, TEngine& engine) : FEndpoint(endpoint), FEngine(engine)
    {
        FTimer.setSingleShot(true);
        FTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&FTimer, &QTimer::timeout, &FContext, [this] {
            if (MsLeft(FEngine.Deadline()) > 0) {
                ArmTimer(); // woken early: the deadline stands as it was
                return;
            }
            FEngine.Expire();
            Advance();
        });
    }
    ~TAsync() { Cancel(); }
    TAsync(const TAsync&) = delete;
    TAsync& operator=(const TAsync&) = delete;

    void Start(TDone done)
    {
        FDone = std::move(done);
        Advance();
    }

    bool Busy() const { return static_cast<bool>(FDone); }

    void Cancel()
    {
        FDone = nullptr;
        FTimer.stop();
        Unwatch();
        FLookup.reset();
        FEngine.Abort();
    }

private:
    void Advance()
    {
        if (!FDone)
            return;
        TEngine::TWait wait = FEngine.Step();
        while (wait == TEngine::TWait::Resolve) {
            if (!FEngine.Resolve(true)) {
                LookUp();
                return;
            }
            wait = FEngine.Step();
        }
        if (wait == TEngine::TWait::None) {
            FTimer.stop();
            Unwatch();
            FLookup.reset(); // a lookup outlived by the deadline answers no one
            const TDone done = std::move(FDone);
            FDone = nullptr;
            done(FEngine.TakeResult()); // last: it may start the next exchange
            return;
        }
        Watch(wait);
        ArmTimer();
    }

    void ArmTimer()
    {
        FTimer.start(
            static_cast<int>(std::clamp<long long>(MsLeft(FEngine.Deadline()), 1, std::numeric_limits<int>::max())));
    }

    void LookUp()
    {
        FLookup = std::make_unique<QObject>();
        ArmTimer();
        QHostInfo::lookupHost(QString::fromStdString(FEndpoint.Host), FLookup.get(), [this](const QHostInfo& info) {
            FLookup.release()->deleteLater();
            std::vector<TAddress> addresses;
            for (const QHostAddress& a : info.addresses()) {
                TAddress t;
                bool v4 = false;
                const quint32 ip4 = a.toIPv4Address(&v4);
                if (v4) {
                    auto* s = reinterpret_cast<sockaddr_in*>(&t.Addr);
                    s->sin_family = AF_INET;
                    s->sin_port = htons(static_cast<uint16_t>(FEndpoint.Port));
                    s->sin_addr.s_addr = htonl(ip4);
                    t.Len = sizeof(sockaddr_in);
                } else {
                    auto* s = reinterpret_cast<sockaddr_in6*>(&t.Addr);
                    s->sin6_family = AF_INET6;
                    s->sin6_port = htons(static_cast<uint16_t>(FEndpoint.Port));
                    const Q_IPV6ADDR ip6 = a.toIPv6Address();
                    std::memcpy(&s->sin6_addr, ip6.c, sizeof ip6.c);
                    t.Len = sizeof(sockaddr_in6);
                }
                addresses.push_back(t);
            }
            FEngine.Resolved(std::move(addresses));
            Advance();
        });
    }

    void Watch(TEngine::TWait wait)
    {
        const int fd = FEngine.Fd();
        if (!FRead || FWatched != fd) {
            Unwatch();
            FWatched = fd;
            FRead = new QSocketNotifier(fd, QSocketNotifier::Read, &FContext);
            FWrite = new QSocketNotifier(fd, QSocketNotifier::Write, &FContext);
            QObject::connect(FRead, &QSocketNotifier::activated, &FContext, [this] { Advance(); });
            QObject::connect(FWrite, &QSocketNotifier::activated, &FContext, [this] { Advance(); });
        }
        FRead->setEnabled(wait == TEngine::TWait::Read);
        FWrite->setEnabled(wait == TEngine::TWait::Write);
    }

    // Notifiers go before their socket is closed; deleted later, since one may be
    // the very notifier whose signal runs now.
    void Unwatch()
    {
        for (QSocketNotifier* n : {FRead, FWrite})
            if (n) {
                n->setEnabled(false);
                n->deleteLater();
            }
        FRead = FWrite = nullptr;
        FWatched = -1;
    }

    const THttpEndpoint& FEndpoint;
    TEngine& FEngine;
    QObject FContext;
    QTimer FTimer{&FContext};
    QSocketNotifier* FRead = nullptr;
    QSocketNotifier* FWrite = nullptr;
    int FWatched = -1;
    std::unique_ptr<QObject> FLookup; // gone: the lookup's answer is dropped
    TDone FDone;
};

// ---------------------------------------------------------------------------

THttpChannel::THttpChannel() : FEngine(std::make_unique<TEngine>(*this)) {}

THttpChannel::~THttpChannel()
{
    FAsync.reset();
    FEngine.reset();
}

void THttpChannel::SetEndpoint(const THttpEndpoint& endpoint)
{
    if (endpoint == FEndpoint)
        return;
    Close();
    FEndpoint = endpoint;
}

void THttpChannel::Close()
{
    Cancel();
    FEngine->CloseSocket();
}

bool THttpChannel::Busy() const
{
    return FAsync && FAsync->Busy();
}

void THttpChannel::Cancel()
{
    if (FAsync)
        FAsync->Cancel();
}

THttpResult THttpChannel::Exchange(const THttpRequest& request, const THttpLimits& limits)
{
    Cancel();
    TEngine& e = *FEngine;
    e.Begin(request, limits);
    // Steps until the engine has finished or (until == connect) has reached the
    // server; every wait a poll of the one socket.
    const auto run = [&e](bool connectOnly) {
        for (;;) {
            if (connectOnly && !e.InConnect())
                return;
            const TEngine::TWait wait = e.Step();
            if (wait == TEngine::TWait::Resolve) {
                e.Resolve(false);
                continue;
            }
            if (wait == TEngine::TWait::None || (connectOnly && !e.InConnect()))
                return;
            const long long left = MsLeft(e.Deadline());
            if (left <= 0) {
                e.Expire();
                return;
            }
            const int rc = TApplication::PollOutside(e.Fd(), wait == TEngine::TWait::Read ? POLLIN : POLLOUT,
                                                     static_cast<int>(std::min<long long>(left, 1000)));
            if (rc < 0 && errno != EINTR) {
                e.Expire();
                return;
            }
        }
    };
    for (;;) {
        if (e.InConnect()) {
            // A name lookup or a connect waits on the helper thread.
            TApplication::WaitOutside([&] { run(true); });
            continue;
        }
        if (e.Phase() == TEngine::TPhase::Finished || e.Phase() == TEngine::TPhase::Idle)
            break;
        TApplication::WaitHere([&] { run(false); });
    }
    return e.TakeResult();
}

void THttpChannel::Start(const THttpRequest& request, const THttpLimits& limits, TDone done)
{
    Cancel();
    if (!FAsync)
        FAsync = std::make_unique<TAsync>(FEndpoint, *FEngine);
    FEngine->Begin(request, limits);
    FAsync->Start(std::move(done));
}

/*
 * Drives one exchange engine in two ways: Exchange steps it in a loop and blocks its caller, while
 * Start hands it to an event-loop driver that steps it when a socket notifier, the timer or a name
 * lookup fires. Both begin the engine with the channel's endpoint and token, step until it wants
 * nothing more, then take the result. They share the engine and its kept-alive socket, so each
 * first cancels an asynchronous exchange still running.
 */
#include "platform/net/HttpChannel.h"
#include "platform/app/Application.h"

#include <QHostInfo>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <vector>

#include <netinet/in.h>
#include <poll.h>

namespace {

using Clock = std::chrono::steady_clock;

// Truncated to whole milliseconds: with 0.4 ms left this gives 0, which callers treat as passed.
long long MsLeft(Clock::time_point deadline)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

} // namespace

// Runs the engine on the UI thread's event loop: the socket's notifiers wake it,
// one timer holds the deadline; a name is looked up by Qt's resolver. Held back,
// like every timer and socket, while a blocking call waits.
class THttpChannel::TAsync {
public:
    TAsync(const THttpEndpoint& endpoint, THttpExchange& engine) : FEndpoint(endpoint), FEngine(engine)
    {
        FTimer.setSingleShot(true);
        FTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&FTimer, &QTimer::timeout, &FContext, [this] {
            if (MsLeft(FEngine.Deadline()) > 0) {
                ArmTimer(); // woken early: the deadline stands as it was
                return;
            }
            // Expire only records the failure in the engine; the Advance after it finds the
            // exchange finished and delivers the result.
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

    // The stored callback doubles as the busy flag: it is set by Start and emptied by Cancel or
    // just before the result is delivered.
    bool Busy() const { return static_cast<bool>(FDone); }

    // Drops the exchange without calling its callback. Unwatch must precede Abort, which closes
    // the socket of an exchange under way; with none under way, Abort leaves the idle connection
    // open for reuse.
    void Cancel()
    {
        FDone = nullptr;
        FTimer.stop();
        Unwatch();
        FLookup.reset();
        FEngine.Abort();
    }

private:
    // Steps the engine as far as it goes, then either arranges the next wake-up or delivers the
    // result. Without a callback it returns at once, so a late wake-up does nothing.
    void Advance()
    {
        if (!FDone)
            return;
        THttpExchange::TWait wait = FEngine.Step();
        while (wait == THttpExchange::TWait::Resolve) {
            // A host given as a numeric address is settled here; a name goes to the asynchronous
            // lookup, which keeps the UI thread from blocking.
            if (!FEngine.Resolve(true)) {
                LookUp();
                return;
            }
            wait = FEngine.Step();
        }
        if (wait == THttpExchange::TWait::None) {
            FTimer.stop();
            Unwatch();
            FLookup.reset(); // a lookup outlived by the deadline answers no one
            // Moved to a local and cleared before the call: Busy is then already false inside the
            // callback, and a Start made there can store its own callback without destroying the
            // one running.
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
        // At least 1 ms, so that a deadline already past is still handled by the timer's handler
        // on the event loop; the upper bound keeps the value within an int.
        FTimer.start(
            static_cast<int>(std::clamp<long long>(MsLeft(FEngine.Deadline()), 1, std::numeric_limits<int>::max())));
    }

    void LookUp()
    {
        FLookup = std::make_unique<QObject>();
        // The connect deadline already runs during the lookup, and with no socket to watch yet the
        // timer is the only other wake-up.
        ArmTimer();
        QHostInfo::lookupHost(QString::fromStdString(FEndpoint.Host), FLookup.get(), [this](const QHostInfo& info) {
            // Deleted later, not here, because this object is the context of the callback now
            // running.
            FLookup.release()->deleteLater();
            std::vector<THttpAddress> addresses;
            for (const QHostAddress& a : info.addresses()) {
                THttpAddress t;
                bool v4 = false;
                const quint32 ip4 = a.toIPv4Address(&v4);
                if (v4) {
                    auto* s = reinterpret_cast<sockaddr_in*>(&t.Addr);
                    s->sin_family = AF_INET;
                    s->sin_port = htons(static_cast<uint16_t>(FEndpoint.Port));
                    // Qt gives the IPv4 address as a number in host order, hence htonl; the IPv6
                    // bytes below are in network order already and are copied as they are.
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
            // A failed lookup passes an empty list, which the engine turns into a connect failure
            // that Advance then delivers.
            FEngine.Resolved(std::move(addresses));
            Advance();
        });
    }

    void Watch(THttpExchange::TWait wait)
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
        // One direction at a time: a connected socket is writable most of the time, so a write
        // notifier left on while waiting for the answer would wake the loop over and over.
        FRead->setEnabled(wait == THttpExchange::TWait::Read);
        FWrite->setEnabled(wait == THttpExchange::TWait::Write);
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
    THttpExchange& FEngine;
    QObject FContext;
    // Both a member and a child of FContext: declared after it, the timer is destroyed first and
    // so leaves its parent before the parent deletes its children.
    QTimer FTimer{&FContext};
    QSocketNotifier* FRead = nullptr;
    QSocketNotifier* FWrite = nullptr;
    int FWatched = -1;
    std::unique_ptr<QObject> FLookup; // gone: the lookup's answer is dropped
    TDone FDone;
};

// ---------------------------------------------------------------------------

THttpChannel::THttpChannel() : FEngine(std::make_unique<THttpExchange>()) {}

int THttpChannel::OpenCount() const
{
    return FEngine->OpenCount();
}

THttpChannel::~THttpChannel()
{
    // The driver's destructor still calls into the engine, so it has to go first.
    FAsync.reset();
    FEngine.reset();
}

void THttpChannel::SetEndpoint(const THttpEndpoint& endpoint)
{
    if (endpoint == FEndpoint)
        return;
    // Closed before the assignment, because an exchange under way reads FEndpoint itself, not a
    // copy, and the open socket belongs to the old server.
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
    THttpExchange& e = *FEngine;
    e.Begin(FEndpoint, FToken, request, limits);
    // Steps until the engine has finished or (until == connect) has reached the
    // server; every wait a poll of the one socket.
    const auto run = [&e](bool connectOnly) {
        for (;;) {
            // With connectOnly the phase is tested before and after the step, so the helper thread
            // hands over as soon as the connection stands, without waiting on the exchange itself.
            if (connectOnly && !e.InConnect())
                return;
            const THttpExchange::TWait wait = e.Step();
            if (wait == THttpExchange::TWait::Resolve) {
                e.Resolve(false);
                continue;
            }
            if (wait == THttpExchange::TWait::None || (connectOnly && !e.InConnect()))
                return;
            const long long left = MsLeft(e.Deadline());
            if (left <= 0) {
                e.Expire();
                return;
            }
            // Waits in slices of at most a second and measures the deadline anew each time: 2500
            // ms left gives slices of 1000, 1000 and about 500. The next Step finds out whether
            // the socket is ready.
            const int rc = TApplication::PollOutside(e.Fd(), wait == THttpExchange::TWait::Read ? POLLIN : POLLOUT,
                                                     static_cast<int>(std::min<long long>(left, 1000)));
            if (rc < 0 && errno != EINTR) {
                e.Expire();
                return;
            }
        }
    };
    // A new connection passes through both branches, while a reused one starts at writing and
    // skips the first. A connect that failed leaves the engine Finished and ends the loop.
    for (;;) {
        if (e.InConnect()) {
            // A name lookup or a connect waits on the helper thread.
            TApplication::WaitOutside([&] { run(true); });
            continue;
        }
        if (e.Phase() == THttpExchange::TPhase::Finished || e.Phase() == THttpExchange::TPhase::Idle)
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
    // Begin must come first, since the driver's Start steps the engine at once. A failure found in
    // those steps, such as no route to a numeric address, calls done before this method returns.
    FEngine->Begin(FEndpoint, FToken, request, limits);
    FAsync->Start(std::move(done));
}

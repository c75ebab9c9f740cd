// Long polls of the change feed: parking them and the thread that watches the feed.
#include "appserver/http/ListenerLoop.h"
#include "appserver/ops/ServerLog.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <utility>

void TEventListener::TLoop::FollowFeed(std::function<long long()> read, int checkMs, int maxWaitMs)
{
    FFeedRead = std::move(read);
    FFeedCheckMs = std::max(10, checkMs);
    FMaxFeedWaitMs = std::max(0, maxWaitMs);
    FFeedThread = std::thread([this] { WatchFeed(); });
}

void TEventListener::TLoop::FeedChanged()
{
    if (FParkedCount.load() == 0)
        return;
    {
        std::lock_guard lock(FFeedMutex);
        FFeedPoked = true;
    }
    FFeedWake.notify_one();
}

void TEventListener::TLoop::WatchFeed()
{
    std::unique_lock lock(FFeedMutex);
    while (!FFeedStop) {
        FFeedWake.wait_for(lock, std::chrono::milliseconds(FFeedCheckMs), [&] { return FFeedPoked || FFeedStop; });
        if (FFeedStop)
            break;
        FFeedPoked = false;
        // Nothing held, nothing to learn once the version is known: the storage
        // is left to the calls (a request parked later waits for the next check
        // at most).
        if (FParkedCount.load() == 0 && FFeedVersion.load() >= 0)
            continue;
        lock.unlock();
        long long version = -1;
        QString failure;
        try {
            version = FFeedRead();
        } catch (...) {
            failure = TServerLog::What(std::current_exception());
        }
        // The storage failed: parked requests are served, and say so themselves.
        // The log has it once for each spell of failures, not every check.
        if (!failure.isEmpty() && !FFeedFailing)
            TServerLog::InternalFailure(QStringLiteral("ao ler a versão do feed de mudanças"), 0, QStringLiteral("-"),
                                        QStringLiteral("-"), failure);
        FFeedFailing = !failure.isEmpty();
        FFeedVersion.store(version);
        Wake();
        lock.lock();
    }
}

void TEventListener::TLoop::StopFeedWatch()
{
    if (!FFeedThread.joinable())
        return;
    {
        std::lock_guard lock(FFeedMutex);
        FFeedStop = true;
    }
    FFeedWake.notify_one();
    FFeedThread.join();
}

bool TEventListener::TLoop::WantsToWait(TConn& c, int& waitMs) const
{
    if (!FFeedRead || FMaxFeedWaitMs <= 0 || FStopping)
        return false;
    const std::string* since = nullptr;
    const std::string* wait = nullptr;
    for (const auto& [name, value] : c.Request.Head.Headers) {
        if (name.size() == 16 && ::strncasecmp(name.c_str(), "X-Qvr-Feed-Since", 16) == 0)
            since = &value;
        else if (name.size() == 15 && ::strncasecmp(name.c_str(), "X-Qvr-Feed-Wait", 15) == 0)
            wait = &value;
    }
    if (!since || !wait)
        return false;
    char* end = nullptr;
    const long long v = std::strtoll(since->c_str(), &end, 10);
    if (end == since->c_str() || *end != '\0' || v < 0)
        return false;
    const long long w = std::strtoll(wait->c_str(), &end, 10);
    if (end == wait->c_str() || *end != '\0' || w <= 0)
        return false;
    c.FeedSince = v;
    waitMs = static_cast<int>(std::min<long long>(w, FMaxFeedWaitMs));
    return true;
}

void TEventListener::TLoop::ReleaseParked(bool all)
{
    if (FParked.empty())
        return;
    const long long version = FFeedVersion.load();
    // Woken a few at a time: no more than the workers free now, the rest as
    // they come back, so that a save or a list asked meanwhile waits behind a
    // handful of polls rather than thousands.
    const int free = FConfig.Workers - FServing.load(std::memory_order_relaxed);
    const std::size_t room = all ? FParked.size() : static_cast<std::size_t>(std::max(1, free));
    std::vector<TConn*> due;
    for (TConn* c : FParked)
        if (due.size() < room && (all || version < 0 || version > c->FeedSince || FNow >= c->Deadline))
            due.push_back(c);
    for (TConn* c : due) {
        Unpark(*c);
        c->Request.Woken = version > c->FeedSince;
        Dispatch(*c);
    }
}

void TEventListener::TLoop::Unpark(TConn& c)
{
    FParked.erase(std::find(FParked.begin(), FParked.end(), &c));
    FParkedCount = static_cast<int>(FParked.size());
}

#include "appserver/app/AppServer.h"
#include "appserver/ops/AccessLog.h"

#include <malloc.h>

namespace {

// Long polls of the feed: how often the feed's newest version is read while any
// wait, and the longest wait a client may ask (appserver/Limits.h).
constexpr int kFeedCheckMs = ServerLimits::kFeedCheckMs;
constexpr int kFeedMaxWaitMs = ServerLimits::kFeedMaxWaitMs;

} // namespace

TAppServer::TAppServer(const TServerSettings& settings, const TModuleRegistry& registry, TCallerGate* gate,
                       const TTlsContext* tls)
    : FSettings(settings), FBudget(static_cast<std::size_t>(settings.MemoryBudgetBytes)),
      FRoutes(settings, registry, gate)
{
    // Many workers would each get a malloc arena of their own, and every arena
    // keeps what it once held: a burst of large requests then stays in the
    // resident size for good. A few shared arenas keep memory near what is in use.
    mallopt(M_ARENA_MAX, 8);

    TListenerConfig listener;
    listener.Head.MaxBodyBytes = static_cast<std::size_t>(settings.MaxBodyBytes);
    listener.HeadTimeoutMs = settings.HeadTimeoutSec * 1000;
    listener.RequestTimeoutMs = settings.ReadTimeoutSec * 1000;
    listener.KeepAliveMs = settings.KeepAliveSec * 1000;
    listener.WriteTimeoutMs = settings.WriteTimeoutSec * 1000;
    listener.MaxConnections = settings.MaxConnections;
    listener.MaxConnectionsPerClient = settings.MaxConnectionsPerClient;
    listener.Workers = settings.Threads;
    listener.MinBodyBytesPerSec = settings.MinBodyBytesPerSec;
    for (const QString& proxy : settings.TrustedProxies)
        listener.TrustedProxies.push_back(proxy.toStdString());
    listener.TokenRequired = FRoutes.TokenRequired();
    listener.Budget = &FBudget;
    listener.Tls = tls;
    FListener = std::make_unique<TEventListener>(
        listener, [this](TRequestScope& request) { return FRoutes.Admit(request); },
        [this](TRequestScope& request) { return FRoutes.Serve(request); },
        [](const TRequestScope& request, int status) {
            AccessLog::Write(request.Call, request.Id, status, request.Seconds());
        });
}

int TAppServer::Bind()
{
    return FListener->Bind(FSettings.Host.toStdString(), FSettings.Port);
}

bool TAppServer::Run()
{
    return FListener->Run();
}

void TAppServer::FollowFeed(std::function<long long()> read)
{
    FListener->FollowFeed(std::move(read), kFeedCheckMs, kFeedMaxWaitMs);
}

void TAppServer::Stop()
{
    FListener->Stop();
}

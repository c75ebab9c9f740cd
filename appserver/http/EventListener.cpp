// The listener's public face: each call goes to its loop.
#include "appserver/http/EventListener.h"
#include "appserver/http/ListenerLoop.h"

#include <memory>
#include <utility>

// The callbacks are taken by value and moved on, so the loop's constructor gets them without
// another copy.
TEventListener::TEventListener(const TListenerConfig& config, TAdmit admit, TServe serve, TFinish finish)
    : FLoop(std::make_unique<TLoop>(config, std::move(admit), std::move(serve), std::move(finish)))
{
}

// Defined here and not in the header because unique_ptr needs the whole TLoop to delete it, and
// only ListenerLoop.h gives that.
TEventListener::~TEventListener() = default;

int TEventListener::Bind(const std::string& host, int port)
{
    return FLoop->Bind(host, port);
}
TEventListener::TBindFailure TEventListener::BindFailure() const
{
    return FLoop->BindFailure();
}
bool TEventListener::Run()
{
    return FLoop->Run();
}
void TEventListener::Stop()
{
    FLoop->Stop();
}
void TEventListener::FollowFeed(std::function<long long()> read, int checkMs, int maxWaitMs)
{
    FLoop->FollowFeed(std::move(read), checkMs, maxWaitMs);
}
void TEventListener::FeedChanged()
{
    FLoop->FeedChanged();
}

// Handing a whole request to a worker, and ending every request in one place.
#include "appserver/http/ListenerLoop.h"
#include "appserver/ops/ServerLog.h"

#include <malloc.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

void TEventListener::TLoop::LogFailure(const TRequestScope& request, const QString& where,
                                       const std::exception_ptr& caught)
{
    TServerLog::InternalFailure(where, request.Id, request.Call.Module, request.Call.Method, TServerLog::What(caught));
}

void TEventListener::TLoop::Finish(const TRequestScope& request, int status)
{
    try {
        FFinish(request, status);
    } catch (...) {
        // The log itself failed (out of memory, most likely): the answer goes
        // out all the same, and the line says what it can.
        std::fputs("qvr-appserver: falha ao escrever a linha do registro de acesso\n", stderr);
    }
}

void TEventListener::TLoop::Dispatch(TConn& c)
{
    Promise(c, 0);
    int waitMs = 0;
    if (c.State != TConn::Parked && WantsToWait(c, waitMs)) {
        const long long version = FFeedVersion.load();
        if (version >= 0 && version <= c.FeedSince) {
            // Only the peer's going away is watched while parked: a pipelined
            // request waits in the socket for this one's answer.
            c.State = TConn::Parked;
            c.Deadline = FNow + std::chrono::milliseconds(waitMs);
            Watch(c, EPOLLRDHUP);
            FParked.push_back(&c);
            FParkedCount = static_cast<int>(FParked.size());
            return;
        }
    }
    // What parsing and serving the body takes beyond its bytes, from when it is
    // served: a parked poll holds only what it sent.
    if (c.Body.Bytes() == 0 && !c.Body.TryTake((kBodyCopies - 1) * (c.RequestEnd - c.HeadEnd))) {
        WaitForMemory(c);
        return;
    }
    if (c.Request.Probe) {
        ServeHere(c);
        return;
    }
    c.State = TConn::Busy;
    Watch(c, 0);
    ++FBusy;
    Hand(c);
}

void TEventListener::TLoop::Serve(TConn& c)
{
    TRequestScope& request = c.Request;
    if (!request.Head.Chunked)
        request.Body = std::string_view(c.In).substr(c.HeadEnd, c.RequestEnd - c.HeadEnd);
    else
        request.Body = request.Unchunked;
    request.Started = Clock::now();
    request.Work = TBudgetShare(FConfig.Budget, c.Share.get());
    THttpAnswer answer;
    try {
        answer = FServe(request);
    } catch (...) {
        answer = Failed(request, std::current_exception());
    }
    c.CloseAfter = answer.Close || request.Close || request.Head.Close;
    Finish(request, answer.Status);
    c.Out = HttpAnswer::Wire(answer, request.Head, c.CloseAfter, c.OutPos);
    // Most answers go out here at once, without waiting for the loop.
    c.Broken = !SendSome(c);
    if (answer.FeedMayMove)
        FeedChanged();
    const bool large = request.Work.Bytes() + c.Body.Bytes() >= kTrimAfterBytes;
    request.Work.Release();
    c.Body.Release();
    // The allocator keeps what a request freed for the next one, in the arena of
    // the thread that freed it; after a large request that would stay resident
    // for good, spread over the arenas. Small requests never pay for this.
    if (large)
        ::malloc_trim(0);
    FServing.fetch_sub(1, std::memory_order_relaxed);
    {
        std::lock_guard lock(FServedMutex);
        FServed.push_back(&c);
    }
    Wake();
}

THttpAnswer TEventListener::TLoop::Failed(const TRequestScope& request, const std::exception_ptr& caught)
{
    LogFailure(request, QStringLiteral("ao servir a requisição"), caught);
    return THttpAnswer::Refused(TRefusal{TRefusalKind::InternalFailure, {}});
}

void TEventListener::TLoop::TakeServed()
{
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(FWake, &count, sizeof count);
    std::vector<TConn*> served;
    {
        std::lock_guard lock(FServedMutex);
        served.swap(FServed);
    }
    for (TConn* c : served) {
        --FBusy;
        if (c->Broken) {
            Close(*c);
            continue;
        }
        c->State = TConn::Writing;
        c->Deadline = FNow + std::chrono::milliseconds(FConfig.WriteTimeoutMs);
        HoldAnswer(*c);
        if (c->OutPos < c->Out.size())
            Watch(*c, EPOLLOUT);
        else
            Written(*c);
    }
    // What they gave back may let a waiting request be served.
    ServeWaiting();
}

void TEventListener::TLoop::Refuse(TConn& c, const TRefusal& refusal)
{
    THttpAnswer answer = THttpAnswer::Refused(refusal);
    Finish(c.Request, answer.Status);
    c.Body.Release();
    Promise(c, 0);
    c.CloseAfter = true;
    c.Out = HttpAnswer::Wire(answer, c.Request.Head, true, c.OutPos);
    c.State = TConn::Writing;
    c.Deadline = FNow + std::chrono::milliseconds(FConfig.WriteTimeoutMs);
    if (!SendSome(c)) {
        Close(c);
        return;
    }
    if (c.OutPos < c.Out.size()) {
        HoldAnswer(c);
        Watch(c, EPOLLOUT);
        return;
    }
    Written(c);
}

// The UI thread waiting outside the program: what reaches the windows meanwhile.
#include "platform/app/Application.h"
#include "platform/app/OutsideWaiter.h"
#include "platform/app/QtApplication.h"
#include <QThread>
#include <algorithm>
#include <chrono>
#include <poll.h>

namespace {

// Short enough that a window uncovered or resized meanwhile is painted again
// before the user sees it stale; a quick answer costs no event processing.
constexpr auto kWaitSlice = std::chrono::milliseconds(10);

std::function<void()>& WaitPass()
{
    // Built at the first call and kept between waits; it stays empty until SetWaitPass fills it,
    // which is why the caller below tests it.
    static std::function<void()> pass;
    return pass;
}

void PassWhatWaits()
{
    // Socket notifiers and timers are left for later, so their handlers do not run in the middle
    // of the caller's wait.
    QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers | QEventLoop::X11ExcludeTimers);
    if (WaitPass())
        WaitPass()();
}

} // namespace

// Hands the wait to the waiter and keeps passing events in slices until it ends, then returns or
// throws as the wait itself did.
void TApplication::WaitOutside(const std::function<void()>& wait)
{
    TApplication* app = Application;
    // Runs the wait directly when there is no application, on a thread other than the UI's, or
    // inside another wait, since the single waiter is then taken.
    if (!app || !app->FQtApp || QThread::currentThread() != app->FQtApp->thread() || app->FOutsideWaits > 0) {
        wait();
        return;
    }
    if (!app->FOutsideWaiter)
        app->FOutsideWaiter = std::make_unique<TOutsideWaiter>();
    TOutsideWaiter& waiter = *app->FOutsideWaiter;
    waiter.Start(wait);
    // If an event handler throws, this destructor still holds the caller until the wait has ended:
    // the wait may use the caller's locals. Only then is the count lowered, which frees the waiter
    // for the next call.
    struct TWaiting {
        TApplication* App;
        TOutsideWaiter& Waiter;
        ~TWaiting()
        {
            while (!Waiter.Ended(std::chrono::seconds(1))) {
            }
            --App->FOutsideWaits;
        }
    } waiting{app, waiter};
    ++app->FOutsideWaits;
    while (!waiter.Ended(kWaitSlice))
        PassWhatWaits();
    if (std::exception_ptr failure = waiter.Failure())
        std::rethrow_exception(failure);
}

// Runs the wait on the UI thread itself; FWaitingHere tells PollOutside, called from within it, to
// pass events between slices.
void TApplication::WaitHere(const std::function<void()>& wait)
{
    TApplication* app = Application;
    if (!app || !app->FQtApp || QThread::currentThread() != app->FQtApp->thread() || app->FOutsideWaits > 0) {
        wait();
        return;
    }
    struct TWaiting {
        TApplication* App;
        explicit TWaiting(TApplication* a) : App(a)
        {
            ++App->FOutsideWaits;
            App->FWaitingHere = true;
        }
        ~TWaiting()
        {
            App->FWaitingHere = false;
            --App->FOutsideWaits;
        }
    } waiting(app);
    wait();
}

void TApplication::SetWaitPass(std::function<void()> pass)
{
    WaitPass() = std::move(pass);
}

int TApplication::PollOutside(int fd, short events, int timeoutMs)
{
    TApplication* app = Application;
    const bool here = app && app->FWaitingHere && app->FQtApp && QThread::currentThread() == app->FQtApp->thread();
    // A negative timeout counts as 0 here, not as poll's endless wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        // With 25 ms asked, the UI thread polls for about 10, 10 and 5 ms, passing events in
        // between; time spent on events counts too, and once it is used up a last poll of 0 ms
        // still looks at the descriptor.
        const int slice = here ? static_cast<int>(std::clamp<long long>(left, 0, kWaitSlice.count()))
                               : static_cast<int>(std::max<long long>(left, 0));
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, slice);
        if (rc != 0 || !here || left <= slice)
            return rc;
        PassWhatWaits();
    }
}

void TApplication::ProcessMessages()
{
    // Posted events are sent again after the pass, so that what its handlers posted is delivered
    // before the caller goes on.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents();
}

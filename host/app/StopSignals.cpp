/*
 * Carries a stop signal from the handler to the event loop as one byte through a socket pair,
 * where beforeQuit runs and the loop is told to exit.
 */
#include "host/app/StopSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The notifier reads end 0 and the handler writes end 1; -1 means not set up yet.
int GPipe[2] = {-1, -1};

// A signal handler may only do async-signal-safe work: it hands the signal's
// number to the event loop through a socket.
void OnSignal(int sig)
{
    const unsigned char n = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t w = ::write(GPipe[1], &n, 1);
}

} // namespace

void QuitOnStopSignals(std::function<void()> beforeQuit)
{
    // A second call changes nothing, and without a socket pair no handler is installed.
    if (GPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, GPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(GPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [beforeQuit = std::move(beforeQuit)] {
        unsigned char n = 0;
        if (::read(GPipe[0], &n, 1) != 1)
            return;
        if (beforeQuit)
            beforeQuit();
        // SIGTERM, 15, gives 143.
        QCoreApplication::exit(128 + n);
    });
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

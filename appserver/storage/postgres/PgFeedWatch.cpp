// What a server on a shared PostgreSQL database does beside its calls.
#include "appserver/storage/postgres/PgFeedWatch.h"
#include "appserver/ops/ServerLog.h"
#include "appserver/storage/postgres/PgConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

namespace {
// The channel every server of the database listens on.
constexpr const char* kChannel = "qvr_feed";
} // namespace

TPgFeedWatch::TPgFeedWatch(std::string url, std::function<std::unique_ptr<TStorageSession>()> open)
    : FUrl(std::move(url)), FOpen(std::move(open))
{
    if (::pipe2(FWake, O_NONBLOCK | O_CLOEXEC) != 0)
        FWake[0] = FWake[1] = -1;
}

TPgFeedWatch::~TPgFeedWatch()
{
    Stop();
    for (const int fd : FWake)
        if (fd >= 0)
            ::close(fd);
}

void TPgFeedWatch::Start(std::function<void()> committed, std::function<bool(TStorageSession&)> maintain)
{
    Stop();
    if (FWake[0] < 0)
        return;
    FCommitted = std::move(committed);
    FMaintain = std::move(maintain);
    FStop = false;
    FThread = std::thread([this] { Run(); });
    FRunning = true;
}

void TPgFeedWatch::Stop()
{
    if (!FThread.joinable())
        return;
    FRunning = false;
    FStop = true;
    const char one = 1;
    (void)!::write(FWake[1], &one, 1);
    FThread.join();
}

void TPgFeedWatch::Committed() noexcept
{
    if (!FRunning.load() || FNotifyDue.exchange(true))
        return;
    const char one = 1;
    (void)!::write(FWake[1], &one, 1);
}

void TPgFeedWatch::Run()
{
    bool failing = false;
    while (!FStop) {
        try {
            // Named apart from the calls' connections: it is this thread's alone.
            TPgConnection conn(FUrl, "qvr-appserver-feed");
            // The notices need not reach the disk: a lost one costs a wait of
            // the feed's own check at most.
            conn.Simple("SET synchronous_commit = off", "configuração");
            conn.Simple((std::string("LISTEN ") + kChannel).c_str(), "escuta");
            failing = false;
            // Commits made while no one listened are caught by the first check.
            if (FCommitted)
                FCommitted();
            Listen(conn);
        } catch (...) {
            if (!failing)
                TServerLog::Message(TLogLevel::Warning,
                                    QStringLiteral("aviso de alterações entre servidores indisponível: %1")
                                        .arg(TServerLog::What(std::current_exception())));
            failing = true;
        }
        // Again after a pause, unless stopping.
        pollfd wait{FWake[0], POLLIN, 0};
        if (!FStop)
            ::poll(&wait, 1, 1000);
    }
}

void TPgFeedWatch::Listen(TPgConnection& conn)
{
    PGconn* c = conn.Handle();
    while (!FStop) {
        const auto now = std::chrono::steady_clock::now();
        const auto every = FChangedSinceUpkeep ? kUpkeepAfterCommits : kUpkeepIdle;
        if (now - FLastUpkeep >= every) {
            Maintain();
            continue;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(FLastUpkeep + every - now);
        pollfd wait[2] = {{PQsocket(c), POLLIN, 0}, {FWake[0], POLLIN, 0}};
        ::poll(wait, 2, static_cast<int>(std::max<long long>(1, left.count())));
        if (wait[1].revents & POLLIN) {
            char drain[64];
            while (::read(FWake[0], drain, sizeof drain) > 0) {
            }
        }
        if (FNotifyDue.exchange(false)) {
            FChangedSinceUpkeep = true;
            conn.StartCall(std::chrono::steady_clock::now() + std::chrono::seconds(5));
            conn.Simple((std::string("NOTIFY ") + kChannel).c_str(), "aviso");
        }
        if (PQconsumeInput(c) == 0 || PQstatus(c) != CONNECTION_OK)
            return; // opened again by Run
        bool heard = false;
        while (PGnotify* n = PQnotifies(c)) {
            heard = true;
            PQfreemem(n);
        }
        if (heard) {
            FChangedSinceUpkeep = true;
            if (FCommitted)
                FCommitted();
        }
    }
}

void TPgFeedWatch::Maintain()
{
    FLastUpkeep = std::chrono::steady_clock::now();
    FChangedSinceUpkeep = false;
    if (!FMaintain)
        return;
    try {
        auto session = FOpen();
        // A long prune goes on in bounded steps, each a transaction of its own.
        for (int step = 0; step < 50 && !FStop && FMaintain(*session); ++step) {
        }
    } catch (...) {
        TServerLog::Message(TLogLevel::Warning, QStringLiteral("manutenção do feed de mudanças falhou: %1")
                                                    .arg(TServerLog::What(std::current_exception())));
    }
}

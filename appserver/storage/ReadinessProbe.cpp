/*
 * Polls the storage on a thread of its own until destroyed, passing each result to TReadiness and
 * logging only when it differs from the one before.
 */
#include "appserver/storage/ReadinessProbe.h"
#include "appserver/ops/Readiness.h"
#include "appserver/ops/ServerLog.h"

#include <chrono>

TReadinessProbe::TReadinessProbe(TStorage& storage, int periodMs)
    : FStorage(storage), FPeriodMs(periodMs), FThread([this] { Loop(); })
{
}

TReadinessProbe::~TReadinessProbe()
{
    {
        // Set under the mutex so the change cannot fall between the loop's test of FStop and its
        // sleep, which would lose the wake-up.
        std::lock_guard lock(FMutex);
        FStop = true;
    }
    FWake.notify_all();
    FThread.join();
}

void TReadinessProbe::Loop()
{
    // Starts as true, so a first probe that passes logs nothing and one that fails is logged.
    bool reachable = true;
    std::unique_lock lock(FMutex);
    while (!FStop) {
        // Unlocked while probing, so the destructor can set FStop meanwhile; its join still waits
        // for the probe to end.
        lock.unlock();
        QString why;
        bool ok = false;
        try {
            ok = FStorage.Probe(why);
        } catch (const std::exception& e) {
            why = QString::fromUtf8(e.what());
        }
        TReadiness::Instance().SetDatabaseReachable(ok);
        if (ok != reachable) {
            reachable = ok;
            if (ok)
                TServerLog::Message(TLogLevel::Notice,
                                    QStringLiteral("o banco de dados responde de novo; /ready responde 200."));
            else
                TServerLog::Message(TLogLevel::Error,
                                    QStringLiteral("o banco de dados não responde (%1); /ready responde 503 até ele "
                                                   "voltar.")
                                        .arg(why));
        }
        lock.lock();
        FWake.wait_for(lock, std::chrono::milliseconds(FPeriodMs), [this] { return FStop; });
    }
}

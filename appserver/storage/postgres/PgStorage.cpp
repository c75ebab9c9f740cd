// The PostgreSQL storage: the pool of connections, the writer and the probe.
#include "appserver/storage/postgres/PgStorage.h"
#include "appserver/storage/postgres/PgConnection.h"
#include "appserver/storage/postgres/PgLimits.h"

// Lends connections to sessions, growing from one to at most FMax (at least 1). FCount covers idle
// and lent connections alike, so Release does not change it. Open takes an idle connection or
// creates one, and the session hands it back through Release, which wakes one waiting call.
TPgStorage::TPgStorage(const QString& url, int poolSize) : FUrl(url.toStdString()), FMax(poolSize < 1 ? 1 : poolSize)
{
    FIdle.push_back(std::make_unique<TPgConnection>(FUrl));
    FCount = 1;
}

bool TPgStorage::Probe(QString& why)
{
    // A mutex apart from the pool's: probes take turns with each other but wait for no call.
    std::lock_guard lock(FProbeMutex);
    return FProbe.Run(why);
}

std::unique_ptr<TPgSession> TPgStorage::Open()
{
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(FMutex);
    if (!FFree.wait_until(lock, start + kOperationWait, [&] { return !FIdle.empty() || FCount < FMax; }))
        ThrowStorageFault(TStorageFault::Busy, "conexão",
                          QStringLiteral("todas as conexões ao banco de dados seguem em uso"));
    std::unique_ptr<TPgConnection> conn;
    if (!FIdle.empty()) {
        conn = std::move(FIdle.back());
        FIdle.pop_back();
        // Reviving may be slow, so other calls must not wait on the mutex meanwhile.
        lock.unlock();
        conn->StartCall(start + kCallWait);
        try {
            conn->Revive();
        } catch (...) {
            Release(std::move(conn)); // tried again by the next call
            throw;
        }
    } else {
        // The place is taken before unlocking: with FMax 4 and FCount 3, a second caller finds 4
        // and waits instead of creating a fifth.
        ++FCount;
        lock.unlock();
        try {
            conn = std::make_unique<TPgConnection>(FUrl);
        } catch (...) {
            lock.lock();
            // The place is given back and a waiter woken, or each failed attempt would shrink the
            // pool for good.
            --FCount;
            FFree.notify_one();
            throw;
        }
        conn->StartCall(start + kCallWait);
    }
    return std::make_unique<TPgSession>(*this, std::move(conn));
}

void TPgStorage::Release(std::unique_ptr<TPgConnection> conn)
{
    {
        std::lock_guard lock(FMutex);
        FIdle.push_back(std::move(conn));
    }
    // Notified after unlocking, so the woken call does not find the mutex still held here.
    FFree.notify_one();
}

#pragma once
// The PostgreSQL storage: the pool of connections, the writer and the probe.
#include "appserver/storage/Storage.h"
#include "appserver/storage/postgres/PgConnection.h"
#include "appserver/storage/postgres/PgLimits.h"
#include "appserver/storage/postgres/PgProbe.h"
#include "appserver/storage/postgres/PgSession.h"
#include "appserver/storage/postgres/PgWriter.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TPgStorage final : public TStorage {
public:
    TPgStorage(const QString& url, int poolSize) : FUrl(url.toStdString()), FMax(poolSize < 1 ? 1 : poolSize)
    {
        FIdle.push_back(std::make_unique<TPgConnection>(FUrl));
        FCount = 1;
    }

    std::unique_ptr<TStorageSession> OpenSession() override { return Open(); }

    // The deltas of this server's callers share transactions and commits.
    void Write(const TWriteWork& work) override { FWriter.Write(work); }

    bool Probe(QString& why) override
    {
        std::lock_guard lock(FProbeMutex);
        return FProbe.Run(why);
    }

    std::unique_ptr<TPgSession> Open()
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
            lock.unlock();
            conn->StartCall(start + kCallWait);
            try {
                conn->Revive();
            } catch (...) {
                Release(std::move(conn)); // tried again by the next call
                throw;
            }
        } else {
            ++FCount;
            lock.unlock();
            try {
                conn = std::make_unique<TPgConnection>(FUrl);
            } catch (...) {
                lock.lock();
                --FCount;
                FFree.notify_one();
                throw;
            }
            conn->StartCall(start + kCallWait);
        }
        return std::make_unique<TPgSession>(*this, std::move(conn));
    }

    void Release(std::unique_ptr<TPgConnection> conn)
    {
        {
            std::lock_guard lock(FMutex);
            FIdle.push_back(std::move(conn));
        }
        FFree.notify_one();
    }

private:
    std::string FUrl;
    int FMax;
    int FCount = 0;
    std::mutex FMutex;
    std::condition_variable FFree;
    std::vector<std::unique_ptr<TPgConnection>> FIdle;
    std::mutex FProbeMutex;
    TPgProbe FProbe{FUrl};
    TPgWriter FWriter{
        [this] { return std::make_unique<TPgSession>(*this, std::make_unique<TPgConnection>(FUrl), false); }};
};

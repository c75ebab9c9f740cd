/*
 * Serves sessions, batched writes and the change feed on PostgreSQL, all from one URL. Write()
 * hands its work to a batch writer whose session is built without going through Open(), and each
 * commit that writer reports is passed on to the feed watch. The watch gets its sessions from
 * Open(), the same source as OpenSession().
 */
#pragma once
// The PostgreSQL storage: the pool of connections, the writer and the probe.
#include "appserver/storage/Storage.h"
#include "appserver/storage/postgres/PgFeedWatch.h"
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
    TPgStorage(const QString& url, int poolSize);

    std::unique_ptr<TStorageSession> OpenSession() override { return Open(); }

    // The deltas of this server's callers share transactions and commits.
    void Write(const TWriteWork& work) override { FWriter.Write(work); }

    bool Probe(QString& why) override;

    void Follow(std::function<void()> committed, std::function<bool(TStorageSession&)> maintain) override
    {
        FWatch.Start(std::move(committed), std::move(maintain));
    }
    void StopFollowing() override { FWatch.Stop(); }

    std::unique_ptr<TPgSession> Open();

    void Release(std::unique_ptr<TPgConnection> conn);

private:
    std::string FUrl;
    int FMax;
    int FCount = 0;
    std::mutex FMutex;
    std::condition_variable FFree;
    std::vector<std::unique_ptr<TPgConnection>> FIdle;
    std::mutex FProbeMutex;
    // Members are initialised in declaration order, so FUrl must stay above those built from it.
    TPgProbe FProbe{FUrl};
    TPgFeedWatch FWatch{FUrl, [this] { return std::unique_ptr<TStorageSession>(Open()); }};
    // Declared after FWatch and so destroyed before it: the commit callback never reaches a watch
    // already gone.
    TPgWriter FWriter{
        [this] { return std::make_unique<TPgSession>(*this, std::make_unique<TPgConnection>(FUrl), false); },
        [this] { FWatch.Committed(); }};
};

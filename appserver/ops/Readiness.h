#pragma once
// Whether this server should be sent calls (GET /ready): not while it cannot reach
// its database, nor once it is shutting down, so a balancer or an orchestrator
// turns away from it before it stops. The one place that says so; whoever learns
// of a change sets it here.
#include <QString>

#include <atomic>

class TReadiness {
public:
    static TReadiness& Instance();

    void SetDatabaseReachable(bool reachable) { FDatabaseReachable.store(reachable); }
    void SetShuttingDown() { FShuttingDown.store(true); }

    bool IsReady() const { return FDatabaseReachable.load() && !FShuttingDown.load(); }
    // Why not, for the answer's body; empty when ready.
    QString Reason() const;

private:
    std::atomic<bool> FDatabaseReachable{true};
    std::atomic<bool> FShuttingDown{false};
};

#pragma once
// What the server counts for an operator's monitoring, scraped with GET /metrics
// in the Prometheus text format. One registry per process; each figure is fed
// from one place (the call's end, the writer's batch, the pool, the listener).
#include <QString>

#include <cstddef>
#include <memory>
#include <string>

enum class TCallOutcome {
    Ok,       // answered with a result
    RpcError, // answered with a JSON-RPC error object
    Refused,  // HTTP 4xx: unauthorised, unknown module, malformed or oversized request
    Failed,   // HTTP 5xx
};

class TServerMetrics {
public:
    static TServerMetrics& Instance();

    // Labels must come from a bounded set (registered modules, known methods,
    // fixed routes): never a name a client chose.
    void CountCall(const QString& module, const QString& method, TCallOutcome outcome, double seconds);
    // The writer: units applied in one transaction, and the durable commit's time.
    void WriterBatch(std::size_t units);
    void WriterCommit(double seconds);
    // Units queued for the writer, not yet taken into a batch (+n queued, -n taken).
    void WriterQueued(int delta);
    // Storage sessions lent to calls (+1 when lent, -1 when given back).
    void SessionsInUse(int delta);
    // Client connections open on the listener (+1 accepted, -1 closed).
    void ConnectionsOpen(int delta);
    // The reasons list answered again from the text sent last.
    void ListAnsweredAgain();

    // The whole registry in the text exposition format.
    std::string Scrape() const;

    ~TServerMetrics();

private:
    TServerMetrics();
    struct TImpl;
    std::unique_ptr<TImpl> F;
};

// Counts one of something while it lives: a client connection, a lent session.
template <void (TServerMetrics::*Count)(int)>
class TCounted {
public:
    TCounted() { (TServerMetrics::Instance().*Count)(+1); }
    ~TCounted() { (TServerMetrics::Instance().*Count)(-1); }
    TCounted(const TCounted&) = delete;
    TCounted& operator=(const TCounted&) = delete;
};
using TOpenConnection = TCounted<&TServerMetrics::ConnectionsOpen>;
using TSessionInUse = TCounted<&TServerMetrics::SessionsInUse>;

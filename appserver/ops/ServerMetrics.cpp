/*
 * Keeps the process's Prometheus figures in one registry and renders them as text on request. The
 * first use of the singleton registers the metric families; after that the counting methods update
 * series owned by the registry, and a scrape collects them. Unlabelled series are created at once
 * and held by reference, while the series labelled per call appear on first use and are remembered
 * by each thread. The state threads share sits in the library's own thread-safe objects, so
 * callers need no lock.
 */
#include "appserver/ops/ServerMetrics.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <sstream>
#include <string>
#include <unordered_map>

namespace {

const char* OutcomeLabel(TCallOutcome outcome)
{
    switch (outcome) {
    case TCallOutcome::Ok: return "ok";
    case TCallOutcome::RpcError: return "rpc_error";
    case TCallOutcome::Refused: return "refused";
    case TCallOutcome::Failed: return "failed";
    }
    // Reached only by a value outside the enumerators, which is counted as a failure.
    return "failed";
}

// Seconds, from a fast loopback call to the read time-out.
const prometheus::Histogram::BucketBoundaries kCallBuckets{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                           0.25,   0.5,   1,      2.5,   5,    10,    30};
// Seconds, as upper bounds: a commit of 0.003 s is first counted under 0.005, and one above 1 s
// only under +Inf.
const prometheus::Histogram::BucketBoundaries kCommitBuckets{0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005,
                                                             0.01,   0.025,   0.05,   0.1,   0.25,   1};
// Units, not seconds: a batch of 5 is first counted under 8, and one above 256 only under +Inf.
const prometheus::Histogram::BucketBoundaries kBatchBuckets{1, 2, 4, 8, 16, 32, 64, 128, 256};

} // namespace

struct TServerMetrics::TImpl {
    // Must stay the first member: members are initialised in declaration order, and each one below
    // registers itself here. The registry owns the metrics those references point to.
    std::shared_ptr<prometheus::Registry> Registry = std::make_shared<prometheus::Registry>();
    prometheus::Family<prometheus::Counter>& Calls = prometheus::BuildCounter()
                                                         .Name("qvr_calls_total")
                                                         .Help("Chamadas atendidas, por módulo, método e resultado")
                                                         .Register(*Registry);
    prometheus::Family<prometheus::Histogram>& CallSeconds =
        prometheus::BuildHistogram()
            .Name("qvr_call_duration_seconds")
            .Help("Duração das chamadas, da chegada dos cabeçalhos à resposta, por módulo e método")
            .Register(*Registry);
    prometheus::Histogram& BatchUnits = prometheus::BuildHistogram()
                                            .Name("qvr_writer_batch_units")
                                            .Help("Unidades de gravação aplicadas por transação do gravador")
                                            .Register(*Registry)
                                            .Add({}, kBatchBuckets);
    prometheus::Histogram& CommitSeconds = prometheus::BuildHistogram()
                                               .Name("qvr_writer_commit_duration_seconds")
                                               .Help("Duração da confirmação durável de cada transação do gravador")
                                               .Register(*Registry)
                                               .Add({}, kCommitBuckets);
    // The empty label set makes a single series right away, so a scrape shows 0 before anything
    // has been queued.
    prometheus::Gauge& Queued = prometheus::BuildGauge()
                                    .Name("qvr_writer_units_queued")
                                    .Help("Unidades de gravação na fila do gravador, à espera de uma transação")
                                    .Register(*Registry)
                                    .Add({});
    prometheus::Gauge& Sessions = prometheus::BuildGauge()
                                      .Name("qvr_storage_sessions_in_use")
                                      .Help("Conexões do banco de dados emprestadas a chamadas")
                                      .Register(*Registry)
                                      .Add({});
    prometheus::Gauge& Connections = prometheus::BuildGauge()
                                         .Name("qvr_connections_open")
                                         .Help("Conexões de clientes abertas")
                                         .Register(*Registry)
                                         .Add({});
    prometheus::Counter& ListAgain = prometheus::BuildCounter()
                                         .Name("qvr_list_answers_reused_total")
                                         .Help("Listas de motivos respondidas com o texto enviado por último")
                                         .Register(*Registry)
                                         .Add({});
};

TServerMetrics& TServerMetrics::Instance()
{
    // Built once even when several threads arrive together, as the language guarantees for a local
    // static.
    static TServerMetrics metrics;
    return metrics;
}

TServerMetrics::TServerMetrics() : F(std::make_unique<TImpl>()) {}
// Defined here because the unique_ptr needs the complete TImpl to delete it, and the header only
// declares it.
TServerMetrics::~TServerMetrics() = default;

void TServerMetrics::CountCall(const QString& module, const QString& method, TCallOutcome outcome, double seconds)
{
    // Asking a family for a series builds its labels and a new metric (for a
    // histogram, all its buckets) every time, only to drop it when the series is
    // there: each thread keeps the series it has used. The labels are a bounded
    // set, and series are never removed.
    struct TSeries {
        // Borrowed from the registry; removing a series from its family would leave these pointers
        // dangling in each thread's map.
        prometheus::Counter* Calls;
        prometheus::Histogram* Seconds;
    };
    // Being per thread, the map needs no lock. Threads that add the same labels get the same
    // series back, so their counts still sum up.
    thread_local std::unordered_map<std::string, TSeries> known;
    // The key is module, method and outcome joined by newlines, with the ends noted so the parts
    // can be cut out again. For "Stock" and "List", moduleEnd is 5 and methodEnd 10, so the method
    // is the 4 characters from position 6.
    std::string key = module.toStdString();
    const std::size_t moduleEnd = key.size();
    key += '\n';
    key += method.toStdString();
    const std::size_t methodEnd = key.size();
    key += '\n';
    key += OutcomeLabel(outcome);
    auto it = known.find(key);
    if (it == known.end()) {
        const std::string m = key.substr(0, moduleEnd);
        const std::string f = key.substr(moduleEnd + 1, methodEnd - moduleEnd - 1);
        // The outcome labels the counter alone: the same method ending in "ok" and in "failed" has
        // two map entries and two counters, but both entries point to one histogram.
        TSeries series{&F->Calls.Add({{"module", m}, {"method", f}, {"outcome", OutcomeLabel(outcome)}}),
                       &F->CallSeconds.Add({{"module", m}, {"method", f}}, kCallBuckets)};
        it = known.emplace(std::move(key), series).first;
    }
    it->second.Calls->Increment();
    it->second.Seconds->Observe(seconds);
}

void TServerMetrics::WriterBatch(std::size_t units)
{
    F->BatchUnits.Observe(static_cast<double>(units));
}

void TServerMetrics::WriterCommit(double seconds)
{
    F->CommitSeconds.Observe(seconds);
}

// The gauge is a running sum, so a +n without its matching -n would leave the figure off until the
// process restarts.
void TServerMetrics::WriterQueued(int delta)
{
    F->Queued.Increment(delta);
}

// TSessionInUse takes this method's address as a template argument, so the signature must stay
// void(int).
void TServerMetrics::SessionsInUse(int delta)
{
    F->Sessions.Increment(delta);
}

void TServerMetrics::ConnectionsOpen(int delta)
{
    F->Connections.Increment(delta);
}

void TServerMetrics::ListAnsweredAgain()
{
    F->ListAgain.Increment();
}

std::string TServerMetrics::Scrape() const
{
    // Collect takes a snapshot while other threads go on counting, so figures from different
    // families may be a few events apart.
    std::ostringstream out;
    prometheus::TextSerializer().Serialize(out, F->Registry->Collect());
    return out.str();
}

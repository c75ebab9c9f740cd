#include "appserver/storage/BatchWriter.h"
#include "appserver/ops/ServerMetrics.h"
#include "appserver/storage/FutexWait.h"
#include "appserver/storage/StorageFault.h"

#include <algorithm>
#include <utility>

void TBatchWriter::Write(const TWriteWork& work)
{
    // Shared with the queue and the batch: whoever answers a caller still holds
    // its job while it wakes it, even when the caller has already gone.
    const auto job = std::make_shared<TJob>(work);
    std::vector<std::shared_ptr<TJob>> batch;
    std::vector<TJob*> units;
    std::unique_lock lock(FMutex);
    FQueue.push_back(job);
    TServerMetrics::Instance().WriterQueued(+1);
    while (job->State.load(std::memory_order_acquire) != kAnswered) {
        if (FWriting) {
            lock.unlock();
            FutexWait::Wait(job->State, kWaiting);
            int turn = kTurn; // a turn only says: look again
            job->State.compare_exchange_strong(turn, kWaiting, std::memory_order_acq_rel);
            lock.lock();
            continue;
        }
        if (FQueue.empty()) {
            // Nothing waits, yet this job is not answered: it went out in a batch
            // whose writer answers its callers after letting go of the lock.
            lock.unlock();
            const int seen = job->State.load(std::memory_order_acquire);
            if (seen != kAnswered)
                FutexWait::Wait(job->State, seen);
            int turn = kTurn;
            job->State.compare_exchange_strong(turn, kWaiting, std::memory_order_acq_rel);
            lock.lock();
            continue;
        }
        const std::size_t n = std::min(FQueue.size(), kMaxBatch);
        batch.assign(FQueue.begin(), FQueue.begin() + static_cast<std::ptrdiff_t>(n));
        units.clear();
        for (const auto& j : batch)
            units.push_back(j.get());
        FQueue.erase(FQueue.begin(), FQueue.begin() + static_cast<std::ptrdiff_t>(n));
        TServerMetrics::Instance().WriterQueued(-static_cast<int>(n));
        FWriting = true;
        lock.unlock();
        TServerMetrics::Instance().WriterBatch(units.size());
        RunBatch(units); // sets each unit's outcome; throws nothing
        lock.lock();
        FWriting = false;
        const std::shared_ptr<TJob> next = FQueue.empty() ? nullptr : FQueue.front();
        lock.unlock();
        // The first caller still queued writes next, and is woken first so that
        // the next batch does not wait for the answers of this one. The answers
        // go out without the lock: a caller woken while it is held would only
        // wake to wait for it.
        int waiting = kWaiting;
        if (next && next->State.compare_exchange_strong(waiting, kTurn, std::memory_order_acq_rel))
            FutexWait::WakeOne(next->State);
        for (const auto& j : batch) {
            j->State.store(kAnswered, std::memory_order_release);
            FutexWait::WakeOne(j->State);
        }
        batch.clear();
        lock.lock();
    }
    lock.unlock();
    // Taken out of the job, which the batch's writer may be the last to let go of:
    // the error then belongs to this caller alone.
    if (const std::exception_ptr error = std::exchange(job->Error, nullptr))
        std::rethrow_exception(error);
}

std::size_t TBatchWriter::Queued() const
{
    const std::lock_guard lock(FMutex);
    return FQueue.size();
}

void TBatchWriter::Begin(const std::vector<TJob*>& units)
{
    auto first = units.front()->Arrived;
    for (const TJob* job : units)
        first = std::min(first, job->Arrived);
    FEngine.Begin(first);
}

namespace {

// Inside a handler: the exception for one more caller. The engines fail with
// TStorageError, and each caller gets one made afresh: the callers catch on their
// own threads, and an object (or a copy's message text) shared by several is
// freed by whichever is done with it last, an order kept inside the C++ runtime
// where the thread sanitizer cannot see it.
std::exception_ptr ErrorForOneCaller() noexcept
{
    try {
        throw;
    } catch (const TStorageError& e) {
        return std::make_exception_ptr(TStorageError(e.Fault(), e.Detail(), e.Code(), e.DriverText()));
    } catch (...) {
        return std::current_exception();
    }
}

} // namespace

// Inside a handler: nothing of the transaction is kept, and each of units is told why.
void TBatchWriter::FailAll(const std::vector<TJob*>& units) noexcept
{
    FEngine.Rollback();
    for (TJob* job : units)
        job->Error = ErrorForOneCaller();
}

// One unit inside its savepoint. A unit that fails is answered at once: nothing
// of it is kept whatever happens to the rest.
bool TBatchWriter::Apply(TJob& job)
{
    std::exception_ptr error;
    try {
        FEngine.Savepoint();
        (*job.Work)(FEngine.Session());
        FEngine.Session().Settle(); // whatever of the unit is held is its own
        FEngine.ReleaseSavepoint();
        return true;
    } catch (...) {
        error = std::current_exception();
    }
    if (FEngine.InTransaction()) {
        try {
            FEngine.RollbackToSavepoint();
        } catch (...) {
            FEngine.Rollback();
        }
    }
    job.Error = error;
    return false;
}

// Nearly every batch fails nowhere: it is applied as it stands, without a
// savepoint per unit (each one copies every page its unit touches). true: every
// unit was answered. false: a unit failed and nothing of the batch was kept.
bool TBatchWriter::RunWhole(const std::vector<TJob*>& pending)
{
    try {
        Begin(pending);
    } catch (...) {
        FailAll(pending);
        return true;
    }
    try {
        for (TJob* job : pending)
            (*job->Work)(FEngine.Session());
    } catch (...) {
        FEngine.Rollback();
        return false;
    }
    // The units' statements held by the engine go out together, with the commit
    // where the engine can: a batch then costs its database one or two round
    // trips whatever its size.
    try {
        return FEngine.SettleAndCommit();
    } catch (...) {
        FailAll(pending);
        return true;
    }
}

void TBatchWriter::RunBatch(std::vector<TJob*> pending) noexcept
{
    if (RunWhole(pending))
        return;
    // Again, each unit in a savepoint of its own, so only the failed ones go.
    std::vector<TJob*> applied;
    while (!pending.empty()) {
        applied.clear();
        try {
            Begin(pending);
        } catch (...) {
            FailAll(pending);
            return;
        }
        std::size_t next = 0;
        bool lost = false;
        while (next < pending.size() && !lost) {
            TJob* job = pending[next++];
            if (Apply(*job))
                applied.push_back(job);
            else
                lost = !FEngine.InTransaction();
        }
        if (lost) {
            // The engine dropped the whole transaction: the units applied before
            // it run again in a new one.
            applied.insert(applied.end(), pending.begin() + static_cast<std::ptrdiff_t>(next), pending.end());
            pending.swap(applied);
            continue;
        }
        try {
            FEngine.Commit();
        } catch (...) {
            FailAll(applied);
        }
        return;
    }
}

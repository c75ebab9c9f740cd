#pragma once
// One budget for the request bodies and answers the server holds at once, shared
// by every connection and worker: past it a new request is refused (503) instead
// of the process growing until the system kills it.
#include <atomic>
#include <cstddef>

class TMemoryBudget {
public:
    explicit TMemoryBudget(std::size_t capacity) : FCapacity(capacity) {}

    // Takes bytes when they fit in what is left.
    bool TryTake(std::size_t bytes)
    {
        std::size_t used = FUsed.load(std::memory_order_relaxed);
        do {
            if (used + bytes > FCapacity)
                return false;
        } while (!FUsed.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
        return true;
    }
    // Takes bytes already held (an answer produced for a request that was let in).
    void Take(std::size_t bytes) { FUsed.fetch_add(bytes, std::memory_order_relaxed); }
    void Give(std::size_t bytes) { FUsed.fetch_sub(bytes, std::memory_order_relaxed); }

    std::size_t Used() const { return FUsed.load(std::memory_order_relaxed); }
    std::size_t Capacity() const { return FCapacity; }

private:
    const std::size_t FCapacity;
    std::atomic<std::size_t> FUsed{0};
};

// Bytes taken from a budget for as long as this lives, and from the part of it
// one client may hold (its own smaller budget), when it has one: both or neither.
class TBudgetShare {
public:
    TBudgetShare() = default;
    explicit TBudgetShare(TMemoryBudget* budget, TMemoryBudget* client = nullptr) : FBudget(budget), FClient(client) {}
    ~TBudgetShare() { Release(); }
    TBudgetShare(const TBudgetShare&) = delete;
    TBudgetShare& operator=(const TBudgetShare&) = delete;
    TBudgetShare(TBudgetShare&& other) noexcept : FBudget(other.FBudget), FClient(other.FClient), FBytes(other.FBytes)
    {
        other.FBytes = 0;
    }
    TBudgetShare& operator=(TBudgetShare&& other) noexcept
    {
        if (this != &other) {
            Release();
            FBudget = other.FBudget;
            FClient = other.FClient;
            FBytes = other.FBytes;
            other.FBytes = 0;
        }
        return *this;
    }

    // Without a budget every take succeeds.
    bool TryTake(std::size_t bytes)
    {
        if (FClient && !FClient->TryTake(bytes))
            return false;
        if (FBudget && !FBudget->TryTake(bytes)) {
            if (FClient)
                FClient->Give(bytes);
            return false;
        }
        FBytes += bytes;
        return true;
    }
    // Whether the client's part (rather than the whole budget) had no room for
    // the last refused take.
    bool ClientFull(std::size_t bytes) const { return FClient && FClient->Used() + bytes > FClient->Capacity(); }
    void Take(std::size_t bytes)
    {
        if (FClient)
            FClient->Take(bytes);
        if (FBudget)
            FBudget->Take(bytes);
        FBytes += bytes;
    }
    void Give(std::size_t bytes)
    {
        bytes = bytes < FBytes ? bytes : FBytes;
        if (FClient)
            FClient->Give(bytes);
        if (FBudget)
            FBudget->Give(bytes);
        FBytes -= bytes;
    }
    void Release() { Give(FBytes); }
    std::size_t Bytes() const { return FBytes; }

private:
    TMemoryBudget* FBudget = nullptr;
    TMemoryBudget* FClient = nullptr;
    std::size_t FBytes = 0;
};

#pragma once
// A thread sleeping until a word changes, and the wake-up of one sleeper, straight
// on the kernel's futex. std::atomic::wait first spins and yields the processor a
// few times before it sleeps (libstdc++): a saver waits for a commit that takes far
// longer than that, and with dozens of them waiting the yields alone were about a
// seventh of the server's time under load, each one a trip through the scheduler.
#include <atomic>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace FutexWait {

static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
              "the futex reads the atomic's own word");

// Returns once word no longer holds seen (acquire), or spuriously: callers look again.
inline void Wait(const std::atomic<int>& word, int seen)
{
    if (word.load(std::memory_order_acquire) == seen)
        syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

// Wakes one thread sleeping on word, if any; the change is stored first.
inline void WakeOne(std::atomic<int>& word)
{
    syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

} // namespace FutexWait

/*
 * Keeps one policy per thread and one process-wide count; noteBlockingCall looks up the calling
 * thread's policy and returns, counts or aborts.
 */
#include "runtime/BlockingCalls.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace vantor {

namespace {

// Each thread starts as allowed, whatever policy its creator had, and needs no lock here.
thread_local BlockingCallPolicy threadPolicy = BlockingCallPolicy::allowed;
std::atomic<std::uint64_t> guardedCalls{0};

}  // namespace

void setBlockingCallPolicy(BlockingCallPolicy policy) noexcept
{
    threadPolicy = policy;
}

BlockingCallPolicy blockingCallPolicy() noexcept
{
    return threadPolicy;
}

std::uint64_t blockingCallsOnGuardedThreads() noexcept
{
    return guardedCalls.load(std::memory_order_relaxed);
}

void noteBlockingCall(const char* what) noexcept
{
    switch (threadPolicy) {
    case BlockingCallPolicy::allowed:
        return;
    case BlockingCallPolicy::counted:
        // Relaxed order suffices: the count publishes no other data.
        guardedCalls.fetch_add(1, std::memory_order_relaxed);
        return;
    case BlockingCallPolicy::fatal:
        std::fprintf(stderr, "blocking call on a thread that must never wait: %s\n", what);
        std::abort();
    }
}

}  // namespace vantor

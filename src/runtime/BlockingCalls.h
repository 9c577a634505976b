#pragma once

#include <cstdint>

namespace vantor {

// A thread that must never wait on another (the application's UI thread)
// can be marked; a blocking call made there is then noted: a future's
// wait(), and set-up work slow enough that it belongs on a worker (building
// a TLS context: loading the system's trust roots).
enum class BlockingCallPolicy {
    allowed,  // the default: nothing is noted
    counted,  // counted (blockingCallsOnGuardedThreads), for tests
    fatal,    // printed to standard error, then the process aborts
};

// Marks the calling thread.
void setBlockingCallPolicy(BlockingCallPolicy policy) noexcept;
BlockingCallPolicy blockingCallPolicy() noexcept;

// How many blocking calls ran on threads marked counted, since the process began.
std::uint64_t blockingCallsOnGuardedThreads() noexcept;

// Called by every blocking call before it blocks; `what` names it.
void noteBlockingCall(const char* what) noexcept;

// Marks the calling thread for a scope and restores its policy after.
class ScopedBlockingCallPolicy {
public:
    explicit ScopedBlockingCallPolicy(BlockingCallPolicy policy) noexcept : previous_(blockingCallPolicy())
    {
        setBlockingCallPolicy(policy);
    }
    ~ScopedBlockingCallPolicy() { setBlockingCallPolicy(previous_); }
    ScopedBlockingCallPolicy(const ScopedBlockingCallPolicy&) = delete;
    ScopedBlockingCallPolicy& operator=(const ScopedBlockingCallPolicy&) = delete;

private:
    BlockingCallPolicy previous_;
};

}  // namespace vantor

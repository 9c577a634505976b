#pragma once

#include "ConnectionTestSupport.h"

#include "client/pool/ConnectionPool.h"
#include "runtime/Clock.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace vantor::test {

// A connection factory that opens real connections to one server, and fails
// on demand. Its state is shared, so creations the pool still runs after a
// test's end find it alive.
struct PoolFactoryState {
    explicit PoolFactoryState(RedisConnectionConfiguration configuration) : configuration(std::move(configuration)) {}

    RedisConnectionConfiguration configuration;
    std::atomic<bool> failing{false};
    std::atomic<int> attempts{0};
    std::mutex mutex;
    std::vector<std::int64_t> attemptTimes;  // uptime in nanoseconds

    std::vector<std::int64_t> times()
    {
        std::lock_guard lock(mutex);
        return attemptTimes;
    }
};

struct FactoryFailure {
    std::string message() const { return "(Test) connection factory failed on demand"; }
};

inline ConnectionPool::ConnectionFactory poolFactory(std::shared_ptr<PoolFactoryState> state)
{
    return [state](EventLoop& loop) -> Future<std::shared_ptr<RedisConnection>> {
        {
            std::lock_guard lock(state->mutex);
            state->attemptTimes.push_back(uptimeNanoseconds());
        }
        ++state->attempts;
        if (state->failing)
            return makeFailedFuture<std::shared_ptr<RedisConnection>>(loop, FactoryFailure{});
        return RedisConnection::make(state->configuration, loop);
    };
}

// Polls until the condition holds or the tests' patience is spent.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::milliseconds(patienceMs))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

// Runs f on the loop and waits for its value: the pool's state is read there only.
template <class F>
auto onLoop(EventLoop& loop, F f)
{
    return await(loop.submit(std::move(f)));
}

inline bool isPoolError(const Error& error, const RedisConnectionPoolError& expected)
{
    const auto* pool = error.as<RedisConnectionPoolError>();
    return pool && *pool == expected;
}

}  // namespace vantor::test

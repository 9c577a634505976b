#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace vantor {

// How many connections a pool keeps and how hard its maximum is.
struct ConnectionCountBehavior {
    enum class MaxConnectionBehavior : std::uint8_t {
        strict = 0,   // no creation for a waiting lease at or above the maximum
        elastic = 1,  // the maximum bounds only the idle connections kept
    };

    std::int64_t minimumConnectionCount = 1;  // kept open, counting leased and pending ones
    std::int64_t maximumConnectionCount = 1;
    MaxConnectionBehavior maxConnectionBehavior = MaxConnectionBehavior::strict;

    // The counts are not compared here; the pool refuses a minimum above the maximum.
    static ConnectionCountBehavior strict(std::int64_t maximum, std::int64_t minimum = 0)
    {
        return {minimum, maximum, MaxConnectionBehavior::strict};
    }
    static ConnectionCountBehavior elastic(std::int64_t maximum, std::int64_t minimum = 0)
    {
        return {minimum, maximum, MaxConnectionBehavior::elastic};
    }
};

// Retry delays of failed connection attempts and how long a lease waits.
struct PoolConnectionRetryStrategy {
    using Duration = std::chrono::nanoseconds;
    static constexpr Duration minimumTimeout = std::chrono::milliseconds(10);

    Duration initialDelay{0};             // delay of the first retry
    Duration timeout{minimumTimeout};     // default waiting time of a lease, at least minimumTimeout
    std::function<Duration(Duration)> deadlineProvider = [](Duration) { return Duration(0); };

    PoolConnectionRetryStrategy() = default;
    // A timeout shorter than minimumTimeout becomes minimumTimeout.
    PoolConnectionRetryStrategy(Duration initialDelay, Duration timeout, std::function<Duration(Duration)> provider);

    // Each delay is the previous one times `factor` (in 32-bit floating point,
    // truncated to whole nanoseconds). A product that is not a number or
    // negative gives 0; one past the largest duration gives the largest.
    static PoolConnectionRetryStrategy exponentialBackoff(Duration initialDelay = std::chrono::milliseconds(100),
                                                          float factor = 2,
                                                          Duration timeout = std::chrono::seconds(60));
    // No delay between attempts.
    static PoolConnectionRetryStrategy none(Duration timeout = minimumTimeout);
};

}  // namespace vantor

/*
 * Builds the timeout and delay rules for retrying connections; both factories go through the
 * constructor, which raises a short timeout to the minimum.
 */
#include "client/pool/PoolOptions.h"

#include <cmath>
#include <limits>

namespace vantor {

PoolConnectionRetryStrategy::PoolConnectionRetryStrategy(Duration initialDelay, Duration timeout,
                                                         std::function<Duration(Duration)> provider)
    : initialDelay(initialDelay), timeout(timeout < minimumTimeout ? minimumTimeout : timeout),
      deadlineProvider(std::move(provider))
{
}

PoolConnectionRetryStrategy PoolConnectionRetryStrategy::exponentialBackoff(Duration initialDelay, float factor,
                                                                            Duration timeout)
{
    return PoolConnectionRetryStrategy(initialDelay, timeout, [factor](Duration previous) {
        // With factor 2, a previous delay of 100,000,000 ns gives 200,000,000, then 400,000,000.
        const float product = static_cast<float>(previous.count()) * factor;
        // Zero belongs here too: once a delay is 0, each later one stays 0.
        if (std::isnan(product) || product <= 0)
            return Duration(0);
        // The largest int64 is not exactly a float: compare against 2^63.
        if (product >= 9223372036854775808.0f)
            return Duration(std::numeric_limits<Duration::rep>::max());
        // Both range checks must come first, since converting an out-of-range float to an integer
        // is undefined.
        return Duration(static_cast<Duration::rep>(product));
    });
}

PoolConnectionRetryStrategy PoolConnectionRetryStrategy::none(Duration timeout)
{
    return PoolConnectionRetryStrategy(Duration(0), timeout, [](Duration) { return Duration(0); });
}

}  // namespace vantor

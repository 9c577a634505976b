/*
 * Converts key durations to nanoseconds, the common scale their comparison and hash use.
 */
#include "protocol/RedisKey.h"

#include <limits>

namespace vantor {

std::chrono::nanoseconds RedisKey::Lifetime::Duration::timeSpan() const noexcept {
    const std::int64_t factor = unit_ == Unit::seconds ? 1'000'000'000 : 1'000'000;
    std::int64_t product = 0;
    if (__builtin_mul_overflow(count_, factor, &product)) {
        // The factor is positive, so the count's sign picks the limit: 10'000'000'000 s gives the
        // maximum.
        product = count_ >= 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return std::chrono::nanoseconds(product);
}

}  // namespace vantor

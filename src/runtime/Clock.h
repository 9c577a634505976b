#pragma once

#include <chrono>
#include <cstdint>

namespace vantor {

// The monotonic clock that deadlines and durations are measured on (the same
// clock as EventLoop::Clock), in nanoseconds since an arbitrary start.
inline std::int64_t uptimeNanoseconds() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The deadline on EventLoop::Clock for an uptime in nanoseconds.
inline std::chrono::steady_clock::time_point deadlineFromUptime(std::int64_t nanoseconds) noexcept
{
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nanoseconds));
}

}  // namespace vantor

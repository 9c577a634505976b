#pragma once

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

// The longest gap between two ticks of a timer on the main thread: how long
// the window would have stood still. With logAbove(ms), every gap longer than
// that is printed to stderr with its end on CLOCK_MONOTONIC (the clock of
// `perf record -k CLOCK_MONOTONIC`), so a profile can be cut to the stalls.
class Heartbeat {
public:
    explicit Heartbeat(int intervalMs = 10)
    {
        timer_.setInterval(intervalMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = std::chrono::steady_clock::now();
            const double gap = std::chrono::duration<double, std::milli>(now - last_).count();
            longest_ = std::max(longest_, gap);
            last_ = now;
            if (logAboveMs_ > 0 && gap > logAboveMs_) {
                timespec t{};
                clock_gettime(CLOCK_MONOTONIC, &t);
                std::fprintf(stderr, "stall %.1f ms ending at %lld.%06ld\n", gap, (long long)t.tv_sec, t.tv_nsec / 1000);
            }
        });
    }
    // Gaps longer than this are printed (0: none).
    void logAbove(double ms) { logAboveMs_ = ms; }
    void start()
    {
        longest_ = 0;
        last_ = std::chrono::steady_clock::now();
        timer_.start();
    }
    double stop()
    {
        timer_.stop();
        return longest_;
    }

private:
    QTimer timer_;
    std::chrono::steady_clock::time_point last_;
    double longest_ = 0;
    double logAboveMs_ = 0;
};

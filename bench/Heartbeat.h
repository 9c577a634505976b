#pragma once

#include "TurnLog.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <sys/resource.h>

// The longest gap between two ticks of a timer on the main thread: how long
// the window would have stood still. With logAbove(ms), every gap longer than
// that is printed to stderr with its end on CLOCK_MONOTONIC (the clock of
// `perf record -k CLOCK_MONOTONIC`), so a profile can be cut to the stalls,
// and with what the main thread did meanwhile: its user and system CPU time,
// its page faults and its switches (involuntary ones: it was preempted; a
// stall with little CPU time was the machine's, not the program's), and,
// when the application times its events (turnlog), the work items of the
// event loop that took a millisecond or more in it.
class Heartbeat {
public:
    explicit Heartbeat(int intervalMs = 10)
    {
        timer_.setInterval(intervalMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = std::chrono::steady_clock::now();
            const double gap = std::chrono::duration<double, std::milli>(now - last_).count();
            const bool longest = gap > longest_;
            longest_ = std::max(longest_, gap);
            last_ = now;
            if (logAboveMs_ <= 0 && !turnlog::state().on) {
                turnlog::clear();
                return;
            }
            rusage usage{};
            getrusage(RUSAGE_THREAD, &usage);
            if (longest && turnlog::state().on)
                longestWork_ = describe(gap, usage);
            if (logAboveMs_ > 0 && gap > logAboveMs_) {
                timespec t{};
                clock_gettime(CLOCK_MONOTONIC, &t);
                std::fprintf(stderr,
                             "stall %.1f ms ending at %lld.%06ld: main thread user %.1f ms, system %.1f ms, %ld page "
                             "faults, %ld preemptions, %ld waits\n",
                             gap, (long long)t.tv_sec, t.tv_nsec / 1000,
                             millisecondsBetween(lastUsage_.ru_utime, usage.ru_utime),
                             millisecondsBetween(lastUsage_.ru_stime, usage.ru_stime),
                             usage.ru_minflt + usage.ru_majflt - lastUsage_.ru_minflt - lastUsage_.ru_majflt,
                             usage.ru_nivcsw - lastUsage_.ru_nivcsw, usage.ru_nvcsw - lastUsage_.ru_nvcsw);
                turnlog::print(stderr);
            }
            turnlog::clear();
            lastUsage_ = usage;
        });
    }
    // Gaps longer than this are printed (0: none).
    void logAbove(double ms) { logAboveMs_ = ms; }
    // With the turn log on: what the main thread did in the longest gap
    // (its CPU time, page faults and preemptions, and the work items of a
    // millisecond or more), as the stall log prints it.
    const std::string& longestWork() const { return longestWork_; }
    void start()
    {
        longest_ = 0;
        longestWork_.clear();
        last_ = std::chrono::steady_clock::now();
        getrusage(RUSAGE_THREAD, &lastUsage_);
        timer_.start();
    }
    // The longest gap, the one since the last tick included (a stall that
    // outlasts the measured window shows too).
    double stop()
    {
        timer_.stop();
        const double tail =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - last_).count();
        return std::max(longest_, tail);
    }

private:
    std::string describe(double gap, const rusage& usage) const
    {
        char* text = nullptr;
        std::size_t size = 0;
        std::FILE* to = open_memstream(&text, &size);
        if (!to)
            return {};
        std::fprintf(to,
                     "%.1f ms: main thread user %.1f ms, system %.1f ms, %ld page faults, %ld preemptions, %ld waits\n",
                     gap, millisecondsBetween(lastUsage_.ru_utime, usage.ru_utime),
                     millisecondsBetween(lastUsage_.ru_stime, usage.ru_stime),
                     usage.ru_minflt + usage.ru_majflt - lastUsage_.ru_minflt - lastUsage_.ru_majflt,
                     usage.ru_nivcsw - lastUsage_.ru_nivcsw, usage.ru_nvcsw - lastUsage_.ru_nvcsw);
        turnlog::print(to);
        std::fclose(to);
        std::string result(text, size);
        std::free(text);
        return result;
    }
    static double millisecondsBetween(const timeval& from, const timeval& to)
    {
        return double(to.tv_sec - from.tv_sec) * 1e3 + double(to.tv_usec - from.tv_usec) / 1e3;
    }
    QTimer timer_;
    std::chrono::steady_clock::time_point last_;
    double longest_ = 0;
    double logAboveMs_ = 0;
    rusage lastUsage_{};
    std::string longestWork_;
};

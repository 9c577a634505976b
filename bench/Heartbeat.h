#pragma once

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>

// The longest gap between two ticks of a timer on the main thread: how long
// the window would have stood still.
class Heartbeat {
public:
    explicit Heartbeat(int intervalMs = 10)
    {
        timer_.setInterval(intervalMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = std::chrono::steady_clock::now();
            longest_ = std::max(longest_, std::chrono::duration<double, std::milli>(now - last_).count());
            last_ = now;
        });
    }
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
};

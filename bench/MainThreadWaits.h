#pragma once

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// How long the main thread sat in the kernel waiting on a lock or a
// condition (a futex): a thread samples the main thread's wait channel
// (/proc/self/task/<tid>/wchan) every 2 ms. A run of samples in a futex
// wait is one wait, as long as its first to its last sample plus one
// interval. With stacks on, a wait that lasts 4 ms gets a signal, and the
// main thread's stack at that moment is kept for the longest wait.
// Construct it on the main thread.
class MainThreadWaits {
public:
    struct Figures {
        double longestMs = 0;
        double totalMs = 0;
        int waits = 0;
        std::string longestStack;
    };

    explicit MainThreadWaits(bool stacks = false) : tid_(pid_t(::syscall(SYS_gettid))), stacks_(stacks)
    {
        const std::string path = "/proc/self/task/" + std::to_string(tid_) + "/wchan";
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (stacks_) {
            void* prime[4];
            ::backtrace(prime, 4);  // loads the unwinder before any signal needs it
            struct sigaction action {};
            action.sa_handler = [](int) { instance()->captureHere(); };
            action.sa_flags = SA_RESTART;
            ::sigaction(SIGURG, &action, nullptr);
        }
        instance() = this;
        sampler_ = std::thread([this] { sample(); });
    }
    ~MainThreadWaits()
    {
        stop_ = true;
        sampler_.join();
        if (fd_ >= 0)
            ::close(fd_);
        instance() = nullptr;
    }

    bool available() const { return fd_ >= 0; }

    // Starts a fresh measurement.
    void reset()
    {
        std::lock_guard lock(mutex_);
        figures_ = {};
    }
    Figures take()
    {
        std::lock_guard lock(mutex_);
        return figures_;
    }

private:
    static MainThreadWaits*& instance()
    {
        static MainThreadWaits* current = nullptr;
        return current;
    }

    // On the main thread, inside the signal handler.
    void captureHere()
    {
        frameCount_ = ::backtrace(frames_, kFrames);
        captured_.store(true, std::memory_order_release);
    }

    bool inFutexWait()
    {
        char text[64] = {};
        const ssize_t n = ::pread(fd_, text, sizeof text - 1, 0);
        return n > 0 && std::strncmp(text, "futex", 5) == 0;
    }

    void sample()
    {
        using Clock = std::chrono::steady_clock;
        constexpr auto interval = std::chrono::milliseconds(2);
        bool inWait = false;
        int samples = 0;
        Clock::time_point first, last;
        std::string stack;
        while (!stop_) {
            const auto now = Clock::now();
            const bool waiting = fd_ >= 0 && inFutexWait();
            if (waiting) {
                if (!inWait) {
                    inWait = true;
                    samples = 0;
                    first = now;
                    stack.clear();
                    captured_ = false;
                }
                last = now;
                if (++samples == 3 && stacks_)
                    ::syscall(SYS_tgkill, ::getpid(), tid_, SIGURG);
                if (stack.empty() && captured_.load(std::memory_order_acquire))
                    stack = symbolize();
            } else if (inWait) {
                inWait = false;
                const double ms = std::chrono::duration<double, std::milli>(last - first + interval).count();
                std::lock_guard lock(mutex_);
                ++figures_.waits;
                figures_.totalMs += ms;
                if (ms > figures_.longestMs) {
                    figures_.longestMs = ms;
                    figures_.longestStack = stack;
                }
            }
            std::this_thread::sleep_until(now + interval);
        }
    }

    std::string symbolize()
    {
        std::string text;
        char** names = ::backtrace_symbols(frames_, frameCount_);
        for (int i = 0; i < frameCount_; ++i)
            text += std::string("    ") + (names ? names[i] : "?") + "\n";
        std::free(names);
        return text;
    }

    static constexpr int kFrames = 48;
    pid_t tid_;
    bool stacks_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> captured_{false};
    void* frames_[kFrames] = {};
    int frameCount_ = 0;
    std::mutex mutex_;
    Figures figures_;
    std::thread sampler_;
};

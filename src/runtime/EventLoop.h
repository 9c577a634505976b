#pragma once

#include "runtime/Executor.h"
#include "runtime/Future.h"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <type_traits>

namespace vantor {

class EventLoop;

namespace detail {

// One scheduled task: fires once, or is cancelled once, whichever comes first.
struct ScheduledState {
    explicit ScheduledState(asio::io_context& io) : timer(io) {}
    asio::steady_timer timer;
    bool done = false;  // on the loop only
    UniqueFunction<void()> run;
    UniqueFunction<void()> cancelled;
};

}  // namespace detail

// A task scheduled on an event loop, with its future.
template <class T>
class Scheduled {
public:
    Scheduled(Future<T> future, std::shared_ptr<detail::ScheduledState> state, EventLoop& loop)
        : future_(std::move(future)), state_(std::move(state)), loop_(&loop)
    {
    }

    Future<T> futureResult() const { return future_; }

    // Any thread. A task that has not run yet never runs, and its future fails
    // with RuntimeError::cancelled. Asynchronous when called off the loop.
    void cancel() const;

private:
    Future<T> future_;
    std::shared_ptr<detail::ScheduledState> state_;
    EventLoop* loop_;
};

// One thread running one Asio io_context. Everything of a channel happens on
// its loop; tasks run in the order they were submitted.
class EventLoop final : public Executor {
public:
    using Clock = std::chrono::steady_clock;

    EventLoop();
    // Stops the loop and waits for the task it is running (not for its own
    // thread); queued tasks never run and are not destroyed. For process exit.
    void stopAtExit();
    // Stops the loop and joins its thread; tasks still queued are dropped.
    // Close channels first: sockets must not outlive their io_context.
    ~EventLoop() override;
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // The loop the calling thread runs, or null.
    static EventLoop* current() noexcept;

    void execute(UniqueFunction<void()> task) override;
    bool inExecutor() const override { return inEventLoop(); }
    bool inEventLoop() const noexcept
    {
        return detail::runningExecutor == this || std::this_thread::get_id() == threadId_;
    }

    // Runs f on the loop; its value (or nothing) completes the future.
    template <class F, class R = std::decay_t<std::invoke_result_t<F&>>>
    Future<R> submit(F f)
    {
        Promise<R> p(*this);
        execute([p, f = std::move(f)]() mutable { detail::completeWithCall(p, f); });
        return p.futureResult();
    }

    // Runs f on the loop; the future it returns completes the result.
    template <class F, class R = std::invoke_result_t<F&>, class T = typename detail::IsFuture<R>::Value>
    Future<T> flatSubmit(F f)
    {
        Promise<T> p(*this);
        execute([p, f = std::move(f)]() mutable { f().cascade(p); });
        return p.futureResult();
    }

    template <class F, class R = std::decay_t<std::invoke_result_t<F&>>>
    Scheduled<R> scheduleTask(Clock::time_point deadline, F f);

    template <class F, class R = std::decay_t<std::invoke_result_t<F&>>>
    Scheduled<R> scheduleTask(std::chrono::nanoseconds delay, F f)
    {
        return scheduleTask(Clock::now() + delay, std::move(f));
    }

    template <class T>
    Promise<T> makePromise() { return Promise<T>(*this); }

    asio::io_context& ioContext() noexcept { return io_; }

    // On the loop: bytes arrived on one of the loop's sockets. While they
    // keep arriving, a timer of the loop stays due within a millisecond, so
    // the processor the loop sleeps on between them wakes it promptly (see
    // armTrafficTimer). Costs a flag when the timer is already set.
    void noteTraffic()
    {
        trafficSinceTimer_ = true;
        if (!trafficTimerSet_)
            armTrafficTimer();
    }

private:
    // The loop's thread: runs tasks and socket work until stopped.
    void run();
    void startTimer(std::shared_ptr<detail::ScheduledState> state, Clock::time_point deadline);
    void armTrafficTimer();

    // The io_context must outlive the work guard and the thread that runs it.
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
    // noteTraffic's timer and its state, on the loop only. Destroyed before
    // the io_context, which never runs a wait of it after the loop stopped.
    asio::steady_timer trafficTimer_{io_};
    bool trafficTimerSet_ = false;
    bool trafficSinceTimer_ = false;
};

template <class F, class R>
Scheduled<R> EventLoop::scheduleTask(Clock::time_point deadline, F f)
{
    Promise<R> p(*this);
    auto state = std::make_shared<detail::ScheduledState>(io_);
    state->run = [p, f = std::move(f)]() mutable { detail::completeWithCall(p, f); };
    state->cancelled = [p] { p.fail(RuntimeError{RuntimeError::Kind::cancelled, {}}); };
    startTimer(state, deadline);
    return Scheduled<R>(p.futureResult(), std::move(state), *this);
}

void cancelScheduled(EventLoop& loop, const std::shared_ptr<detail::ScheduledState>& state);

template <class T>
void Scheduled<T>::cancel() const
{
    cancelScheduled(*loop_, state_);
}

}  // namespace vantor

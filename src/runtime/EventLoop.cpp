#include "runtime/EventLoop.h"

#include <asio/post.hpp>
#include <future>

namespace vantor {

namespace {
thread_local EventLoop* currentLoop = nullptr;
}

// One thread runs the io_context (others only post to it): Asio may then
// skip waking other threads for every handler.
EventLoop::EventLoop()
    : io_(1), work_(asio::make_work_guard(io_))
{
    std::promise<void> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, &started] {
        threadId_ = std::this_thread::get_id();
        currentLoop = this;
        detail::runningExecutor = this;
        detail::setEventLoopThread(true);
        started.set_value();
        io_.run();
    });
    // execute() and inEventLoop() need the thread id from the first call on.
    ready.wait();
}

EventLoop::~EventLoop()
{
    work_.reset();
    io_.stop();
    if (thread_.joinable())
        thread_.join();
}

void EventLoop::stopAtExit()
{
    io_.stop();
    if (thread_.joinable() && std::this_thread::get_id() != threadId_)
        thread_.join();
}

EventLoop* EventLoop::current() noexcept
{
    return currentLoop;
}

void EventLoop::execute(UniqueFunction<void()> task)
{
    asio::post(io_, std::move(task));
}

void EventLoop::startTimer(std::shared_ptr<detail::ScheduledState> state, Clock::time_point deadline)
{
    // The timer is touched on the loop only, like everything else of it.
    execute([state = std::move(state), deadline]() mutable {
        if (state->done)
            return;
        state->timer.expires_at(deadline);
        state->timer.async_wait([state](const std::error_code& ec) {
            if (ec || state->done)
                return;
            state->done = true;
            auto run = std::move(state->run);
            state->cancelled = nullptr;
            run();
        });
    });
}

void cancelScheduled(EventLoop& loop, const std::shared_ptr<detail::ScheduledState>& state)
{
    auto doCancel = [state] {
        if (state->done)
            return;
        state->done = true;
        state->timer.cancel();
        auto cancelled = std::move(state->cancelled);
        state->run = nullptr;
        cancelled();
    };
    if (loop.inEventLoop())
        doCancel();
    else
        loop.execute(std::move(doCancel));
}

}  // namespace vantor

#include "runtime/EventLoop.h"

#include <asio/post.hpp>

#if defined(__linux__)
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#endif

namespace vantor {

namespace {
thread_local EventLoop* currentLoop = nullptr;

#if defined(__linux__)
// The kernel's struct sched_attr (the C library may not declare it).
struct SchedulingAttributes {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime;
    std::uint64_t deadline;
    std::uint64_t period;
};
#endif

// A loop mostly sleeps and then runs for a few microseconds: a reply comes,
// it is decoded and handed on, the next requests go out. On a busy machine
// such a thread, once woken, may wait for a processor until the running task
// has used its whole turn (milliseconds), while the server at the other end
// waits for it in turn. Asking for short turns lets the scheduler run it as
// soon as it wakes (its share of the processor stays the same; a long stretch
// of work is only cut into more pieces). Kernels without per-thread turns
// ignore the request; the thread's policy and niceness stay as inherited, and
// a real-time or idle policy is left alone.
void askForShortTurns()
{
#if defined(__linux__) && defined(SYS_sched_getattr) && defined(SYS_sched_setattr)
    constexpr std::uint64_t shortTurn = 100'000;  // nanoseconds, the shortest the kernel grants
    constexpr std::uint64_t resetOnFork = 0x01;     // SCHED_FLAG_RESET_ON_FORK, kept as it was
    SchedulingAttributes attributes{};
    if (::syscall(SYS_sched_getattr, 0, &attributes, sizeof(attributes), 0) != 0)
        return;
    if (attributes.policy != SCHED_OTHER && attributes.policy != SCHED_BATCH)
        return;
    attributes.size = sizeof(attributes);
    attributes.flags &= resetOnFork;
    attributes.runtime = shortTurn;
    (void)::syscall(SYS_sched_setattr, 0, &attributes, 0);
#endif
}
}  // namespace

// One thread runs the io_context (others only post to it): Asio may then
// skip waking other threads for every handler.
EventLoop::EventLoop()
    : io_(1), work_(asio::make_work_guard(io_))
{
    // Not waited for: the thread marks itself before it runs a task, and
    // inEventLoop() answers false elsewhere until then, which is right.
    thread_ = std::thread([this] {
        threadId_ = std::this_thread::get_id();
        currentLoop = this;
        detail::runningExecutor = this;
        detail::setEventLoopThread(true);
        askForShortTurns();
        run();
    });
}

// Out of work, the loop sleeps in the kernel until a socket, a timer or
// another thread's task wakes it: it never looks for work in a busy loop,
// which would spend processor time (and a laptop's battery) on nothing.
void EventLoop::run()
{
    while (!io_.stopped())
        io_.run();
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

// A processor that goes idle with no timer of its own due soon stops its
// clock tick, and waking a thread on it costs more than on one that kept it:
// on a virtual machine, microseconds more until the thread runs, and
// processor time at both ends of a connection for every reply that wakes the
// loop. So while bytes keep coming, the loop keeps one timer due a
// millisecond ahead. It is set again only if bytes came since it was set:
// once they stop, it fires at most twice more, and a quiet loop sleeps with
// no timer of its own.
void EventLoop::armTrafficTimer()
{
    constexpr auto period = std::chrono::milliseconds(1);
    trafficTimerSet_ = true;
    trafficSinceTimer_ = false;
    trafficTimer_.expires_after(period);
    trafficTimer_.async_wait([this](const std::error_code& ec) {
        trafficTimerSet_ = false;
        if (!ec && trafficSinceTimer_)
            armTrafficTimer();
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

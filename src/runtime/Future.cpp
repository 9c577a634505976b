#include "runtime/Future.h"

#include <deque>

namespace vantor::detail {

namespace {

struct JobQueue {
    std::deque<UniqueFunction<void()>> jobs;
    bool running = false;
};

thread_local JobQueue jobQueue;
thread_local bool eventLoopThread = false;

}  // namespace

void runJob(UniqueFunction<void()> job)
{
    auto& q = jobQueue;
    if (q.running) {
        q.jobs.push_back(std::move(job));
        return;
    }
    // Nothing runs: this job goes first, without a trip through the queue.
    q.running = true;
    job();
    job = nullptr;
    while (!q.jobs.empty()) {
        auto next = std::move(q.jobs.front());
        q.jobs.pop_front();
        next();
    }
    q.running = false;
}

bool isEventLoopThread() noexcept
{
    return eventLoopThread;
}

void setEventLoopThread(bool value) noexcept
{
    eventLoopThread = value;
}

}  // namespace vantor::detail

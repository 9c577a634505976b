#include "runtime/EventLoopGroup.h"

#include <algorithm>
#include <thread>

namespace vantor {

EventLoopGroup::EventLoopGroup(std::size_t loopCount)
{
    loops_.reserve(std::max<std::size_t>(loopCount, 1));
    for (std::size_t i = 0; i < std::max<std::size_t>(loopCount, 1); ++i)
        loops_.push_back(std::make_unique<EventLoop>());
}

EventLoopGroup::~EventLoopGroup() = default;

EventLoopGroup& EventLoopGroup::shared()
{
    // Deliberately leaked: loops must not be torn down under channels that
    // static destructors elsewhere may still close.
    static EventLoopGroup* group = new EventLoopGroup(std::max(1u, std::thread::hardware_concurrency()));
    return *group;
}

EventLoop& EventLoopGroup::next()
{
    return *loops_[nextIndex_.fetch_add(1, std::memory_order_relaxed) % loops_.size()];
}

EventLoop& EventLoopGroup::any()
{
    if (auto* current = EventLoop::current()) {
        for (auto& loop : loops_)
            if (loop.get() == current)
                return *current;
    }
    return next();
}

}  // namespace vantor

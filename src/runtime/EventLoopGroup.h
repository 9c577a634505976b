#pragma once

#include "runtime/EventLoop.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace vantor {

// A fixed set of event loops, handed out round-robin.
class EventLoopGroup {
public:
    explicit EventLoopGroup(std::size_t loopCount);
    ~EventLoopGroup();
    EventLoopGroup(const EventLoopGroup&) = delete;
    EventLoopGroup& operator=(const EventLoopGroup&) = delete;

    // The process-wide group: one loop per online processor, made on first
    // use and never destroyed; its loops stop when the process exits, before
    // the static objects they use are destroyed.
    static EventLoopGroup& shared();
    // Loops for slow set-up work that must neither hold up a channel's loop
    // nor run on the caller's thread (building a TLS context loads the
    // system's trust roots). Made on first use, never destroyed, stopped at
    // exit like shared().
    static EventLoopGroup& setUpWork();

    EventLoop& next();
    // The caller's own loop when it runs on one of this group's, else next().
    EventLoop& any();
    std::size_t size() const noexcept { return loops_.size(); }
    EventLoop& loopAt(std::size_t index);

private:
    std::vector<std::unique_ptr<EventLoop>> loops_;
    std::atomic<std::size_t> nextIndex_{0};
};

}  // namespace vantor

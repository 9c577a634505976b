#include "runtime/EventLoopGroup.h"

#include <asio/error.hpp>
#include <asio/ssl/error.hpp>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace vantor {

EventLoopGroup::EventLoopGroup(std::size_t loopCount)
{
    loops_.reserve(std::max<std::size_t>(loopCount, 1));
    for (std::size_t i = 0; i < std::max<std::size_t>(loopCount, 1); ++i)
        loops_.push_back(std::make_unique<EventLoop>());
}

EventLoopGroup::~EventLoopGroup() = default;

namespace {

EventLoopGroup* makeSharedGroup()
{
    // What the loops use while closing sockets must outlive them at exit.
    // Static objects are destroyed in the reverse order of their making, and
    // exit handlers run in that same sequence: make these first, so the loops
    // stop before any of them goes.
    (void)std::system_category();
    (void)std::generic_category();
    (void)asio::error::get_netdb_category();
    (void)asio::error::get_addrinfo_category();
    (void)asio::error::get_misc_category();
    (void)asio::error::get_ssl_category();
    (void)asio::ssl::error::get_stream_category();
    OPENSSL_init_ssl(0, nullptr);

    // Deliberately leaked: loops must not be torn down under channels that
    // static destructors elsewhere may still close.
    auto* group = new EventLoopGroup(std::max(1u, std::thread::hardware_concurrency()));
    std::atexit([] {
        for (std::size_t i = 0; i < EventLoopGroup::shared().size(); ++i)
            EventLoopGroup::shared().loopAt(i).stopAtExit();
    });
    return group;
}

}  // namespace

EventLoopGroup& EventLoopGroup::shared()
{
    static EventLoopGroup* group = makeSharedGroup();
    return *group;
}

EventLoopGroup& EventLoopGroup::setUpWork()
{
    static EventLoopGroup* group = [] {
        // Its loops stop at exit before what they use goes, as shared()'s do.
        shared();
        auto* made = new EventLoopGroup(2);
        std::atexit([] {
            for (std::size_t i = 0; i < EventLoopGroup::setUpWork().size(); ++i)
                EventLoopGroup::setUpWork().loopAt(i).stopAtExit();
        });
        return made;
    }();
    return *group;
}

EventLoop& EventLoopGroup::loopAt(std::size_t index)
{
    return *loops_.at(index);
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

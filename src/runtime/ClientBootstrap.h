#pragma once

#include "runtime/Channel.h"
#include "runtime/EventLoopGroup.h"
#include "runtime/SocketAddress.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vantor {

// Opens client channels: connects a socket (resolving the host name when
// given one), runs the channel initialiser, then activates the channel.
class ClientBootstrap {
public:
    using Initializer = std::function<Future<void>(Channel&)>;

    explicit ClientBootstrap(EventLoopGroup& group);
    explicit ClientBootstrap(EventLoop& loop);

    // Runs on the channel's loop before the channel becomes active; its
    // failure closes the channel and fails the connect.
    ClientBootstrap& channelInitializer(Initializer initializer);
    // SO_REUSEADDR on the socket; off unless set.
    ClientBootstrap& reuseAddress(bool on);
    // TCP_NODELAY; on unless cleared.
    ClientBootstrap& tcpNoDelay(bool on);
    // Default 10 s, for resolving and connecting together.
    ClientBootstrap& connectTimeout(std::chrono::nanoseconds timeout);

    // Any thread; the future completes on the channel's loop.
    Future<std::shared_ptr<Channel>> connect(const SocketAddress& address);
    // Resolves on the loop and tries each address in turn.
    Future<std::shared_ptr<Channel>> connect(const std::string& host, int port);
    Future<std::shared_ptr<Channel>> connectUnixDomain(const std::string& path);

private:
    EventLoop& pickLoop();

    EventLoopGroup* group_ = nullptr;
    EventLoop* loop_ = nullptr;
    Initializer initializer_;
    bool reuseAddress_ = false;
    bool tcpNoDelay_ = true;
    std::chrono::nanoseconds connectTimeout_ = std::chrono::seconds(10);
};

}  // namespace vantor

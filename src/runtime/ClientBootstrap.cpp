/*
 * Turns a socket address, a host and port, or a Unix domain path into an active channel. Each
 * connect creates a ConnectAttempt with its own copy of the settings and posts it to one event
 * loop, where the timer, the resolver and the socket all report back. The addresses are tried one
 * after another until one connects, the list runs out or the deadline passes. The attempt's
 * finished flag lets only the first of these outcomes count. After a successful connect the
 * initializer runs, and then the channel is activated and handed to the caller.
 */
#include "runtime/ClientBootstrap.h"

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <vector>

namespace vantor {

namespace {

// A socket option for any protocol, given by level and name.
class IntOption {
public:
    // The four templates below are what Asio asks of a settable socket option. data() points into
    // this object, so it has to outlive the set_option call.
    IntOption(int level, int name, int value) : level_(level), name_(name), value_(value) {}
    template <class Protocol> int level(const Protocol&) const { return level_; }
    template <class Protocol> int name(const Protocol&) const { return name_; }
    template <class Protocol> const void* data(const Protocol&) const { return &value_; }
    template <class Protocol> std::size_t size(const Protocol&) const { return sizeof value_; }

private:
    int level_, name_, value_;
};

// One connect: the addresses to try, the deadline, and the outcome.
struct ConnectAttempt : std::enable_shared_from_this<ConnectAttempt> {
    ConnectAttempt(EventLoop& l, Promise<std::shared_ptr<Channel>> p)
        : loop(l), promise(std::move(p)), socket(l.ioContext()), timer(l.ioContext())
    {
    }

    EventLoop& loop;
    Promise<std::shared_ptr<Channel>> promise;
    Channel::Socket socket;
    asio::steady_timer timer;
    std::vector<SocketAddress> addresses;
    // The next address to try, already one past the address being connected.
    std::size_t index = 0;
    // Set when the outcome is decided; handlers that were already queued check it and do nothing.
    bool finished = false;
    bool timedOut = false;
    std::string target;
    std::string lastFailure;
    ClientBootstrap::Initializer initializer;
    bool reuseAddress = false;
    bool tcpNoDelay = true;

    void startTimer(std::chrono::nanoseconds timeout)
    {
        timer.expires_after(timeout);
        // The handler holds the attempt, so it lives at least until the timer fires or is
        // cancelled. The finished check is needed besides ec, because an expiry already queued can
        // no longer be cancelled.
        timer.async_wait([self = shared_from_this()](const std::error_code& ec) {
            if (ec || self->finished)
                return;
            self->timedOut = true;
            std::error_code ignored;
            self->socket.close(ignored);  // aborts the pending connect
            // The aborted connect reports later from the loop, not inside close(), so finished is
            // already set by then and its handler does not go on to the next address.
            self->fail(RuntimeError{RuntimeError::Kind::connectTimeout, self->target});
        });
    }

    void fail(Error error)
    {
        if (finished)
            return;
        finished = true;
        timer.cancel();
        promise.fail(std::move(error));
    }

    void tryNext()
    {
        if (finished)
            return;
        // Reached after the last address failed, or at once if the list is empty. Only the latest
        // failure is reported, for example "db:6379: Connection refused".
        if (index >= addresses.size()) {
            fail(RuntimeError{RuntimeError::Kind::connectFailed, target + ": " + lastFailure});
            return;
        }
        const SocketAddress& address = addresses[index++];
        auto endpoint = address.endpoint();
        std::error_code ec;
        // Each address gets a fresh socket, since the next one may be of another family (IPv6,
        // then IPv4). The assignment also closes a socket whose options could not be set.
        socket = Channel::Socket(loop.ioContext());
        socket.open(endpoint.protocol(), ec);
        if (!ec && reuseAddress)
            socket.set_option(IntOption(SOL_SOCKET, SO_REUSEADDR, 1), ec);
        // A Unix domain socket has no TCP level; setting the option there would fail and count as
        // a failed address.
        if (!ec && tcpNoDelay && address.kind() != SocketAddress::Kind::unixDomain)
            socket.set_option(IntOption(IPPROTO_TCP, TCP_NODELAY, 1), ec);
        if (ec) {
            lastFailure = ec.message();
            return tryNext();
        }
        // The address is captured by value, because connected() needs it after this call has
        // returned.
        socket.async_connect(endpoint, [self = shared_from_this(), address](const std::error_code& ec) {
            if (self->finished)
                return;
            if (ec) {
                self->lastFailure = ec.message();
                std::error_code ignored;
                self->socket.close(ignored);
                return self->tryNext();
            }
            self->connected(address);
        });
    }

    void connected(const SocketAddress& address)
    {
        // From here on the deadline no longer applies: it covers resolving and connecting, not the
        // initializer.
        finished = true;
        timer.cancel();
        auto channel = Channel::make(loop, std::move(socket), address);
        Future<void> ready = initializer ? initializer(*channel) : makeSucceededFuture(loop);
        // The initializer's future may complete on another loop, so the result is brought back
        // before the channel is touched. The lambda holds the channel and the promise, not the
        // attempt, which may be gone by then.
        ready.hop(loop).whenComplete([channel, promise = promise](const Result<void>& r) {
            if (!r.ok()) {
                channel->close(std::nullopt);
                return promise.fail(r.error());
            }
            // Activated before the promise succeeds, so activation has been started by the time
            // the caller gets the channel.
            channel->activate();
            promise.succeed(channel);
        });
    }
};

}  // namespace

// Each constructor sets one of the two pointers and leaves the other null; pickLoop depends on
// that.
ClientBootstrap::ClientBootstrap(EventLoopGroup& group) : group_(&group) {}
ClientBootstrap::ClientBootstrap(EventLoop& loop) : loop_(&loop) {}

ClientBootstrap& ClientBootstrap::channelInitializer(Initializer initializer)
{
    // Copied into each attempt, so a later change affects only later connects.
    initializer_ = std::move(initializer);
    return *this;
}

ClientBootstrap& ClientBootstrap::reuseAddress(bool on)
{
    reuseAddress_ = on;
    return *this;
}

ClientBootstrap& ClientBootstrap::tcpNoDelay(bool on)
{
    tcpNoDelay_ = on;
    return *this;
}

ClientBootstrap& ClientBootstrap::connectTimeout(std::chrono::nanoseconds timeout)
{
    connectTimeout_ = timeout;
    return *this;
}

EventLoop& ClientBootstrap::pickLoop()
{
    return loop_ ? *loop_ : group_->next();
}

Future<std::shared_ptr<Channel>> ClientBootstrap::connect(const SocketAddress& address)
{
    // Picked once and kept, because a group may give another loop on the next call.
    EventLoop& loop = pickLoop();
    Promise<std::shared_ptr<Channel>> promise(loop);
    auto attempt = std::make_shared<ConnectAttempt>(loop, promise);
    attempt->addresses = {address};
    attempt->target = address.text();
    attempt->initializer = initializer_;
    attempt->reuseAddress = reuseAddress_;
    attempt->tcpNoDelay = tcpNoDelay_;
    loop.execute([attempt, timeout = connectTimeout_] {
        // The timer starts first so that a tryNext that fails at once can cancel it; in the other
        // order the timer would hold the attempt until the deadline.
        attempt->startTimer(timeout);
        attempt->tryNext();
    });
    return promise.futureResult();
}

Future<std::shared_ptr<Channel>> ClientBootstrap::connect(const std::string& host, int port)
{
    // A literal address skips the resolver. If it cannot be turned into an address, the code goes
    // on and lets the resolver decide.
    if (SocketAddress::isIPLiteral(host)) {
        auto address = SocketAddress::ipAddress(host, port);
        if (address.ok())
            return connect(address.value());
    }
    EventLoop& loop = pickLoop();
    Promise<std::shared_ptr<Channel>> promise(loop);
    auto attempt = std::make_shared<ConnectAttempt>(loop, promise);
    attempt->target = host + ":" + std::to_string(port);
    attempt->initializer = initializer_;
    attempt->reuseAddress = reuseAddress_;
    attempt->tcpNoDelay = tcpNoDelay_;
    loop.execute([attempt, host, port, timeout = connectTimeout_] {
        attempt->startTimer(timeout);
        auto resolver = std::make_shared<asio::ip::tcp::resolver>(attempt->loop.ioContext());
        // The handler captures the resolver as well, since destroying it would cancel the lookup.
        resolver->async_resolve(host, std::to_string(port),
                                [attempt, resolver, host](const std::error_code& ec,
                                                          asio::ip::tcp::resolver::results_type results) {
                                    // The deadline can pass during the lookup; its late answer is
                                    // then dropped.
                                    if (attempt->finished)
                                        return;
                                    if (ec || results.empty()) {
                                        attempt->fail(RuntimeError{RuntimeError::Kind::resolutionFailed,
                                                                   attempt->target + (ec ? ": " + ec.message() : "")});
                                        return;
                                    }
                                    // Keeps the resolver's order, leaves out entries that do not
                                    // convert, and stores the host name that was asked for with
                                    // each address.
                                    for (const auto& entry : results) {
                                        auto ep = entry.endpoint();
                                        auto a = SocketAddress::ipAddress(ep.address().to_string(), ep.port());
                                        if (a.ok())
                                            attempt->addresses.push_back(a.value().withHostText(host));
                                    }
                                    attempt->tryNext();
                                });
    });
    return promise.futureResult();
}

Future<std::shared_ptr<Channel>> ClientBootstrap::connectUnixDomain(const std::string& path)
{
    auto address = SocketAddress::unixDomain(path);
    // Even an immediate failure needs a loop for its future to belong to.
    if (!address.ok())
        return makeFailedFuture<std::shared_ptr<Channel>>(pickLoop(), address.error());
    return connect(address.value());
}

}  // namespace vantor

/*
 * Drives channels through their life on an event loop: building and changing the pipeline,
 * connecting, writing, closing and being torn down with the loop. Some tests feed a channel on an
 * unconnected socket by hand, others talk to a Redis server over TCP or a Unix socket. The test
 * thread blocks on futures with wait(), while handlers run on the loop and note what reaches them
 * in a log. That log has no lock, so it is copied in a task submitted to the loop before its order
 * is compared with the expected one.
 */
#include "runtime/ByteBuffer.h"
#include "runtime/Channel.h"
#include "runtime/ClientBootstrap.h"
#include "runtime/EventLoop.h"
#include "support/LineCollector.h"
#include "support/RedisServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace vantor {
namespace {

using namespace std::chrono_literals;

std::string textOf(const Message& message)
{
    if (auto* bytes = message.as<ByteBuffer>())
        return bytes->toString();
    if (auto* text = message.as<std::string>())
        return *text;
    // A message of another type shows as its type name, so an unexpected one appears in the log
    // instead of vanishing.
    return std::string("<a ") + message.type().name() + ">";
}

// Records what reaches it, then passes everything on.
class Recorder : public ChannelHandler {
public:
    explicit Recorder(std::vector<std::string>& log, std::string tag) : log_(log), tag_(std::move(tag)) {}
    void handlerAdded(ChannelHandlerContext&) override { log_.push_back(tag_ + " added"); }
    void handlerRemoved(ChannelHandlerContext&) override { log_.push_back(tag_ + " removed"); }
    void channelInactive(ChannelHandlerContext& ctx) override
    {
        // Noted before the event is passed on, so the log lists handlers in the order in which the
        // event reached them.
        log_.push_back(tag_ + " inactive");
        ctx.fireChannelInactive();
    }
    void channelRead(ChannelHandlerContext& ctx, Message&& message) override
    {
        log_.push_back(tag_ + " read " + textOf(message));
        ctx.fireChannelRead(std::move(message));
    }

protected:
    // A reference to the test's own vector, so several handlers write into one sequence and their
    // order can be compared.
    std::vector<std::string>& log_;
    std::string tag_;
};

// Behaves just like its base; only the type differs, which gives the lookup by type something to
// tell apart.
class OtherRecorder : public Recorder {
    using Recorder::Recorder;
};

// Removes itself during its first read and still passes that read on.
class RemoveSelfOnRead : public Recorder {
public:
    using Recorder::Recorder;
    void channelRead(ChannelHandlerContext& ctx, Message&& message) override
    {
        log_.push_back(tag_ + " read " + textOf(message));
        (void)ctx.pipeline().removeHere(ctx);
        // The context must still know its successor after the removal, or the message in hand
        // would be lost.
        ctx.fireChannelRead(std::move(message));
    }
};

// Gets a free port by binding and closing again, so that nothing listens on it when a test
// connects.
int unusedPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0, which asks the system to choose a free one.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Overwrites the address with the one really bound; the chosen port is known only from here.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

class ChannelTest : public ::testing::Test {
protected:
    // A channel on an unconnected socket: enough to drive the pipeline.
    std::shared_ptr<Channel> detachedChannel() { return Channel::make(loop, Channel::Socket(loop.ioContext()), std::nullopt); }

    EventLoop loop;
    std::vector<std::string> log;  // touched on the loop only
};

TEST_F(ChannelTest, PipelineNamesPositionsAndLookup)
{
    auto channel = detachedChannel();
    auto& pipeline = channel->pipeline();
    auto a = std::make_shared<Recorder>(log, "a");
    ASSERT_TRUE(pipeline.addLast(a, "a").wait().ok());
    ASSERT_TRUE(pipeline.addLast(std::make_shared<OtherRecorder>(log, "c"), "c").wait().ok());
    // Added without a name, so the pipeline makes one up: "handler#0", as the list below shows.
    // The order grows from "a" to "a c", "handler#0 a c" and "handler#0 a b c".
    ASSERT_TRUE(pipeline.addFirst(std::make_shared<Recorder>(log, "tls")).wait().ok());
    ASSERT_TRUE(pipeline.addBefore("c", std::make_shared<Recorder>(log, "b"), "b").wait().ok());
    EXPECT_EQ(pipeline.names().wait().value(), (std::vector<std::string>{"handler#0", "a", "b", "c"}));

    // The name "a" is in use, so the add must fail and leave the pipeline as it was.
    auto taken = pipeline.addLast(std::make_shared<Recorder>(log, "x"), "a").wait();
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error().as<RuntimeError>()->kind, RuntimeError::Kind::handlerNameTaken);
    EXPECT_FALSE(pipeline.addBefore("missing", a).wait().ok());

    // Lookup is by exact type: the first Recorder, never the derived one.
    auto nameOf = [&](const std::shared_ptr<ChannelHandler>& h) {
        // The context is looked up inside a loop task, since the pipeline is worked on there and
        // not on the test's thread.
        return loop.submit([&] { return pipeline.contextHere(*h)->name(); }).wait().value();
    };
    EXPECT_EQ(nameOf(pipeline.handler<OtherRecorder>().wait().value()), "c");
    EXPECT_EQ(nameOf(pipeline.handler<Recorder>().wait().value()), "handler#0");
    EXPECT_EQ(pipeline.handler<test::LineCollector>().wait().error().as<RuntimeError>()->kind,
              RuntimeError::Kind::handlerNotFound);

    // Removal works by the handler object and by name. Asking for "a" again fails, because the
    // first line has already taken it out.
    ASSERT_TRUE(pipeline.remove(a).wait().ok());
    ASSERT_TRUE(pipeline.remove("handler#0").wait().ok());
    EXPECT_FALSE(pipeline.remove("a").wait().ok());
    EXPECT_EQ(pipeline.names().wait().value(), (std::vector<std::string>{"b", "c"}));
    auto seen = loop.submit([&] { return log; }).wait().value();
    // Neither failed add left a trace: there is no "x added" and no second "a added".
    EXPECT_EQ(seen, (std::vector<std::string>{"a added", "c added", "tls added", "b added", "a removed", "tls removed"}));
}

TEST_F(ChannelTest, HandlerRemovesItselfDuringItsOwnRead)
{
    auto channel = detachedChannel();
    auto& pipeline = channel->pipeline();
    ASSERT_TRUE(pipeline.addLast(std::make_shared<RemoveSelfOnRead>(log, "once"), "once").wait().ok());
    ASSERT_TRUE(pipeline.addLast(std::make_shared<Recorder>(log, "next"), "next").wait().ok());
    // Both reads and the copy of the log happen in one loop task, so the sequence is complete when
    // it is returned.
    auto seen = loop.submit([&] {
        pipeline.fireChannelRead(std::string("1"));
        pipeline.fireChannelRead(std::string("2"));
        return log;
    }).wait().value();
    // The first message passes through both handlers, with the removal in between; the second goes
    // straight to "next".
    EXPECT_EQ(seen, (std::vector<std::string>{"once added", "next added", "once read 1", "once removed", "next read 1",
                                              "next read 2"}));
    EXPECT_EQ(pipeline.names().wait().value(), std::vector<std::string>{"next"});
}

TEST(ChannelRedisTest, PingOverTcpAndUnixSocket)
{
    test::RedisServerOptions options;
    options.unixSocket = true;
    test::RedisServer server(options);
    EventLoop loop;
    for (bool unix : {false, true}) {
        SCOPED_TRACE(unix ? "unix" : "tcp");
        // A new promise for each pass, since it can be completed only once. The initializer
        // captures a copy, which stands for the same result.
        Promise<std::string> reply(loop);
        ClientBootstrap bootstrap(loop);
        bootstrap.reuseAddress(true).channelInitializer([reply](Channel& channel) {
            // The future of the add is handed back to the bootstrap, which can so learn whether
            // the pipeline was set up.
            return channel.pipeline().addLast(std::make_shared<test::LineCollector>(reply), "collector");
        });
        auto connected = (unix ? bootstrap.connectUnixDomain(server.unixSocketPath())
                               : bootstrap.connect("localhost", server.port()))
                             .wait();
        ASSERT_TRUE(connected.ok()) << connected.error().message();
        auto channel = connected.value();
        EXPECT_TRUE(channel->isActive());
        // Redis also takes a plain line as a command, so no array framing is needed here.
        ASSERT_TRUE(channel->writeAndFlush(ByteBuffer::copyOf("PING\r\n")).wait().ok());
        auto line = reply.futureResult().wait();
        ASSERT_TRUE(line.ok()) << line.error().message();
        EXPECT_EQ(line.value(), "+PONG");
        ASSERT_TRUE(channel->close().wait().ok());
        // After the close has succeeded, the close future must be complete as well and the channel
        // inactive.
        EXPECT_TRUE(channel->closeFuture().wait().ok());
        EXPECT_FALSE(channel->isActive());
    }
}

// The address reads as the user writes it: IPv6 in brackets, no kind or
// host text before it.
TEST(ChannelRedisTest, ConnectionRefusedIsAClearError)
{
    EventLoop loop;
    const int port = unusedPort();
    auto r = ClientBootstrap(loop).connect("127.0.0.1", port).wait();
    ASSERT_FALSE(r.ok());
    const auto* error = r.error().as<RuntimeError>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, RuntimeError::Kind::connectFailed);
    EXPECT_NE(r.error().message().find("refused"), std::string::npos) << r.error().message();
    // rfind with position 0 can match only at the very start, so this checks the beginning of the
    // message; the system's own reason follows.
    EXPECT_EQ(r.error().message().rfind("could not connect: 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u)
        << r.error().message();

    // Refused, or no IPv6 on this machine: either way the same address text.
    auto v6 = ClientBootstrap(loop).connect("::1", port).wait();
    ASSERT_FALSE(v6.ok());
    EXPECT_EQ(v6.error().message().rfind("could not connect: [::1]:" + std::to_string(port) + ": ", 0), 0u)
        << v6.error().message();
}

TEST(ChannelRedisTest, CloseEventsComeInOrder)
{
    test::RedisServer server;
    EventLoop loop;
    std::vector<std::string> log;  // on the loop only
    auto connected = ClientBootstrap(loop)
                         .channelInitializer([&](Channel& channel) {
                             return channel.pipeline().addLast(std::make_shared<Recorder>(log, "h"), "h");
                         })
                         .connect("127.0.0.1", server.port())
                         .wait();
    ASSERT_TRUE(connected.ok()) << connected.error().message();
    auto channel = connected.value();
    // The write, the callbacks and the close are set up in one loop task, so no event can slip in
    // before the callbacks are attached. The returned close future keeps the test waiting until
    // the last step.
    auto done = loop.flatSubmit([&] {
        // Written but never flushed: still queued when the close comes.
        channel->write(ByteBuffer::copyOf("PING\r\n")).whenFailure([&](const Error& e) {
            log.push_back(e.as<RuntimeError>()->kind == RuntimeError::Kind::ioOnClosedChannel ? "write failed"
                                                                                              : "write: other error");
        });
        // Attached before close() is called, yet expected last: the channel's own order decides,
        // not the order of attaching.
        channel->closeFuture().whenSuccess([&] { log.push_back("close future"); });
        auto closed = channel->close();
        closed.whenSuccess([&] {
            log.push_back(std::string("close promise, active=") + (channel->isActive() ? "yes" : "no"));
        });
        return channel->closeFuture();
    });
    ASSERT_TRUE(done.wait().ok());
    // Closing twice is reported as an error of its own kind, distinct from writing to a closed
    // channel below.
    auto second = channel->close().wait();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().as<RuntimeError>()->kind, RuntimeError::Kind::alreadyClosed);
    EXPECT_EQ(channel->writeAndFlush(ByteBuffer::copyOf("x")).wait().error().as<RuntimeError>()->kind,
              RuntimeError::Kind::ioOnClosedChannel);
    auto seen = loop.submit([&] { return log; }).wait().value();
    // The queued write fails first. The channel is already inactive when the close promise
    // completes; then handlers hear of it and are removed, and the close future ends the sequence.
    EXPECT_EQ(seen, (std::vector<std::string>{"h added", "write failed", "close promise, active=no", "h inactive",
                                              "h removed", "close future"}));
}

TEST(ChannelRedisTest, PeerCloseMakesTheChannelInactive)
{
    test::RedisServer server;
    EventLoop loop;
    std::vector<std::string> log;
    auto channel = ClientBootstrap(loop)
                       .channelInitializer([&](Channel& channel) {
                           return channel.pipeline().addLast(std::make_shared<Recorder>(log, "h"));
                       })
                       .connect("127.0.0.1", server.port())
                       .wait()
                       .value();
    // On QUIT the server answers +OK and closes the connection itself; this side never calls
    // close().
    ASSERT_TRUE(channel->writeAndFlush(ByteBuffer::copyOf("QUIT\r\n")).wait().ok());
    // Waiting for the close future makes the log complete, since handlers are removed before it
    // completes.
    ASSERT_TRUE(channel->closeFuture().wait().ok());
    EXPECT_FALSE(channel->isActive());
    auto seen = loop.submit([&] { return log; }).wait().value();
    EXPECT_EQ(seen, (std::vector<std::string>{"h added", "h read +OK\r\n", "h inactive", "h removed"}));
}

TEST(ChannelRedisTest, WritesOfOtherMessagesFailAtTheSocket)
{
    test::RedisServer server;
    EventLoop loop;
    auto channel = ClientBootstrap(loop).connect("127.0.0.1", server.port()).wait().value();
    // The channel accepts the call with any message type; the refusal comes through the future,
    // not at compile time.
    auto r = channel->writeAndFlush(std::string("not bytes")).wait();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().as<RuntimeError>()->kind, RuntimeError::Kind::unsupportedMessage);
    // Closing succeeds, where a channel already closed would give an error: the refused write did
    // not end the connection.
    EXPECT_TRUE(channel->close().wait().ok());
}

}  // namespace
}  // namespace vantor

namespace vantor {
namespace {

// Completes once `expected` bytes have arrived.
class ByteCounter : public ChannelHandler {
public:
    ByteCounter(Promise<std::string> p, std::size_t expected) : promise_(std::move(p)), expected_(expected) {}
    void channelRead(ChannelHandlerContext&, Message&& message) override
    {
        // Reads come in pieces that need not match replies, so they are joined before the length
        // is looked at.
        received_ += textOf(message);
        // At least, not exactly: a surplus byte still ends the wait, and the comparison in the
        // test then fails.
        if (received_.size() >= expected_)
            promise_.succeed(received_);
    }
    // Without this a broken connection would leave the test waiting for bytes that no longer come.
    void errorCaught(ChannelHandlerContext&, const Error& error) override { promise_.fail(error); }

private:
    Promise<std::string> promise_;
    std::size_t expected_;
    std::string received_;
};

TEST(ChannelRedisTest, LargeValuesAndManySmallWritesKeepTheirBytesInOrder)
{
    test::RedisServer server;
    EventLoop loop;
    // 3145735 bytes, deliberately no multiple of a block size, and large enough that writing and
    // reading have to cope with partial transfers.
    const std::string value(3 * 1024 * 1024 + 7, 'v');
    // The command as a Redis array of three length-prefixed strings; the length must be the exact
    // byte count of the value.
    const std::string set = "*3\r\n$3\r\nSET\r\n$1\r\nk\r\n$" + std::to_string(value.size()) + "\r\n" + value + "\r\n";
    const std::string reply = "+OK\r\n$" + std::to_string(value.size()) + "\r\n" + value + "\r\n";
    // Many small commands too, written from two threads without flushing in between.
    constexpr int incrs = 500;
    std::string expected = reply;
    // INCR starts a missing key at 0, so the replies run from ":1" to ":500". A lost, doubled or
    // misplaced command changes the text.
    for (int i = 1; i <= incrs; ++i)
        expected += ":" + std::to_string(i) + "\r\n";

    Promise<std::string> received(loop);
    auto channel = ClientBootstrap(loop)
                       .channelInitializer([&](Channel& c) {
                           return c.pipeline().addLast(std::make_shared<ByteCounter>(received, expected.size()));
                       })
                       .connect("127.0.0.1", server.port())
                       .wait()
                       .value();
    // Only queued: write() without a flush. The loop handles the two writes from here before those
    // of the second thread.
    channel->write(ByteBuffer::copyOf(set));
    channel->write(ByteBuffer::copyOf("GET k\r\n"));
    std::thread writer([&] {
        for (int i = 0; i < incrs; ++i)
            channel->write(ByteBuffer::copyOf("INCR n\r\n"));
    });
    // The thread must be done before the flush, or commands written after it would stay queued and
    // the wait below would not end.
    writer.join();
    channel->flush();
    auto r = received.futureResult().wait();
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r.value().size(), expected.size());
    // Compared as a plain condition, so that a mismatch does not print megabytes of text twice.
    EXPECT_TRUE(r.value() == expected);
    EXPECT_TRUE(channel->close().wait().ok());
}

}  // namespace
}  // namespace vantor

namespace vantor {
namespace {

// The listener's port is again left to the system. The connect has to end through its own
// deadline, as neither an answer nor a refusal comes.
TEST(ChannelConnectTest, ConnectTimesOut)
{
    // A listener that never accepts, with its queue filled: further connects
    // get no answer.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because a blocking connect would itself hang here once the queue is full.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    EventLoop loop;
    auto r = ClientBootstrap(loop).connectTimeout(300ms).connect("127.0.0.1", ntohs(a.sin_port)).wait();
    // The fillers stay open until the result is in; closing them earlier could change the state of
    // the queue that the test relies on.
    for (int fd : fillers)
        close(fd);
    close(listener);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().as<RuntimeError>()->kind, RuntimeError::Kind::connectTimeout) << r.error().message();
}

}  // namespace
}  // namespace vantor

namespace vantor {
namespace {

TEST(ChannelRedisTest, WhatThePeerSaidBeforeLeavingArrivesBeforeTheClose)
{
    test::RedisServerOptions options;
    // One client at most: the first channel holds that place, so each later one is turned away.
    options.extraArgs = {"--maxclients", "1"};
    test::RedisServer server(options);
    EventLoop loop;
    auto first = ClientBootstrap(loop).connect("127.0.0.1", server.port()).wait().value();
    ASSERT_TRUE(first->writeAndFlush(ByteBuffer::copyOf("PING\r\n")).wait().ok());
    // The server answers a connection over the limit with an error and
    // closes it, racing our writes; the answer must still come through.
    for (int attempt = 0; attempt < 5; ++attempt) {
        Promise<std::string> reply(loop);
        auto second = ClientBootstrap(loop)
                          .channelInitializer([reply](Channel& c) {
                              return c.pipeline().addLast(std::make_shared<test::LineCollector>(reply));
                          })
                          .connect("127.0.0.1", server.port())
                          .wait()
                          .value();
        // The results are dropped on purpose: some of these writes may fail once the server has
        // closed, and only the answer that is read counts.
        for (int i = 0; i < 50; ++i)
            second->writeAndFlush(ByteBuffer::copyOf("PING\r\n"));
        auto line = reply.futureResult().wait();
        ASSERT_TRUE(line.ok()) << line.error().message();
        EXPECT_EQ(line.value(), "-ERR max number of clients reached");
        (void)second->closeFuture().wait();
    }
    // The channel within the limit was untouched by the five refusals and still closes normally.
    EXPECT_TRUE(first->close().wait().ok());
}

}  // namespace
}  // namespace vantor

namespace vantor {
namespace {

// A loop torn down with a channel still reading and a task still scheduled:
// the pending handlers own them and are destroyed with the loop (checked by
// the sanitizers).
TEST(EventLoopShutdownTest, DestroyingALoopWithWorkPending)
{
    test::RedisServer server;
    // Held by pointer so that the test can choose the moment of destruction.
    auto loop = std::make_unique<EventLoop>();
    std::weak_ptr<Channel> watch;
    {
        // An hour away, so the task is certain to be still pending when the loop goes.
        loop->scheduleTask(std::chrono::hours(1), [] {});
        auto channel = ClientBootstrap(*loop).connect("127.0.0.1", server.port()).wait().value();
        ASSERT_TRUE(channel->writeAndFlush(ByteBuffer::copyOf("PING\r\n")).wait().ok());
        // The weak pointer watches the channel without keeping it alive; the only strong reference
        // of the test ends with this block.
        watch = channel;
    }
    EXPECT_FALSE(watch.expired());  // kept alive by its pending read
    loop.reset();
    // Destroying the loop must release the pending work, and with it the last reference to the
    // channel. A cycle between the two would leave it alive here.
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace vantor

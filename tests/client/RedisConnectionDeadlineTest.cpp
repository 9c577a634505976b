#include "ConnectionTestSupport.h"

#include "client/BlockingCommands.h"
#include "protocol/RedisClientError.h"

#include "runtime/Channel.h"
#include "runtime/ChannelHandlerContext.h"
#include "support/Patience.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vantor::test {
namespace {

using namespace std::chrono_literals;

// A loopback peer that takes one connection, reads the first request and
// then does what the test says: keeps silent, starts a reply it never ends,
// drips bytes. It ends when the client closes or the test is over.
class HostilePeer {
public:
    using Behaviour = std::function<void(int fd, const std::atomic<bool>& stopping)>;

    explicit HostilePeer(Behaviour behaviour) : behaviour_(std::move(behaviour))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(listener_, 1);
        socklen_t length = sizeof(address);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            const int peer = ::accept(listener_, nullptr, nullptr);
            if (peer < 0)
                return;
            peer_.store(peer);
            char buffer[4096];
            if (::read(peer, buffer, sizeof(buffer)) > 0)
                behaviour_(peer, stopping_);
            while (!stopping_ && ::read(peer, buffer, sizeof(buffer)) > 0) {
            }
        });
    }
    ~HostilePeer()
    {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        if (const int peer = peer_.load(); peer >= 0)
            ::shutdown(peer, SHUT_RDWR);
        thread_.join();
        if (const int peer = peer_.load(); peer >= 0)
            ::close(peer);
        ::close(listener_);
    }

    RedisConnectionConfiguration configuration(const TestLog& log, std::optional<std::string> password = std::nullopt,
                                               std::chrono::nanoseconds timeout = 300ms) const
    {
        RedisConnectionConfiguration configuration(SocketAddress::ipAddress("127.0.0.1", port_).value(),
                                                   std::move(password), std::nullopt, log.logger());
        configuration.setRequestTimeout(timeout);
        return configuration;
    }

private:
    Behaviour behaviour_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> peer_{-1};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

void writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

template <class T>
void expectTimedOut(const Future<T>& future, const std::string& text)
{
    auto outcome = outcomeWithin(future);
    ASSERT_TRUE(outcome.has_value()) << "still waiting";
    ASSERT_FALSE(outcome->ok());
    const auto* error = outcome->error().template as<RedisClientError>();
    ASSERT_NE(error, nullptr) << outcome->error().message();
    EXPECT_EQ(error->baseError(), RedisClientError::BaseError::timedOut);
    EXPECT_EQ(error->message(), "(Vantor) the server did not answer within " + text);
}

struct StallCase {
    const char* name;
    HostilePeer::Behaviour behaviour;
    // Whether the peer answers the first request.
    bool answersFirst = false;
};

std::vector<StallCase> stallCases()
{
    auto silent = [](int, const std::atomic<bool>&) {};
    auto hugeLength = [](int fd, const std::atomic<bool>&) { writeAll(fd, "$1073741824\r\nfirst bytes"); };
    auto endlessLine = [](int fd, const std::atomic<bool>&) { writeAll(fd, "+a line that never ends"); };
    auto drip = [](int fd, const std::atomic<bool>& stopping) {
        writeAll(fd, "$100000\r\n");
        for (int i = 0; i < 3000 && !stopping; ++i) {
            writeAll(fd, "x");
            std::this_thread::sleep_for(20ms);
        }
    };
    // Answers the first request, then keeps silent.
    auto stallAfterOne = [](int fd, const std::atomic<bool>&) { writeAll(fd, "+PONG\r\n"); };
    return {{"silent", silent},
            {"huge declared length", hugeLength},
            {"line that never ends", endlessLine},
            {"slow drip", drip},
            {"stall after one reply", stallAfterOne, true}};
}

TEST(RedisConnectionDeadline, AStallingServerFailsEveryWaitingRequestAndTheConnectionCloses)
{
    recordedMetrics();
    for (const auto& c : stallCases()) {
        SCOPED_TRACE(c.name);
        HostilePeer peer(c.behaviour);
        TestLog log;
        // The answer to the first request is taken without a deadline, so
        // that it counts however late a busy machine reads it; the deadline
        // then holds for the requests the peer leaves waiting.
        auto connection =
            await(RedisConnection::make(peer.configuration(log, std::nullopt, c.answersFirst ? 0ms : 300ms), testLoop()));
        std::atomic<bool> closedUnexpectedly{false};
        connection->setOnUnexpectedClosure([&] { closedUnexpectedly = true; });
        if (c.answersFirst) {
            EXPECT_EQ(await(connection->send(command("PING"))).string(), "PONG");
            connection->setRequestTimeout(300ms);
        }
        connection->setAutoflush(false);
        std::optional<Future<RESPValue>> first;
        if (!c.answersFirst)
            first = connection->send(command("PING"));
        auto second = connection->send(command("GET", {"k"}));
        auto third = connection->send(command("ECHO", {"x"}));
        connection->setAutoflush(true);
        if (first)
            expectTimedOut(*first, "0.3 s");
        expectTimedOut(second, "0.3 s");
        expectTimedOut(third, "0.3 s");
        ASSERT_TRUE(outcomeWithin(connection->channel()->closeFuture()).has_value());
        EXPECT_TRUE(closedUnexpectedly.load());
        EXPECT_FALSE(connection->isConnected());
    }
}

TEST(RedisConnectionDeadline, OpeningWithAPasswordAgainstASilentServerFails)
{
    recordedMetrics();
    HostilePeer peer([](int, const std::atomic<bool>&) {});
    TestLog log;
    expectTimedOut(RedisConnection::make(peer.configuration(log, "secret", 2s), testLoop()), "2 s");
}

TEST(RedisConnectionDeadline, ABlockingCommandHasItsOwnTimeOutAndTheMarginOnTop)
{
    RedisServer server;
    TestLog log;
    recordedMetrics();
    auto configuration = configurationFor(server, log);
    configuration.setRequestTimeout(1s);
    auto connection = await(RedisConnection::make(configuration, testLoop()));
    // Blocks for 2 s, longer than the usual time; the request behind it
    // waits from the blocking command's answer on.
    auto blocked = connection->send(command("BLPOP", {"nothing", "2"}));
    auto behind = connection->send(command("PING"));
    EXPECT_TRUE(await(blocked).isNull());
    EXPECT_EQ(await(behind).string(), "PONG");
    EXPECT_TRUE(connection->isConnected());

    // A server that takes longer than the usual time for an ordinary
    // request is given up on.
    auto script = connection->send(command("EVAL", {"local t = redis.call('TIME') local s = tonumber(t[1]) "
                                                    "while tonumber(redis.call('TIME')[1]) < s + 3 do end return 1",
                                                    "0"}));
    expectTimedOut(script, "1 s");
    await(connection->channel()->closeFuture());
}

// At the socket end of a pipeline: counts the bytes read, and notes the
// most storage mapped for large buffers once a read has been taken in (the
// decoder makes room for a large string as its bytes come). With a process
// `pid` (a real server in the middle of a large reply), stops it once
// `stopAfter` bytes have come, so that the reply stays unfinished.
class ReadWatch final : public ChannelHandler {
public:
    explicit ReadWatch(pid_t pid = -1, std::size_t stopAfter = 0) : pid_(pid), stopAfter_(stopAfter) {}
    void channelRead(ChannelHandlerContext& ctx, Message&& message) override
    {
        if (const auto* bytes = message.as<ByteBuffer>())
            seen += bytes->readableBytes();
        if (pid_ > 0 && seen >= stopAfter_ && !stopped.exchange(true))
            ::kill(pid_, SIGSTOP);
        ctx.fireChannelRead(std::move(message));
    }
    void channelReadComplete(ChannelHandlerContext& ctx) override
    {
        mostMapped = std::max(mostMapped.load(), ByteBuffer::mappedStorageBytes());
        ctx.fireChannelReadComplete();
    }
    std::atomic<std::size_t> seen{0};
    std::atomic<std::size_t> mostMapped{0};
    std::atomic<bool> stopped{false};

private:
    pid_t pid_;
    std::size_t stopAfter_;
};

// Waits for a condition with a generous cap; whether it came true.
bool eventually(const std::function<bool()>& condition)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The start of a reply: the header of a string of `length` bytes and its
// first `part` bytes.
std::string unfinishedString(std::size_t length, std::size_t part)
{
    return "$" + std::to_string(length) + "\r\n" + std::string(part, 'x');
}

// A connection the deadline closed while a reply was unfinished, its peer
// and the watch on its reads.
struct Cut {
    std::unique_ptr<HostilePeer> peer;
    std::shared_ptr<ReadWatch> watch;
    std::shared_ptr<RedisConnection> connection;
};

// A GET on a connection of its own to a peer that answers it with `reply`
// at once and then keeps silent, ended by the deadline. Yields the
// connection once the deadline has cut it with the whole of `reply` read.
// Should a busy machine not have read that much before the deadline, the
// try shows nothing and another goes with twice the deadline, so a machine
// of any speed comes to a deadline it reads the reply within.
Cut cutByTheDeadline(const std::string& reply, const TestLog& log)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
    for (std::chrono::seconds deadline = 2s; std::chrono::steady_clock::now() < giveUp;
         deadline = std::min<std::chrono::seconds>(deadline * 2, 32s)) {
        Cut cut;
        cut.peer = std::make_unique<HostilePeer>([reply](int fd, const std::atomic<bool>&) { writeAll(fd, reply); });
        cut.watch = std::make_shared<ReadWatch>();
        cut.connection =
            await(RedisConnection::make(cut.peer->configuration(log, std::nullopt, deadline), testLoop()));
        if (!cut.connection->channel()->pipeline().addFirst(cut.watch, "watch").wait().ok()) {
            ADD_FAILURE() << "the watch was not added";
            return {};
        }
        expectTimedOut(cut.connection->send(command("GET", {"big"})), std::to_string(deadline.count()) + " s");
        if (::testing::Test::HasFatalFailure())
            return {};
        if (cut.watch->seen.load() == reply.size())
            return cut;
    }
    ADD_FAILURE() << "the reply was never read whole before the deadline";
    return {};
}

// A large string its peer stops sending part way ends at the deadline;
// once its caller lets go of the connection, the channel and the storage
// of the unfinished string are gone, not kept by one another.
TEST(RedisConnectionDeadline, AnUnfinishedLargeStringGoesWithItsConnection)
{
    constexpr std::size_t kValue = std::size_t(64) << 20;
    constexpr std::size_t kPart = std::size_t(4) << 20;
    TestLog log;
    recordedMetrics();
    const std::size_t channelsBefore = Channel::liveCount();
    const std::size_t mappedBefore = ByteBuffer::mappedStorageBytes();
    {
        Cut cut = cutByTheDeadline(unfinishedString(kValue, kPart), log);
        ASSERT_NE(cut.connection, nullptr);
        EXPECT_GE(cut.watch->mostMapped.load(), mappedBefore + kPart) << "the string had no storage of its own";
        ASSERT_TRUE(outcomeWithin(cut.connection->channel()->closeFuture()).has_value());
        EXPECT_FALSE(cut.connection->isConnected());
    }
    const bool channelGone = eventually([&] { return Channel::liveCount() <= channelsBefore; });
    const bool storageGone = eventually([&] { return ByteBuffer::mappedStorageBytes() <= mappedBefore; });
    EXPECT_TRUE(channelGone) << Channel::liveCount() << " channels, " << channelsBefore << " before";
    EXPECT_TRUE(storageGone) << ByteBuffer::mappedStorageBytes() << " bytes mapped, " << mappedBefore << " before";
}

// The same while the caller still holds the connection after the deadline
// closed it (a window keeps its connection until it connects again): the
// storage of the unfinished string goes when the connection closes, not
// when the last reference to it does.
TEST(RedisConnectionDeadline, AnUnfinishedLargeStringGoesWhenItsConnectionClosesThoughTheConnectionIsHeld)
{
    constexpr std::size_t kValue = std::size_t(64) << 20;
    const struct {
        const char* name;
        std::size_t part;
    } cases[] = {
        {"stopped early", std::size_t(4) << 20},
        {"stopped halfway", kValue / 2},
    };
    TestLog log;
    recordedMetrics();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t mappedBefore = ByteBuffer::mappedStorageBytes();
        Cut cut = cutByTheDeadline(unfinishedString(kValue, c.part), log);
        ASSERT_NE(cut.connection, nullptr);
        EXPECT_GE(cut.watch->mostMapped.load(), mappedBefore + c.part) << "the string had no storage of its own";
        ASSERT_TRUE(outcomeWithin(cut.connection->channel()->closeFuture()).has_value());
        EXPECT_FALSE(cut.connection->isConnected());
        const bool storageGone = eventually([&] { return ByteBuffer::mappedStorageBytes() <= mappedBefore; });
        EXPECT_TRUE(storageGone) << ByteBuffer::mappedStorageBytes() << " bytes mapped, " << mappedBefore
                                 << " before";
        // Nothing else keeps the closed connection: it goes with its caller's reference.
        const bool onlyCallerHolds = eventually([&] { return cut.connection.use_count() == 1; });
        EXPECT_TRUE(onlyCallerHolds) << cut.connection.use_count() << " references";
    }
}

// A real server stopped in the middle of a large reply: once the reply has
// taken storage of its own, the connection is closed while its caller still
// holds it, and that storage goes with the close. Nothing here waits for a
// time to pass: the close comes once the server is stopped, however long it
// took to begin the reply.
TEST(RedisConnectionDeadline, AStoppedServersUnfinishedLargeStringGoesWhenItsConnectionCloses)
{
    constexpr std::size_t kValue = std::size_t(64) << 20;
    constexpr std::size_t kBeforeStop = std::size_t(4) << 20;
    RedisServer server;
    server.cli({"SETRANGE", "big", std::to_string(kValue - 1), "x"});
    TestLog log;
    recordedMetrics();
    auto configuration = configurationFor(server, log);
    configuration.setRequestTimeout(0s);
    const std::size_t channelsBefore = Channel::liveCount();
    const std::size_t mappedBefore = ByteBuffer::mappedStorageBytes();
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{server.pid()};
    {
        auto watch = std::make_shared<ReadWatch>(server.pid(), kBeforeStop);
        auto connection = await(RedisConnection::make(configuration, testLoop()));
        ASSERT_TRUE(connection->channel()->pipeline().addFirst(watch, "watch").wait().ok());
        auto value = connection->send(command("GET", {"big"}));
        ASSERT_TRUE(eventually([&] { return watch->stopped.load(); })) << watch->seen.load() << " bytes read";
        // The read that stopped the server has been taken in.
        ASSERT_TRUE(eventually([&] { return watch->mostMapped.load() >= mappedBefore + kBeforeStop; }))
            << watch->mostMapped.load() << " bytes mapped, " << mappedBefore << " before";
        ASSERT_TRUE(outcomeWithin(connection->channel()->close()).has_value());
        auto outcome = outcomeWithin(value);
        ASSERT_TRUE(outcome.has_value()) << "still waiting";
        EXPECT_FALSE(outcome->ok());
        EXPECT_FALSE(connection->isConnected());
        const bool storageGone = eventually([&] { return ByteBuffer::mappedStorageBytes() <= mappedBefore; });
        EXPECT_TRUE(storageGone) << ByteBuffer::mappedStorageBytes() << " bytes mapped, " << mappedBefore
                                 << " before";
        const bool onlyCallerHolds = eventually([&] { return connection.use_count() == 1; });
        EXPECT_TRUE(onlyCallerHolds) << connection.use_count() << " references";
    }
    const bool channelGone = eventually([&] { return Channel::liveCount() <= channelsBefore; });
    EXPECT_TRUE(channelGone) << Channel::liveCount() << " channels, " << channelsBefore << " before";
}

TEST(RedisConnectionDeadline, BlockingTimesAreReadAsTheServerReadsThem)
{
    auto args = [](std::vector<std::string> words) {
        std::vector<RESPValue> values;
        for (auto& word : words)
            values.push_back(RESPValue::bulkBytes(word));
        return values;
    };
    constexpr auto forever = std::chrono::nanoseconds::max();
    const struct {
        const char* keyword;
        std::vector<std::string> arguments;
        std::optional<std::chrono::nanoseconds> expected;
    } cases[] = {
        {"BLPOP", {"a", "b", "1.5"}, 1500ms},
        {"brpop", {"a", "0"}, forever},
        {"BZPOPMIN", {"z", "2"}, 2s},
        {"BLMOVE", {"a", "b", "LEFT", "RIGHT", "3"}, 3s},
        {"BRPOPLPUSH", {"a", "b", "4"}, 4s},
        {"BLMPOP", {"5", "1", "a", "LEFT"}, 5s},
        {"BZMPOP", {"0.25", "1", "z", "MIN"}, 250ms},
        {"XREAD", {"COUNT", "2", "BLOCK", "1500", "STREAMS", "s", "$"}, 1500ms},
        {"XREAD", {"STREAMS", "BLOCK", "1"}, std::nullopt},
        {"XREADGROUP", {"GROUP", "BLOCK", "c", "BLOCK", "0", "STREAMS", "s", ">"}, forever},
        {"WAIT", {"1", "2500"}, 2500ms},
        {"WAITAOF", {"1", "0", "100"}, 100ms},
        {"DEBUG", {"sleep", "2"}, 2s},
        {"DEBUG", {"OBJECT", "k"}, std::nullopt},
        {"BLPOP", {"a", "-1"}, std::nullopt},
        {"BLPOP", {"a", "soon"}, std::nullopt},
        {"GET", {"BLOCK"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(blockingTime(c.keyword, args(c.arguments)), c.expected) << c.keyword;
}

}  // namespace
}  // namespace vantor::test

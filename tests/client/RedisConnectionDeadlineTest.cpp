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

#include <atomic>
#include <condition_variable>
#include <functional>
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
            {"stall after one reply", stallAfterOne}};
}

TEST(RedisConnectionDeadline, AStallingServerFailsEveryWaitingRequestAndTheConnectionCloses)
{
    recordedMetrics();
    for (const auto& c : stallCases()) {
        SCOPED_TRACE(c.name);
        HostilePeer peer(c.behaviour);
        TestLog log;
        auto connection = await(RedisConnection::make(peer.configuration(log), testLoop()));
        std::atomic<bool> closedUnexpectedly{false};
        connection->setOnUnexpectedClosure([&] { closedUnexpectedly = true; });
        connection->setAutoflush(false);
        auto first = connection->send(command("PING"));
        auto second = connection->send(command("GET", {"k"}));
        auto third = connection->send(command("ECHO", {"x"}));
        connection->setAutoflush(true);
        if (std::string_view(c.name) == "stall after one reply")
            EXPECT_EQ(await(first).string(), "PONG");
        else
            expectTimedOut(first, "0.3 s");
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

// At the socket end of a pipeline: once `after` bytes have come in, stops
// the process `pid` (a real server in the middle of a large reply) before
// they go on, so that the reply stays unfinished. On a slow machine the
// deadline may come first: the reply is unfinished then too.
class StopServerAfter final : public ChannelHandler {
public:
    StopServerAfter(pid_t pid, std::size_t after) : pid_(pid), after_(after) {}
    void channelRead(ChannelHandlerContext& ctx, Message&& message) override
    {
        if (const auto* bytes = message.as<ByteBuffer>())
            seen += bytes->readableBytes();
        if (seen >= after_ && !stopped.exchange(true))
            ::kill(pid_, SIGSTOP);
        ctx.fireChannelRead(std::move(message));
    }
    // Whether the reply had begun: its storage was taken.
    bool replyBegan() const { return seen.load() > 0; }
    std::atomic<bool> stopped{false};
    std::atomic<std::size_t> seen{0};

private:
    pid_t pid_;
    std::size_t after_;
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

// A GET of the large string "big", on a connection of its own, through a
// gate that stops the server once `beforeStop` bytes have come, ended by the
// deadline. Yields the connection once the deadline has cut a reply that had
// begun. On a busy machine the server may not begin so large a reply within
// the deadline: such a try shows nothing, and another goes, within the
// tests' patience.
std::shared_ptr<RedisConnection> cutByTheDeadline(const RedisServer& server,
                                                  const RedisConnectionConfiguration& configuration,
                                                  std::size_t beforeStop, const std::string& deadlineText)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
    while (std::chrono::steady_clock::now() < giveUp) {
        auto gate = std::make_shared<StopServerAfter>(server.pid(), beforeStop);
        auto connection = await(RedisConnection::make(configuration, testLoop()));
        if (!connection->channel()->pipeline().addFirst(gate, "gate").wait().ok()) {
            ADD_FAILURE() << "the gate was not added";
            return nullptr;
        }
        expectTimedOut(connection->send(command("GET", {"big"})), deadlineText);
        if (::testing::Test::HasFatalFailure())
            return nullptr;
        if (gate->replyBegan())
            return connection;
    }
    ADD_FAILURE() << "no reply began before its deadline";
    return nullptr;
}

// A large string a real server stops sending halfway (it is stopped) ends at
// the deadline; once its caller lets go of the connection, the channel and
// the storage of the unfinished string are gone, not kept by one another.
TEST(RedisConnectionDeadline, AnUnfinishedLargeStringGoesWithItsConnection)
{
    constexpr std::size_t kValue = std::size_t(64) << 20;
    constexpr std::size_t kBeforeStop = std::size_t(4) << 20;
    RedisServer server;
    server.cli({"SETRANGE", "big", std::to_string(kValue - 1), "x"});
    TestLog log;
    recordedMetrics();
    auto configuration = configurationFor(server, log);
    configuration.setRequestTimeout(2s);
    const std::size_t channelsBefore = Channel::liveCount();
    const std::size_t mappedBefore = ByteBuffer::mappedStorageBytes();
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{server.pid()};
    {
        auto connection = cutByTheDeadline(server, configuration, kBeforeStop, "2 s");
        ASSERT_NE(connection, nullptr);
        ASSERT_TRUE(outcomeWithin(connection->channel()->closeFuture()).has_value());
        EXPECT_FALSE(connection->isConnected());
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
        std::size_t beforeStop;
    } cases[] = {
        {"stopped early", std::size_t(4) << 20},
        {"stopped halfway", kValue / 2},
    };
    TestLog log;
    recordedMetrics();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A server of its own: one just resumed is busy a while with the
        // reply it was stopped in.
        RedisServer server;
        server.cli({"SETRANGE", "big", std::to_string(kValue - 1), "x"});
        auto configuration = configurationFor(server, log);
        configuration.setRequestTimeout(2s);
        const std::size_t mappedBefore = ByteBuffer::mappedStorageBytes();
        struct Resume {
            pid_t pid;
            ~Resume() { ::kill(pid, SIGCONT); }
        } resume{server.pid()};
        auto connection = cutByTheDeadline(server, configuration, c.beforeStop, "2 s");
        ASSERT_NE(connection, nullptr);
        ASSERT_TRUE(outcomeWithin(connection->channel()->closeFuture()).has_value());
        EXPECT_FALSE(connection->isConnected());
        const bool storageGone = eventually([&] { return ByteBuffer::mappedStorageBytes() <= mappedBefore; });
        EXPECT_TRUE(storageGone) << ByteBuffer::mappedStorageBytes() << " bytes mapped, " << mappedBefore
                                 << " before";
        // Nothing else keeps the closed connection: it goes with its caller's reference.
        const bool onlyCallerHolds = eventually([&] { return connection.use_count() == 1; });
        EXPECT_TRUE(onlyCallerHolds) << connection.use_count() << " references";
    }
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

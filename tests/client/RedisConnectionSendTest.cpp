#include "ConnectionTestSupport.h"

#include "client/CustomLoggerRedisClient.h"
#include "client/RedisMetrics.h"
#include "protocol/RESPTranslator.h"
#include "protocol/RedisClientError.h"
#include "protocol/RedisMessageEncoder.h"
#include "support/Patience.h"
#include "support/ReplyHoldingProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <mutex>
#include <random>
#include <thread>

namespace vantor::test {
namespace {

bool isConnectionClosed(const Error& error)
{
    const auto* client = error.as<RedisClientError>();
    return client && *client == RedisClientError::connectionClosed();
}

// A request that was written and never answered: the server may have run it.
bool isClosedBeforeReply(const Error& error)
{
    const auto* client = error.as<RedisClientError>();
    return client && *client == RedisClientError::closedBeforeReply();
}

// Waits until every task posted to the connection's loop so far has run.
void drainLoop(RedisConnection& connection)
{
    await(connection.eventLoop().submit([] {}));
}

TEST(RedisConnectionSend, PipelinedRequestsWithoutAutoflushPairInOrder)
{
    RedisServer server;
    TestLog log;
    // Twenty thousand requests wait unflushed and are then answered in one
    // go: they are not described in the log (most of a sanitizer build's
    // time here), and a loaded machine has the tests' patience to answer
    // them, not the usual request deadline.
    RedisConnectionConfiguration configuration(SocketAddress::ipAddress(server.host(), server.port()).value(),
                                               std::nullopt, std::nullopt, Logger("test", log.handler, LogLevel::info),
                                               RedisTLSMode::disabled);
    configuration.setRequestTimeout(std::chrono::milliseconds(patienceMs));
    recordedMetrics();
    auto connection = await(RedisConnection::make(configuration, testLoop()));
    auto observer = connect(server, log);
    constexpr int count = 10000;

    connection->setAutoflush(false);
    std::vector<Future<RESPValue>> sets, gets;
    sets.reserve(count);
    gets.reserve(count);
    for (int i = 0; i < count; ++i) {
        auto key = "key:" + std::to_string(i);
        sets.push_back(connection->send(command("SET", {key, "value:" + std::to_string(i)})));
        gets.push_back(connection->send(command("GET", {key})));
    }
    drainLoop(*connection);
    // Written but not flushed: the server has seen none of it.
    EXPECT_EQ(await(observer->send(command("DBSIZE"))).intValue(), 0);

    connection->setAutoflush(true);
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(await(sets[i]).string(), "OK");
        ASSERT_EQ(await(gets[i]).string(), "value:" + std::to_string(i));
    }
    await(connection->close());
    await(observer->close());
}

TEST(RedisConnectionSend, DebugRecordsNeverShowPasswordsOrTheirDigests)
{
    const std::string password = "Sup3r-Secret-Pw";
    const std::string masterPassword = "Mast3r-Auth-Pw";
    const std::string userPassword = "Us3r-Pw-4711";
    RedisServerOptions options;
    options.requirePass = password;
    options.aclUsers = {{"app", userPassword}};
    options.extraArgs = {"--masterauth", masterPassword};
    RedisServer server(options);
    TestLog log;
    auto connection = connect(server, log, password);

    const std::vector<std::vector<std::string>> commands = {
        {"CONFIG", "GET", "requirepass"}, {"config", "get", "*"},  {"CONFIG", "GET", "masterauth"},
        {"ACL", "LIST"},                  {"acl", "getuser", "app"}, {"ACL", "GETUSER", "default"},
    };
    for (const auto& words : commands) {
        const RESPValue reply = await(connection->send(
            command(words[0], std::vector<std::string>(words.begin() + 1, words.end()))));
        ASSERT_NE(reply.kind(), RESPValue::Kind::error) << words[0] << ' ' << words[1];
    }
    // The replies did carry the secrets; the records only their shape.
    EXPECT_NE(await(connection->send(command("CONFIG", {"GET", "requirepass"}))).description().find(password),
              std::string::npos);
    for (const std::string& secret : {password, masterPassword, userPassword})
        EXPECT_FALSE(log.mentions(secret)) << secret;
    // A password's digest is 64 hexadecimal digits after '#'.
    for (const auto& record : log.handler->records())
        for (const auto& [key, value] : record.metadata)
            EXPECT_EQ(value.find('#'), std::string::npos) << value;
    EXPECT_TRUE(log.mentions("****** (array of 2 elements)"));
    // Other replies are still shown in full.
    await(connection->send(command("ECHO", {"plain-reply"})));
    EXPECT_TRUE(log.mentions("plain-reply"));
    await(connection->close());
}

TEST(RedisConnectionSend, ServerErrorsThatEchoAPasswordAreMaskedInDebugRecords)
{
    RedisServer server;
    TestLog log;
    auto connection = connect(server, log);

    // The server names the rule it refuses, password and all, as a C string
    // with CR and LF written as spaces.
    struct Case {
        std::vector<std::string> words;
        std::string echoed;
    };
    const std::vector<Case> refused = {
        {{"ACL", "SETUSER", "bob", "<Removed-Pw-0815"}, "<Removed-Pw-0815"},
        {{"acl", "setuser", "bob", "on", "#NotADigest-Pw-4242"}, "#NotADigest-Pw-4242"},
        {{"ACL", "SETUSER", "bob", "<Line-Pw\r\nBroken\nPw-77"}, "<Line-Pw  Broken Pw-77"},
        {{"ACL", "SETUSER", "bob", std::string("<Nul-Pw-31\0Hidden", 18)}, "<Nul-Pw-31'"},
    };
    for (const auto& c : refused) {
        const Error error = awaitFailure(connection->send(
            command(c.words[0], std::vector<std::string>(c.words.begin() + 1, c.words.end()))));
        // The caller still gets the server's words.
        EXPECT_NE(error.message().find(c.echoed), std::string::npos) << error.message();
    }
    for (const std::string secret : {"Removed-Pw-0815", "NotADigest-Pw-4242", "Line-Pw", "Broken", "Pw-77", "Nul-Pw-31"})
        EXPECT_FALSE(log.mentions(secret)) << secret;
    EXPECT_TRUE(log.mentions("modifier '<******'"));
    EXPECT_TRUE(log.mentions("modifier '#******'"));
    await(connection->close());
}

TEST(RedisConnectionSend, ConcurrentSendersEachGetTheirOwnReplies)
{
    RedisServer server;
    TestLog log;
    auto connection = connect(server, log);
    constexpr int threads = 4, perThread = 1000;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&, t] {
            std::vector<std::pair<std::string, Future<RESPValue>>> sent;
            for (int i = 0; i < perThread; ++i) {
                auto text = "thread " + std::to_string(t) + " request " + std::to_string(i);
                sent.emplace_back(text, connection->send(command("ECHO", {text})));
            }
            for (auto& [text, reply] : sent) {
                auto result = reply.wait();
                if (!result.ok() || result.value().string() != text)
                    ++mismatches;
            }
        });
    }
    for (auto& thread : senders)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    await(connection->close());
}

TEST(RedisConnectionSend, ErrorReplyFailsOnlyItsOwnRequestAndIsCounted)
{
    RedisServer server;
    TestLog log;
    auto connection = connect(server, log);
    auto& metrics = recordedMetrics();
    const auto successes = metrics.counterTotal("Vantor.commandSuccessCount");
    const auto failures = metrics.counterTotal("Vantor.commandFailureCount");
    const auto timings = metrics.timerValues("Vantor.commandRoundTripTime").size();

    connection->setAutoflush(false);
    auto set = connection->send(command("SET", {"s", "text"}));
    auto wrongType = connection->send(command("LPUSH", {"s", "element"}));
    auto get = connection->send(command("GET", {"s"}));
    connection->setAutoflush(true);

    EXPECT_EQ(await(set).string(), "OK");
    auto failure = awaitFailure(wrongType);
    ASSERT_TRUE(failure.is<RedisError>());
    EXPECT_EQ(failure.message().rfind("(Redis) WRONGTYPE", 0), 0u) << failure.message();
    EXPECT_EQ(await(get).string(), "text");
    EXPECT_EQ(log.count("command failed"), 1u);

    EXPECT_EQ(metrics.counterTotal("Vantor.commandSuccessCount") - successes, 2);
    EXPECT_EQ(metrics.counterTotal("Vantor.commandFailureCount") - failures, 1);
    EXPECT_EQ(metrics.timerValues("Vantor.commandRoundTripTime").size() - timings, 3u);
    await(connection->close());
}

TEST(RedisConnectionSend, TypedOperationsAndTheirLoops)
{
    RedisServer server;
    TestLog log;
    auto connection = connect(server, log);
    EventLoop& other = EventLoopGroup::shared().next();
    ASSERT_NE(&other, &connection->eventLoop()) << "the group needs two loops";

    // A result completes on the loop the caller names.
    auto onOther = connection->ping(std::string("hi"), &other).map([&other](const std::string& text) {
        return std::make_pair(text, other.inEventLoop());
    });
    EXPECT_EQ(await(onOther), std::make_pair(std::string("hi"), true));

    // An empty DEL list sends nothing at all.
    const auto sent = log.count("sending command");
    EXPECT_EQ(await(connection->del({})), 0);
    EXPECT_EQ(log.count("sending command"), sent);

    await(connection->set(RedisKey("n"), commands::Int{41}));
    EXPECT_EQ(await(connection->get<commands::Int>(RedisKey("n"))), 41);
    EXPECT_EQ(await(connection->get<commands::Int>(RedisKey("missing"))), std::nullopt);
    EXPECT_EQ(await(connection->del({RedisKey("n"), RedisKey("missing")})), 1);

    // A transform that cannot read the reply fails the request, not the connection.
    auto flag = awaitFailure(connection->send(RedisCommand<bool>::flag("ECHO", {RESPValue::bulkText("x")})));
    EXPECT_TRUE(flag.is<RedisClientError>()) << flag.message();
    EXPECT_EQ(await(connection->ping()), "PONG");
    await(connection->close());
}

// However a reply goes back (with or without debug records, as it is or
// through the request's own transform, after a value large enough to be sent
// without a copy) the caller gets the same result.
// Large values arrive in many reads, the rest of each read straight into
// room made for it: whatever the sizes, on plain and TLS connections, every
// byte comes back as stored, also for strings inside an array and for the
// replies pipelined behind them.
TEST(RedisConnectionSend, LargeValuesComeBackByteForByte)
{
    std::mt19937_64 random(7);
    auto randomBytes = [&](std::size_t size) {
        std::string bytes(size, '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(random());
        return bytes;
    };
    const std::string a = randomBytes((std::size_t(5) << 20) + 3);
    const std::string b = randomBytes((std::size_t(300) << 10) + 1);
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        RedisServerOptions options;
        options.tls = tls;
        RedisServer server(options);
        TestLog log;
        recordedMetrics();
        // Requests are not described in the log (describing megabytes of
        // arguments is most of the time a sanitizer build spends here), and
        // a loaded machine has the tests' patience to move the bytes.
        RedisConnectionConfiguration configuration(SocketAddress::ipAddress(server.host(), server.port()).value(),
                                                   std::nullopt, std::nullopt,
                                                   Logger("test", log.handler, LogLevel::info),
                                                   tls ? RedisTLSMode::noVerification : RedisTLSMode::disabled);
        configuration.setRequestTimeout(std::chrono::milliseconds(patienceMs));
        auto connection = await(RedisConnection::make(configuration, testLoop()));
        EXPECT_EQ(await(connection->send(command("SET", {"a", a}))).string(), "OK");
        EXPECT_EQ(await(connection->send(command("SET", {"b", b}))).string(), "OK");
        EXPECT_EQ(await(connection->send(command("RPUSH", {"list", b, a, "c"}))).intValue(), 3);
        // Sent together: the replies follow one another in the same reads.
        auto getA = connection->send(command("GET", {"a"}));
        auto getB = connection->send(command("GET", {"b"}));
        auto range = connection->send(command("LRANGE", {"list", "0", "-1"}));
        auto again = connection->send(command("GET", {"a"}));
        auto echo = connection->send(command("ECHO", {"after"}));
        EXPECT_TRUE(await(getA).bytesView() == a);
        EXPECT_TRUE(await(getB).bytesView() == b);
        const RESPValue list = await(range);
        ASSERT_TRUE(list.array());
        ASSERT_EQ(list.array()->size(), 3u);
        EXPECT_TRUE((*list.array())[0].bytesView() == b);
        EXPECT_TRUE((*list.array())[1].bytesView() == a);
        EXPECT_EQ((*list.array())[2].bytesView(), "c");
        EXPECT_TRUE(await(again).bytesView() == a);
        EXPECT_EQ(await(echo).string(), "after");
        await(connection->close());
    }
}

TEST(RedisConnectionSend, RepliesReachTheCallerWhateverTheRequestCarries)
{
    RedisServer server;
    TestLog log;
    auto connection = connect(server, log);
    const std::string large(RedisMessageEncoder::kZeroCopyThreshold, 'L');
    const RedisCommand<RESPValue>::Transform upper = [](const RESPValue& reply) -> RedisResult<RESPValue> {
        std::string text = *reply.string();
        for (char& c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return RESPValue::bulkText(text);
    };
    const RedisCommand<RESPValue>::Transform refuse = [](const RESPValue&) -> RedisResult<RESPValue> {
        return RedisClientError::assertionFailure("refused");
    };
    // A transform set after the request was made is the one that counts.
    auto replaced = [](RedisCommand<RESPValue> request, RedisCommand<RESPValue>::Transform transform) {
        request.transform = std::move(transform);
        return request;
    };
    const struct Case {
        RedisCommand<RESPValue> request;
        std::optional<std::string> expected;  // none: the request fails
    } cases[] = {
        {command("ECHO", {"abc"}), "abc"},
        {{"ECHO", {RESPValue::bulkText("abc")}, upper}, "ABC"},
        {replaced(command("ECHO", {"abc"}), upper), "ABC"},
        {replaced({"ECHO", {RESPValue::bulkText("abc")}, upper}, &unchangedReply), "abc"},
        {{"ECHO", {RESPValue::bulkText("abc")}, refuse}, std::nullopt},
        {command("SET", {"big", large}), "OK"},
        {command("GET", {"big"}), large},
        {{"GET", {RESPValue::bulkText("big")}, upper}, std::string(large.size(), 'L')},
    };
    for (LogLevel level : {LogLevel::info, LogLevel::trace}) {
        const auto succeeded = log.count("command succeeded");
        for (const auto& c : cases) {
            auto reply = connection->send(c.request, nullptr, Logger("test", log.handler, level));
            if (c.expected) {
                EXPECT_EQ(await(reply).string(), *c.expected) << c.request.keyword;
            } else {
                auto failure = awaitFailure(reply);
                EXPECT_EQ(*failure.as<RedisClientError>(), RedisClientError::assertionFailure("refused"));
            }
        }
        EXPECT_EQ(log.count("command succeeded") - succeeded, level == LogLevel::trace ? std::size(cases) : 0u);
    }
    await(connection->close());
}

TEST(RedisConnectionSend, LoggerWrappersCarryTheConnectionId)
{
    RedisServer server;
    TestLog log, first, second;
    auto connection = connect(server, log);
    auto wrapped = connection->withLogger(first.logger());
    auto rewrapped = wrapped->withLogger(second.logger());
    auto* custom = dynamic_cast<CustomLoggerRedisClient*>(rewrapped.get());
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(custom->client(), std::static_pointer_cast<RedisClient>(connection));

    EXPECT_EQ(await(wrapped->ping()), "PONG");
    EXPECT_EQ(first.count("sending command"), 1u);
    for (const auto& record : first.handler->records())
        EXPECT_EQ(record.metadata.at("vntor_conn_id"), connection->id());
    // An explicit logger wins over the wrapper's.
    TestLog explicitLog;
    EXPECT_EQ(await(rewrapped->ping(std::nullopt, nullptr, explicitLog.logger())), "PONG");
    EXPECT_EQ(explicitLog.count("sending command"), 1u);
    EXPECT_EQ(second.count("sending command"), 0u);
    await(connection->close());
}

// Requests sent on the connection's loop and from other threads reach every
// handler between the command handler and the socket, also one added or
// removed after the first requests went, and their replies stay paired.
TEST(RedisConnectionSend, RequestsPassAHandlerAddedOrRemovedBetweenTheBaseOnes)
{
    RedisServer server;
    TestLog log;
    auto connection = connect(server, log);

    // Counts the requests written through it (on the loop only).
    struct CountingHandler final : ChannelHandler {
        std::atomic<int> requests{0};
        void write(ChannelHandlerContext& ctx, Message&& message, std::optional<Promise<void>> promise) override
        {
            if (message.as<RedisEncodedRequest>() || message.as<RESPValue>())
                ++requests;
            ctx.write(std::move(message), std::move(promise));
        }
    };
    auto onLoop = [&connection](std::string keyword, std::vector<std::string> arguments) {
        return await(connection->eventLoop().flatSubmit([connection, keyword, arguments] {
            return connection->send(command(keyword, arguments));
        }));
    };
    auto counting = std::make_shared<CountingHandler>();
    ChannelPipeline& pipeline = connection->channel()->pipeline();

    EXPECT_EQ(onLoop("INCR", {"n"}).intValue(), 1);
    EXPECT_EQ(await(connection->send(command("INCR", {"n"}))).intValue(), 2);
    await(pipeline.addBefore("Vantor.CommandHandler", counting, "counting"));
    EXPECT_EQ(onLoop("INCR", {"n"}).intValue(), 3);
    EXPECT_EQ(await(connection->send(command("INCR", {"n"}))).intValue(), 4);
    EXPECT_EQ(counting->requests.load(), 2);

    await(pipeline.remove(counting));
    EXPECT_EQ(onLoop("INCR", {"n"}).intValue(), 5);
    EXPECT_EQ(await(connection->send(command("INCR", {"n"}))).intValue(), 6);
    EXPECT_EQ(counting->requests.load(), 2);
    await(connection->close());
}

// Pipelined runs sent one after another on the connection's loop (the send
// path writes such requests in place, one run after the other in the same
// storage): every reply pairs with its request.
TEST(RedisConnectionSend, PipelinedRunsSentOnTheLoopPairEveryReplyWithItsRequest)
{
    RedisServer server;
    TestLog log;
    auto connection = connect(server, log);
    constexpr int runs = 4;
    constexpr int perRun = 600;
    auto valueOf = [](int run, int i) {
        std::string value = std::to_string(run) + ":" + std::to_string(i) + ":";
        value.resize(1000, static_cast<char>('a' + (run * perRun + i) % 26));
        return value;
    };

    auto replies = await(connection->eventLoop().flatSubmit([connection, valueOf] {
        std::vector<Future<RESPValue>> all;
        for (int run = 0; run < runs; ++run) {
            connection->setAutoflush(false);
            for (int i = 0; i < perRun; ++i) {
                const std::string key = "k" + std::to_string(i % 500);
                all.push_back(connection->send(command("SET", {key, valueOf(run, i)})));
                all.push_back(connection->send(command("GET", {key})));
            }
            connection->setAutoflush(true);
        }
        return whenAllSucceed(std::move(all), connection->eventLoop());
    }));

    ASSERT_EQ(replies.size(), std::size_t(2 * runs * perRun));
    for (int run = 0; run < runs; ++run)
        for (int i = 0; i < perRun; ++i) {
            const std::size_t at = 2 * (std::size_t(run) * perRun + i);
            ASSERT_EQ(replies[at].string(), "OK") << "run " << run << ", request " << i;
            ASSERT_EQ(replies[at + 1].string(), valueOf(run, i)) << "run " << run << ", request " << i;
        }
    await(connection->close());
}

TEST(RedisConnectionSend, UnexpectedCloseFailsWaitingRequestsThenCallsBackOnce)
{
    RedisServer server;
    TestLog log;
    auto connection = connect(server, log);
    auto killer = connect(server, log);
    const auto clientId = await(connection->send(command("CLIENT", {"ID"}))).intValue().value();
    const auto gauge = RedisMetrics::activeConnectionCount()->currentCount();

    std::mutex mutex;
    std::vector<std::string> events;
    connection->setOnUnexpectedClosure([&] {
        std::lock_guard lock(mutex);
        events.push_back("closure");
    });
    auto blocked = connection->send(command("BLPOP", {"nothing", "0"}));
    blocked.whenComplete([&](const Result<RESPValue>& result) {
        std::lock_guard lock(mutex);
        events.push_back(!result.ok() && isClosedBeforeReply(result.error()) ? "unanswered error" : "other outcome");
    });
    // Wait until the server holds the connection in BLPOP.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
    for (bool blocked = false; !blocked;) {
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the server never held the connection in BLPOP";
        auto list = await(killer->send(command("CLIENT", {"LIST", "ID", std::to_string(clientId)}))).string();
        blocked = list && list->find("cmd=blpop") != std::string::npos;
        if (!blocked)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    await(killer->send(command("CLIENT", {"KILL", "ID", std::to_string(clientId)})));
    await(connection->channel()->closeFuture());
    drainLoop(*connection);

    EXPECT_EQ(events, (std::vector<std::string>{"unanswered error", "closure"}));
    EXPECT_EQ(connection->state(), RedisConnection::State::closed);
    EXPECT_FALSE(connection->isConnected());
    EXPECT_EQ(RedisMetrics::activeConnectionCount()->currentCount(), gauge - 1);
    EXPECT_EQ(log.count("connection was closed unexpectedly"), 1u);

    // Later requests, never written, fail at once as closed; a close takes
    // the duplicate path.
    EXPECT_TRUE(isConnectionClosed(awaitFailure(connection->ping())));
    await(connection->close());
    EXPECT_EQ(log.count("sending QUIT command"), 0u);
    EXPECT_EQ(RedisMetrics::activeConnectionCount()->currentCount(), gauge - 1);
    await(killer->close());
}

TEST(RedisConnectionSend, CloseSendsQuitAfterEarlierRequestsOnceEvenWhenCalledTwice)
{
    RedisServer server;
    TestLog log;
    auto connection = connect(server, log);
    bool calledBack = false;
    connection->setOnUnexpectedClosure([&] { calledBack = true; });
    const auto gauge = RedisMetrics::activeConnectionCount()->currentCount();

    auto earlier = connection->send(command("ECHO", {"before quit"}));
    Future<void> closes[2] = {makeSucceededFuture(testLoop()), makeSucceededFuture(testLoop())};
    std::thread other([&] { closes[1] = connection->close(); });
    closes[0] = connection->close();
    other.join();
    EXPECT_EQ(await(earlier).string(), "before quit");
    await(closes[0]);
    await(closes[1]);
    await(connection->channel()->closeFuture());
    drainLoop(*connection);

    EXPECT_EQ(log.count("sending QUIT command"), 1u);
    EXPECT_EQ(log.count("sent QUIT command"), 1u);
    EXPECT_EQ(log.count("received duplicate request to close connection"), 1u);
    EXPECT_EQ(connection->state(), RedisConnection::State::closed);
    EXPECT_FALSE(connection->isConnected());
    EXPECT_FALSE(calledBack);
    EXPECT_EQ(RedisMetrics::activeConnectionCount()->currentCount(), gauge - 1);
    EXPECT_TRUE(isConnectionClosed(awaitFailure(connection->send(command("PING")))));
}

// A close waits for QUIT's reply only as long as the connection's quit
// time-out, not the default one. The server is stopped, so it answers QUIT
// only once a task on the connection's loop resumes it: a task due later
// than the time-out and long before the default time-out. Due tasks of one
// loop run in the order of their deadlines however late the loop is, so on
// any machine the socket is closed, without QUIT's reply, before the server
// can answer.
TEST(RedisConnectionSend, CloseWaitsForQuitsReplyOnlyUntilItsTimeOut)
{
    RedisServer server;
    TestLog log;
    auto connection = connect(server, log);
    constexpr std::chrono::milliseconds quitTimeout(200);
    constexpr std::chrono::milliseconds resumeAfter(1000);
    static_assert(resumeAfter >= 5 * quitTimeout && 3 * resumeAfter <= RedisConnection::kDefaultQuitTimeout);
    connection->setQuitTimeout(quitTimeout);
    ::kill(server.pid(), SIGSTOP);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{server.pid()};
    Future<void> closed = connection->close();
    auto resumed = connection->eventLoop().scheduleTask(resumeAfter, [channel = connection->channel(),
                                                                      pid = server.pid()] {
        const bool open = channel->isActive();
        ::kill(pid, SIGCONT);
        return open;
    });
    EXPECT_FALSE(await(resumed.futureResult())) << "the socket was still open when the server resumed";
    await(closed);
    EXPECT_EQ(log.count("recovered from error sending QUIT"), 1u);
    EXPECT_EQ(log.count("sent QUIT command"), 0u);
    EXPECT_EQ(connection->state(), RedisConnection::State::closed);
}

// A peer that answers anything with bytes that are not RESP.
class GarbagePeer {
public:
    GarbagePeer()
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
            int peer = ::accept(listener_, nullptr, nullptr);
            if (peer < 0)
                return;
            char buffer[4096];
            // Wait for two requests' worth of bytes, then answer with garbage.
            std::string received;
            while (received.find("ECHO") == std::string::npos) {
                auto n = ::read(peer, buffer, sizeof(buffer));
                if (n <= 0)
                    break;
                received.append(buffer, static_cast<std::size_t>(n));
            }
            const char reply[] = "?not resp\r\n";
            (void)::write(peer, reply, sizeof(reply) - 1);
            while (::read(peer, buffer, sizeof(buffer)) > 0) {
            }
            ::close(peer);
        });
    }
    ~GarbagePeer()
    {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST(RedisConnectionSend, MalformedReplyFailsEveryWaitingRequestAndClosesTheConnection)
{
    GarbagePeer peer;
    TestLog log;
    recordedMetrics();
    RedisConnectionConfiguration configuration(SocketAddress::ipAddress("127.0.0.1", peer.port()).value(),
                                               std::nullopt, std::nullopt, log.logger());
    auto connection = await(RedisConnection::make(configuration, testLoop()));
    connection->setAutoflush(false);
    auto first = connection->send(command("PING"));
    auto second = connection->send(command("ECHO", {"x"}));
    connection->setAutoflush(true);
    for (auto* request : {&first, &second}) {
        auto failure = awaitFailure(*request);
        ASSERT_TRUE(failure.is<RESPParsingError>()) << failure.message();
        EXPECT_EQ(failure.as<RESPParsingError>()->base(), RESPParsingError::Base::invalidToken);
    }
    await(connection->channel()->closeFuture());
    EXPECT_TRUE(isConnectionClosed(awaitFailure(connection->send(command("PING")))));
}

}  // namespace
}  // namespace vantor::test

namespace vantor::test {
namespace {

// While a sequence has its turn (exclusively), requests written by anyone
// else wait, in their order and on every write path (in place, encoded, a
// large value as a value), until it ends; its own go out at once. SELECT
// moves the database the connection knows only once the server accepts it.
// A connection closed meanwhile fails what waits.
TEST(RedisConnectionSend, ATurnHoldsTheOthersBackInTheirOrder)
{
    RedisServer server;
    TestLog log;
    auto connection = await(RedisConnection::make(configurationFor(server, log, std::nullopt, 2), testLoop()));
    EventLoop& loop = connection->eventLoop();
    EXPECT_EQ(await(loop.submit([&] { return connection->databaseHere(); })), 2);

    auto turn = std::make_shared<Promise<std::function<void()>>>(loop);
    connection->exclusively([turn](std::function<void()> done) { turn->succeed(std::move(done)); });
    std::function<void()> done = await(turn->futureResult());

    const std::string large(std::size_t(4) << 20, 'x');
    std::vector<Future<RESPValue>> others;
    others.push_back(connection->send(command("GET", {"k"})));
    others.push_back(connection->send(command("SET", {"big", large})));
    others.push_back(connection->send(command("SELECT", {"4"})));
    others.push_back(loop.flatSubmit([&] { return connection->send(command("GET", {"k"})); }));
    others.push_back(connection->send(command("SELECT", {"99999"})));  // refused: out of range
    // Sent on the loop after the others, answered before any of them.
    auto own = loop.flatSubmit([&] { return connection->sendInTurn(command("SET", {"k", "in turn"})); });
    EXPECT_EQ(await(own).string(), "OK");
    EXPECT_EQ(await(loop.submit([&] { return connection->databaseHere(); })), 2) << "the SELECT waits";
    done();
    EXPECT_EQ(await(others[0]).string(), "in turn");
    EXPECT_EQ(await(others[1]).string(), "OK");
    EXPECT_EQ(await(others[2]).string(), "OK");
    EXPECT_TRUE(await(others[3]).isNull()) << "database 4 has no k";
    EXPECT_FALSE(others[4].wait().ok());
    EXPECT_EQ(await(loop.submit([&] { return connection->databaseHere(); })), 4);
    EXPECT_EQ(server.cli({"-n", "2", "STRLEN", "big"}), std::to_string(large.size()) + "\n");

    // A turn that never ends: closing fails what waits for it.
    auto second = std::make_shared<Promise<void>>(loop);
    connection->exclusively([second](std::function<void()>) { second->succeed(); });
    await(second->futureResult());
    auto waiting = connection->send(command("GET", {"k"}));
    await(connection->close());
    const auto outcome = outcomeWithin(waiting);
    ASSERT_TRUE(outcome) << "a request held back was never answered";
    EXPECT_FALSE(outcome->ok());
}

} // namespace
} // namespace vantor::test

namespace vantor::test {
namespace {

bool isOtherDatabase(const Error& error)
{
    const auto* client = error.as<RedisClientError>();
    return client && *client == RedisClientError::otherDatabase();
}

// A command sent only in its database goes once every SELECT written before
// it is answered, and only when the connection is then in that database;
// otherwise nothing is sent. The requests around it keep their order, and a
// connection that closes before the SELECT is answered leaves it unsent.
TEST(RedisConnectionSend, ACommandForOneDatabaseWaitsForTheSelectsBeforeIt)
{
    RedisServer server;
    TestLog log;
    struct Case {
        const char* name;
        std::int64_t database;  // the command's; the connection moves from 2 to 4
        bool sent;
    };
    for (const Case& row : {Case{"the database left", 2, false}, Case{"the database chosen", 4, true}}) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(server.cli({"FLUSHALL"}), "OK\n");
        ReplyHoldingProxy proxy(server.port());
        RedisConnectionConfiguration configuration(SocketAddress::ipAddress("127.0.0.1", proxy.port()).value(),
                                                   std::nullopt, 2, log.logger());
        auto connection = await(RedisConnection::make(configuration, testLoop()));
        // No SELECT on its way: checked and written at once.
        EXPECT_EQ(await(connection->sendInDatabase(2, command("SET", {"settled", "yes"}))).string(), "OK");
        EXPECT_TRUE(isOtherDatabase(awaitFailure(connection->sendInDatabase(3, command("SET", {"settled", "no"})))));

        proxy.holdReplies();
        auto select = connection->send(command("SELECT", {"4"}));
        auto before = connection->send(command("SET", {"k", "before"}));
        auto checked = connection->sendInDatabase(row.database, command("SET", {"k", "checked"}));
        auto after = connection->send(command("GET", {"k"}));
        proxy.releaseReplies();

        EXPECT_EQ(await(select).string(), "OK");
        EXPECT_EQ(await(before).string(), "OK");
        if (row.sent) {
            EXPECT_EQ(await(checked).string(), "OK");
            EXPECT_EQ(await(after).string(), "checked");
        } else {
            EXPECT_TRUE(isOtherDatabase(awaitFailure(checked)));
            EXPECT_EQ(await(after).string(), "before");
        }
        EXPECT_EQ(server.cli({"-n", "2", "KEYS", "*"}), "settled\n");
        EXPECT_EQ(server.cli({"-n", "4", "GET", "k"}), row.sent ? "checked\n" : "before\n");
        await(connection->close());
    }

    // The connection closes while the SELECT is unanswered: never written.
    ReplyHoldingProxy proxy(server.port());
    RedisConnectionConfiguration configuration(SocketAddress::ipAddress("127.0.0.1", proxy.port()).value(),
                                               std::nullopt, 2, log.logger());
    auto connection = await(RedisConnection::make(configuration, testLoop()));
    proxy.holdReplies();
    auto select = connection->send(command("SELECT", {"4"}));
    auto checked = connection->sendInDatabase(4, command("SET", {"unsent", "x"}));
    ASSERT_EQ(server.cli({"CLIENT", "KILL", "TYPE", "normal"}), "1\n");
    EXPECT_TRUE(isClosedBeforeReply(awaitFailure(select)));
    EXPECT_TRUE(isConnectionClosed(awaitFailure(checked)));
    EXPECT_EQ(server.cli({"-n", "4", "EXISTS", "unsent"}), "0\n");
}

// The program closes the connection while a sequence has its turn: QUIT
// goes out at once, and what waits for the turn to end is never written
// after it. It fails as not sent, and the server never ran it.
TEST(RedisConnectionSend, WhatATurnHeldBackIsNotSentOnceTheConnectionCloses)
{
    RedisServer server;
    TestLog log;
    auto connection = await(RedisConnection::make(configurationFor(server, log), testLoop()));
    EventLoop& loop = connection->eventLoop();
    auto turn = std::make_shared<Promise<std::function<void()>>>(loop);
    connection->exclusively([turn](std::function<void()> done) { turn->succeed(std::move(done)); });
    std::function<void()> done = await(turn->futureResult());
    auto held = connection->send(command("INCR", {"counter"}));
    auto closed = connection->close();
    done();
    EXPECT_TRUE(isConnectionClosed(awaitFailure(held)));
    await(closed);
    EXPECT_EQ(server.cli({"EXISTS", "counter"}), "0\n");
}

} // namespace
} // namespace vantor::test

/*
 * Runs RedisConnectionPool against live RedisServer instances and checks where connections go, who
 * shares them and what happens when none can be had. ClientFixture builds the pool on one test
 * loop and reads its counters there, while connectedClients asks the server, so the pool's view
 * and the server's can be compared. Pool state that settles in the background is polled with
 * eventually; replies are awaited on the test thread. A pool must be closed, or have ended by
 * itself, before the fixture and the server it uses go out of scope.
 */
#include "PoolTestSupport.h"

#include "client/pool/RedisConnectionPool.h"
#include "protocol/RedisClientError.h"
#include "protocol/commands/ListCommands.h"

#include <set>

namespace vantor::test {
namespace {

using namespace std::chrono_literals;
using ConnectionPtr = std::shared_ptr<RedisConnection>;

SocketAddress addressOf(const RedisServer& server)
{
    return SocketAddress::ipAddress(server.host(), server.port()).value();
}

// Clients connected to the server, the redis-cli asking aside.
int connectedClients(const RedisServer& server)
{
    // The figure comes from the server, so it covers leased and idle connections alike, from
    // whatever pool they were opened.
    auto info = server.cli({"INFO", "clients"});
    auto at = info.find("connected_clients:");
    // The label with its colon is 18 characters long, and stoi stops at the line end after the
    // digits. With three pool connections the line reads connected_clients:4, because redis-cli
    // counts itself, and the result is 3.
    return std::stoi(info.substr(at + 18)) - 1;
}

// Pools made here run on the shared test loop and log into this fixture's TestLog. The counters
// are read through onLoop, on the loop the pool itself runs on, so a reading cannot fall into the
// middle of a change.
struct ClientFixture {
    TestLog log;
    EventLoop& loop = testLoop();

    // The default strategy ends in 10s, which leaves ordinary tests ample room. Tests that expect
    // a lease to time out pass their own strategy ending in 200ms or 400ms.
    std::shared_ptr<RedisConnectionPool> makeClient(std::vector<SocketAddress> addresses,
                                                    ConnectionCountBehavior counts,
                                                    PoolConnectionRetryStrategy strategy =
                                                        PoolConnectionRetryStrategy::exponentialBackoff(20ms, 2, 10s),
                                                    RedisConnectionPool::PoolConnectionConfiguration connection = {})
    {
        // The result is not needed here. The call comes first so that whatever it sets up is in
        // place before the pool is made.
        recordedMetrics();
        // Without "test" metadata the connection logger is replaced by the fixture's. Records of
        // connections and of the pool then land in the same TestLog, where count and mentions see
        // both.
        if (!connection.defaultLogger.metadataValue("test"))
            connection.defaultLogger = log.logger();
        return RedisConnectionPool::make(
            RedisConnectionPool::Configuration(std::move(addresses), counts, std::move(connection),
                                               std::move(strategy), log.logger()),
            loop);
    }
    std::size_t idle(RedisConnectionPool& client)
    {
        return onLoop(loop, [&] { return client.availableConnectionCount(); });
    }
    // The connection that carries subscriptions counts as one lease for as long as a subscription
    // lives, so tests use this to see whether pub/sub has given it back.
    std::int64_t leased(RedisConnectionPool& client)
    {
        return onLoop(loop, [&] { return client.leasedConnectionCount(); });
    }
    // Waits until the pool has answered but drops the outcome, so a failed close does not fail the
    // test; a test that cares makes its own promise. Call it from outside the loop: wait blocks
    // the thread, and the loop must run to complete the promise.
    void close(RedisConnectionPool& client)
    {
        Promise<void> closed(loop);
        client.close(closed);
        (void)closed.futureResult().wait();
    }
};

// Leases that stay out until released, to see where connections go.
struct HeldLeases {
    // One promise per lease, in the order of the hold calls. Completing it ends the lease.
    std::vector<Promise<void>> releases;
    // Each future yields the port of the server that its lease reached, but only after the
    // matching promise has succeeded.
    std::vector<Future<std::string>> ports;

    // The lease lasts until the future returned by the closure completes. The port is read at
    // once, then mapped onto the release promise, so the connection stays out although its command
    // is long answered.
    void hold(RedisConnectionPool& client, EventLoop& loop)
    {
        // Copies of a promise share one future, so completing the copy kept in releases also
        // completes the one captured by the closure.
        Promise<void> release(loop);
        releases.push_back(release);
        ports.push_back(client.withLeasedConnection<std::string>([release](ConnectionPtr connection) {
            return connection->send(command("CONFIG", {"GET", "port"}))
                .flatMap([release](const RESPValue& reply) {
                    // CONFIG GET answers with names and values in turn, as in ["port", "7001"], so
                    // the value is element 1.
                    auto port = reply.array()->at(1).string().value_or("");
                    return release.futureResult().map([port] { return port; });
                });
        }));
    }
    void releaseAll()
    {
        // Has to run before the ports are awaited, since not one of them completes until its
        // promise has succeeded.
        for (auto& release : releases)
            release.succeed();
    }
};

TEST(RedisConnectionPool, NewConnectionsGoToTheAddressesInTurn)
{
    RedisServer a, b;
    ClientFixture f;
    // Elastic matters here: it lets the pool open a fourth connection beyond its figure of 3 when
    // the three others are out.
    auto client = f.makeClient({addressOf(a), addressOf(b)}, ConnectionCountBehavior::elastic(3, 3));
    client->activate();
    ASSERT_TRUE(eventually([&] { return f.idle(*client) == 3; }));
    EXPECT_EQ(connectedClients(a), 2);  // a, b, a
    EXPECT_EQ(connectedClients(b), 1);

    RedisServer c;
    // Connections already open stay with their old servers. Three have been opened so far, so a
    // turn that simply ran on would pick index 3 % 2 = 1, which is b; expecting c shows that new
    // addresses start the turn afresh.
    client->updateConnectionAddresses({addressOf(c), addressOf(b)});
    EXPECT_TRUE(f.log.mentions(std::to_string(c.port())));
    HeldLeases held;
    for (int i = 0; i < 4; ++i)
        held.hold(*client, f.loop);
    // The three idle ones serve three leases; the fourth opens a connection to c, the first new address.
    ASSERT_TRUE(eventually([&] { return connectedClients(c) == 1; }));
    // Released only once c has its connection. Had a lease ended earlier, its connection could
    // have served the fourth request and c would have stayed at 0.
    held.releaseAll();
    // A multiset keeps repeated ports, and the order in which the leases got their connections
    // does not matter.
    std::multiset<std::string> ports;
    for (auto& port : held.ports)
        ports.insert(await(port));
    EXPECT_EQ(ports.count(std::to_string(a.port())), 2u);
    EXPECT_EQ(ports.count(std::to_string(b.port())), 1u);
    EXPECT_EQ(ports.count(std::to_string(c.port())), 1u);
    f.close(*client);
}

TEST(RedisConnectionPool, SendsUseOneConnectionAtATimeAndHandTheReplyToTheCallersLoop)
{
    RedisServer server;
    ClientFixture f;
    // The first figure is the limit checked at the end with the threads, the second the number
    // kept ready. That is why one idle connection appears before anything is sent.
    auto client = f.makeClient({addressOf(server)}, ConnectionCountBehavior::strict(4, 1));
    client->activate();
    ASSERT_TRUE(eventually([&] { return f.idle(*client) == 1; }));
    // A group of one loop has no second loop to offer, so the pool's own is used and the check
    // below still holds.
    EventLoop& other = EventLoopGroup::shared().size() > 1 ? EventLoopGroup::shared().next() : f.loop;
    for (int i = 0; i < 20; ++i) {
        auto reply = client->send(command("INCR", {"counter"}), &other);
        // Compares addresses: the future itself must belong to the caller's loop, whichever loop
        // the connection runs on.
        EXPECT_EQ(&reply.executor(), &other);
        // INCR treats a missing key as 0, so the replies run from 1 to 20. A lost or repeated
        // command would shift the rest.
        EXPECT_EQ(await(reply).intValue(), i + 1);
    }
    EXPECT_EQ(connectedClients(server), 1);  // sequential sends share one connection
    // Read once, without polling: when the caller has the reply, the connection must already count
    // as returned.
    EXPECT_EQ(f.leased(*client), 0);
    EXPECT_EQ(f.idle(*client), 1u);

    // Error replies pass through and the connection comes back all the same.
    auto failure = awaitFailure(client->send(command("LPUSH", {"counter", "x"})));
    // The key counter holds a string, so the server refuses a list command on it with WRONGTYPE.
    EXPECT_NE(failure.message().find("WRONGTYPE"), std::string::npos);
    EXPECT_EQ(f.leased(*client), 0);

    // Many callers at once, from several threads.
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // wait gives back the outcome, so a failed send adds 1 to the atomic counter and the
            // thread carries on with the next.
            for (int i = 0; i < 100; ++i)
                failures += !client->send(command("INCR", {"shared"})).wait().ok();
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    // Eight threads with 100 increments each make 800. INCR is atomic on the server, so a smaller
    // value would mean a command that never ran.
    EXPECT_EQ(await(client->send(command("GET", {"shared"}))).string(), "800");
    // Only an upper bound holds here: how many of the four connections get opened depends on how
    // the threads overlap.
    EXPECT_LE(connectedClients(server), 4);
    f.close(*client);
}

TEST(RedisConnectionPool, EveryLogRecordOfARequestCarriesThePoolIdentity)
{
    RedisServer server;
    ClientFixture f;
    auto client = f.makeClient({addressOf(server)}, ConnectionCountBehavior::strict(1, 0));
    // A separate log receives just the records of this one request, apart from those the pool
    // writes into the fixture's log.
    TestLog own;
    EXPECT_EQ(await(client->withLogger(own.logger())->send(command("PING"))).string(), "PONG");
    // Guards the loop below, which would pass without checking anything if there were no records.
    ASSERT_FALSE(own.handler->records().empty());
    for (const auto& record : own.handler->records())
        EXPECT_EQ(record.metadata.at("vntor_conpool_id"), client->id()) << record.message;
    EXPECT_EQ(client->id().size(), 36u);
    EXPECT_EQ(client->defaultLogger().metadataValue("vntor_conpool_id"), client->id());
    f.close(*client);
}

TEST(RedisConnectionPool, WithoutAnAddressRequestsParkUntilOneArrives)
{
    RedisServer server;
    ClientFixture f;
    auto client = f.makeClient({}, ConnectionCountBehavior::strict(2, 0));
    auto reply = client->send(command("PING"));
    // Waiting for the record proves that the attempt is parked before the address arrives.
    // Otherwise the update could come first and the request would take the ordinary path.
    ASSERT_TRUE(eventually([&] { return f.log.count("waiting for target addresses") == 1; }));
    client->updateConnectionAddresses({addressOf(server)});
    EXPECT_EQ(await(reply).string(), "PONG");
    EXPECT_EQ(f.log.count("pool updated with new target addresses"), 1u);
    f.close(*client);
}

TEST(RedisConnectionPool, ErrorsSayWhatWentWrongInWords)
{
    // Texts are compared whole, prefix included, so rewording an error means changing its entry
    // here as well.
    const std::pair<RedisConnectionPoolError, const char*> cases[] = {
        {RedisConnectionPoolError::poolClosed(), "(Vantor) the connection pool is closed"},
        {RedisConnectionPoolError::timedOutWaitingForConnection(),
         "(Vantor) timed out waiting for a free connection of the pool"},
        {RedisConnectionPoolError::noAvailableConnectionTargets(),
         "(Vantor) the connection pool knows no server address to connect to"},
        {RedisConnectionPoolError::poolHasActiveConnections(),
         "(Vantor) the connection pool cannot close while connections are in use"},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(error.message(), text);
}

TEST(RedisConnectionPool, AtMostAHundredConnectionRequestsWaitForAnAddress)
{
    ClientFixture f;
    // With room for 1000 connections the pool's size cannot be what stops the 101 requests, so the
    // limit reached is the one on attempts waiting for an address.
    auto client = f.makeClient({}, ConnectionCountBehavior::elastic(1000, 0),
                               PoolConnectionRetryStrategy::exponentialBackoff(200ms, 2, 400ms));
    std::vector<Future<RESPValue>> replies;
    for (int i = 0; i < 101; ++i)
        replies.push_back(client->send(command("PING")));
    // All 101 requests end the same way, the 100 parked ones and the one turned away: the caller
    // sees a lease that timed out, not the reason no connection came.
    for (auto& reply : replies)
        EXPECT_TRUE(isPoolError(awaitFailure(reply), RedisConnectionPoolError::timedOutWaitingForConnection()));
    // Counted after the last request has failed, and still 100: a parked attempt writes its record
    // once, and the attempt beyond the limit writes none. That one leaves the missing-address
    // error checked next.
    EXPECT_EQ(f.log.count("waiting for target addresses"), 100u);
    EXPECT_TRUE(f.log.mentions(RedisConnectionPoolError::noAvailableConnectionTargets().message()));
    f.close(*client);
    // Closing failed the parked requests: a creation failure on a closing pool is not retried.
    EXPECT_TRUE(eventually([&] { return f.log.count("not creating new connections due to inactivity") >= 100; }));
}

TEST(RedisConnectionPool, ANegativeInitialDatabaseFailsEveryAttemptAndLeasesTimeOut)
{
    RedisServer server;
    ClientFixture f;
    auto client = f.makeClient({addressOf(server)}, ConnectionCountBehavior::strict(1, 0),
                               PoolConnectionRetryStrategy::exponentialBackoff(50ms, 2, 200ms),
                               RedisConnectionPool::PoolConnectionConfiguration(-1));
    // The caller learns only that its lease timed out. The real cause, the database -1, appears in
    // the log alone, because it belongs to the connection attempts and not to the request.
    EXPECT_TRUE(isPoolError(awaitFailure(client->send(command("PING"))),
                            RedisConnectionPoolError::timedOutWaitingForConnection()));
    EXPECT_TRUE(f.log.mentions("initial database is out of bounds"));
    f.close(*client);
}

TEST(RedisConnectionPool, SubscriptionsShareOneConnectionThatGoesBackAfterTheLastUnsubscribe)
{
    RedisServer server;
    ClientFixture f;
    auto client = f.makeClient({addressOf(server)}, ConnectionCountBehavior::strict(4, 0));

    // Pooled connections refuse pub/sub when used directly.
    auto refused = client->withLeasedConnection<void>([](ConnectionPtr connection) {
        return connection->subscribe({"direct"}, nullptr, std::nullopt, [](auto&, auto&) {});
    });
    auto refusal = awaitFailure(refused);
    // An assertion rather than an expectation, since the next line dereferences what as returns.
    ASSERT_TRUE(refusal.is<RedisClientError>());
    EXPECT_EQ(*refusal.as<RedisClientError>(), RedisClientError::pubsubNotAllowed());

    // Messages are added from the connection's side while the test thread reads their number, so
    // both take this lock.
    std::mutex mutex;
    std::vector<std::string> messages;
    // Captures the locals by reference, so they must outlive the subscriptions. The test
    // unsubscribes from everything and closes the pool before they go.
    auto onMessage = [&](const RedisChannelName& channel, const RESPValue& message) {
        std::lock_guard lock(mutex);
        messages.push_back(channel.rawValue() + "=" + message.string().value_or(""));
    };
    // Counts the confirmations that leave no subscription. Leaving "one" still has the pattern,
    // count 1, and adds 0; leaving "two.*" reaches 0 and adds 1, so the total expected below is 1.
    std::atomic<int> lastUnsubscribes{0};
    auto onUnsubscribe = [&](const RedisSubscriptionChangeDetails& details, const RedisUnsubscribeEventSource&) {
        lastUnsubscribes += details.currentSubscriptionCount == 0;
    };
    await(client->subscribe({"one"}, nullptr, std::nullopt, onMessage, nullptr, onUnsubscribe));
    await(client->psubscribe({"two.*"}, nullptr, std::nullopt, onMessage, nullptr, onUnsubscribe));
    EXPECT_EQ(f.leased(*client), 1);  // the same pub/sub connection, no second lease
    EXPECT_EQ(connectedClients(server), 1);

    // PUBLISH answers with the number of subscribers reached, here the pool's own pub/sub
    // connection.
    EXPECT_EQ(await(client->publish("one", std::string("a"))), 1);  // on a second connection
    EXPECT_EQ(await(client->publish("two.x", std::string("b"))), 1);
    auto counts = await(client->send(commands::pubsubNumsub({"one", "none"})));
    EXPECT_EQ(counts.at("one"), 1);
    EXPECT_EQ(counts.at("none"), 0);
    // Publish replies and messages travel on different connections, so a reply can arrive before
    // its message does.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return messages.size() == 2;
    }));
    // Both messages come over the one pub/sub connection, so they keep the order of publishing.
    // The pattern's receiver is given the real channel, two.x, and not the pattern.
    EXPECT_EQ(messages[0], "one=a");
    EXPECT_EQ(messages[1], "two.x=b");

    await(client->unsubscribe({"one"}));
    EXPECT_EQ(f.leased(*client), 1);  // a pattern remains
    await(client->punsubscribeAll());
    // Polled because the connection may go back a moment after the confirmation has answered the
    // await.
    ASSERT_TRUE(eventually([&] { return f.leased(*client) == 0; }));
    EXPECT_EQ(lastUnsubscribes, 1);
    // The returned connection serves ordinary commands again.
    auto pong = await(client->send(command("PING")));
    EXPECT_EQ(pong.string(), "PONG") << pong.description();
    // Still two: the former pub/sub connection was returned, not closed, and the one opened for
    // the publishes is there as well.
    EXPECT_EQ(connectedClients(server), 2);

    // An unsubscribe without a pub/sub connection sends nothing and succeeds.
    await(client->unsubscribeAll());
    EXPECT_EQ(f.leased(*client), 0);

    // The next subscribe leases again and turns pub/sub on for that connection.
    await(client->subscribe({"three"}, nullptr, std::nullopt, onMessage));
    EXPECT_EQ(f.leased(*client), 1);
    await(client->unsubscribeAll());
    ASSERT_TRUE(eventually([&] { return f.leased(*client) == 0; }));
    f.close(*client);
}

TEST(RedisConnectionPool, ASubscribeAfterTheServerDroppedThePubSubConnectionLeasesAfresh)
{
    RedisServer server;
    ClientFixture f;
    auto client = f.makeClient({addressOf(server)}, ConnectionCountBehavior::strict(2, 0));
    await(client->subscribe({"first"}, nullptr, std::nullopt, [](auto&, auto&) {}));
    // TYPE pubsub picks out clients with a subscription, so redis-cli, which issues the command,
    // is not hit.
    server.cli({"CLIENT", "KILL", "TYPE", "pubsub"});
    // The pub/sub connection is the only one so far, as the pool keeps none ready, so 0 means that
    // the kill has taken effect.
    ASSERT_TRUE(eventually([&] { return connectedClients(server) == 0; }));
    std::atomic<int> received{0};
    await(client->subscribe({"second"}, nullptr, std::nullopt, [&](auto&, auto&) { ++received; }));
    server.cli({"PUBLISH", "second", "x"});
    EXPECT_TRUE(eventually([&] { return received == 1; }));
    // One and not two: the lease of the dropped connection must have ended too, or it would use up
    // one of the two places for good.
    EXPECT_EQ(f.leased(*client), 1);
    await(client->unsubscribeAll());
    ASSERT_TRUE(eventually([&] { return f.leased(*client) == 0; }));
    f.close(*client);
}

TEST(RedisConnectionPool, ConcurrentFirstSubscribesEndOnOneConnection)
{
    RedisServer server;
    ClientFixture f;
    auto client = f.makeClient({addressOf(server)}, ConnectionCountBehavior::strict(4, 0));
    std::vector<Future<void>> subscriptions;
    // Nothing is awaited between the calls, so the later ones start before any pub/sub connection
    // exists. The limit of 4 would let each of them lease its own.
    for (int i = 0; i < 4; ++i)
        subscriptions.push_back(client->subscribe({"c" + std::to_string(i)}, nullptr, std::nullopt,
                                                  [](auto&, auto&) {}));
    for (auto& subscription : subscriptions)
        await(subscription);
    // Whatever was leased in excess must have been returned by the time all four subscriptions are
    // confirmed.
    EXPECT_EQ(f.leased(*client), 1);
    auto counts = await(client->send(commands::pubsubNumsub({"c0", "c1", "c2", "c3"})));
    // NUMSUB counts subscribed clients per channel: 0 would mean a lost subscription, 2 a channel
    // subscribed on two connections.
    for (const auto& [channel, count] : counts)
        EXPECT_EQ(count, 1) << channel.rawValue();
    await(client->unsubscribeAll());
    ASSERT_TRUE(eventually([&] { return f.leased(*client) == 0; }));
    f.close(*client);
}

TEST(RedisConnectionPool, CloseFailsLaterRequestsAndLeavesTheSubscriptionConnectionDelivering)
{
    RedisServer server;
    ClientFixture f;
    auto client = f.makeClient({addressOf(server)}, ConnectionCountBehavior::strict(4, 1));
    client->activate();
    std::atomic<int> received{0};
    await(client->subscribe({"news"}, nullptr, std::nullopt, [&](auto&, auto&) { ++received; }));

    Promise<void> closed(f.loop);
    client->close(closed);
    // The close reports the leased connection as an error, yet the pool is closing from here on,
    // as the refusals below show.
    EXPECT_TRUE(isPoolError(awaitFailure(closed.futureResult()), RedisConnectionPoolError::poolHasActiveConnections()));
    EventLoop& other = EventLoopGroup::shared().next();
    auto refused = client->send(command("PING"), &other);
    // A request refused straight away must still hand back a future of the caller's loop, just
    // like one that was sent.
    EXPECT_EQ(&refused.executor(), &other);
    EXPECT_TRUE(isPoolError(awaitFailure(refused), RedisConnectionPoolError::poolClosed()));
    EXPECT_TRUE(isPoolError(awaitFailure(client->subscribe({"x"}, nullptr, std::nullopt, [](auto&, auto&) {})),
                            RedisConnectionPoolError::poolClosed()));
    // Idle connections are gone, even the one that the minimum of 1 would otherwise keep ready.
    EXPECT_EQ(f.idle(*client), 0u);

    server.cli({"PUBLISH", "news", "still here"});
    EXPECT_TRUE(eventually([&] { return received == 1; }));

    // A second close succeeds although the subscription's connection is still out; only the first
    // one reported it.
    Promise<void> again(f.loop);
    client->close(again);
    await(again.futureResult());
    // The server ends the subscription: the connection goes back to the closing pool, which closes it.
    server.cli({"CLIENT", "KILL", "TYPE", "pubsub"});
    EXPECT_TRUE(eventually([&] { return connectedClients(server) == 0; }));
}

// A discovery whose results the test pushes.
class TestDiscovery final : public ServiceDiscovery {
public:
    // One call of subscribe: the two receivers through which the test plays the discovery, and the
    // token on which the pool's cancelling shows.
    struct Subscription {
        ResultReceiver onResult;
        CompletionReceiver onComplete;
        std::shared_ptr<ServiceDiscoveryCancellationToken> token;
    };

    // Stores the receivers without calling them, so nothing reaches the pool until the test pushes
    // it. Name and subscription are added under one lock, so whoever sees count() at 1 also finds
    // services[0].
    std::shared_ptr<ServiceDiscoveryCancellationToken> subscribe(const std::string& service, ResultReceiver onResult,
                                                                 CompletionReceiver onComplete) override
    {
        std::lock_guard lock(mutex);
        services.push_back(service);
        // Shared by the caller and the stored entry, so the test sees the cancelling done on the
        // other side.
        auto token = std::make_shared<ServiceDiscoveryCancellationToken>();
        subscriptions.push_back({std::move(onResult), std::move(onComplete), token});
        return token;
    }
    // Returns a copy made under the lock. A reference would dangle once a later subscribe made the
    // vector grow.
    Subscription at(std::size_t index)
    {
        std::lock_guard lock(mutex);
        return subscriptions.at(index);
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return subscriptions.size();
    }

    std::mutex mutex;
    std::vector<std::string> services;
    std::vector<Subscription> subscriptions;
};

TEST(RedisConnectionPool, ServiceDiscoveryFeedsAddressesAndItsEndClosesTheClient)
{
    RedisServer server;
    ClientFixture f;
    auto discovery = std::make_shared<TestDiscovery>();
    auto client = RedisConnectionPool::activatedDiscoveryPool(
        "redis.cache", discovery,
        RedisConnectionPool::Configuration({}, ConnectionCountBehavior::strict(2, 1),
                                           RedisConnectionPool::PoolConnectionConfiguration(std::nullopt, std::nullopt, f.log.logger()),
                                           PoolConnectionRetryStrategy::exponentialBackoff(20ms, 2, 10s),
                                           f.log.logger()),
        f.loop, f.log.logger());
    // The pool is handed back without a promise that it has subscribed yet, so the call is waited
    // for before at(0) is used.
    ASSERT_TRUE(eventually([&] { return discovery->count() == 1; }));
    EXPECT_EQ(discovery->services[0], "redis.cache");

    // An error is only logged. The subscription stays in force, as the addresses pushed through
    // the same receiver next are accepted.
    discovery->at(0).onResult(Error(FactoryFailure{}));
    ASSERT_TRUE(eventually([&] { return f.log.count("Service discovery error") == 1; }));
    discovery->at(0).onResult(std::vector<SocketAddress>{addressOf(server)});
    ASSERT_TRUE(eventually([&] { return f.idle(*client) == 1; }));  // the minimum, opened once an address came
    EXPECT_EQ(await(client->send(command("PING"))).string(), "PONG");

    // A second subscription cancels the first.
    client->beginSubscribingToServiceDiscovery("redis.cache", discovery);
    ASSERT_TRUE(eventually([&] { return discovery->count() == 2 && discovery->at(0).token->isCancelled(); }));
    EXPECT_FALSE(discovery->at(1).token->isCancelled());

    // Completion ends the pool: the token is cancelled, later requests fail as closed and the idle
    // connections go. That is why this test does not call close.
    discovery->at(1).onComplete(std::nullopt);
    ASSERT_TRUE(eventually([&] { return discovery->at(1).token->isCancelled(); }));
    EXPECT_TRUE(isPoolError(awaitFailure(client->send(command("PING"))), RedisConnectionPoolError::poolClosed()));
    EXPECT_TRUE(eventually([&] { return connectedClients(server) == 0; }));
}

TEST(RedisConnectionPool, SmokeOfCommandMakersThroughThePool)
{
    RedisServer server;
    ClientFixture f;
    auto client = f.makeClient({addressOf(server)}, ConnectionCountBehavior::strict(4, 1));

    // SET NX PX: a second NX set leaves the first value.
    auto px = RedisSetCommandExpiration::milliseconds(60'000);
    EXPECT_EQ(await(client->set("k", std::string("v1"), RedisSetCommandCondition::keyDoesNotExist(), px)),
              RedisSetCommandResult::ok);
    EXPECT_EQ(await(client->set("k", std::string("v2"), RedisSetCommandCondition::keyDoesNotExist(), px)),
              RedisSetCommandResult::conditionNotMet);
    EXPECT_EQ(await(client->get<std::string>("k")), "v1");
    // PTTL gives -1 for a key without expiry and -2 for a missing key, so a value above 0 shows
    // that the expiry went along with the SET.
    auto pttl = std::stoll(server.cli({"PTTL", "k"}));
    EXPECT_GT(pttl, 0);
    EXPECT_LE(pttl, 60'000);

    // HSCAN over a hash with binary field names.
    server.cli({"HSET", "h", "f1", "a", "f2", "b"});
    auto page = await(client->hscan("h", 0));
    // Cursor 0 means that the scan is complete; the two fields fit into a single page.
    EXPECT_EQ(page.first, 0);
    EXPECT_EQ(page.second.size(), 2u);

    // ZADD and ZRANGE WITHSCORES.
    EXPECT_TRUE(await(client->send(commands::zadd(RedisKey("z"), std::string("m1"), 1.5))));
    EXPECT_TRUE(await(client->send(commands::zadd(RedisKey("z"), std::string("m2"), -2.0))));
    // The range comes in ascending order of score, so m2 with -2.0 precedes m1 with 1.5 although
    // it was added later.
    auto scored = await(client->send(commands::zrange(RedisKey("z"), RedisIndexRange::from(0), scoredValues())));
    ASSERT_EQ(scored.size(), 2u);
    EXPECT_EQ(scored[0].first.string(), "m2");
    EXPECT_EQ(scored[0].second, -2.0);
    EXPECT_EQ(scored[1].second, 1.5);

    // Blocking pops time out with no value; a time-out under a second is never sent as 0 (which blocks forever).
    // Their answers come within the tests' patience, however busy the machine.
    auto listPopped = outcomeWithin(client->send(commands::blpop(RedisKey("empty-list"), 300ms)));
    // Three layers are checked in turn: whether an answer came at all, whether it was a success,
    // and whether it holds a popped element. A time-out is a success without an element.
    ASSERT_TRUE(listPopped.has_value()) << "BLPOP blocked on";
    ASSERT_TRUE(listPopped->ok()) << listPopped->error().message();
    EXPECT_FALSE(listPopped->value().has_value());
    auto setPopped = outcomeWithin(client->send(commands::bzpopmin(RedisKey("empty-zset"), 300ms)));
    ASSERT_TRUE(setPopped.has_value()) << "BZPOPMIN blocked on";
    ASSERT_TRUE(setPopped->ok()) << setPopped->error().message();
    EXPECT_FALSE(setPopped->value().has_value());

    // PUBSUB NUMSUB while the client holds a subscription.
    await(client->subscribe({"smoke"}, nullptr, std::nullopt, [](auto&, auto&) {}));
    auto counts = await(client->send(commands::pubsubNumsub({"smoke"})));
    EXPECT_EQ(counts.at("smoke"), 1);
    await(client->unsubscribeAll());
    // The pub/sub lease has to end before close, which would otherwise report active connections.
    ASSERT_TRUE(eventually([&] { return f.leased(*client) == 0; }));
    f.close(*client);
}

}  // namespace
}  // namespace vantor::test

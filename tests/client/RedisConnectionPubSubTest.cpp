/*
 * Drives pub/sub on a single RedisConnection against a live server. The checks circle around three
 * things that must change together: the connection's state, the pub/sub handler in its pipeline,
 * and the pairing of replies with requests. Inbox gathers what the receivers are told and lets the
 * test thread wait for it. Where the order on the wire matters, tests send without awaiting, or
 * hold commands back with setAutoflush, so that replies and confirmations arrive interleaved.
 */
#include "ConnectionTestSupport.h"

#include "client/RedisMetrics.h"
#include "protocol/RedisClientError.h"
#include "support/Patience.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vantor::test {
namespace {

// Collects what the receivers see, and lets the test wait for it.
struct Inbox {
    // Guards entries, which receivers fill while the test thread waits for them or copies them.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> entries;

    void add(std::string entry)
    {
        std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
        changed.notify_all();
    }
    // The count is a total since the Inbox was made, not the number of new entries. When patience
    // runs out it returns a copy of what there is, so the caller's comparison fails and prints the
    // entries.
    std::vector<std::string> waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(patienceMs), [&] { return entries.size() >= count; });
        return entries;
    }
    // The receiver keeps a bare pointer to this Inbox, so the Inbox must outlive every
    // subscription that uses it. The same goes for unsubscribes().
    RedisSubscriptionMessageReceiver messages()
    {
        return [this](const RedisChannelName& channel, const RESPValue& message) {
            // A message that is not a string shows up as "?", which keeps it apart from an empty
            // one.
            add(channel.rawValue() + ": " + message.string().value_or("?"));
        };
    }
    RedisUnsubscribeReceiver unsubscribes()
    {
        return [this](const RedisSubscriptionChangeDetails& details, const RedisUnsubscribeEventSource& source) {
            // Leaving news while one pattern remains gives "unsubscribed news 1 by user".
            add("unsubscribed " + details.subscriptionKey + " " + std::to_string(details.currentSubscriptionCount) +
                (source.isUserInitiated() ? " by user" : " by error"));
        };
    }
};

std::vector<std::string> pipelineNames(RedisConnection& connection)
{
    return await(connection.channel()->pipeline().names());
}

// Waits, within the tests' patience, until the connection is in the state.
void waitForState(RedisConnection& connection, RedisConnection::State state)
{
    // Running out of time is not reported, so callers check the state or send a command
    // afterwards.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
    while (connection.state() != state && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool hasPubSubHandler(RedisConnection& connection)
{
    auto names = pipelineNames(connection);
    // The name must match the one used in the pipeline. If the handler were renamed, the checks
    // that it is absent would pass without testing anything.
    return std::find(names.begin(), names.end(), "Vantor.PubSubHandler") != names.end();
}

TEST(RedisConnectionPubSub, ChannelsAndPatternsThenBackToNormalCommands)
{
    RedisServer server;
    TestLog log;
    auto subscriber = connect(server, log);
    auto publisher = connect(server, log);
    auto& metrics = recordedMetrics();
    // The gauges are shared by all connections in the process, so the test remembers their values
    // and compares differences.
    const auto channels = RedisMetrics::activeChannelSubscriptions()->currentCount();
    const auto patterns = RedisMetrics::activePatternSubscriptions()->currentCount();
    const auto received = metrics.counterTotal("Vantor.subscriptionMessagesReceivedCount");

    Inbox inbox, confirmations;
    await(subscriber->subscribe({RedisChannelName("news")}, nullptr, std::nullopt, inbox.messages(),
                                [&](const RedisSubscriptionChangeDetails& d) {
                                    confirmations.add(d.subscriptionKey + " " + std::to_string(d.currentSubscriptionCount));
                                },
                                inbox.unsubscribes()));
    await(subscriber->psubscribe({"sport.*"}, nullptr, std::nullopt, inbox.messages()));
    // Only the channel subscription was given this receiver, so the pattern adds no second entry.
    EXPECT_EQ(confirmations.waitFor(1), std::vector<std::string>{"news 1"});
    EXPECT_EQ(subscriber->state(), RedisConnection::State::pubsub);
    // The pub/sub handler stands before the command handler, so it can take out messages and
    // confirmations before what remains is paired with requests.
    EXPECT_EQ(pipelineNames(*subscriber),
              (std::vector<std::string>{"Vantor.OutgoingHandler", "Vantor.IncomingHandler", "Vantor.PubSubHandler",
                                        "Vantor.CommandHandler"}));
    EXPECT_EQ(RedisMetrics::activeChannelSubscriptions()->currentCount(), channels + 1);
    EXPECT_EQ(RedisMetrics::activePatternSubscriptions()->currentCount(), patterns + 1);

    EXPECT_EQ(await(publisher->publish(RedisChannelName("news"), std::string("hello"))), 1);
    EXPECT_EQ(await(publisher->publish(RedisChannelName("sport.tennis"), std::string("ace"))), 1);
    EXPECT_EQ(inbox.waitFor(2), (std::vector<std::string>{"news: hello", "sport.tennis: ace"}));
    EXPECT_EQ(metrics.counterTotal("Vantor.subscriptionMessagesReceivedCount") - received, 2);

    // Requests still pair with their replies in pub/sub mode.
    EXPECT_EQ(await(subscriber->ping()), "PONG");

    await(subscriber->unsubscribe({RedisChannelName("news")}));
    // The third entry, after the two messages. Its count is 1 because the server counts channels
    // and patterns together and sport.* is left.
    EXPECT_EQ(inbox.waitFor(3).back(), "unsubscribed news 1 by user");
    EXPECT_EQ(log.count("subscription removed, but still have active subscription count"), 1u);
    // Unsubscribing from all channels with none left is confirmed with a null name.
    await(subscriber->unsubscribeAll());
    EXPECT_EQ(subscriber->state(), RedisConnection::State::pubsub);

    await(subscriber->punsubscribeAll());
    // No polling is needed: once the last unsubscribe has been answered, the connection is already
    // back to normal.
    EXPECT_EQ(subscriber->state(), RedisConnection::State::open);
    EXPECT_FALSE(hasPubSubHandler(*subscriber));
    EXPECT_EQ(RedisMetrics::activeChannelSubscriptions()->currentCount(), channels);
    EXPECT_EQ(RedisMetrics::activePatternSubscriptions()->currentCount(), patterns);
    // SET is not allowed on a subscribed connection, so its success shows that the server has left
    // the mode too.
    await(subscriber->set(RedisKey("after"), std::string("normal again")));
    EXPECT_EQ(await(subscriber->get<std::string>(RedisKey("after"))), "normal again");

    // A fresh subscription adds a fresh handler.
    await(subscriber->subscribe({RedisChannelName("again")}, nullptr, std::nullopt, inbox.messages()));
    EXPECT_TRUE(hasPubSubHandler(*subscriber));
    await(subscriber->close());
    await(publisher->close());
}

TEST(RedisConnectionPubSub, RefusedSubscriptionFailsAloneAndLeavesRequestsPaired)
{
    RedisServerOptions options;
    // The rule grants all keys and all commands but only the channel named allowed, so SUBSCRIBE
    // itself is permitted and just the channel is refused.
    options.aclUsers = {{"limited", "limited-pass", "~* &allowed +@all"}};
    RedisServer server(options);
    TestLog log;
    auto subscriber = connect(server, log);
    auto publisher = connect(server, log);
    // Only the subscriber becomes the limited user; the publisher keeps the default one.
    await(subscriber->send(command("AUTH", {"limited", "limited-pass"})));

    Inbox inbox;
    // Refused while entering pub/sub mode: the connection stays normal.
    auto refused = awaitFailure(subscriber->subscribe({RedisChannelName("forbidden")}, nullptr, std::nullopt,
                                                      inbox.messages()));
    ASSERT_TRUE(refused.is<RedisError>()) << refused.message();
    // rfind from position 0 tests for a prefix: it yields 0 only if the message starts with the
    // text.
    EXPECT_EQ(refused.message().rfind("(Redis) NOPERM", 0), 0u) << refused.message();
    EXPECT_EQ(subscriber->state(), RedisConnection::State::open);
    EXPECT_FALSE(hasPubSubHandler(*subscriber));
    EXPECT_EQ(await(subscriber->ping()), "PONG");

    // Refused while subscribed, with a request waiting on either side of it.
    await(subscriber->subscribe({RedisChannelName("allowed")}, nullptr, std::nullopt, inbox.messages()));
    // Holds the three commands back and sends them together, so the refusal arrives between the
    // two PING replies. Were it paired with the wrong request, before or after would receive the
    // error.
    subscriber->setAutoflush(false);
    auto before = subscriber->send(command("PING", {"before"}));
    auto again = subscriber->subscribe({RedisChannelName("forbidden")}, nullptr, std::nullopt, inbox.messages());
    auto after = subscriber->send(command("PING", {"after"}));
    subscriber->setAutoflush(true);
    EXPECT_TRUE(awaitFailure(again).is<RedisError>());
    // The reply is ["pong", "before"], the list form used while subscribed. Element 0 is fixed and
    // element 1 repeats the argument, which tells the two PINGs apart.
    EXPECT_EQ((*await(before).array())[0].string(), "pong");
    EXPECT_EQ((*await(after).array())[1].string(), "after");

    EXPECT_EQ(subscriber->state(), RedisConnection::State::pubsub);
    await(publisher->publish(RedisChannelName("allowed"), std::string("still here")));
    EXPECT_EQ(inbox.waitFor(1), std::vector<std::string>{"allowed: still here"});
    await(subscriber->close());
    await(publisher->close());
}

TEST(RedisConnectionPubSub, LastUnsubscribeDoesNotStrandANewerSubscription)
{
    RedisServer server;
    TestLog log;
    auto subscriber = connect(server, log);
    auto publisher = connect(server, log);
    Inbox inbox;
    await(subscriber->subscribe({RedisChannelName("a")}, nullptr, std::nullopt, inbox.messages()));
    // The server confirms the unsubscribe with count 0 while "b" is on its way.
    auto left = subscriber->unsubscribe({RedisChannelName("a")});
    auto joined = subscriber->subscribe({RedisChannelName("b")}, nullptr, std::nullopt, inbox.messages());
    await(left);
    await(joined);
    // A count of 0 normally ends pub/sub mode. With b still unconfirmed the mode and the handler
    // must stay, or nobody would take in b's messages.
    EXPECT_EQ(subscriber->state(), RedisConnection::State::pubsub);
    EXPECT_TRUE(hasPubSubHandler(*subscriber));
    await(publisher->publish(RedisChannelName("b"), std::string("arrived")));
    EXPECT_EQ(inbox.waitFor(1), std::vector<std::string>{"b: arrived"});
    await(subscriber->close());
    await(publisher->close());
}

TEST(RedisConnectionPubSub, SubscriptionsEndWithTheConnection)
{
    RedisServer server;
    TestLog log;
    auto subscriber = connect(server, log);
    auto killer = connect(server, log);
    // The id is asked for before subscribing, so that the second connection can end exactly this
    // one.
    const auto clientId = await(subscriber->send(command("CLIENT", {"ID"}))).intValue().value();
    const auto channels = RedisMetrics::activeChannelSubscriptions()->currentCount();
    Inbox inbox;
    await(subscriber->subscribe({RedisChannelName("x")}, nullptr, std::nullopt, inbox.messages(), nullptr,
                                inbox.unsubscribes()));
    await(killer->send(command("CLIENT", {"KILL", "ID", std::to_string(clientId)})));
    // The table key, count 0, and the client error as the reason.
    EXPECT_EQ(inbox.waitFor(1), std::vector<std::string>{"unsubscribed __VN_CS_x 0 by error"});
    // Waits for the channel to be closed before the gauge is read and further calls are expected
    // to fail.
    await(subscriber->channel()->closeFuture());
    EXPECT_EQ(RedisMetrics::activeChannelSubscriptions()->currentCount(), channels);
    auto closed = awaitFailure(subscriber->subscribe({RedisChannelName("y")}, nullptr, std::nullopt, inbox.messages()));
    EXPECT_EQ(*closed.as<RedisClientError>(), RedisClientError::connectionClosed());
    // On a closed connection unsubscribing is an error, unlike on an open one without
    // subscriptions, where it succeeds without sending anything.
    EXPECT_EQ(*awaitFailure(subscriber->unsubscribeAll()).as<RedisClientError>(), RedisClientError::connectionClosed());
    await(killer->close());
}

TEST(RedisConnectionPubSub, SwitchingPubSubOffAndUnsubscribingWhileNormal)
{
    RedisServer server;
    TestLog log;
    auto connection = connect(server, log);
    Inbox inbox;

    // Unsubscribing while normal sends nothing and says so.
    const auto sent = log.count("sending command");
    await(connection->unsubscribe({RedisChannelName("never")}));
    EXPECT_EQ(log.count("received request to unsubscribe while not in pubsub mode"), 1u);
    // The count is the same as before the call, so the unsubscribe was answered without a command
    // to the server.
    EXPECT_EQ(log.count("sending command"), sent);

    await(connection->subscribe({RedisChannelName("a"), RedisChannelName("b")}, nullptr, std::nullopt,
                                inbox.messages()));
    await(connection->psubscribe({"p.*"}, nullptr, std::nullopt, inbox.messages()));
    // Has to end both channels and the pattern by itself. It hands back nothing to await, hence
    // the polling for the state.
    connection->setAllowPubSub(false);
    waitForState(*connection, RedisConnection::State::open);
    // The real check, since waitForState returns silently when its time is up.
    EXPECT_EQ(connection->state(), RedisConnection::State::open);
    auto refused = awaitFailure(connection->subscribe({RedisChannelName("c")}, nullptr, std::nullopt, inbox.messages()));
    EXPECT_EQ(*refused.as<RedisClientError>(), RedisClientError::pubsubNotAllowed());
    EXPECT_EQ(await(connection->ping()), "PONG");
    await(connection->close());
}

// Both unsubscribe-alls in flight: the confirmation of the second comes after
// the first has ended the last subscription; it must not answer the next
// request. Also when switching pub/sub off sends them.
TEST(RedisConnectionPubSub, EveryConfirmationOfTwoUnsubscribeAllsStaysWithThePubSubHandler)
{
    RedisServer server;
    TestLog log;
    auto connection = connect(server, log);
    Inbox inbox;
    // Even rounds (0, 2, 4) send the two unsubscribes themselves, odd ones (1, 3) let switching
    // pub/sub off send them. Using one connection throughout also shows that a round leaves
    // nothing behind for the next.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        await(connection->subscribe({RedisChannelName("a")}, nullptr, std::nullopt, inbox.messages()));
        // The next request goes at once, behind the two unsubscribes.
        std::optional<Result<RESPValue>> echoed;
        if (round % 2 == 0) {
            // An empty list means all. Only channel a is subscribed, so the first confirmation
            // already reports 0 and the one for patterns follows with nothing left to end.
            auto channels = connection->unsubscribe({});
            auto patterns = connection->punsubscribe({});
            echoed = outcomeWithin(connection->send(command("ECHO", {"hello"})));
            ASSERT_TRUE(outcomeWithin(channels).has_value());
            ASSERT_TRUE(outcomeWithin(patterns).has_value());
        } else {
            connection->setAllowPubSub(false);
            echoed = outcomeWithin(connection->send(command("ECHO", {"hello"})));
        }
        // Undoes the switching off of the odd rounds; without it the next subscribe would fail
        // with pubsubNotAllowed.
        connection->setAllowPubSub(true);
        ASSERT_TRUE(echoed && echoed->ok());
        // A stray confirmation taken for the reply would show here as a list instead of hello.
        EXPECT_EQ(echoed->value().description(), "hello");
    }
    await(connection->close());
}

// A reply to a request written before SUBSCRIBE may look like a push (a list
// whose first element is "message"): it still answers that request.
TEST(RedisConnectionPubSub, AReplyShapedLikeAPushAnswersTheRequestWrittenBeforeSubscribe)
{
    RedisServer server;
    TestLog log;
    auto connection = connect(server, log);
    for (const char* kind : {"message", "subscribe", "unsubscribe"}) {
        SCOPED_TRACE(kind);
        // The key outlives a round, and RPUSH would append to the old list, giving six elements in
        // the second round.
        await(connection->send(command("DEL", {"list"})));
        // Builds kind, "a", "1", the same three parts as a push for channel a, which is the
        // channel subscribed to below.
        await(connection->send(command("RPUSH", {"list", kind, "a", "1"})));
        Inbox inbox;
        // Held back until the subscribe flushes: the reply arrives after the
        // pub/sub handler is in place.
        connection->setAutoflush(false);
        auto range = connection->send(command("LRANGE", {"list", "0", "-1"}));
        auto subscribed = connection->subscribe({RedisChannelName("a")}, nullptr, std::nullopt, inbox.messages());
        auto listed = outcomeWithin(range);
        ASSERT_TRUE(listed.has_value()) << "the request was never answered";
        ASSERT_TRUE(listed->ok()) << listed->error().message();
        // For the first kind the text is [message,a,1]: the whole list reached the request that
        // asked for it.
        EXPECT_EQ(listed->value().description(), std::string("[") + kind + ",a,1]");
        ASSERT_TRUE(outcomeWithin(subscribed).has_value());
        // Switched on again for the unsubscribe and for the next round's DEL and RPUSH, which are
        // awaited and so must not be held back.
        connection->setAutoflush(true);
        await(connection->unsubscribe({}));
        // The next round must start in normal mode, since its LRANGE is meant to be written before
        // pub/sub begins.
        waitForState(*connection, RedisConnection::State::open);
        EXPECT_EQ(await(connection->ping()), "PONG");
    }
    await(connection->close());
}

}  // namespace
}  // namespace vantor::test

/*
 * Runs Redis commands on connections leased from an inner ConnectionPool and keeps one leased
 * connection aside for subscriptions. The inner pool obtains new connections through
 * connectionFactory, which opens one to the next address or, with no address known, parks a
 * promise that updateAddressesHere later takes up. The mutable state belongs to loop_, so
 * operations hop there before they touch it and need no lock. Commands and subscription changes
 * pass through runOnConnection, which hands the operation a connection and a Lender for giving it
 * back. After closeHere, pool_ is null and new operations fail, while existing Lenders still hold
 * the old pool.
 */
#include "client/pool/RedisConnectionPool.h"

#include <algorithm>

#include "client/CustomLoggerRedisClient.h"
#include "client/RedisLogging.h"
#include "client/RandomIdentifier.h"

#include <cstdio>
#include <random>

namespace vantor {

namespace Keys = RedisLogging::MetadataKeys;

namespace {

// The failure of building a pooled connection's configuration.
struct PoolConnectionConfigurationError {
    RedisConnectionConfiguration::ValidationError error;
    std::string message() const
    {
        return error == RedisConnectionConfiguration::ValidationError::outOfBoundsDatabaseID()
                   ? "(Vantor) the pool's initial database is out of bounds"
                   : "(Vantor) the pool's connection configuration is invalid";
    }
};

// Two addresses a and b give "[a, b]"; an empty list gives "[]".
std::string describe(const std::vector<SocketAddress>& addresses)
{
    std::string text = "[";
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += addresses[i].description();
    }
    return text + "]";
}

}  // namespace

// The parameters hide the members of the same name, so the tests and moves in the initialisers act
// on the parameters.
RedisConnectionPool::PoolConnectionConfiguration::PoolConnectionConfiguration(
    std::optional<std::int64_t> initialDatabase, std::optional<std::string> password,
    std::optional<Logger> defaultLogger, std::optional<ClientBootstrap> tcpClient)
    : initialDatabase(initialDatabase), password(std::move(password)),
      defaultLogger(defaultLogger ? std::move(*defaultLogger) : RedisLogging::defaultConnectionLogger()),
      tcpClient(std::move(tcpClient))
{
}

RedisConnectionPool::Configuration::Configuration(std::vector<SocketAddress> initialConnectionAddresses,
                                                  ConnectionCountBehavior connectionCountBehavior,
                                                  PoolConnectionConfiguration connectionConfiguration,
                                                  PoolConnectionRetryStrategy retryStrategy,
                                                  std::optional<Logger> poolDefaultLogger)
    : initialConnectionAddresses(std::move(initialConnectionAddresses)),
      connectionCountBehavior(connectionCountBehavior), connectionConfiguration(std::move(connectionConfiguration)),
      retryStrategy(std::move(retryStrategy)),
      poolDefaultLogger(poolDefaultLogger ? std::move(*poolDefaultLogger) : RedisLogging::defaultPoolLogger())
{
}

std::optional<SocketAddress> RedisConnectionPool::ConnectionAddresses::nextTarget()
{
    // The empty case must leave first, as the modulo below would divide by zero.
    if (addresses.empty())
        return std::nullopt;
    auto target = addresses[index];
    // With three addresses, index 2 yields the third and wraps to 0.
    index = (index + 1) % addresses.size();
    return target;
}

RedisConnectionPool::RedisConnectionPool(Configuration configuration, EventLoop& loop)
    : id_(randomUUID()), loop_(loop), configuration_(std::move(configuration))
{
    // Both loggers are tagged before make() builds the inner pool, so the logger it receives and
    // those connectionFactory passes to connections already carry the pool's id.
    configuration_.connectionConfiguration.defaultLogger.setMetadata(std::string(Keys::connectionPoolID), id_);
    configuration_.poolDefaultLogger.setMetadata(std::string(Keys::connectionPoolID), id_);
    serverConnectionAddresses_.addresses = configuration_.initialConnectionAddresses;
}

std::shared_ptr<RedisConnectionPool> RedisConnectionPool::make(Configuration configuration, EventLoop& loop)
{
    // The constructor is private, which rules out std::make_shared.
    std::shared_ptr<RedisConnectionPool> client(new RedisConnectionPool(std::move(configuration), loop));
    const auto& counts = client->configuration_.connectionCountBehavior;
    // The factory holds the client weakly: the client owns pool_, and a strong pointer kept inside
    // the pool would form a cycle that frees neither.
    std::weak_ptr<RedisConnectionPool> weak = client;
    // If this throws, the client is destroyed with pool_ still null, a case the destructor tests
    // for.
    client->pool_ = ConnectionPool::make(
        counts.minimumConnectionCount, counts.maximumConnectionCount, counts.maxConnectionBehavior,
        client->configuration_.retryStrategy, loop, client->configuration_.poolDefaultLogger,
        [weak](EventLoop& target) -> Future<ConnectionPtr> {
            if (auto self = weak.lock())
                return self->connectionFactory(target);
            return makeFailedFuture<ConnectionPtr>(target, RedisConnectionPoolError::poolClosed());
        });
    return client;
}

std::shared_ptr<RedisConnectionPool> RedisConnectionPool::activatedDiscoveryPool(
    const std::string& service, std::shared_ptr<ServiceDiscovery> discovery, Configuration configuration,
    EventLoop& loop, std::optional<Logger> logger)
{
    auto client = make(std::move(configuration), loop);
    // Both calls queue their work on the loop. With an empty initial list, the connection attempts
    // that activation starts wait in requestsForConnections_ until the discovery delivers
    // addresses.
    client->beginSubscribingToServiceDiscovery(service, std::move(discovery), logger);
    client->activate(logger);
    return client;
}

// close() cannot be used here, because shared_from_this() throws once the last owner is gone, so
// the steps are done directly. After an earlier closeHere the pool, the token and the waiting list
// are already empty and nothing is left to do.
RedisConnectionPool::~RedisConnectionPool()
{
    if (pool_)
        pool_->close(std::nullopt, configuration_.poolDefaultLogger);
    if (cancellationToken_)
        cancellationToken_->cancel();
    for (auto& request : requestsForConnections_)
        request.fail(RedisConnectionPoolError::poolClosed());
}

// The default logger got the pool's id in the constructor; a caller's logger is const here and
// gets it on a copy.
Logger RedisConnectionPool::effectiveLogger(const std::optional<Logger>& logger) const
{
    if (!logger)
        return configuration_.poolDefaultLogger;
    Logger copy = *logger;
    copy.setMetadata(std::string(Keys::connectionPoolID), id_);
    return copy;
}

std::size_t RedisConnectionPool::availableConnectionCount() const
{
    return pool_ ? pool_->availableConnectionCount() : 0;
}

std::int64_t RedisConnectionPool::leasedConnectionCount() const
{
    return pool_ ? pool_->leasedConnectionCount() : 0;
}

std::shared_ptr<RedisClient> RedisConnectionPool::withLogger(Logger logger)
{
    return std::make_shared<CustomLoggerRedisClient>(shared_from_this(), std::move(logger));
}

void RedisConnectionPool::activate(std::optional<Logger> logger)
{
    // The task keeps the client alive until it runs. pool_ is tested inside it, not before,
    // because a close may run first.
    loop_.execute([self = shared_from_this(), logger = std::move(logger)] {
        if (self->pool_)
            self->pool_->activate(self->effectiveLogger(logger));
    });
}

Future<RedisConnectionPool::ConnectionPtr> RedisConnectionPool::connectionFactory(EventLoop& target)
{
    // The address is used up even if the attempt then fails: with addresses A and B, a failure on
    // A makes the next call try B.
    if (auto address = serverConnectionAddresses_.nextTarget()) {
        const auto& settings = configuration_.connectionConfiguration;
        // The optional lets the throwing constructor run inside the try block while the value
        // outlives it. The inner pool then sees an invalid configuration as a failed future, not
        // as an exception.
        std::optional<RedisConnectionConfiguration> connection;
        try {
            connection.emplace(*address, settings.password, settings.initialDatabase, settings.defaultLogger);
        } catch (const RedisConnectionConfiguration::ValidationError& error) {
            return makeFailedFuture<ConnectionPtr>(target, PoolConnectionConfigurationError{error});
        }
        // The flag starts out false on each pooled connection. subscribeTo sets it on the
        // connection it keeps for subscriptions, and returnPubsubConnection clears it before
        // giving that one back.
        return RedisConnection::make(std::move(*connection), target, settings.tcpClient)
            .map([](const ConnectionPtr& made) {
                made->setAllowPubSub(false);
                return made;
            });
    }
    // The limit keeps the list from growing without bound while no addresses arrive: with 100
    // requests waiting, the next fails at once.
    if (requestsForConnections_.size() >= kMaximumWaitingRequests)
        return makeFailedFuture<ConnectionPtr>(target, RedisConnectionPoolError::noAvailableConnectionTargets());
    configuration_.poolDefaultLogger.notice("waiting for target addresses");
    Promise<ConnectionPtr> request(target);
    // The list keeps a copy of the promise, to be completed after an address update or failed when
    // the client closes or is destroyed.
    requestsForConnections_.push_back(request);
    return request.futureResult();
}

void RedisConnectionPool::updateConnectionAddresses(std::vector<SocketAddress> addresses, std::optional<Logger> logger)
{
    const Logger log = effectiveLogger(logger);
    // Logging has to come before the task below, whose capture moves `addresses` away; the
    // metadata lambda still reads it by reference.
    log.log(LogLevel::info, "pool updated with new target addresses",
            [&] { return LogMetadata{{std::string(Keys::newConnectionAddresses), describe(addresses)}}; });
    loop_.execute([self = shared_from_this(), addresses = std::move(addresses)]() mutable {
        self->updateAddressesHere(std::move(addresses));
    });
}

void RedisConnectionPool::updateAddressesHere(std::vector<SocketAddress> addresses)
{
    // The rotation starts again at the first address of the new list.
    serverConnectionAddresses_ = ConnectionAddresses{std::move(addresses), 0};
    // The list is moved out before the loop because connectionFactory may append to the member. If
    // the new address list is empty, three waiting requests park three new promises there, each
    // cascading into the old one.
    auto waiting = std::move(requestsForConnections_);
    requestsForConnections_.clear();
    for (auto& request : waiting)
        connectionFactory(loop_).cascade(request);
}

void RedisConnectionPool::beginSubscribingToServiceDiscovery(const std::string& service,
                                                             std::shared_ptr<ServiceDiscovery> discovery,
                                                             std::optional<Logger> logger)
{
    loop_.execute([self = shared_from_this(), service, discovery = std::move(discovery), logger = std::move(logger)] {
        const Logger log = self->effectiveLogger(logger);
        // The receivers hold the client weakly, so a running subscription does not keep it alive.
        std::weak_ptr<RedisConnectionPool> weak = self;
        auto token = discovery->subscribe(
            service,
            [weak, log](const Result<ServiceDiscovery::Addresses>& result) {
                auto client = weak.lock();
                if (!client)
                    return;
                // The discovery may call from another thread, so the result is copied into a task
                // on the client's loop.
                client->loop_.execute([client, result, log] {
                    if (!result.ok()) {
                        log.log(LogLevel::error, "Service discovery error", [&] {
                            return LogMetadata{{std::string(Keys::error), result.error().message()}};
                        });
                        // An error leaves the current addresses and the subscription as they are.
                        return;
                    }
                    client->updateConnectionAddresses(result.value(), log);
                });
            },
            [weak, log](const std::optional<Error>&) {
                if (auto client = weak.lock())
                    client->loop_.execute([client, log] { client->closeHere(std::nullopt, log); });
            });
        // The previous subscription is cancelled only once the new one exists. If the discovery
        // returns the same token again it is left alone, since cancelling it would end the new
        // subscription too.
        if (self->cancellationToken_ && self->cancellationToken_ != token && !self->cancellationToken_->isCancelled())
            self->cancellationToken_->cancel();
        self->cancellationToken_ = std::move(token);
    });
}

Future<RESPValue> RedisConnectionPool::send(const RedisCommand<RESPValue>& command, EventLoop* eventLoop,
                                            std::optional<Logger> logger)
{
    auto result = runOnConnection<RESPValue>(
        [command](const ConnectionPtr& connection, const Lender& lender) {
            // Set on each send, because an earlier withLeasedConnection operation had free use of
            // the connection and may have left autoflush off.
            connection->setAutoflush(true);
            auto reply = connection->send(command, nullptr, lender.logger);
            // The connection goes back whether the reply succeeds or fails.
            lender.returnWhenComplete(reply, connection);
            return reply;
        },
        false, eventLoop, std::move(logger));
    return result.hop(eventLoop ? *eventLoop : loop_);
}

Future<void> RedisConnectionPool::subscribe(std::vector<RedisChannelName> channels, EventLoop* eventLoop,
                                            std::optional<Logger> logger, RedisSubscriptionMessageReceiver onMessage,
                                            RedisSubscriptionChangeReceiver onSubscribe,
                                            RedisUnsubscribeReceiver onUnsubscribe)
{
    return subscribeTo(RedisSubscriptionTarget::channels(std::move(channels)), eventLoop, std::move(logger),
                       std::move(onMessage), std::move(onSubscribe), std::move(onUnsubscribe));
}

Future<void> RedisConnectionPool::psubscribe(std::vector<std::string> patterns, EventLoop* eventLoop,
                                             std::optional<Logger> logger, RedisSubscriptionMessageReceiver onMessage,
                                             RedisSubscriptionChangeReceiver onSubscribe,
                                             RedisUnsubscribeReceiver onUnsubscribe)
{
    return subscribeTo(RedisSubscriptionTarget::patterns(std::move(patterns)), eventLoop, std::move(logger),
                       std::move(onMessage), std::move(onSubscribe), std::move(onUnsubscribe));
}

// Uses the present pub/sub connection, or leases one and makes it that. Unlike in send, the lease
// does not end with the returned future: it ends through pubsubConnectionIdle, when the last
// subscription goes or when a subscribe fails and leaves none.
Future<void> RedisConnectionPool::subscribeTo(RedisSubscriptionTarget target, EventLoop* eventLoop,
                                              std::optional<Logger> logger,
                                              RedisSubscriptionMessageReceiver onMessage,
                                              RedisSubscriptionChangeReceiver onSubscribe,
                                              RedisUnsubscribeReceiver onUnsubscribe)
{
    std::weak_ptr<RedisConnectionPool> weak = shared_from_this();
    auto result = runOnConnection<void>(
        [weak, target = std::move(target), onMessage = std::move(onMessage), onSubscribe = std::move(onSubscribe),
         onUnsubscribe = std::move(onUnsubscribe)](ConnectionPtr connection, const Lender& lender) -> Future<void> {
            auto self = weak.lock();
            // The client may have gone while the lease was under way; the Lender's own pool
            // pointer still allows the return.
            if (!self) {
                lender.pool->returnConnection(connection, lender.logger);
                return makeFailedFuture<void>(connection->eventLoop(), RedisConnectionPoolError::poolClosed());
            }
            // They are equal when runOnConnection picked the existing pub/sub connection.
            // Otherwise this is a fresh lease: if two subscribes start together and lease c1 and
            // c2, the first to arrive keeps c1, and the second returns c2 and continues on c1.
            if (self->pubsubConnection_ != connection) {
                if (self->pubsubConnection_) {
                    // Another subscribe made its connection the pub/sub one
                    // while this lease was under way: join it.
                    lender.pool->returnConnection(connection, lender.logger);
                    connection = self->pubsubConnection_;
                } else if (self->pool_) {
                    connection->setAllowPubSub(true);
                    self->pubsubConnection_ = connection;
                } else {
                    // closeHere ran during the lease and has already dealt with the pub/sub
                    // connection, so no new one may be adopted.
                    lender.pool->returnConnection(connection, lender.logger);
                    return makeFailedFuture<void>(self->loop_, RedisConnectionPoolError::poolClosed());
                }
            }
            ++self->pubsubGeneration_;  // a return under way for an earlier last unsubscribe stops
            RedisUnsubscribeReceiver wrapped = [weak, connection, lender, onUnsubscribe](
                                                   const RedisSubscriptionChangeDetails& details,
                                                   const RedisUnsubscribeEventSource& source) {
                // Dropping three subscriptions one by one reports counts 2, 1 and 0, and only the
                // 0 starts the return.
                if (details.currentSubscriptionCount == 0) {
                    if (auto client = weak.lock()) {
                        // When already on the loop, the idle handling runs before the caller's
                        // onUnsubscribe; otherwise it is queued and may run after it.
                        if (client->loop_.inEventLoop())
                            client->pubsubConnectionIdle(connection, lender);
                        else
                            client->loop_.execute([client, connection, lender] {
                                client->pubsubConnectionIdle(connection, lender);
                            });
                    } else {
                        lender.pool->returnConnection(connection, lender.logger);
                    }
                }
                if (onUnsubscribe)
                    onUnsubscribe(details, source);
            };
            auto subscribed =
                target.kind() == RedisSubscriptionTarget::Kind::channels
                    ? connection->subscribe(std::vector<RedisChannelName>(target.names().begin(), target.names().end()),
                                            nullptr, lender.logger, onMessage, onSubscribe, wrapped, nullptr)
                    : connection->psubscribe(target.names(), nullptr, lender.logger, onMessage, onSubscribe, wrapped,
                                             nullptr);
            // A subscription that failed on a connection left without any
            // goes back, so it does not stay leased for nothing.
            return subscribed.hop(self->loop_).flatMapError([weak, connection, lender](const Error& error) {
                // The hop to loop_ makes reading pubsubConnection_ valid here. Other channels may
                // still be subscribed on the same connection, in which case its pubsub state keeps
                // it from being returned.
                if (auto client = weak.lock()) {
                    if (client->pubsubConnection_ == connection &&
                        connection->state() != RedisConnection::State::pubsub)
                        client->pubsubConnectionIdle(connection, lender);
                }
                return makeFailedFuture<void>(connection->eventLoop(), error);
            });
        },
        true, eventLoop, std::move(logger));
    return result.hop(eventLoop ? *eventLoop : loop_);
}

// Before close, the connection is returned once it has left pub/sub mode; after close it sits in
// orphanedPubsubConnection_ and goes back at once. One that matches neither has already been
// handled, so a repeated call does not return it twice.
void RedisConnectionPool::pubsubConnectionIdle(const ConnectionPtr& connection, const Lender& lender)
{
    if (pubsubConnection_ == connection)
        returnPubsubConnection(connection, lender, pubsubGeneration_, 0);
    else if (orphanedPubsubConnection_ == connection) {
        orphanedPubsubConnection_.reset();
        lender.pool->returnConnection(connection, lender.logger);
    }
}

// The last subscription is gone, but the connection leaves pub/sub mode a
// moment later (its handler goes once idle, when every confirmation it waits
// for has come). Handing it out before would let ordinary requests meet
// replies meant for the pub/sub handler, so it goes back only once out of
// pub/sub mode, unless a new subscription took it meanwhile. A server that
// does not confirm within the request time-out is given up on: the
// connection is closed, and the pool does not hand out a closed one.
void RedisConnectionPool::returnPubsubConnection(ConnectionPtr connection, Lender lender, std::uint64_t generation,
                                                 int attempt)
{
    // Each scheduled check carries the generation it started with. If a new subscribe raises
    // pubsubGeneration_ from 5 to 6, the check holding 5 stops here and the connection stays
    // leased for the new subscription.
    if (pubsubConnection_ != connection || pubsubGeneration_ != generation)
        return;
    constexpr int kQuickChecks = 2000;  // one per millisecond
    constexpr auto kSlowCheck = std::chrono::milliseconds(100);
    if (connection->state() == RedisConnection::State::pubsub) {
        // Only the slow checks count towards the time-out, not the roughly two seconds of quick
        // ones. Attempt 2030 stands for 30 × 100 ms = 3 s, so a 3 s time-out is first exceeded at
        // attempt 2031.
        const auto waitedSlowly = kSlowCheck * std::max(attempt - kQuickChecks, 0);
        const auto timeout = connection->requestTimeout();
        // A request time-out of 0 means the wait has no end.
        if (timeout.count() != 0 && waitedSlowly > timeout) {
            (void)connection->close();
        } else {
            (void)loop_.scheduleTask(attempt < kQuickChecks ? std::chrono::milliseconds(1) : kSlowCheck,
                                     [self = shared_from_this(), connection, lender, generation, attempt] {
                                         self->returnPubsubConnection(connection, lender, generation, attempt + 1);
                                     });
            return;
        }
    }
    // A connection just closed above also arrives here, since its lease still has to end. The flag
    // and the member are cleared before the return, because the pool may lend the connection again
    // right away and runOnConnection must no longer take it for the pub/sub one. The by-value
    // parameter keeps it alive after the reset.
    connection->setAllowPubSub(false);
    pubsubConnection_.reset();
    lender.pool->returnConnection(connection, lender.logger);
}

Future<void> RedisConnectionPool::unsubscribe(std::vector<RedisChannelName> channels, EventLoop* eventLoop,
                                              std::optional<Logger> logger)
{
    return unsubscribeFrom(RedisSubscriptionTarget::channels(std::move(channels)), eventLoop, std::move(logger));
}

Future<void> RedisConnectionPool::punsubscribe(std::vector<std::string> patterns, EventLoop* eventLoop,
                                               std::optional<Logger> logger)
{
    return unsubscribeFrom(RedisSubscriptionTarget::patterns(std::move(patterns)), eventLoop, std::move(logger));
}

Future<void> RedisConnectionPool::unsubscribeFrom(RedisSubscriptionTarget target, EventLoop* eventLoop,
                                                  std::optional<Logger> logger)
{
    std::weak_ptr<RedisConnectionPool> weak = shared_from_this();
    auto result = runOnConnection<void>(
        [weak, target = std::move(target)](const ConnectionPtr& connection, const Lender& lender) {
            auto self = weak.lock();
            // This is decided before the unsubscribe starts: its receiver may clear
            // pubsubConnection_ on the way, and the shared connection would then pass for a leased
            // one and be returned a second time.
            const bool leased = !self || self->pubsubConnection_ != connection;
            auto done = target.kind() == RedisSubscriptionTarget::Kind::channels
                            ? connection->unsubscribe(
                                  std::vector<RedisChannelName>(target.names().begin(), target.names().end()), nullptr,
                                  lender.logger)
                            : connection->punsubscribe(target.names(), nullptr, lender.logger);
            // With no pub/sub connection present, the command ran on an ordinary lease, which ends
            // with it.
            if (leased)
                lender.returnWhenComplete(done, connection);
            return done;
        },
        true, eventLoop, std::move(logger));
    return result.hop(eventLoop ? *eventLoop : loop_);
}

void RedisConnectionPool::close(std::optional<Promise<void>> promise, std::optional<Logger> logger)
{
    loop_.execute([self = shared_from_this(), promise = std::move(promise), logger = std::move(logger)]() mutable {
        // The logger is resolved on the loop, and closeHere expects to run there, as the
        // discovery's end does too.
        self->closeHere(std::move(promise), self->effectiveLogger(logger));
    });
}

void RedisConnectionPool::closeHere(std::optional<Promise<void>> promise, const Logger& logger)
{
    // A repeated close finds pool_ null, and its promise succeeds at once.
    if (pool_)
        pool_->close(std::move(promise), logger);
    else if (promise)
        promise->succeed();
    // The pub/sub connection is still leased at this point, so it is set aside until its last
    // subscription ends. The test keeps a second close from overwriting it with null.
    if (pubsubConnection_)
        orphanedPubsubConnection_ = std::move(pubsubConnection_);
    pubsubConnection_.reset();
    // Only the client's reference goes; Lenders keep the pool alive for connections still out.
    pool_.reset();
    // Failing a promise may run callbacks at once. By then the list is moved out and pool_ is
    // null, so they meet a closed client and cannot disturb the loop.
    auto waiting = std::move(requestsForConnections_);
    requestsForConnections_.clear();
    for (auto& request : waiting)
        request.fail(RedisConnectionPoolError::poolClosed());
    // The token may already be cancelled, as the end of the discovery subscription also leads
    // here.
    if (cancellationToken_ && !cancellationToken_->isCancelled())
        cancellationToken_->cancel();
    cancellationToken_.reset();
}

}  // namespace vantor

#pragma once

#include "client/Logging.h"
#include "client/RedisClient.h"
#include "client/RedisConnection.h"
#include "client/pool/ConnectionPool.h"
#include "client/pool/PoolOptions.h"
#include "client/pool/RedisConnectionPoolError.h"
#include "client/pool/ServiceDiscovery.h"
#include "runtime/ClientBootstrap.h"
#include "runtime/SocketAddress.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantor {

// A Redis client over a pool of connections to a changing set of servers:
// each request runs on a leased connection; new connections go to the
// addresses in turn (round robin); subscriptions share one pub/sub
// connection, which goes back to the pool when its last subscription ends.
//
// Its state lives on one event loop; every operation may be called from any
// thread and hops there. Results of send and the pub/sub operations come back
// on the caller's event loop when one is named.
class RedisConnectionPool final : public RedisClient, public std::enable_shared_from_this<RedisConnectionPool> {
public:
    using ConnectionPtr = std::shared_ptr<RedisConnection>;
    using ConnectionCountBehavior = vantor::ConnectionCountBehavior;
    using PoolConnectionRetryStrategy = vantor::PoolConnectionRetryStrategy;

    // What every pooled connection is opened with.
    struct PoolConnectionConfiguration {
        std::optional<std::int64_t> initialDatabase;  // selected on every connection when present
        std::optional<std::string> password;          // AUTH on every connection when present
        Logger defaultLogger;                          // each connection's default logger
        std::optional<ClientBootstrap> tcpClient;      // the library's own bootstrap when absent

        // An absent logger becomes a copy of the default connection logger.
        PoolConnectionConfiguration(std::optional<std::int64_t> initialDatabase = std::nullopt,
                                    std::optional<std::string> password = std::nullopt,
                                    std::optional<Logger> defaultLogger = std::nullopt,
                                    std::optional<ClientBootstrap> tcpClient = std::nullopt);
    };

    struct Configuration {
        std::vector<SocketAddress> initialConnectionAddresses;  // may be empty
        ConnectionCountBehavior connectionCountBehavior;
        PoolConnectionConfiguration connectionConfiguration;
        PoolConnectionRetryStrategy retryStrategy;
        Logger poolDefaultLogger;  // the client's and the inner pool's

        // An absent logger becomes a copy of the default pool logger.
        Configuration(std::vector<SocketAddress> initialConnectionAddresses,
                      ConnectionCountBehavior connectionCountBehavior,
                      PoolConnectionConfiguration connectionConfiguration,
                      PoolConnectionRetryStrategy retryStrategy = PoolConnectionRetryStrategy::exponentialBackoff(),
                      std::optional<Logger> poolDefaultLogger = std::nullopt);
    };

    // Connection requests of the inner pool that wait for an address; one more fails.
    static constexpr std::size_t kMaximumWaitingRequests = 100;

    // Builds the inner pool (not activated). Throws
    // RedisConnectionPoolConfigurationError when its counts cannot work.
    static std::shared_ptr<RedisConnectionPool> make(Configuration configuration, EventLoop& loop);
    // A client that takes its addresses from the discovery and activates itself.
    static std::shared_ptr<RedisConnectionPool> activatedDiscoveryPool(const std::string& service,
                                                                       std::shared_ptr<ServiceDiscovery> discovery,
                                                                       Configuration configuration, EventLoop& loop,
                                                                       std::optional<Logger> logger = std::nullopt);
    // Closes the inner pool's idle connections when the client goes without close().
    ~RedisConnectionPool() override;

    const std::string& id() const noexcept { return id_; }
    EventLoop& eventLoop() const override { return loop_; }
    Logger defaultLogger() const { return configuration_.poolDefaultLogger; }
    // Read on the client's loop only; 0 after close.
    std::size_t availableConnectionCount() const;
    std::int64_t leasedConnectionCount() const;

    // Opens the inner pool's minimum of connections.
    void activate(std::optional<Logger> logger = std::nullopt);
    // The promise reports the outcome (poolHasActiveConnections while
    // connections, the pub/sub one among them, are out).
    void close(std::optional<Promise<void>> promise = std::nullopt, std::optional<Logger> logger = std::nullopt);
    // Replaces the addresses; waiting connection requests try the new ones.
    void updateConnectionAddresses(std::vector<SocketAddress> addresses, std::optional<Logger> logger = std::nullopt);
    // A second subscription cancels the first; the end of a subscription closes the client.
    void beginSubscribingToServiceDiscovery(const std::string& service, std::shared_ptr<ServiceDiscovery> discovery,
                                            std::optional<Logger> logger = std::nullopt);

    // Runs the operation on a leased connection and returns the connection
    // when the operation's future completes. Completes on the client's loop.
    template <class T>
    Future<T> withLeasedConnection(std::function<Future<T>(ConnectionPtr)> operation, EventLoop* eventLoop = nullptr,
                                   std::optional<Logger> logger = std::nullopt)
    {
        return runOnConnection<T>(
            [operation = std::move(operation)](const ConnectionPtr& connection, const Lender& lender) {
                auto result = operation(connection);
                lender.returnWhenComplete(result, connection);
                return result;
            },
            false, eventLoop, std::move(logger));
    }

    std::shared_ptr<RedisClient> withLogger(Logger logger) override;

    using RedisClient::send;
    Future<RESPValue> send(const RedisCommand<RESPValue>& command, EventLoop* eventLoop = nullptr,
                           std::optional<Logger> logger = std::nullopt) override;
    Future<void> subscribe(std::vector<RedisChannelName> channels, EventLoop* eventLoop, std::optional<Logger> logger,
                           RedisSubscriptionMessageReceiver onMessage, RedisSubscriptionChangeReceiver onSubscribe = nullptr,
                           RedisUnsubscribeReceiver onUnsubscribe = nullptr) override;
    Future<void> psubscribe(std::vector<std::string> patterns, EventLoop* eventLoop, std::optional<Logger> logger,
                            RedisSubscriptionMessageReceiver onMessage, RedisSubscriptionChangeReceiver onSubscribe = nullptr,
                            RedisUnsubscribeReceiver onUnsubscribe = nullptr) override;
    Future<void> unsubscribe(std::vector<RedisChannelName> channels, EventLoop* eventLoop = nullptr,
                             std::optional<Logger> logger = std::nullopt) override;
    Future<void> punsubscribe(std::vector<std::string> patterns, EventLoop* eventLoop = nullptr,
                              std::optional<Logger> logger = std::nullopt) override;

    // The inner pool's factory: a connection to the next address, or a
    // request that waits for one. On the client's loop only.
    Future<ConnectionPtr> connectionFactory(EventLoop& target);

private:
    struct ConnectionAddresses {
        std::vector<SocketAddress> addresses;
        std::size_t index = 0;
        std::optional<SocketAddress> nextTarget();
    };

    // Gives a connection back to the pool that lent it (also after close).
    struct Lender {
        std::shared_ptr<ConnectionPool> pool;
        Logger logger;
        template <class T>
        void returnWhenComplete(const Future<T>& future, const ConnectionPtr& connection) const
        {
            future.whenComplete([pool = pool, logger = logger, connection](const Result<T>&) {
                pool->returnConnection(connection, logger);
            });
        }
    };

    using Operation = std::function<void()>;

    RedisConnectionPool(Configuration configuration, EventLoop& loop);

    Logger effectiveLogger(const std::optional<Logger>& logger) const;

    // On the loop: runs op(connection, lender) on the preferred (pub/sub)
    // connection when asked and present, else on a leased one.
    template <class T, class Op>
    Future<T> runOnConnection(Op op, bool preferPubsub, EventLoop* eventLoop, std::optional<Logger> logger)
    {
        if (!loop_.inEventLoop()) {
            return loop_.flatSubmit([self = shared_from_this(), op = std::move(op), preferPubsub, eventLoop,
                                     logger = std::move(logger)]() mutable {
                return self->runOnConnection<T>(std::move(op), preferPubsub, eventLoop, std::move(logger));
            });
        }
        EventLoop& finalLoop = eventLoop ? *eventLoop : loop_;
        if (!pool_)
            return makeFailedFuture<T>(finalLoop, RedisConnectionPoolError::poolClosed());
        Lender lender{pool_, effectiveLogger(logger)};
        if (pubsubConnection_ && !pubsubConnection_->isConnected()) {
            // Its channel closed under its subscriptions: a new subscribe leases afresh.
            pool_->returnConnection(std::move(pubsubConnection_), lender.logger);
            pubsubConnection_.reset();
        }
        if (preferPubsub && pubsubConnection_)
            return op(pubsubConnection_, lender);
        return pool_->leaseConnection(std::nullopt, lender.logger)
            .flatMap([op = std::move(op), lender](const ConnectionPtr& connection) mutable {
                return op(connection, lender);
            });
    }

    Future<void> subscribeTo(RedisSubscriptionTarget target, EventLoop* eventLoop, std::optional<Logger> logger,
                             RedisSubscriptionMessageReceiver onMessage, RedisSubscriptionChangeReceiver onSubscribe,
                             RedisUnsubscribeReceiver onUnsubscribe);
    Future<void> unsubscribeFrom(RedisSubscriptionTarget target, EventLoop* eventLoop, std::optional<Logger> logger);
    void pubsubConnectionIdle(const ConnectionPtr& connection, const Lender& lender);
    void returnPubsubConnection(ConnectionPtr connection, Lender lender, std::uint64_t generation, int attempt);
    void updateAddressesHere(std::vector<SocketAddress> addresses);
    void closeHere(std::optional<Promise<void>> promise, const Logger& logger);

    const std::string id_;
    EventLoop& loop_;
    std::shared_ptr<ConnectionPool> pool_;
    Configuration configuration_;
    ConnectionAddresses serverConnectionAddresses_;
    ConnectionPtr pubsubConnection_;
    // The pub/sub connection at close: returned (and so closed) when its last subscription ends.
    ConnectionPtr orphanedPubsubConnection_;
    // Counts subscribes on the pub/sub connection.
    std::uint64_t pubsubGeneration_ = 0;
    std::vector<Promise<ConnectionPtr>> requestsForConnections_;
    std::shared_ptr<ServiceDiscoveryCancellationToken> cancellationToken_;
};

}  // namespace vantor

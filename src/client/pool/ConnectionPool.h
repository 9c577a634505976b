#pragma once

#include "client/Logging.h"
#include "client/RedisConnection.h"
#include "client/pool/PoolOptions.h"
#include "client/pool/RedisConnectionPoolError.h"
#include "runtime/EventLoop.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

namespace vantor {

// The state machine under the pooled client: keeps open connections, lends
// them out one at a time (the most recently returned first), opens new ones
// through its owner's factory, retries failed openings with growing delays,
// keeps a minimum open and closes everything in order.
//
// All state lives on `loop`; the public operations may be called from any
// thread and hop there. No locks, no atomics. Scheduled creations, waiter
// time-outs and close watches hold the pool until they have run.
//
// A connection is never handed out twice: the pool knows which connections
// are out, and a return of one that is not out is refused with a warning.
class ConnectionPool final : public std::enable_shared_from_this<ConnectionPool> {
public:
    using ConnectionPtr = std::shared_ptr<RedisConnection>;
    // Opens one connection; its future and channel should belong to the loop
    // given (the pool hops to its own loop all the same).
    using ConnectionFactory = std::function<Future<ConnectionPtr>(EventLoop&)>;
    using Duration = std::chrono::nanoseconds;

    enum class State : std::uint8_t { active, closing, closed };

    // Throws RedisConnectionPoolConfigurationError (after a critical log line
    // to `poolLogger`) for a minimum above the maximum or a negative count.
    static std::shared_ptr<ConnectionPool> make(std::int64_t minimumConnectionCount,
                                                std::int64_t maximumConnectionCount,
                                                ConnectionCountBehavior::MaxConnectionBehavior behavior,
                                                PoolConnectionRetryStrategy retryStrategy, EventLoop& loop,
                                                const Logger& poolLogger, ConnectionFactory factory);

    EventLoop& eventLoop() const noexcept { return loop_; }

    // Opens connections up to the minimum.
    void activate(const Logger& logger);
    // Without a deadline (uptime in nanoseconds) the lease waits the strategy's
    // timeout. Completes on `loop`.
    Future<ConnectionPtr> leaseConnection(std::optional<std::int64_t> deadline, const Logger& logger);
    void returnConnection(ConnectionPtr connection, const Logger& logger);
    // The promise (any executor) reports the outcome: poolHasActiveConnections
    // when connections are still out; otherwise once every idle connection closed.
    void close(std::optional<Promise<void>> promise, const Logger& logger);

    // Exact only on `loop`.
    State state() const noexcept { return state_; }
    std::size_t availableConnectionCount() const noexcept { return availableConnections_.size(); }
    std::int64_t leasedConnectionCount() const noexcept { return static_cast<std::int64_t>(leased_.size()); }
    std::int64_t pendingConnectionCount() const noexcept { return pendingConnectionCount_; }
    std::size_t waiterCount() const noexcept { return connectionWaiters_.size(); }

private:
    struct Waiter {
        std::uint64_t id;
        std::optional<Scheduled<void>> timeoutTask;
        Promise<ConnectionPtr> result;
    };

    ConnectionPool(std::int64_t minimum, std::int64_t maximum, ConnectionCountBehavior::MaxConnectionBehavior behavior,
                   PoolConnectionRetryStrategy retryStrategy, EventLoop& loop, ConnectionFactory factory);

    std::int64_t connectionTotal() const noexcept;
    void refillConnections(const Logger& logger);
    void createConnection(Duration backoff, Duration startDelay, const Logger& logger);
    void connectionCreationSucceeded(ConnectionPtr connection, const Logger& logger);
    void connectionCreationFailed(const Error& error, Duration retryDelay, const Logger& logger);
    void connectionClosed(const ConnectionPtr& connection, const Logger& logger);
    Future<ConnectionPtr> leaseHere(std::int64_t deadline, const Logger& logger);
    void waiterTimedOut(std::uint64_t waiterID, const Logger& logger);
    void returnHere(ConnectionPtr connection, const Logger& logger);
    void keepOrHandOn(ConnectionPtr connection, const Logger& logger);
    void closePool(std::optional<Promise<void>> promise, const Logger& logger);
    void hand(Waiter& waiter, ConnectionPtr connection);
    void finishClosingWhenIdle();

    ConnectionFactory connectionFactory_;
    // Front: idle longest (eviction); back: most recently returned (leasing).
    std::deque<ConnectionPtr> availableConnections_;
    std::deque<Waiter> connectionWaiters_;
    EventLoop& loop_;
    PoolConnectionRetryStrategy connectionRetryStrategy_;
    std::int64_t minimumConnectionCount_;
    std::int64_t maximumConnectionCount_;
    ConnectionCountBehavior::MaxConnectionBehavior maxConnectionCountBehavior_;
    std::int64_t pendingConnectionCount_ = 0;
    // The connections that are out; their number is the leased count.
    std::unordered_set<ConnectionPtr> leased_;
    std::uint64_t nextWaiterID_ = 0;
    State state_ = State::active;
};

}  // namespace vantor

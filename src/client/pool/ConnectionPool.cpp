/*
 * Lends connections to callers and decides when to open, keep, evict or close one. Public calls
 * move to the pool's loop, where the idle queue, the leased set, the waiter queue and the pending
 * count change without locks. A lease takes an idle connection or queues a waiter and may start an
 * opening; new and returned connections meet in keepOrHandOn, which serves the oldest waiter
 * before filling the idle queue. Failed openings are retried while waiters or the minimum call for
 * them. Closing stops new work at once, but the pool counts as closed only when nothing is leased
 * or pending.
 */
#include "client/pool/ConnectionPool.h"

#include "client/RedisLogging.h"
#include "runtime/Clock.h"

#include <algorithm>
#include <limits>

namespace vantor {

namespace Keys = RedisLogging::MetadataKeys;

namespace {

constexpr std::int64_t kLatestDeadline = std::numeric_limits<std::int64_t>::max();

// Signed overflow is undefined in C++, so the builtin detects it and the result is clamped. Only a
// positive b can overflow upwards. A huge timeout added to the uptime thus becomes the latest
// deadline instead of a negative one, which would be due at once.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? kLatestDeadline : std::numeric_limits<std::int64_t>::min();
    return sum;
}

}  // namespace

std::shared_ptr<ConnectionPool> ConnectionPool::make(std::int64_t minimumConnectionCount,
                                                     std::int64_t maximumConnectionCount,
                                                     ConnectionCountBehavior::MaxConnectionBehavior behavior,
                                                     PoolConnectionRetryStrategy retryStrategy, EventLoop& loop,
                                                     const Logger& poolLogger, ConnectionFactory factory)
{
    // Together the two checks leave 0 <= minimum <= maximum. A negative maximum needs no check of
    // its own: 0 and -1 fail here, -2 and -1 fail at the next one.
    if (minimumConnectionCount > maximumConnectionCount) {
        poolLogger.critical("pool's minimum connection count is higher than the maximum");
        throw RedisConnectionPoolConfigurationError{"minimum connection count " +
                                                    std::to_string(minimumConnectionCount) +
                                                    " is higher than the maximum " +
                                                    std::to_string(maximumConnectionCount)};
    }
    if (minimumConnectionCount < 0)
        throw RedisConnectionPoolConfigurationError{"negative minimum connection count " +
                                                    std::to_string(minimumConnectionCount)};
    // The constructor is private, which rules out make_shared. The shared_ptr must exist before
    // other calls, since they use shared_from_this.
    return std::shared_ptr<ConnectionPool>(new ConnectionPool(minimumConnectionCount, maximumConnectionCount, behavior,
                                                              std::move(retryStrategy), loop, std::move(factory)));
}

// Opens nothing by itself. The loop is held by reference and must outlive the pool.
ConnectionPool::ConnectionPool(std::int64_t minimum, std::int64_t maximum,
                               ConnectionCountBehavior::MaxConnectionBehavior behavior,
                               PoolConnectionRetryStrategy retryStrategy, EventLoop& loop, ConnectionFactory factory)
    : connectionFactory_(std::move(factory)), loop_(loop), connectionRetryStrategy_(std::move(retryStrategy)),
      minimumConnectionCount_(minimum), maximumConnectionCount_(maximum), maxConnectionCountBehavior_(behavior)
{
}

// Pending openings count too, including retries still sitting out their delay, so that a
// connection on its way is not opened a second time.
std::int64_t ConnectionPool::connectionTotal() const noexcept
{
    return static_cast<std::int64_t>(availableConnections_.size()) + pendingConnectionCount_ +
           static_cast<std::int64_t>(leased_.size());
}

void ConnectionPool::activate(const Logger& logger)
{
    if (loop_.inEventLoop())
        return refillConnections(logger);
    loop_.execute([self = shared_from_this(), logger] { self->refillConnections(logger); });
}

void ConnectionPool::refillConnections(const Logger& logger)
{
    if (state_ != State::active)
        return;
    // With a minimum of 3, one idle and one pending, one more is opened. At or above the minimum
    // the number is zero or negative and the loop does not run. Creations raise the pending count
    // at once, so a second refill right after this one finds nothing to do.
    const std::int64_t needed = minimumConnectionCount_ - connectionTotal();
    logger.log(LogLevel::trace, "refilling connections",
               [&] { return LogMetadata{{std::string(Keys::connectionCount), std::to_string(needed)}}; });
    for (std::int64_t i = 0; i < needed; ++i)
        createConnection(connectionRetryStrategy_.initialDelay, Duration(0), logger);
}

// The start delay is waited before this attempt; the backoff is only carried along, as the delay
// to wait should this attempt fail.
void ConnectionPool::createConnection(Duration backoff, Duration startDelay, const Logger& logger)
{
    // Counted now and not when the task runs: refills, leases and closing must see an attempt that
    // is still queued or delayed.
    ++pendingConnectionCount_;
    auto task = [self = shared_from_this(), backoff, logger] {
        // The factory's future may complete elsewhere; the hop brings the result to the loop that
        // owns the pool's state.
        self->connectionFactory_(self->loop_).hop(self->loop_).whenComplete(
            [self, backoff, logger](const Result<ConnectionPtr>& result) {
                // Must come before the handlers, which use the counts: otherwise a retry would
                // count its failed predecessor, and a closing pool would still see this attempt as
                // pending.
                --self->pendingConnectionCount_;
                if (result.ok())
                    self->connectionCreationSucceeded(result.value(), logger);
                else
                    self->connectionCreationFailed(result.error(), backoff, logger);
            });
    };
    if (startDelay <= Duration(0)) {
        loop_.execute(std::move(task));
        return;
    }
    const auto deadline = saturatingAdd(uptimeNanoseconds(), startDelay.count());
    (void)loop_.scheduleTask(deadlineFromUptime(deadline), std::move(task));
}

void ConnectionPool::connectionCreationSucceeded(ConnectionPtr connection, const Logger& logger)
{
    logger.log(LogLevel::trace, "connection creation succeeded",
               [&] { return LogMetadata{{std::string(Keys::connectionID), connection->id()}}; });
    // The pool may have started closing while this connection was being opened. It is then closed
    // instead of kept, and may have been the last thing the pool was waiting for.
    if (state_ != State::active) {
        (void)connection->close();
        finishClosingWhenIdle();
        return;
    }
    // The watch is set before the connection is handed on, so a later loss is noticed whether it
    // is idle or leased at that moment.
    connection->channel()->closeFuture().hop(loop_).whenComplete(
        [self = shared_from_this(), connection, logger](const Result<void>&) { self->connectionClosed(connection, logger); });
    keepOrHandOn(std::move(connection), logger);
}

void ConnectionPool::connectionClosed(const ConnectionPtr& connection, const Logger& logger)
{
    // A leased connection is not found here and stays in the leased set until it is returned. With
    // a minimum of 2 and one of two connections lost while out, the total remains 2 and nothing is
    // opened yet; the return drops it and refills.
    auto found = std::find(availableConnections_.begin(), availableConnections_.end(), connection);
    if (found != availableConnections_.end())
        availableConnections_.erase(found);
    refillConnections(logger);
}

void ConnectionPool::connectionCreationFailed(const Error& error, Duration retryDelay, const Logger& logger)
{
    logger.log(LogLevel::warning, "failed to create connection for pool",
               [&] { return LogMetadata{{std::string(Keys::error), error.message()}}; });
    if (state_ != State::active) {
        logger.trace("not creating new connections due to inactivity");
        finishClosingWhenIdle();
        return;
    }
    // The failed attempt has already left the pending count. An elastic pool retries while fewer
    // attempts than waiters remain: with 3 waiters and 2 others pending it does. A strict one
    // needs a waiter and room below the maximum.
    const auto waiters = static_cast<std::int64_t>(connectionWaiters_.size());
    bool retry = false;
    if (maxConnectionCountBehavior_ == ConnectionCountBehavior::MaxConnectionBehavior::elastic)
        retry = pendingConnectionCount_ < waiters;
    else
        retry = waiters > 0 && connectionTotal() < maximumConnectionCount_;
    // The minimum is restored even when nobody is waiting.
    if (!retry)
        retry = connectionTotal() < minimumConnectionCount_;
    if (!retry) {
        logger.debug("not reconnecting due to sufficient existing connection attempts");
        return;
    }
    // The delay in hand is used for the coming attempt and the provider's answer is saved for the
    // one after. With 100 ms and a provider that doubles, the retry starts after 100 ms and
    // carries 200 ms.
    const Duration next = connectionRetryStrategy_.deadlineProvider(retryDelay);
    logger.log(LogLevel::debug, "reconnecting after failed connection attempt", [&] {
        return LogMetadata{{std::string(Keys::connectionRetryPreviousAmount), std::to_string(retryDelay.count()) + "ns"},
                           {std::string(Keys::connectionRetryNewAmount), std::to_string(next.count()) + "ns"}};
    });
    createConnection(next, retryDelay, logger);
}

Future<ConnectionPool::ConnectionPtr> ConnectionPool::leaseConnection(std::optional<std::int64_t> deadline,
                                                                      const Logger& logger)
{
    // The deadline is fixed before the change of threads, so time spent queued for the loop counts
    // against the timeout.
    const std::int64_t due =
        deadline ? *deadline : saturatingAdd(uptimeNanoseconds(), connectionRetryStrategy_.timeout.count());
    if (loop_.inEventLoop())
        return leaseHere(due, logger);
    return loop_.flatSubmit([self = shared_from_this(), due, logger] { return self->leaseHere(due, logger); });
}

Future<ConnectionPool::ConnectionPtr> ConnectionPool::leaseHere(std::int64_t deadline, const Logger& logger)
{
    if (state_ != State::active) {
        logger.trace("attempted to lease connection from closed pool");
        return makeFailedFuture<ConnectionPtr>(loop_, RedisConnectionPoolError::poolClosed());
    }
    // Takes the most recently returned connection first and discards idle ones that have lost
    // their link.
    while (!availableConnections_.empty()) {
        ConnectionPtr connection = std::move(availableConnections_.back());
        availableConnections_.pop_back();
        if (!connection->isConnected())
            continue;  // dropped; the close watch refills
        logger.log(LogLevel::debug, "found available connection",
                   [&] { return LogMetadata{{std::string(Keys::connectionID), connection->id()}}; });
        // Recorded before the caller can see the connection, because a return is accepted only for
        // members of this set.
        leased_.insert(connection);
        return makeSucceededFuture<ConnectionPtr>(loop_, std::move(connection));
    }

    Waiter waiter{nextWaiterID_++, std::nullopt, Promise<ConnectionPtr>(loop_)};
    // Taken before the waiter is moved into the queue. The timer likewise captures the id and not
    // a reference, as the waiter may be gone when it fires.
    auto future = waiter.result.futureResult();
    waiter.timeoutTask = loop_.scheduleTask(
        deadlineFromUptime(deadline),
        [self = shared_from_this(), id = waiter.id, logger] { self->waiterTimedOut(id, logger); });
    connectionWaiters_.push_back(std::move(waiter));

    // The waiter is already queued, so the outcome of the opening will find it. The new connection
    // is not reserved for it, though: it goes to whoever is first in line. A strict pool with a
    // maximum of 2, one leased and one pending, opens nothing here and the waiter relies on those
    // two.
    if (connectionTotal() < maximumConnectionCount_ ||
        maxConnectionCountBehavior_ == ConnectionCountBehavior::MaxConnectionBehavior::elastic) {
        logger.trace("creating new connection");
        createConnection(connectionRetryStrategy_.initialDelay, Duration(0), logger);
    }
    return future;
}

void ConnectionPool::waiterTimedOut(std::uint64_t waiterID, const Logger& logger)
{
    auto found = std::find_if(connectionWaiters_.begin(), connectionWaiters_.end(),
                              [&](const Waiter& w) { return w.id == waiterID; });
    if (found == connectionWaiters_.end())
        return;  // served or failed meanwhile
    logger.trace("connection not found in time");
    // The promise is copied out and the waiter removed before failing it, so code run by the
    // failure no longer meets this waiter in the queue.
    auto promise = found->result;
    connectionWaiters_.erase(found);
    promise.fail(RedisConnectionPoolError::timedOutWaitingForConnection());
}

void ConnectionPool::returnConnection(ConnectionPtr connection, const Logger& logger)
{
    if (!connection)
        return;
    if (loop_.inEventLoop())
        return returnHere(std::move(connection), logger);
    loop_.execute([self = shared_from_this(), connection = std::move(connection), logger]() mutable {
        self->returnHere(std::move(connection), logger);
    });
}

void ConnectionPool::returnHere(ConnectionPtr connection, const Logger& logger)
{
    // Check and removal are one step, so a second return of the same connection finds nothing. It
    // must leave the set before keepOrHandOn, which counts the set and may lease the connection
    // again.
    if (leased_.erase(connection) == 0) {
        // Not out: returned twice, or never leased from this pool. Keeping it
        // would hand one connection to two lessees.
        if (state_ == State::closed) {
            logger.log(LogLevel::warning, "connection returned to closed pool",
                       [&] { return LogMetadata{{std::string(Keys::connectionID), connection->id()}}; });
            (void)connection->close();
        } else {
            logger.log(LogLevel::warning, "ignored return of a connection that is not leased from this pool",
                       [&] { return LogMetadata{{std::string(Keys::connectionID), connection->id()}}; });
        }
        return;
    }
    keepOrHandOn(std::move(connection), logger);
}

void ConnectionPool::hand(Waiter& waiter, ConnectionPtr connection)
{
    // Leased before the promise completes, since its receiver may return the connection straight
    // away.
    leased_.insert(connection);
    if (waiter.timeoutTask)
        waiter.timeoutTask->cancel();
    waiter.result.succeed(std::move(connection));
}

// Takes connections that are in neither the idle queue nor the leased set, both fresh and returned
// ones.
void ConnectionPool::keepOrHandOn(ConnectionPtr connection, const Logger& logger)
{
    if (!connection->isConnected()) {
        // Only one of these two calls can act: refilling needs an active pool, finishing a closing
        // one.
        refillConnections(logger);
        finishClosingWhenIdle();
        return;
    }
    if (state_ != State::active) {
        (void)connection->close();
        finishClosingWhenIdle();
        return;
    }
    if (!connectionWaiters_.empty()) {
        Waiter waiter = std::move(connectionWaiters_.front());
        connectionWaiters_.pop_front();
        hand(waiter, std::move(connection));
        return;
    }
    // The limit covers idle connections alone in an elastic pool, but leased ones too in a strict
    // one. With a maximum of 4, 2 idle and 2 leased, the elastic pool sees 2 and keeps this
    // connection, while the strict one sees 4 and does not.
    auto count = static_cast<std::int64_t>(availableConnections_.size());
    if (maxConnectionCountBehavior_ == ConnectionCountBehavior::MaxConnectionBehavior::strict)
        count += static_cast<std::int64_t>(leased_.size());
    if (count < maximumConnectionCount_) {
        availableConnections_.push_back(std::move(connection));
        return;
    }
    // The limit is used up without any idle connection to give up, so the one at hand goes.
    if (availableConnections_.empty()) {
        (void)connection->close();
        return;
    }
    // Trades the longest idle connection for the one just used; the size of the idle queue stays
    // the same.
    ConnectionPtr evicted = std::move(availableConnections_.front());
    availableConnections_.pop_front();
    availableConnections_.push_back(std::move(connection));
    (void)evicted->close();
}

// A closing pool is closed once nothing is out or being made, whichever way
// the last connection came back (connected, disconnected or failed to open).
void ConnectionPool::finishClosingWhenIdle()
{
    if (state_ == State::closing && leased_.empty() && pendingConnectionCount_ == 0)
        state_ = State::closed;
}

void ConnectionPool::close(std::optional<Promise<void>> promise, const Logger& logger)
{
    if (loop_.inEventLoop())
        return closePool(std::move(promise), logger);
    loop_.execute([self = shared_from_this(), promise = std::move(promise), logger]() mutable {
        self->closePool(std::move(promise), logger);
    });
}

void ConnectionPool::closePool(std::optional<Promise<void>> promise, const Logger& logger)
{
    // A repeated close changes nothing, and its promise succeeds at once without waiting for the
    // first close.
    if (state_ != State::active) {
        logger.info("received duplicate request to close connection pool");
        if (promise)
            promise->succeed();
        return;
    }
    // Set before anything is closed or failed, so that whatever those steps trigger can neither
    // lease nor refill.
    state_ = State::closing;

    std::vector<Future<void>> closing;
    // Moved to a local first, so callbacks that touch the member cannot disturb the loop; the
    // clear gives the moved-from queue a known state.
    auto idle = std::move(availableConnections_);
    availableConnections_.clear();
    for (auto& connection : idle)
        closing.push_back(connection->close());

    auto waiters = std::move(connectionWaiters_);
    connectionWaiters_.clear();
    for (auto& waiter : waiters) {
        if (waiter.timeoutTask)
            waiter.timeoutTask->cancel();
        waiter.result.fail(RedisConnectionPoolError::poolClosed());
    }

    // Idle connections are already being closed and do not count. If one is leased or pending, the
    // promise fails now and the state stays at closing until finishClosingWhenIdle sees the last
    // one go.
    const std::int64_t active = pendingConnectionCount_ + static_cast<std::int64_t>(leased_.size());
    if (active > 0) {
        logger.log(LogLevel::debug, "not closing pool, waiting for all connections to be returned", [&] {
            return LogMetadata{{std::string(Keys::poolActiveConnectionCount), std::to_string(active)}};
        });
        if (promise)
            promise->fail(RedisConnectionPoolError::poolHasActiveConnections());
        return;
    }
    logger.trace("pool is now closed");
    state_ = State::closed;
    // The state is closed already, while the promise still waits for the idle connections to
    // finish closing.
    auto all = andAllSucceed(std::move(closing), loop_);
    if (promise)
        all.cascade(*promise);
}

}  // namespace vantor

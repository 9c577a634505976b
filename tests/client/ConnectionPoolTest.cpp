/*
 * Runs ConnectionPool against a RedisServer, with a connection factory that counts its attempts
 * and can be switched to fail. A test makes a pool through PoolFixture, leases and returns
 * connections, then checks the attempt count, the pool's counters and the messages in the log. The
 * counters are read through onLoop on the loop the pool was made with, and the tests rely on such
 * a read seeing the returns made before it. Connections still leased are given back before
 * closeAll, because a close with leases out reports failure and finishes only with the last
 * return.
 */
#include "PoolTestSupport.h"

#include <set>

namespace vantor::test {
namespace {

using namespace std::chrono_literals;
using Behavior = ConnectionCountBehavior::MaxConnectionBehavior;
using ConnectionPtr = std::shared_ptr<RedisConnection>;

// Member order matters: the factory's configuration is built from server and log, so both must be
// declared before it, and they are destroyed after it.
struct PoolFixture {
    RedisServer server;
    TestLog log;
    // Fetched once and kept, since testLoop() asks the group for its next loop on each call while
    // the pool and the onLoop reads have to share one.
    EventLoop& loop = testLoop();
    std::shared_ptr<PoolFactoryState> factory =
        std::make_shared<PoolFactoryState>(configurationFor(server, log));

    // The pool comes back not yet activated, so a test decides when the minimum is filled. The 10
    // s in the default strategy is its timeout, which is also the deadline of leases that name
    // none.
    std::shared_ptr<ConnectionPool> makePool(std::int64_t minimum, std::int64_t maximum, Behavior behavior,
                                             PoolConnectionRetryStrategy strategy = PoolConnectionRetryStrategy::
                                                 exponentialBackoff(10ms, 2, 10s))
    {
        // Called only for its effect: the recording back end has to be in place before the pool is
        // made.
        recordedMetrics();
        return ConnectionPool::make(minimum, maximum, behavior, std::move(strategy), loop, log.logger(),
                                    poolFactory(factory));
    }

    // No deadline is passed, so the strategy's timeout applies; a failed lease throws out of await
    // and ends the test.
    ConnectionPtr lease(ConnectionPool& pool) { return await(pool.leaseConnection(std::nullopt, log.logger())); }
    std::size_t idle(ConnectionPool& pool) { return onLoop(loop, [&] { return pool.availableConnectionCount(); }); }
    std::int64_t leased(ConnectionPool& pool) { return onLoop(loop, [&] { return pool.leasedConnectionCount(); }); }
    ConnectionPool::State state(ConnectionPool& pool) { return onLoop(loop, [&] { return pool.state(); }); }
    std::int64_t pending(ConnectionPool& pool) { return onLoop(loop, [&] { return pool.pendingConnectionCount(); }); }

    // Closes the pool once everything is back, so no connection outlives the server.
    void closeAll(ConnectionPool& pool)
    {
        // A creation still under way counts as an active connection and would make the close
        // report failure. If this wait fails, ASSERT_TRUE leaves only closeAll, and the pool stays
        // open.
        ASSERT_TRUE(eventually([&] { return pending(pool) == 0; }));
        Promise<void> closed(loop);
        // The outcome is waited for but not checked, since this is clean-up and the tests about
        // closing check their own promises.
        pool.close(closed, log.logger());
        (void)closed.futureResult().wait();
    }
};

TEST(ConnectionPool, RefusesAMinimumAboveTheMaximumOrANegativeCount)
{
    TestLog log;
    auto factory = [](EventLoop& loop) {
        return makeFailedFuture<ConnectionPtr>(loop, FactoryFailure{});
    };
    // Minimum 3 against maximum 2 is refused with a logged message; below, -1 is refused although
    // it lies under its maximum, and 0 with 0 is a valid pool.
    EXPECT_THROW(ConnectionPool::make(3, 2, Behavior::strict, {}, testLoop(), log.logger(), factory),
                 RedisConnectionPoolConfigurationError);
    EXPECT_EQ(log.count("pool's minimum connection count is higher than the maximum"), 1u);
    EXPECT_THROW(ConnectionPool::make(-1, 2, Behavior::elastic, {}, testLoop(), log.logger(), factory),
                 RedisConnectionPoolConfigurationError);
    EXPECT_NO_THROW(ConnectionPool::make(0, 0, Behavior::strict, {}, testLoop(), log.logger(), factory));
}

TEST(ConnectionPool, RetryStrategiesKeepTheirTimeoutFloorAndGrowDelays)
{
    // A timeout under 10 ms is raised to 10 ms, so 0 ns becomes 10 ms, while the 5 s further down
    // is kept as given.
    EXPECT_EQ(PoolConnectionRetryStrategy(0ns, 1ms, [](auto d) { return d; }).timeout, 10ms);
    EXPECT_EQ(PoolConnectionRetryStrategy::none().timeout, 10ms);
    EXPECT_EQ(PoolConnectionRetryStrategy::none(5s).timeout, 5s);
    EXPECT_EQ(PoolConnectionRetryStrategy::none().deadlineProvider(123ms), 0ns);

    // The provider maps the previous delay to the next one by the factor: 100 ms gives 200 ms, and
    // 200 ms gives 400 ms. Without a third argument the timeout is 60 s.
    auto backoff = PoolConnectionRetryStrategy::exponentialBackoff(100ms, 2);
    EXPECT_EQ(backoff.timeout, 60s);
    EXPECT_EQ(backoff.deadlineProvider(100ms), 200ms);
    EXPECT_EQ(backoff.deadlineProvider(200ms), 400ms);
    // Products that do not fit: not a number gives 0, overflow the largest delay.
    auto nan = PoolConnectionRetryStrategy::exponentialBackoff(1ms, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(nan.deadlineProvider(1ms), 0ns);
    // 1 s is 1e9 ns, and times 1e30 that is 1e39, far beyond the roughly 9.2e18 a 64-bit
    // nanosecond count can hold.
    auto huge = PoolConnectionRetryStrategy::exponentialBackoff(1ms, 1e30f);
    EXPECT_EQ(huge.deadlineProvider(1s), std::chrono::nanoseconds::max());
}

TEST(ConnectionPool, FailedCreationsRetryWithGrowingDelaysUntilOneSucceeds)
{
    PoolFixture f;
    f.factory->failing = true;
    // Scaled down from 100 ms; the gaps must be at least the delay and not absurdly longer.
    auto pool = f.makePool(1, 1, Behavior::strict, PoolConnectionRetryStrategy::exponentialBackoff(40ms, 2, 10s));
    pool->activate(f.log.logger());
    // Four attempts are needed to measure three gaps; only then is the factory allowed to succeed.
    ASSERT_TRUE(eventually([&] { return f.factory->attempts >= 4; }));
    f.factory->failing = false;
    ASSERT_TRUE(eventually([&] { return f.idle(*pool) == 1; }));

    auto times = f.factory->times();
    const std::int64_t expected[] = {40'000'000, 80'000'000, 160'000'000};
    for (int i = 0; i < 3; ++i) {
        const auto gap = times[i + 1] - times[i];
        // The lower bound gives 2 ms of slack for clock differences and the upper one 2 s for a
        // busy machine, so the first gap may lie between 38 ms and 2.04 s.
        EXPECT_GE(gap, expected[i] - 2'000'000) << "gap " << i;
        EXPECT_LT(gap, expected[i] + 2'000'000'000) << "gap " << i;
    }
    std::vector<LogMetadata> retries;
    for (const auto& record : f.log.handler->records())
        if (record.message == "reconnecting after failed connection attempt")
            retries.push_back(record.metadata);
    ASSERT_GE(retries.size(), 2u);
    // Each record names the delay just used and the one that follows, so the new amount of one
    // retry is the previous amount of the next: 40 to 80 ms, then 80 to 160 ms.
    EXPECT_EQ(retries[0]["vntor_conn_retry_prev_amount"], "40000000ns");
    EXPECT_EQ(retries[0]["vntor_conn_retry_new_amount"], "80000000ns");
    EXPECT_EQ(retries[1]["vntor_conn_retry_prev_amount"], "80000000ns");
    EXPECT_EQ(retries[1]["vntor_conn_retry_new_amount"], "160000000ns");
    EXPECT_GE(f.log.count("failed to create connection for pool"), 3u);
    f.closeAll(*pool);
}

TEST(ConnectionPool, WithoutDelaysAttemptsFollowEachOtherAndAMinimumOfZeroOpensNothing)
{
    PoolFixture f;
    f.factory->failing = true;
    // The 10 s is the timeout, not a delay; none() waits 0 ns between attempts, which is why 50 of
    // them come quickly.
    auto pool = f.makePool(1, 1, Behavior::strict, PoolConnectionRetryStrategy::none(10s));
    pool->activate(f.log.logger());
    ASSERT_TRUE(eventually([&] { return f.factory->attempts >= 50; }));
    f.factory->failing = false;
    ASSERT_TRUE(eventually([&] { return f.idle(*pool) == 1; }));
    f.closeAll(*pool);

    // A log of its own makes records()[0] the first record of the second pool, not one left by the
    // pool above.
    TestLog quiet;
    auto empty = ConnectionPool::make(0, 3, Behavior::strict, {}, f.loop, quiet.logger(), poolFactory(f.factory));
    // The factory is shared with the first pool, so its count is already above 50 and only a
    // change from here on would mean a new connection.
    const int before = f.factory->attempts;
    empty->activate(quiet.logger());
    // The refill is logged even when it has nothing to open, which gives the test an event to wait
    // for before it checks that no attempt was made.
    ASSERT_TRUE(eventually([&] { return quiet.count("refilling connections") == 1; }));
    EXPECT_EQ(quiet.handler->records()[0].metadata.at("vntor_conn_count"), "0");
    EXPECT_EQ(f.factory->attempts, before);
}

TEST(ConnectionPool, LeasesTakeTheMostRecentlyReturnedConnectionFirst)
{
    PoolFixture f;
    auto pool = f.makePool(0, 5, Behavior::strict);
    pool->activate(f.log.logger());
    auto a = f.lease(*pool);
    auto b = f.lease(*pool);
    auto c = f.lease(*pool);
    EXPECT_EQ(f.factory->attempts, 3);
    EXPECT_EQ(f.leased(*pool), 3);
    // Returned in the order a, b, c, so the leases that follow get c and then b, and a stays idle
    // until the pool is closed.
    for (auto& connection : {a, b, c})
        pool->returnConnection(connection, f.log.logger());
    EXPECT_EQ(f.idle(*pool), 3u);
    EXPECT_EQ(f.lease(*pool), c);
    EXPECT_EQ(f.lease(*pool), b);
    EXPECT_EQ(f.factory->attempts, 3);  // no creation for a lease served from the idle list
    EXPECT_GE(f.log.count("found available connection"), 2u);
    pool->returnConnection(b, f.log.logger());
    pool->returnConnection(c, f.log.logger());
    f.closeAll(*pool);
}

TEST(ConnectionPool, MinimumConnectionsOpenAtActivationAndAfterAServerSideClose)
{
    PoolFixture f;
    auto pool = f.makePool(2, 5, Behavior::strict);
    pool->activate(f.log.logger());
    ASSERT_TRUE(eventually([&] { return f.idle(*pool) == 2; }));
    EXPECT_EQ(f.factory->attempts, 2);

    auto connection = f.lease(*pool);
    pool->returnConnection(connection, f.log.logger());
    // Redis leaves out the client that issues CLIENT KILL by default, so this ends the pool's two
    // connections from the server's side. The idle count may still read 2 before the closes are
    // noticed; the wait therefore also asks for 4 attempts, 2 from activation and 2 replacements.
    f.server.cli({"CLIENT", "KILL", "TYPE", "normal"});
    // Both idle connections are seen closing and replaced.
    ASSERT_TRUE(eventually([&] { return f.factory->attempts >= 4 && f.idle(*pool) == 2; }));
    auto fresh = f.lease(*pool);
    EXPECT_TRUE(fresh->isConnected());
    // The connection leased earlier was killed while idle, so getting it again would mean a dead
    // connection had stayed in the list.
    EXPECT_NE(fresh, connection);
    pool->returnConnection(fresh, f.log.logger());
    f.closeAll(*pool);
}

TEST(ConnectionPool, StrictLimitMakesLeasesWaitForAReturnOrTheirDeadline)
{
    PoolFixture f;
    // The pool is never activated here; leases are served all the same, and the first one takes
    // the only place there is.
    auto pool = f.makePool(0, 1, Behavior::strict);
    auto a = f.lease(*pool);

    // A lease past its deadline fails; no creation is started at the maximum.
    auto late = pool->leaseConnection(uptimeNanoseconds() + 30'000'000, f.log.logger());
    // Deadlines are absolute uptime values, so this lease had 30 ms from the moment it was asked
    // for.
    EXPECT_TRUE(isPoolError(awaitFailure(late), RedisConnectionPoolError::timedOutWaitingForConnection()));
    EXPECT_EQ(f.log.count("connection not found in time"), 1u);
    EXPECT_EQ(f.factory->attempts, 1);

    auto waiting = pool->leaseConnection(uptimeNanoseconds() + 20'000'000'000, f.log.logger());
    // Proves the lease is queued before the return below, so that the return has a waiter to
    // serve. The lease that timed out is no longer counted.
    EXPECT_EQ(onLoop(f.loop, [&] { return pool->waiterCount(); }), 1u);
    pool->returnConnection(a, f.log.logger());
    // The waiter gets the returned connection itself, with the attempt count still at 1.
    EXPECT_EQ(await(waiting), a);
    EXPECT_EQ(f.factory->attempts, 1);
    pool->returnConnection(a, f.log.logger());
    f.closeAll(*pool);
}

TEST(ConnectionPool, DefaultDeadlineIsTheStrategyTimeout)
{
    PoolFixture f;
    auto pool = f.makePool(0, 0, Behavior::strict, PoolConnectionRetryStrategy::none(50ms));
    const auto start = std::chrono::steady_clock::now();
    auto lease = pool->leaseConnection(std::nullopt, f.log.logger());
    EXPECT_TRUE(isPoolError(awaitFailure(lease), RedisConnectionPoolError::timedOutWaitingForConnection()));
    // Two milliseconds less than the 50 ms timeout, to allow for the two clocks not agreeing
    // exactly.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 48ms);
    EXPECT_EQ(f.factory->attempts, 0);  // maximum 0, strict: nothing is ever made
}

TEST(ConnectionPool, ElasticLimitCreatesForEveryWaiterButKeepsOnlyTheMaximumIdle)
{
    PoolFixture f;
    auto pool = f.makePool(0, 1, Behavior::elastic);
    auto first = f.lease(*pool);
    std::vector<ConnectionPtr> more;
    for (int i = 0; i < 3; ++i)
        more.push_back(f.lease(*pool));
    // Elastic does not let the maximum of 1 hold back creation: one connection for the first lease
    // and three more make 4, all distinct.
    EXPECT_EQ(f.factory->attempts, 4);
    std::set<ConnectionPtr> distinct(more.begin(), more.end());
    distinct.insert(first);
    EXPECT_EQ(distinct.size(), 4u);

    pool->returnConnection(first, f.log.logger());
    for (auto& c : more)
        pool->returnConnection(c, f.log.logger());
    EXPECT_EQ(f.idle(*pool), 1u);
    // The last one returned stays; the others were closed.
    EXPECT_EQ(f.lease(*pool), more.back());
    // Polled, because the surplus connections close on their own time after the returns.
    EXPECT_TRUE(eventually([&] { return !first->isConnected() && !more[0]->isConnected(); }));
    pool->returnConnection(more.back(), f.log.logger());
    f.closeAll(*pool);
}

TEST(ConnectionPool, CloseWithALeaseOutWaitsForItsReturn)
{
    PoolFixture f;
    auto pool = f.makePool(0, 2, Behavior::strict);
    auto a = f.lease(*pool);
    auto b = f.lease(*pool);
    pool->returnConnection(b, f.log.logger());
    // Takes the idle connection again, so a and c fill the maximum of 2 and the next lease has to
    // queue.
    auto c = f.lease(*pool);
    EXPECT_EQ(c, b);
    auto queued = pool->leaseConnection(uptimeNanoseconds() + 20'000'000'000, f.log.logger());

    Promise<void> closed(f.loop);
    pool->close(closed, f.log.logger());
    // The promise fails at once because leases are out, yet the close goes on: the queued lease
    // and later ones fail with poolClosed, and the state stays closing until the last return.
    EXPECT_TRUE(isPoolError(awaitFailure(closed.futureResult()), RedisConnectionPoolError::poolHasActiveConnections()));
    EXPECT_TRUE(isPoolError(awaitFailure(queued), RedisConnectionPoolError::poolClosed()));
    EXPECT_EQ(f.state(*pool), ConnectionPool::State::closing);
    EXPECT_TRUE(isPoolError(awaitFailure(pool->leaseConnection(std::nullopt, f.log.logger())),
                            RedisConnectionPoolError::poolClosed()));

    pool->returnConnection(a, f.log.logger());
    // One of the two leases is still out, so the first return must not finish the close.
    EXPECT_EQ(f.state(*pool), ConnectionPool::State::closing);
    pool->returnConnection(c, f.log.logger());
    EXPECT_EQ(f.state(*pool), ConnectionPool::State::closed);
    EXPECT_TRUE(eventually([&] { return !a->isConnected() && !c->isConnected(); }));
    EXPECT_EQ(f.log.count("connection returned to closed pool"), 0u);

    // Returned more often than leased: warned and closed; a second close succeeds at once.
    pool->returnConnection(a, f.log.logger());
    // The extra return of a comes after the pool has closed, so unlike the two before it, it is
    // warned about.
    EXPECT_TRUE(eventually([&] { return f.log.count("connection returned to closed pool") == 1; }));
    Promise<void> again(f.loop);
    pool->close(again, f.log.logger());
    await(again.futureResult());
    EXPECT_EQ(f.log.count("received duplicate request to close connection pool"), 1u);
    // Activating a closed pool must start no creation.
    pool->activate(f.log.logger());
    EXPECT_EQ(f.pending(*pool), 0);
}

TEST(ConnectionPool, AConnectionReturnedDisconnectedIsDroppedAndAClosingPoolStillCloses)
{
    PoolFixture f;
    auto pool = f.makePool(1, 2, Behavior::strict);
    auto a = f.lease(*pool);
    // Closed by the test while leased, so the pool meets a dead connection only when it is
    // returned.
    await(a->close());
    pool->returnConnection(a, f.log.logger());
    // Dropped, not kept; the refill brings the pool back to its minimum.
    ASSERT_TRUE(eventually([&] { return f.idle(*pool) == 1; }));
    auto b = f.lease(*pool);
    EXPECT_NE(a, b);
    EXPECT_TRUE(b->isConnected());

    Promise<void> closed(f.loop);
    pool->close(closed, f.log.logger());
    EXPECT_TRUE(isPoolError(awaitFailure(closed.futureResult()), RedisConnectionPoolError::poolHasActiveConnections()));
    // The last lease also comes back dead. It must still count as returned, or the closing pool
    // would wait for it forever.
    await(b->close());
    pool->returnConnection(b, f.log.logger());
    EXPECT_EQ(f.state(*pool), ConnectionPool::State::closed);
    EXPECT_EQ(f.log.count("connection returned to closed pool"), 0u);
}

TEST(ConnectionPool, CloseOfAnIdlePoolClosesEveryConnectionBeforeItSucceeds)
{
    PoolFixture f;
    auto pool = f.makePool(3, 3, Behavior::strict);
    pool->activate(f.log.logger());
    ASSERT_TRUE(eventually([&] { return f.idle(*pool) == 3; }));
    auto a = f.lease(*pool);
    pool->returnConnection(a, f.log.logger());
    Promise<void> closed(f.loop);
    pool->close(closed, f.log.logger());
    await(closed.futureResult());
    // Checked without polling: by the time the promise succeeds, the connections must already be
    // closed.
    EXPECT_FALSE(a->isConnected());
    EXPECT_EQ(f.log.count("pool is now closed"), 1u);
    EXPECT_EQ(f.state(*pool), ConnectionPool::State::closed);
}

TEST(ConnectionPool, ClosingWhileACreationIsPendingClosesWhatItMakes)
{
    PoolFixture f;
    f.factory->failing = true;
    auto pool = f.makePool(1, 1, Behavior::strict, PoolConnectionRetryStrategy::exponentialBackoff(100ms, 2, 10s));
    pool->activate(f.log.logger());
    ASSERT_TRUE(eventually([&] { return f.factory->attempts >= 1; }));
    // The retry is scheduled 100 ms later; close now, while it is pending.
    Promise<void> closed(f.loop);
    pool->close(closed, f.log.logger());
    // No connection exists and none is leased; the pending creation alone makes the close report
    // active connections.
    EXPECT_TRUE(isPoolError(awaitFailure(closed.futureResult()), RedisConnectionPoolError::poolHasActiveConnections()));
    f.factory->failing = false;
    // The factory works again, so a retry that still runs could get a connection. Idle 0 in state
    // closed shows that the pool keeps none.
    ASSERT_TRUE(eventually([&] { return f.pending(*pool) == 0; }));
    EXPECT_EQ(f.state(*pool), ConnectionPool::State::closed);
    EXPECT_EQ(f.idle(*pool), 0u);
}

TEST(ConnectionPool, AConnectionReturnedTwiceIsNeverHandedOutTwice)
{
    PoolFixture f;
    auto pool = f.makePool(0, 4, Behavior::strict);
    auto a = f.lease(*pool);
    pool->returnConnection(a, f.log.logger());
    pool->returnConnection(a, f.log.logger());
    EXPECT_EQ(f.idle(*pool), 1u);
    // The ignored second return must not be subtracted again, which would leave the count at -1.
    EXPECT_EQ(f.leased(*pool), 0);
    EXPECT_EQ(f.log.count("ignored return of a connection that is not leased from this pool"), 1u);
    auto first = f.lease(*pool);
    auto second = f.lease(*pool);
    // Had both returns been kept, a would stand in the idle list twice and both leases would get
    // it.
    EXPECT_NE(first, second);
    pool->returnConnection(first, f.log.logger());
    pool->returnConnection(second, f.log.logger());
    f.closeAll(*pool);
}

TEST(ConnectionPool, ConcurrentLeasesFromSeveralThreadsNeverShareAConnection)
{
    PoolFixture f;
    auto pool = f.makePool(0, 4, Behavior::strict);
    // Guards held only; shared and failures are atomic.
    std::mutex mutex;
    std::set<RedisConnection*> held;
    std::atomic<int> shared{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 150; ++i) {
                // Eight threads times 150 rounds compete for 4 connections, hence the long
                // deadline. The result is examined here instead of through await, since an
                // exception leaving a thread ends the process.
                auto result = pool->leaseConnection(uptimeNanoseconds() + 30'000'000'000, f.log.logger()).wait();
                if (!result.ok()) {
                    ++failures;
                    continue;
                }
                auto connection = result.value();
                {
                    std::lock_guard lock(mutex);
                    // The insert fails when another thread still holds the same connection, and
                    // that adds one to shared.
                    shared += !held.insert(connection.get()).second;
                }
                std::this_thread::yield();
                {
                    std::lock_guard lock(mutex);
                    // Has to happen before the return: afterwards another thread could lease the
                    // connection, find it still in the set and count a sharing that never was.
                    held.erase(connection.get());
                }
                pool->returnConnection(connection, f.log.logger());
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(shared, 0);
    EXPECT_EQ(failures, 0);
    EXPECT_LE(f.factory->attempts, 4);
    EXPECT_EQ(f.leased(*pool), 0);
    f.closeAll(*pool);
}

}  // namespace
}  // namespace vantor::test

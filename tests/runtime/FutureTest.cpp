#include "runtime/BlockingCalls.h"
#include "runtime/Clock.h"
#include "runtime/EventLoop.h"
#include "runtime/EventLoopGroup.h"
#include "runtime/Future.h"
#include "runtime/TLSConfiguration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantor {
namespace {

using namespace std::chrono_literals;

struct TestError {
    int code;
    std::string message() const { return "test error " + std::to_string(code); }
};

class FutureTest : public ::testing::Test {
protected:
    EventLoop loop;
    EventLoop other;
};

TEST_F(FutureTest, CallbacksRunInlineInRegistrationOrder)
{
    auto outcome = loop.submit([this] {
        std::vector<int> seen;
        Promise<int> p(loop);
        auto f = p.futureResult();
        f.whenSuccess([&](int v) { seen.push_back(v); });
        f.whenComplete([&](const Result<int>&) { seen.push_back(2); });
        f.map([](int v) { return v * 10; }).whenSuccess([&](int v) { seen.push_back(v); });
        f.whenSuccess([&](int) { seen.push_back(3); });
        p.succeed(1);
        // Everything ran before succeed() returned: first the future's own
        // callbacks in order, then those of the mapped future.
        const std::vector<int> afterSucceed = seen;
        f.whenSuccess([&](int) { seen.push_back(4); });  // already complete: runs at once
        return std::make_pair(afterSucceed, seen);
    }).wait();
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.value().first, (std::vector<int>{1, 2, 3, 10}));
    EXPECT_EQ(outcome.value().second, (std::vector<int>{1, 2, 3, 10, 4}));
}

// The promise being completed may be the last thing holding the future: a
// callback that drops it must not pull the state away from under the rest,
// whether the promise is completed in place or handed over as an rvalue
// (with a result or with a bare value).
TEST_F(FutureTest, ACallbackMayDropTheLastPromise)
{
    enum class Way { inPlace, handedOver, handedOverWithValue };
    for (Way way : {Way::inPlace, Way::handedOver, Way::handedOverWithValue}) {
        auto seen = loop.submit([this, way] {
            std::vector<std::string> seen;
            auto holder = std::make_unique<Promise<std::string>>(loop);
            holder->futureResult().whenSuccess([&](const std::string& v) {
                holder.reset();
                seen.push_back(v);
            });
            holder->futureResult().whenSuccess([&](const std::string& v) { seen.push_back(v + " again"); });
            if (way == Way::handedOver)
                std::move(*holder).complete(std::string("done"));
            else if (way == Way::handedOverWithValue)
                std::move(*holder).completeWithValue(std::string("done"));
            else
                holder->succeed("done");
            return seen;
        }).wait();
        ASSERT_TRUE(seen.ok());
        EXPECT_EQ(seen.value(), (std::vector<std::string>{"done", "done again"})) << static_cast<int>(way);
    }
}

TEST_F(FutureTest, LongChainDoesNotRecurse)
{
    constexpr int length = 200000;
    auto result = loop.flatSubmit([this] {
        Promise<int> p(loop);
        Future<int> f = p.futureResult();
        for (int i = 0; i < length; ++i)
            f = f.map([](int v) { return v + 1; });
        p.succeed(0);
        return f;
    }).wait();
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value(), length);
}

TEST_F(FutureTest, CompletingOffTheLoopRunsCallbacksOnTheLoop)
{
    for (bool withValue : {false, true}) {
        Promise<std::string> p(loop);
        std::atomic<bool> onLoop{false};
        p.futureResult().whenComplete([&](const Result<std::string>&) { onLoop = loop.inEventLoop(); });
        const Future<std::string> future = p.futureResult();
        if (withValue)
            Promise<std::string>(p).completeWithValue(std::string("x"));
        else
            p.succeed("x");
        p.succeed("second completion is ignored");
        auto r = future.wait();
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value(), "x") << withValue;
        EXPECT_TRUE(onLoop) << withValue;
    }
}

TEST_F(FutureTest, HopKeepsOrderAcrossLoops)
{
    constexpr int count = 2000;
    std::vector<int> seen;  // touched on `other` only
    std::vector<Future<void>> done;
    auto all = loop.flatSubmit([&] {
        std::vector<Future<void>> hopped;
        for (int i = 0; i < count; ++i) {
            Promise<int> p(loop);
            hopped.push_back(p.futureResult().hop(other).map([&, i](int v) {
                EXPECT_TRUE(other.inEventLoop());
                EXPECT_EQ(v, i);
                seen.push_back(v);
            }));
            p.succeed(i);
        }
        return andAllComplete(std::move(hopped), loop);
    });
    ASSERT_TRUE(all.wait().ok());
    ASSERT_EQ(seen.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(seen[i], i);
}

TEST_F(FutureTest, WhenAllCompleteKeepsInputOrder)
{
    Promise<int> a(loop), b(other), c(loop);
    auto all = whenAllComplete<int>({a.futureResult(), b.futureResult(), c.futureResult()}, other);
    c.succeed(3);
    b.fail(TestError{2});
    a.succeed(1);
    auto r = all.wait();
    ASSERT_TRUE(r.ok());
    const auto& results = r.value();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].value(), 1);
    ASSERT_FALSE(results[1].ok());
    EXPECT_EQ(results[1].error().as<TestError>()->code, 2);
    EXPECT_EQ(results[2].value(), 3);
    EXPECT_TRUE(all.executor().inExecutor() == false);
    EXPECT_EQ(&all.executor(), &other);
}

TEST_F(FutureTest, AllCombinators)
{
    auto ok = [&](int v) { return makeSucceededFuture(loop, v); };
    auto bad = [&](int code) { return makeFailedFuture<int>(other, TestError{code}); };

    EXPECT_TRUE(andAllComplete<int>({ok(1), bad(2)}, loop).wait().ok());
    EXPECT_TRUE(andAllSucceed<int>({}, loop).wait().ok());
    auto failed = andAllSucceed<int>({ok(1), bad(7), ok(3)}, loop).wait();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().as<TestError>()->code, 7);
    auto values = whenAllSucceed<int>({ok(1), ok(2), ok(3)}, other).wait();
    ASSERT_TRUE(values.ok());
    EXPECT_EQ(values.value(), (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(whenAllSucceed<int>({ok(1), bad(1)}, other).wait().ok());
    auto empty = whenAllComplete<int>({}, loop).wait();
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.value().empty());
}

TEST_F(FutureTest, TransformsPassErrorsAsValues)
{
    auto failed = makeFailedFuture<int>(loop, TestError{5});
    auto succeeded = makeSucceededFuture(loop, 4);

    // A failure skips map/flatMap and reaches the end unchanged.
    auto r1 = failed.map([](int v) { return v + 1; })
                  .flatMap([this](int v) { return makeSucceededFuture(other, v); })
                  .wait();
    ASSERT_FALSE(r1.ok());
    EXPECT_EQ(r1.error().as<TestError>()->code, 5);
    EXPECT_EQ(r1.error().message(), "test error 5");
    EXPECT_EQ(r1.error().as<RuntimeError>(), nullptr);

    // flatMap on a future of another loop comes back on this one.
    auto hopped = succeeded.flatMap([this](int v) { return makeSucceededFuture(other, std::to_string(v)); });
    EXPECT_EQ(&hopped.executor(), &loop);
    EXPECT_EQ(hopped.wait().value(), "4");

    // The map whose function may fail.
    auto mapped = succeeded.flatMapResult([](int v) -> Result<int> {
        if (v > 3)
            return Error(TestError{v});
        return v;
    });
    EXPECT_EQ(mapped.wait().error().as<TestError>()->code, 4);

    EXPECT_EQ(failed.recover([](const Error& e) { return -e.as<TestError>()->code; }).wait().value(), -5);
    EXPECT_EQ(failed.flatMapError([this](const Error&) { return makeSucceededFuture(other, 9); }).wait().value(), 9);
    EXPECT_EQ(succeeded.recover([](const Error&) { return 0; }).wait().value(), 4);

    // void futures.
    auto v = makeSucceededFuture(loop).map([] { return 1; }).map([](int) {});
    EXPECT_TRUE(v.wait().ok());
    Promise<void> target(other);
    makeFailedFuture<void>(loop, TestError{8}).cascade(target);
    EXPECT_EQ(target.futureResult().wait().error().as<TestError>()->code, 8);
}

TEST_F(FutureTest, WaitRefusesOnAnEventLoop)
{
    auto r = loop.submit([this] { return makeSucceededFuture(other, 1).wait(); }).wait();
    ASSERT_TRUE(r.ok());
    ASSERT_FALSE(r.value().ok());
    EXPECT_EQ(r.value().error().as<RuntimeError>()->kind, RuntimeError::Kind::waitOnEventLoop);
}

// A thread that must never wait (the UI thread) notes every blocking call:
// counted for tests, fatal in the program's debug builds.
TEST_F(FutureTest, BlockingCallsAreNotedOnAThreadThatMustNeverWait)
{
    const auto before = blockingCallsOnGuardedThreads();
    EXPECT_TRUE(makeSucceededFuture(loop, 1).wait().ok());
    EXPECT_EQ(blockingCallsOnGuardedThreads(), before);
    {
        ScopedBlockingCallPolicy counted(BlockingCallPolicy::counted);
        EXPECT_TRUE(makeSucceededFuture(loop, 1).wait().ok());
        EXPECT_TRUE(TLSContext::make(TLSConfiguration{}).ok());
    }
    EXPECT_EQ(blockingCallsOnGuardedThreads(), before + 2);
    EXPECT_EQ(blockingCallPolicy(), BlockingCallPolicy::allowed);
    EXPECT_DEATH(
        {
            setBlockingCallPolicy(BlockingCallPolicy::fatal);
            (void)makeSucceededFuture(loop, 1).wait();
        },
        "must never wait: Future::wait");
}

TEST_F(FutureTest, ScheduledTasksRunInDeadlineOrderAndCancel)
{
    // The later deadline is set first. The earlier one is 10 ms from when it
    // is set, so it is the earlier only if setting it came within 50 ms of
    // the other: a machine that stalls the test longer between the two has
    // the pair set again.
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 20) << "the test never set two tasks within 50 ms";
        std::vector<int> order;  // touched on the loop only
        const std::int64_t start = uptimeNanoseconds();
        // A deadline on the uptime clock, as callers holding nanoseconds give it.
        auto late = loop.scheduleTask(deadlineFromUptime(start + 60'000'000), [&] {
            order.push_back(2);
            return 2;
        });
        auto early = loop.scheduleTask(10ms, [&] { order.push_back(1); return 1; });
        const bool judged = uptimeNanoseconds() - start < 50'000'000;
        auto cancelled = loop.scheduleTask(30ms, [&] { order.push_back(99); });
        cancelled.cancel();

        auto c = cancelled.futureResult().wait();
        ASSERT_FALSE(c.ok());
        EXPECT_EQ(c.error().as<RuntimeError>()->kind, RuntimeError::Kind::cancelled);
        EXPECT_EQ(early.futureResult().wait().value(), 1);
        EXPECT_EQ(late.futureResult().wait().value(), 2);
        late.cancel();  // too late: the result stays
        EXPECT_EQ(late.futureResult().wait().value(), 2);
        auto seen = loop.submit([&] { return order; }).wait();
        if (!judged) continue;
        EXPECT_EQ(seen.value(), (std::vector<int>{1, 2}));
        return;
    }
}

TEST_F(FutureTest, CancelOnTheLoopFailsAtOnce)
{
    auto r = loop.submit([this] {
        bool ran = false;
        auto task = loop.scheduleTask(0ns, [&ran] { ran = true; });
        std::optional<bool> failedAtOnce;
        task.futureResult().whenFailure([&](const Error& e) { failedAtOnce = e.is<RuntimeError>(); });
        task.cancel();
        return failedAtOnce.value_or(false) && !ran;
    }).wait();
    EXPECT_TRUE(r.value());
}

TEST(EventLoopGroupTest, SharedGroupAndAny)
{
    auto& group = EventLoopGroup::shared();
    EXPECT_EQ(&group, &EventLoopGroup::shared());
    EXPECT_EQ(group.size(), std::max(1u, std::thread::hardware_concurrency()));
    EventLoop& loop = group.next();
    auto same = loop.submit([&] { return &EventLoopGroup::shared().any() == &loop; }).wait();
    EXPECT_TRUE(same.value());
    EXPECT_FALSE(loop.inEventLoop());
}

}  // namespace
}  // namespace vantor

namespace vantor {
namespace {

// An executor that is not an event loop: tasks run when the owning thread
// drains it (as the application's main thread will).
class DrainedExecutor : public Executor {
public:
    void execute(UniqueFunction<void()> task) override
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        cv_.notify_all();
    }
    bool inExecutor() const override { return std::this_thread::get_id() == owner_; }
    // Runs tasks until `count` have run.
    void drain(int count)
    {
        while (count > 0) {
            UniqueFunction<void()> task;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.erase(tasks_.begin());
            }
            task();
            --count;
        }
    }

private:
    std::thread::id owner_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<UniqueFunction<void()>> tasks_;
};

TEST(ExecutorHopTest, HopToAnExecutorThatIsNotALoop)
{
    EventLoop loop;
    DrainedExecutor main;
    std::vector<int> seen;
    bool onMain = true;
    for (int i = 0; i < 3; ++i)
        loop.submit([i] { return i; }).hop(main).whenSuccess([&](int v) {
            onMain = onMain && main.inExecutor();
            seen.push_back(v);
        });
    // Callbacks were added on the executor's own thread, so each hop needs
    // exactly one task: its completion.
    main.drain(3);
    EXPECT_TRUE(onMain);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace vantor

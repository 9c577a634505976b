/*
 * Checks that work handed to the main thread runs there, later and in order. The waits use
 * QTest::qWaitFor because it runs the Qt event loop while it polls, which a plain sleep would not.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <atomic>

#include "platform/MainThread.h"
#include "platform/MainThreadExecutor.h"
#include "runtime/EventLoopGroup.h"
#include "support/Patience.h"

namespace dravo {
namespace {

TEST(MainThreadExecutor, HopDeliversALoopsResultOnTheMainThread) {
    vantor::EventLoopGroup group(1);
    vantor::EventLoop& loop = group.next();
    auto promise = loop.makePromise<int>();

    std::atomic<bool> onMain{false};
    std::atomic<int> value{0};
    hopToMainThread(promise.futureResult()).whenSuccess([&](int v) {
        // Stored before value: the wait below ends on value being 42, and by then onMain must
        // already be set.
        onMain = isMainThread();
        value = v;
    });
    loop.execute([promise] { promise.succeed(42); });

    EXPECT_TRUE(QTest::qWaitFor([&] { return value.load() == 42; }, vantor::test::patienceMs));
    EXPECT_TRUE(onMain);
}

TEST(MainThreadExecutor, TasksRunLaterInSubmissionOrder) {
    auto& executor = MainThreadExecutor::shared();
    EXPECT_TRUE(executor.inExecutor());
    std::vector<int> order;
    executor.execute([&] { order.push_back(1); });
    executor.execute([&] { order.push_back(2); });
    // Nothing has run yet, although the caller is already in the executor: execute queues and does
    // not call directly.
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return order.size() == 2; }, vantor::test::patienceMs));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace dravo

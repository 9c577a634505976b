#include "platform/NestedLoopGuard.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

namespace dravo {
namespace {

// A wait that spins a nested loop (a modal dialog, a keyring call) while a
// server event takes a view away: the view lives until the wait returned,
// however deeply the waits nest, and goes right after.
TEST(NestedLoopGuard, RetiredObjectOutlivesEveryNestedLoopThenGoes)
{
    QPointer<QObject> view = new QObject;
    bool aliveInInner = false, aliveInOuter = false;
    {
        NestedLoopScope outer;
        QEventLoop outerLoop;
        QTimer::singleShot(0, &outerLoop, [&] {
            NestedLoopScope inner;
            QEventLoop innerLoop;
            QTimer::singleShot(0, &innerLoop, [&] {
                retireWhenLoopsEnd(view);
                QTimer::singleShot(0, &innerLoop, &QEventLoop::quit);
            });
            innerLoop.exec();
            aliveInInner = !view.isNull();
            QTimer::singleShot(0, &outerLoop, &QEventLoop::quit);
        });
        EXPECT_TRUE(nestedLoopRunning());
        outerLoop.exec();
        aliveInOuter = !view.isNull();
    }
    EXPECT_FALSE(nestedLoopRunning());
    EXPECT_TRUE(aliveInInner);
    EXPECT_TRUE(aliveInOuter);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(view.isNull());

    // With no nested loop running it is an ordinary deferred delete.
    QPointer<QObject> other = new QObject;
    retireWhenLoopsEnd(other);
    EXPECT_FALSE(other.isNull());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(other.isNull());
}

} // namespace
} // namespace dravo
